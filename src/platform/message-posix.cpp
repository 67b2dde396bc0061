// Messages on POSIX systems where src/terminal does not draw: plain text on
// standard error (a run that is not interactive; a dumb terminal's message
// is src/terminal's), and no status row.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/wait-posix.h"

namespace {

// Standard error's writes wait for room in the one wait, as standard
// output's do: a reader that takes nothing holds no interrupt up.
void writeAll(int fd, const char* text, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        if (waitFor(fd, POLLOUT, -1) != 1) break;
        const std::size_t piece = length - done < PIPE_BUF ? length - done : PIPE_BUF;
        const ssize_t n = ::write(fd, text + done, piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    std::fflush(stdout); // what was printed before the failure stays above it
    const std::size_t length = std::strlen(text);
    const bool endsLine = length > 0 && text[length - 1] == '\n';
    writeAll(STDERR_FILENO, text, length);
    if (!endsLine) writeAll(STDERR_FILENO, "\n", 1);
    errno = savedErrno;
}

// A box of src/terminal's where it draws.
bool platShowsMessageBoxes() { return false; }

// The status line is src/terminal's on a terminal it draws on, and none is
// shown on a dumb one.
void platWriteStatus(const char*, std::size_t) {}
void platEraseStatus() {}
