// The operator's terminal on POSIX systems: the message box drawn on the
// controlling terminal and acknowledged with Enter, or plain text on standard
// error when the process has no terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr int kUnprobed = -2;
int ttyFd = kUnprobed;

// The controlling terminal, opened once for the life of the process; -1 when
// there is none.
int terminalFd()
{
    if (ttyFd == kUnprobed) {
        ttyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ttyFd < 0) ttyFd = -1;
    }
    return ttyFd;
}

// Writes all of bytes; gives up silently on an error.
void writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void writeRepeated(int fd, char c, size_t count)
{
    char run[64];
    std::memset(run, c, sizeof run);
    while (count > 0) {
        const size_t n = count < sizeof run ? count : sizeof run;
        writeAll(fd, run, n);
        count -= n;
    }
}

size_t longestLine(const char* text)
{
    size_t longest = 0;
    size_t current = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            current = 0;
        } else if (++current > longest) {
            longest = current;
        }
    }
    return longest;
}

// Draws the text framed as a box. Control bytes other than the line feed
// (the text may hold a byte the instrument sent) are shown as '?' so that
// nothing in a message can drive the terminal.
void drawBox(int fd, const char* text)
{
    constexpr char kAcknowledge[] = "[ OK ]  press Enter";
    size_t width = longestLine(text);
    if (width < sizeof kAcknowledge - 1) width = sizeof kAcknowledge - 1;

    writeAll(fd, "\n+", 2);
    writeRepeated(fd, '-', width + 2);
    writeAll(fd, "+\n", 2);
    const char* line = text;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        char shown[256];
        size_t n = 0;
        for (size_t i = 0; i < length && n < sizeof shown; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            shown[n++] = (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
        }
        writeAll(fd, "| ", 2);
        writeAll(fd, shown, n);
        writeRepeated(fd, ' ', width - n);
        writeAll(fd, " |\n", 3);
        if (end == nullptr) break;
        line = end + 1;
    }
    writeAll(fd, "+", 1);
    writeRepeated(fd, '-', width + 2);
    writeAll(fd, "+\n", 2);
    writeRepeated(fd, ' ', width + 4 - (sizeof kAcknowledge - 1));
    writeAll(fd, kAcknowledge, sizeof kAcknowledge - 1);
}

// Returns once a line feed (or carriage return, on a terminal in raw mode)
// has been read, or the terminal has gone.
void awaitEnter(int fd)
{
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || c == '\r') return;
    }
}

bool statusShown = false;

} // namespace

bool platHasTerminal() { return terminalFd() >= 0; }

void platShowStatus(const char* text)
{
    const int fd = terminalFd();
    if (fd < 0) return;
    writeAll(fd, "\r", 1);
    writeAll(fd, text, std::strlen(text));
    writeAll(fd, "\x1b[K", 3); // the rest of a longer earlier status goes
    statusShown = true;
}

void platClearStatus()
{
    if (!statusShown) return;
    writeAll(terminalFd(), "\r\x1b[K", 4);
    statusShown = false;
}

long long platMonotonicMs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    platClearStatus();
    std::fflush(stdout); // what was printed before the failure stays above the box
    const int fd = terminalFd();
    if (fd >= 0) {
        drawBox(fd, text);
        awaitEnter(fd);
        writeAll(fd, "\n", 1);
    } else {
        const size_t length = std::strlen(text);
        writeAll(STDERR_FILENO, text, length);
        if (length == 0 || text[length - 1] != '\n') writeAll(STDERR_FILENO, "\n", 1);
    }
    errno = savedErrno;
}
