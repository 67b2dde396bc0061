// The operator's terminal on POSIX systems: probed once, put in character
// mode without echo (bracketed paste on) while the run is interactive and
// drawn on, and always put back: at exit, while stopped (Ctrl-Z gives the
// shell its terminal back as it was) and at the end by an interrupt.
// Reading, writing, the window's size and the redraws that a continue or a
// resize ask for are all src/terminal needs of it.
#include "platform/tty-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"

namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

int interactive = -1; // probed once
int draws = 0;
// The terminal, and its settings as found and as awgterm edits on it; set
// before any handler that uses them is installed.
volatile sig_atomic_t fd = -1;
volatile sig_atomic_t guarded = 0; // the settings below are ours to put back
termios original;
termios raw;
// The same terminal opened a second time, without blocking: what the
// handlers and the end of the process write through.
int quickFd = -1;
volatile sig_atomic_t redrawWanted = 0;
volatile sig_atomic_t continues = 0; // continues seen, to tell a stop that happened
char interruptText[32];
volatile sig_atomic_t interruptLength = 0;

// Writes to the terminal what it takes within waitMs; the rest is skipped.
void writeQuick(const char* bytes, std::size_t length, int waitMs)
{
    if (quickFd < 0) return;
    while (length > 0) {
        pollfd out{quickFd, POLLOUT, 0};
        if (::poll(&out, 1, waitMs) <= 0) return;
        const ssize_t n = ::write(quickFd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The one routine that gives the terminal its settings back, bracketed
// paste off with them.
void restoreSettings(int waitMs)
{
    if (guarded == 0) return;
    writeQuick(kPasteOff, sizeof kPasteOff - 1, waitMs);
    (void)::tcsetattr(fd, TCSANOW, &original);
}

void editingOn(int waitMs)
{
    if (guarded == 0) return;
    (void)::tcsetattr(fd, TCSANOW, &raw);
    writeQuick(kPasteOn, sizeof kPasteOn - 1, waitMs);
}

// Puts the terminal back as it was found: what platSetInterruptText asked for,
// bracketed paste off, the original settings. Never blocks: a write the
// terminal does not take within waitMs is skipped.
void putBack(int waitMs)
{
    writeQuick(interruptText, static_cast<std::size_t>(interruptLength), waitMs);
    restoreSettings(waitMs);
}

void restoreAtExit() { putBack(1000); }

// A stop (Ctrl-Z): the shell gets its terminal back as it was. Once the stop
// is over, ours is set again, also where no shell has job control and the
// system discards the stop without a continue. A typed Ctrl-Z stops the
// whole process group, as the terminal's own Ctrl-Z does: the shell sees
// the job stopped only once every process of it is (awgterm HOST | tee log).
// Whether the process was stopped and continued: a discarded stop draws
// nothing afresh.
bool stopProcess(int waitMs, bool wholeGroup)
{
    const sig_atomic_t before = continues;
    restoreSettings(waitMs);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction ours {};
    (void)::sigaction(SIGTSTP, &fallback, &ours);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, SIGTSTP);
    sigset_t old;
    (void)::sigprocmask(SIG_UNBLOCK, &self, &old);
    if (!wholeGroup || ::kill(0, SIGTSTP) != 0) (void)::raise(SIGTSTP);
    // Stopped until continued; the continue's handler has run by now.
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
    (void)::sigaction(SIGTSTP, &ours, nullptr);
    editingOn(waitMs);
    return continues != before;
}

void onStop(int)
{
    const int saved = errno;
    (void)stopProcess(0, false);
    errno = saved;
}

void onContinue(int)
{
    const int saved = errno;
    continues = continues + 1;
    editingOn(0);
    redrawWanted = 1;
    errno = saved;
}

void onResize(int) { redrawWanted = 1; }

void installTerminalSignals()
{
    void (*const handlers[])(int) = {onStop, onContinue, onResize};
    for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
        if (signalIgnoredAtStart(kTerminalSignals[i])) continue;
        struct sigaction action {};
        action.sa_handler = handlers[i];
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        addFatalSignals(&action.sa_mask);
        (void)::sigaction(kTerminalSignals[i], &action, nullptr);
    }
}

// Character input without echo; output processing and 8-bit bytes as they
// are. The signal keys are bytes too (ISIG off): src/terminal tells a typed
// Ctrl-C, Ctrl-\ or Ctrl-Z, which it hands to platTypedSignal and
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
    quickFd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    sigset_t old;
    holdFatalSignals(&old);
    guarded = 1;
    waitWatchTerminal(fd);
    watchInterrupts();
    setPutBackAtEnd(putBack);
    installTerminalSignals();
    releaseFatalSignals(&old);
    editingOn(1000);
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
    if (!ttyInteractive()) return kPlatTerminalGone;
    const int rc = waitForTerminal(fd, milliseconds);
    if (rc == kWaitInterrupted) return kPlatInterrupted;
    if (rc < 0) return errno == EINTR ? kPlatInterrupted : kPlatTerminalGone;
    if (rc == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes, static_cast<std::size_t>(capacity));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) return kPlatInterrupted;
        return kPlatTerminalGone;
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

bool platTakeRedraw()
{
    const bool wanted = redrawWanted != 0;
    redrawWanted = 0;
    return wanted;
}

void platSetInterruptText(const char* text)
{
    sigset_t old;
    holdFatalSignals(&old);
    interruptLength = 0;
    const std::size_t length = std::strlen(text);
    if (length < sizeof interruptText) {
        std::memcpy(interruptText, text, length + 1);
        interruptLength = static_cast<sig_atomic_t>(length);
    }
    releaseFatalSignals(&old);
}

bool platStopProcess()
{
    if (signalIgnoredAtStart(SIGTSTP)) return false;
    const int saved = errno;
    const bool stopped = stopProcess(1000, true);
    if (stopped) redrawWanted = 1;
    errno = saved;
    return stopped;
}

void platTypedSignal(int signal)
{
    platRecordInterrupt(signal);
    const int terminal = fd;
    if (terminal < 0) return;
    const pid_t group = ::tcgetpgrp(terminal);
    if (group <= 0) return;
    // Ours is recorded already: the copy the group's signal brings us is
    // taken back before it is delivered, so it does not count as a second.
    const int saved = errno;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t old;
    (void)::sigprocmask(SIG_BLOCK, &only, &old);
    if (::kill(-group, signal) == 0 && group == ::getpgrp() && !signalIgnoredAtStart(signal)) {
        const timespec none{};
        (void)::sigtimedwait(&only, nullptr, &none);
    }
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
}

// Terminals differ in what a resize does to the rows (tmux and urxvt rewrap
// them, each its own way; xterm keeps them), and neither TERM nor TMUX
// (which a terminal started from a tmux pane inherits) tells: the terminal
// itself is asked.
bool platTerminalAnswers() { return true; }

bool platTerminalRewraps()
{
    const char* tmux = std::getenv("TMUX");
    return tmux != nullptr && tmux[0] != '\0';
}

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
    static bool set = false;
    if (set) return;
    set = true;
    if (std::setlocale(LC_CTYPE, "") != nullptr) return;
    const char* name = *lcAll != nullptr && **lcAll != '\0'       ? *lcAll
                       : *lcCtype != nullptr && **lcCtype != '\0' ? *lcCtype
                                                                  : *lang;
    if (name == nullptr) return;
    for (const char* p = name; *p != '\0'; ++p) {
        if (strncasecmp(p, "utf-8", 5) == 0 || strncasecmp(p, "utf8", 4) == 0) {
            (void)std::setlocale(LC_CTYPE, "C.UTF-8");
            return;
        }
    }
}
