// The handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT: it removes a
// download's new file, puts the terminal's settings back and ends the
// process as the signal would. Installed only while there is something to
// undo; the path and settings are copied beforehand, so the handler only
// makes async-signal-safe calls.
#include "platform/signals-posix.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kFatalSignals)];
bool installed = false;

char guardedPath[kGuardedPathCapacity];
volatile sig_atomic_t fileGuarded = 0;
termios terminalSettings;
volatile sig_atomic_t terminalFd = -1;

void onFatalSignal(int signal)
{
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    if (terminalFd >= 0) (void)::tcsetattr(terminalFd, TCSANOW, &terminalSettings);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    (void)::raise(signal);
}

// Installs the handler while something is guarded, and puts back what
// handled the signals before once nothing is.
void updateHandlers()
{
    const bool wanted = fileGuarded != 0 || terminalFd >= 0;
    if (wanted == installed) return;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (wanted) {
            struct sigaction action {};
            action.sa_handler = onFatalSignal;
            sigemptyset(&action.sa_mask);
            for (const int other : kFatalSignals)
                sigaddset(&action.sa_mask, other);
            (void)::sigaction(kFatalSignals[i], &action, &previousActions[i]);
        } else {
            (void)::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
        }
    }
    installed = wanted;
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

void guardTerminal(int fd, const termios* original)
{
    sigset_t old;
    holdFatalSignals(&old);
    if (original != nullptr) terminalSettings = *original;
    terminalFd = original != nullptr ? fd : -1;
    updateHandlers();
    releaseFatalSignals(&old);
}
