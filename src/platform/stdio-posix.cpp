// Standard input and output on POSIX systems, through the event loop's one
// wait: standard input read in blocks, each read waiting where an interrupt
// or a typed key is seen while a script's next line is awaited; standard
// output's stream written by waiting for room first, so that a signal that
// comes while its reader takes nothing (a pipe that stopped draining) ends
// the wait, never a write that blocks for ever.
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/platform.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"

// The bytes of argv are the operator's already.
int platArguments(int*, char***) { return 0; }

int platReadStandardInput(char* bytes, int capacity)
{
    for (;;) {
        const int ready = waitFor(STDIN_FILENO, POLLIN, -1);
        if (ready == kWaitInterrupted) return kPlatInterrupted;
        if (ready < 0) return -1;
        const ssize_t n = ::read(STDIN_FILENO, bytes, static_cast<std::size_t>(capacity));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
    }
}

namespace {

// The stream's writes: each waits until the descriptor takes more, then
// writes at most what a pipe takes without blocking once it has room. After
// an interrupt nothing more is written (the stream fails with EINTR), unless
// the program is closing, whose own output goes on.
ssize_t writeOut(void*, const char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const int ready = waitFor(STDOUT_FILENO, POLLOUT, -1);
        if (ready == kWaitInterrupted) {
            errno = EINTR;
            break;
        }
        if (ready < 0) break;
        const std::size_t piece = length - done < PIPE_BUF ? length - done : PIPE_BUF;
        const ssize_t n = ::write(STDOUT_FILENO, bytes + done, piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// Standard output's buffer: as stdio would give it (a terminal's line by line).
char outputBuffer[BUFSIZ];

} // namespace

void platTakeStandardOutput()
{
    static bool taken = false;
    if (taken) return;
    taken = true;
    cookie_io_functions_t calls{};
    calls.write = writeOut;
    FILE* const stream = ::fopencookie(nullptr, "w", calls);
    if (stream == nullptr) return;
    (void)std::setvbuf(stream, outputBuffer, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF,
                       sizeof outputBuffer);
    std::fflush(stdout);
    stdout = stream;
}
