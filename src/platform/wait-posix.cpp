// The event loop's one wait on POSIX systems: every socket, terminal,
// standard-input and file call waits here, on its own descriptor, the
// interrupt's wake-up pipe and, while something else is waited for, the
// operator's terminal, whose typed bytes go to the one consumer at once (a
// Ctrl-C typed during a transfer is seen during the transfer).
#include "platform/wait-posix.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/platform.h"
#include "platform/signals-posix.h"

namespace {

void (*takeTyped)(const char* bytes, std::size_t length) = nullptr;
std::size_t (*roomTyped)() = nullptr;
int terminalFd = -1;
long long (*tick)(void* context) = nullptr;
void* tickContext = nullptr;
bool ticking = false;         // the waits of what a tick draws run no tick
bool terminalReadable = true; // false once a read of it failed

long long nowMs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what was typed and hands it to the terminal's consumer, no more
// than it has room for.
void takeFromTerminal(std::size_t room)
{
    char bytes[4096];
    const ssize_t n = ::read(terminalFd, bytes, room < sizeof bytes ? room : sizeof bytes);
    if (n > 0) {
        takeTyped(bytes, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        terminalReadable = false; // gone: the editor's own read tells
    }
}

// waitFor, told whether a caught signal (a resize) ends it.
int waitOn(int fd, short events, int milliseconds, bool signalEnds)
{
    const long long deadline = milliseconds >= 0 ? nowMs() + milliseconds : -1;
    const int wakeFd = interruptWakeFd();
    for (;;) {
        if (interruptEndsWaits()) return kWaitInterrupted;
        pollfd watched[3];
        nfds_t count = 0;
        if (fd >= 0) watched[count++] = pollfd{fd, events, 0};
        const nfds_t wakeAt = count;
        if (wakeFd >= 0) watched[count++] = pollfd{wakeFd, POLLIN, 0};
        const nfds_t typedAt = count;
        // A consumer with no room leaves the typed bytes where they are:
        // the terminal holds back the rest of a large paste meanwhile.
        const std::size_t room = takeTyped != nullptr ? roomTyped() : 0;
        const bool typed = room > 0 && terminalFd >= 0 && fd != terminalFd && terminalReadable;
        if (typed) watched[count++] = pollfd{terminalFd, POLLIN, 0};
        long long left = -1;
        if (deadline >= 0) {
            left = deadline - nowMs();
            if (left < 0) left = 0;
        }
        // A transfer's status line is redrawn while nothing comes; the
        // terminal's own waits (its writes, a message box) never draw it.
        const long long due = fd != terminalFd ? waitTick() : -1;
        const bool forTick = due >= 0 && (left < 0 || due < left);
        const int rc = ::poll(watched, count, static_cast<int>(forTick ? due : left));
        if (rc < 0) {
            if (errno == EINTR && !signalEnds) continue;
            return -1;
        }
        if (rc == 0 && forTick) continue;
        if (rc == 0) return 0;
        if (typed && watched[typedAt].revents != 0) takeFromTerminal(room);
        if (wakeFd >= 0 && watched[wakeAt].revents != 0 && !interruptEndsWaits())
            drainInterruptWake(); // an interrupt while closing: the close goes on
        if (fd >= 0 && watched[0].revents != 0) return 1;
    }
}

} // namespace

long long waitTick()
{
    if (tick == nullptr || ticking) return -1;
    ticking = true;
    const long long due = tick(tickContext);
    ticking = false;
    return due;
}

void platSetWaitTick(long long (*call)(void* context), void* context)
{
    tick = call;
    tickContext = context;
}

int waitFor(int fd, short events, int milliseconds) { return waitOn(fd, events, milliseconds, false); }

int waitForTerminal(int fd, int milliseconds) { return waitOn(fd, POLLIN, milliseconds, true); }

void waitWatchTerminal(int fd) { terminalFd = fd; }

void platSetTerminalInput(void (*take)(const char* bytes, std::size_t length), std::size_t (*room)())
{
    roomTyped = room;
    takeTyped = take;
}
