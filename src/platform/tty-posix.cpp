// The operator's terminal on POSIX systems: probed once, read a byte at a
// time without echo while the run is interactive, and always put back. What
// was typed ahead is kept here for the line editor, so that a message box
// waits only for keys pressed while it is shown.
#include "platform/tty-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/signals-posix.h"

namespace {

int interactive = -1; // probed once
int fd = -1;
termios original;
termios raw;

// Typed bytes read from the terminal but not yet used.
char typeAhead[4096];
std::size_t typeAheadCount = 0;

void restoreTerminal() { (void)::tcsetattr(fd, TCSANOW, &original); }

// Character input without echo; signal keys, output processing and 8-bit
// bytes as they are. TCSANOW: nothing typed ahead is thrown away.
void setUp()
{
    if (::tcgetattr(fd, &original) != 0) return;
    raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guardTerminal(fd, &original, &raw);
    (void)::tcsetattr(fd, TCSANOW, &raw);
    (void)std::atexit(restoreTerminal);
}

// Waits for the terminal to be readable: 1, 0 on time-out, -1 on a signal,
// -2 when it is gone.
int waitReadable(int milliseconds)
{
    pollfd watched{fd, POLLIN, 0};
    const int rc = ::poll(&watched, 1, milliseconds);
    if (rc < 0) return errno == EINTR ? -1 : -2;
    if (rc == 0) return 0;
    return (watched.revents & POLLIN) != 0 ? 1 : -2;
}

int readOne(char* c)
{
    for (;;) {
        const ssize_t n = ::read(fd, c, 1);
        if (n == 1) return 1;
        if (n < 0 && errno == EINTR) continue;
        return -2;
    }
}

bool envSaysUtf8(const char* value)
{
    for (const char* p = value; *p != '\0'; ++p) {
        if ((p[0] == 'u' || p[0] == 'U') && (p[1] == 't' || p[1] == 'T') && (p[2] == 'f' || p[2] == 'F')) {
            const char* q = p + 3;
            if (*q == '-') ++q;
            if (q[0] == '8') return true;
        }
    }
    return false;
}

// How the operator's locale shows bytes of 0x80 and above, probed once.
enum class TtyCharset { utf8, eightBit, ascii };

TtyCharset ttyCharset()
{
    static int probed = -1;
    if (probed < 0) {
        const char* value = nullptr;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            value = std::getenv(name);
            if (value != nullptr && value[0] != '\0') break;
            value = nullptr;
        }
        if (value == nullptr || std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0) {
            probed = static_cast<int>(TtyCharset::ascii);
        } else {
            probed = static_cast<int>(envSaysUtf8(value) ? TtyCharset::utf8 : TtyCharset::eightBit);
        }
    }
    return static_cast<TtyCharset>(probed);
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
                setUp();
            }
        }
    }
    return interactive == 1;
}

void ttyWrite(const char* bytes, std::size_t length)
{
    if (!ttyInteractive()) return;
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void ttyWriteText(const char* text) { ttyWrite(text, std::strlen(text)); }

int ttyReadByte(char* c, int milliseconds)
{
    if (typeAheadCount > 0) {
        *c = typeAhead[0];
        std::memmove(typeAhead, typeAhead + 1, --typeAheadCount);
        return 1;
    }
    return ttyReadFreshByte(c, milliseconds);
}

int ttyReadFreshByte(char* c, int milliseconds)
{
    if (!ttyInteractive()) return -2;
    const int ready = waitReadable(milliseconds);
    if (ready != 1) return ready;
    return readOne(c);
}

void ttyKeepTypeAhead()
{
    if (!ttyInteractive()) return;
    char c = 0;
    while (typeAheadCount < sizeof typeAhead && waitReadable(0) == 1 && readOne(&c) == 1)
        typeAhead[typeAheadCount++] = c;
}

bool ttyTakeRedraw() { return takeRedraw(); }

int ttyColumns()
{
    winsize size{};
    if (ttyInteractive() && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::size_t ttyCharLength(const char* text, std::size_t length, bool* shown)
{
    const unsigned char c = static_cast<unsigned char>(text[0]);
    *shown = false;
    if (c < 0x20 || c == 0x7f) return 1;
    if (c < 0x80) {
        *shown = true;
        return 1;
    }
    switch (ttyCharset()) {
    case TtyCharset::ascii: return 1;
    case TtyCharset::eightBit: *shown = c >= 0xa0; return 1;
    case TtyCharset::utf8: break;
    }
    // A whole, shortest-form UTF-8 sequence, or one byte shown as '?'.
    std::size_t n = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        min = 0x80;
        value = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        min = 0x800;
        value = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        min = 0x10000;
        value = c & 0x07u;
    } else {
        return 1;
    }
    if (length < n) return 1;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char k = static_cast<unsigned char>(text[i]);
        if ((k & 0xc0u) != 0x80u) return 1;
        value = (value << 6) | (k & 0x3fu);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 1;
    // C1 controls drive a terminal like C0 ones.
    if (value >= 0x80 && value < 0xa0) return n;
    *shown = true;
    return n;
}
