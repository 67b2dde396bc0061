// The operator's terminal on POSIX systems: probed once, put in character
// mode without echo (bracketed paste on) while the run is interactive and
// drawn on, and always put back. Reading, writing and the window's size are
// all src/terminal needs of it.
#include "platform/tty-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/signals-posix.h"

namespace {

int interactive = -1; // probed once
int draws = 0;
int fd = -1;
termios original;
termios raw;

void restoreAtExit() { putTerminalBack(1000); }

// Character input without echo; output processing and 8-bit bytes as they
// are. The signal keys are bytes too (ISIG off): src/terminal tells a typed
// Ctrl-C, Ctrl-\ or Ctrl-Z, which it hands to platRecordInterrupt and
// platStopProcess, from one inside a paste, which is text. TCSANOW: nothing
// typed ahead is thrown away.
void setUp()
{
    if (::tcgetattr(fd, &original) != 0) return;
    raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guardTerminal(fd, &original, &raw);
    setTerminalUp();
    (void)std::atexit(restoreAtExit);
}

bool termDraws()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

} // namespace

bool ttyInteractive()
{
    if (interactive < 0) {
        interactive = 0;
        if (::isatty(STDIN_FILENO) == 1) {
            fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                interactive = 1;
                draws = termDraws() ? 1 : 0;
                // A dumb terminal keeps its own line editing and echo.
                if (draws != 0) setUp();
            }
        }
    }
    return interactive == 1;
}

bool ttyDraws() { return ttyInteractive() && draws != 0; }

void ttyWrite(const char* bytes, std::size_t length)
{
    if (fd < 0) return;
    while (length > 0) {
        // A terminal that takes nothing (its output stopped, nobody reading
        // it) holds no interrupt up: the program unwinds and ends. What it
        // takes is written, during the unwinding too.
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 0) <= 0 && waitFor(fd, POLLOUT, -1) == kWaitInterrupted) return;
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

bool platInteractive() { return ttyInteractive(); }

bool platDrawsOnTerminal() { return ttyDraws(); }

int platReadTerminal(char* bytes, int capacity, int milliseconds)
{
    if (!ttyInteractive()) return -2;
    const int rc = waitForTerminal(fd, milliseconds);
    if (rc == kWaitInterrupted) return -1;
    if (rc < 0) return errno == EINTR ? -1 : -2;
    if (rc == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes, static_cast<std::size_t>(capacity));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) return -1;
        return -2;
    }
}

void platWriteTerminal(const char* bytes, std::size_t length)
{
    if (ttyInteractive()) ttyWrite(bytes, length);
}

void platTerminalSize(int* columns, int* rows)
{
    winsize size{};
    const bool known = ttyInteractive() && ::ioctl(fd, TIOCGWINSZ, &size) == 0;
    *columns = known && size.ws_col > 0 ? size.ws_col : 80;
    *rows = known && size.ws_row > 0 ? size.ws_row : 24;
}

bool platTakeRedraw() { return takeRedraw(); }

void platSetInterruptText(const char* text) { setInterruptText(text); }

bool platOutputIsTerminal()
{
    // Standard input is the operator's terminal in an interactive run.
    struct stat out {};
    struct stat in {};
    return ttyInteractive() && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDIN_FILENO, &in) == 0 &&
           S_ISCHR(out.st_mode) && out.st_rdev == in.st_rdev;
}

void platLocale(const char** lcAll, const char** lcCtype, const char** lang)
{
    *lcAll = std::getenv("LC_ALL");
    *lcCtype = std::getenv("LC_CTYPE");
    *lang = std::getenv("LANG");
}
