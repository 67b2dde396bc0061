// Every signal handler of awgterm on POSIX systems. A fatal signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) removes a download's new file, puts the
// terminal's settings back and, for an interrupt, closes the connection as
// quitting does, then ends the process as the signal would. A stop gives the
// shell its terminal back; a continue or a resize asks for a redraw. The
// fatal handler is installed only while there is something to undo, and no
// handler at all for a signal the caller ignored. Everything the handlers
// use is copied beforehand, so they only make async-signal-safe calls.
#include "platform/signals-posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The fatal signals after which the connection is closed gracefully; the
// others end the process at once.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

struct sigaction previousActions[std::size(kFatalSignals)];
bool installed = false;
bool terminalSignalsInstalled = false;

char guardedPath[kGuardedPathCapacity];
volatile sig_atomic_t fileGuarded = 0;
termios terminalSettings;
termios editingSettings;
volatile sig_atomic_t terminalFd = -1;
volatile sig_atomic_t redrawWanted = 0;
volatile sig_atomic_t connectionHandle = -1;
void (*connectionClose)(int) = nullptr;
volatile sig_atomic_t ending = 0;
char interruptText[32];
volatile sig_atomic_t interruptLength = 0;
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

void writeTerminal(const char* bytes, std::size_t length)
{
    if (terminalFd >= 0) (void)!::write(terminalFd, bytes, length);
}

// Which signals were ignored when awgterm started: probed once, before any
// handler of ours exists. The caller meant them to stay ignored.
bool ignoredAtStart(int signal)
{
    static bool probed = false;
    static bool ignored[std::size(kFatalSignals) + std::size(kTerminalSignals)];
    auto slot = [](int s) -> int {
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            if (kFatalSignals[i] == s) return static_cast<int>(i);
        }
        for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
            if (kTerminalSignals[i] == s) return static_cast<int>(std::size(kFatalSignals) + i);
        }
        return -1;
    };
    if (!probed) {
        probed = true;
        for (const int s : kFatalSignals) {
            struct sigaction current {};
            ignored[slot(s)] = ::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
        for (const int s : kTerminalSignals) {
            struct sigaction current {};
            ignored[slot(s)] = ::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
    }
    const int at = slot(signal);
    return at >= 0 && ignored[at];
}

void sigactionFor(int signal, void (*handler)(int), int flags, struct sigaction* previous)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int other : kFatalSignals)
        sigaddset(&action.sa_mask, other);
    (void)::sigaction(signal, &action, previous);
}

void restoreTerminal()
{
    if (terminalFd < 0) return;
    writeTerminal(kPasteOff, sizeof kPasteOff - 1);
    (void)::tcsetattr(terminalFd, TCSANOW, &terminalSettings);
}

// Ends the process as the signal does by default.
[[noreturn]] void endBy(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    (void)::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

bool isInterrupt(int signal)
{
    for (const int s : kInterrupts) {
        if (s == signal) return true;
    }
    return false;
}

void onFatalSignal(int signal)
{
    // A second signal during the clean-up (the connection's drain) ends at once.
    if (ending != 0) endBy(signal);
    ending = 1;
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    writeTerminal(interruptText, static_cast<std::size_t>(interruptLength));
    restoreTerminal();
    if (isInterrupt(signal) && connectionHandle >= 0 && connectionClose != nullptr) {
        sigset_t fatal;
        sigemptyset(&fatal);
        for (const int s : kFatalSignals)
            sigaddset(&fatal, s);
        (void)::sigprocmask(SIG_UNBLOCK, &fatal, nullptr);
        connectionClose(connectionHandle);
    }
    endBy(signal);
}

// A stop (Ctrl-Z): the shell gets its terminal back as it was. Once the stop
// is over, ours is set again, also where no shell has job control and the
// system discards the stop without a continue.
void onStop(int)
{
    const int saved = errno;
    restoreTerminal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction ours {};
    (void)::sigaction(SIGTSTP, &fallback, &ours);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, SIGTSTP);
    (void)::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    (void)::raise(SIGTSTP);
    // Stopped until continued.
    (void)::sigaction(SIGTSTP, &ours, nullptr);
    if (terminalFd >= 0) (void)::tcsetattr(terminalFd, TCSANOW, &editingSettings);
    writeTerminal(kPasteOn, sizeof kPasteOn - 1);
    redrawWanted = 1;
    errno = saved;
}

void onContinue(int)
{
    const int saved = errno;
    if (terminalFd >= 0) (void)::tcsetattr(terminalFd, TCSANOW, &editingSettings);
    writeTerminal(kPasteOn, sizeof kPasteOn - 1);
    redrawWanted = 1;
    errno = saved;
}

void onResize(int) { redrawWanted = 1; }

// Installs the fatal handler while something is guarded, and puts back what
// handled the signals before once nothing is.
void updateHandlers()
{
    const bool wanted = fileGuarded != 0 || terminalFd >= 0 || connectionHandle >= 0;
    if (wanted == installed) return;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (ignoredAtStart(kFatalSignals[i])) continue;
        if (wanted) {
            sigactionFor(kFatalSignals[i], onFatalSignal, 0, &previousActions[i]);
        } else {
            (void)::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
        }
    }
    installed = wanted;
}

void installTerminalSignals()
{
    if (terminalSignalsInstalled) return;
    terminalSignalsInstalled = true;
    void (*const handlers[])(int) = {onStop, onContinue, onResize};
    for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
        if (!ignoredAtStart(kTerminalSignals[i]))
            sigactionFor(kTerminalSignals[i], handlers[i], SA_RESTART, nullptr);
    }
}

} // namespace

void holdFatalSignals(sigset_t* old)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kFatalSignals)
        sigaddset(&held, signal);
    (void)::sigprocmask(SIG_BLOCK, &held, old);
}

void releaseFatalSignals(const sigset_t* old) { (void)::sigprocmask(SIG_SETMASK, old, nullptr); }

void guardFile(const char* path)
{
    (void)std::snprintf(guardedPath, sizeof guardedPath, "%s", path);
    fileGuarded = 1;
    updateHandlers();
}

void unguardFile()
{
    fileGuarded = 0;
    updateHandlers();
}

void guardTerminal(int fd, const termios* original, const termios* editing)
{
    sigset_t old;
    holdFatalSignals(&old);
    if (original != nullptr) {
        terminalSettings = *original;
        editingSettings = *editing;
    }
    terminalFd = original != nullptr ? fd : -1;
    updateHandlers();
    if (original != nullptr) installTerminalSignals();
    releaseFatalSignals(&old);
}

void setInterruptText(const char* text)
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

bool takeRedraw()
{
    const bool wanted = redrawWanted != 0;
    redrawWanted = 0;
    return wanted;
}

void guardConnection(int handle, void (*close)(int))
{
    sigset_t old;
    holdFatalSignals(&old);
    connectionClose = close;
    connectionHandle = close != nullptr ? handle : -1;
    updateHandlers();
    releaseFatalSignals(&old);
}
