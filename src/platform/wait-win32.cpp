// The event loop's waits on Windows: the socket's, in polls of at most
// kSliceMs, so that an interrupt that the console's control handler records
// is seen within that time, and standard input's, read on a thread of its
// own and waited for in the same slices.
#include "platform/wait-win32.h"

#include <winsock2.h>
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/console-win32.h"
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

// Standard input is read on a thread of its own, one read at a time and
// only when one is asked for, while this thread waits for it in slices that
// watch the interrupt: no read of a pipe, a FIFO, a file or the console has
// to be cancelled for an interrupt to be seen (not every kind of handle can
// be), and nothing of this thread's own is ever cancelled.
namespace {

struct StandardInputReader {
    HANDLE thread = nullptr;
    HANDLE wanted = nullptr; // a read is asked for
    HANDLE done = nullptr;   // it has ended
    bool underWay = false;   // asked for, its end not yet taken
    bool cooked = false;     // standard input is the console, editing lines itself
    char bytes[4096];
    int result = 0;
    int error = 0;
    int at = 0; // what a smaller read left of the last result
    int left = 0;
};
StandardInputReader reader;

// The C runtime's own read, in the mode standard input is in (a text-mode
// pipe's line ends as the runtime gives them): one call, no more than is
// there. The console is read as UTF-16 and converted once, as typed keys
// are: the runtime's read of it gives the console's input code page, which
// loses a double-byte character's trail byte and, in UTF-8, all that is not
// ASCII.
DWORD WINAPI readStandardInput(void*)
{
    for (;;) {
        if (WaitForSingleObject(reader.wanted, INFINITE) != WAIT_OBJECT_0) return 0;
        reader.result = reader.cooked
                            ? readCookedConsole(reader.bytes, static_cast<int>(sizeof reader.bytes))
                            : _read(0, reader.bytes, static_cast<unsigned int>(sizeof reader.bytes));
        reader.error = errno;
        (void)SetEvent(reader.done);
    }
}

bool startReader()
{
    if (reader.thread != nullptr) return true;
    reader.cooked = inputIsCookedConsole();
    reader.wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    reader.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (reader.wanted == nullptr || reader.done == nullptr) return false;
    reader.thread = CreateThread(nullptr, 0, readStandardInput, nullptr, 0, nullptr);
    return reader.thread != nullptr;
}

int handOut(char* bytes, int capacity)
{
    const int n = reader.left < capacity ? reader.left : capacity;
    std::memcpy(bytes, reader.bytes + reader.at, static_cast<std::size_t>(n));
    reader.at += n;
    reader.left -= n;
    return n;
}

} // namespace

int platReadStandardInput(char* bytes, int capacity)
{
    if (reader.left > 0) return handOut(bytes, capacity);
    if (interruptEndsWaits()) return kPlatInterrupted;
    if (!startReader()) {
        errno = ENOMEM;
        return -1;
    }
    if (!reader.underWay) {
        reader.underWay = true;
        (void)SetEvent(reader.wanted);
    }
    for (;;) {
        const DWORD woken = WaitForSingleObject(reader.done, kSliceMs);
        if (woken == WAIT_OBJECT_0) break;
        if (woken != WAIT_TIMEOUT) return -1;
        // The read goes on; the next call waits for the same one.
        if (interruptEndsWaits()) return kPlatInterrupted;
    }
    reader.underWay = false;
    if (reader.cooked) showCookedRefusal();
    if (reader.result < 0) {
        errno = reader.error;
        return interruptEndsWaits() ? kPlatInterrupted : -1;
    }
    reader.at = 0;
    reader.left = reader.result;
    return reader.left == 0 ? 0 : handOut(bytes, capacity);
}
