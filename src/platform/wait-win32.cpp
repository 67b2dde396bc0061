// The event loop's waits on Windows: the socket's, in polls of at most
// kSliceMs, so that an interrupt that the console's control handler records
// is seen within that time, and standard input's, whose read itself is what
// the handler cancels.
#include "platform/wait-win32.h"

#include <winsock2.h>
#include <windows.h>

#include <io.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/signals-win32.h"

namespace {

constexpr long kSliceMs = 50;

void (*takeTyped)(const char*, std::size_t) = nullptr;
long long (*tick)(void* context) = nullptr;
void* tickContext = nullptr;

// The transfer's tick, when it is due: the tick count at which it is due next.
ULONGLONG runTick(ULONGLONG due)
{
    const ULONGLONG now = GetTickCount64();
    if (tick == nullptr || now < due) return due;
    const long long next = tick(tickContext);
    return next >= 0 ? now + static_cast<ULONGLONG>(next) : ~ULONGLONG{0};
}

} // namespace

// A poll of the one socket, never a select: select lists a socket once for
// each set it is in, and Wine's server (8.0) aborts on an assertion when two
// entries of one poll are signalled together, leaving every process of it
// waiting for ever. An error or hang-up counts as ready either way, so that
// the send or receive after it reports it.
int waitForSocket(int s, bool writable, long long milliseconds)
{
    const ULONGLONG start = GetTickCount64();
    // Within the slice's time of when a transfer's tick asks to be run.
    ULONGLONG tickDue = 0;
    for (;;) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        tickDue = runTick(tickDue);
        long long left = kSliceMs;
        if (milliseconds >= 0) {
            const long long elapsed = static_cast<long long>(GetTickCount64() - start);
            left = milliseconds - elapsed;
            if (left < 0) left = 0;
            if (left > kSliceMs) left = kSliceMs;
        }
        WSAPOLLFD watched{};
        watched.fd = static_cast<SOCKET>(s);
        watched.events = writable ? POLLWRNORM : POLLRDNORM;
        const int rc = WSAPoll(&watched, 1, static_cast<INT>(left));
        if (rc < 0) return -1;
        if (rc > 0) return 1;
        if (milliseconds >= 0 && static_cast<long long>(GetTickCount64() - start) >= milliseconds) return 0;
    }
}

void platSetTerminalInput(void (*take)(const char* bytes, std::size_t length), std::size_t (*)())
{
    takeTyped = take;
}

void platSetWaitTick(long long (*call)(void* context), void* context)
{
    tick = call;
    tickContext = context;
}

// The C runtime's own read, in the mode standard input is in (a console's
// or a text-mode pipe's line ends as the runtime gives them): one call, no
// more than is there. A read that the control handler cancels fails, and
// the interrupt is then what it tells.
int platReadStandardInput(char* bytes, int capacity)
{
    if (interruptEndsWaits()) return kPlatInterrupted;
    const int n = _read(0, bytes, static_cast<unsigned int>(capacity));
    if (n < 0 && interruptEndsWaits()) return kPlatInterrupted;
    return n < 0 ? -1 : n;
}
