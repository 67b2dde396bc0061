// The interrupt of awgterm on POSIX systems: the fatal signals' handlers and
// the one record they keep. A fatal signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE) is only recorded and wakes the waits through a pipe of
// our own; the program then unwinds where it stands (closes the connection,
// removes a download's new file) and ends by platEndByInterrupt. A second
// one ends the process at once, from the handler, after what the terminal
// asked to have put back by writes that cannot block. No handler at all for
// a signal the caller ignored. Everything the handlers use is set up
// beforehand, so they only make async-signal-safe calls.
#include "platform/signals-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/platform.h"

static_assert(kPlatSigInt == SIGINT && kPlatSigQuit == SIGQUIT, "the typed keys' signals");

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The fatal signals after which the connection is closed as q closes it;
// the others close it at once.
constexpr int kInOrder[] = {SIGINT, SIGTERM, SIGHUP};
// Every signal awgterm handles: the fatal ones here, the terminal's own
// (stop, continue, resize) in tty-posix.cpp.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT, SIGWINCH};

bool fatalInstalled = false;

// The recorded interrupt, and whether the program is closing (the waits
// then go on through it).
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t closing = 0;
// Written by the handler, watched by every wait.
int wakeUp[2] = {-1, -1};
volatile sig_atomic_t ownWriteUnderway = 0;

char guardedPath[kGuardedPathCapacity];
volatile sig_atomic_t fileGuarded = 0;

void (*putBack)(int waitMs) = nullptr;

bool closesInOrder(int signal)
{
    for (const int s : kInOrder) {
        if (s == signal) return true;
    }
    return false;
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

// What an interrupt that cannot wait for the unwinding does: the new file
// goes, the terminal is put back without blocking, and the process ends.
[[noreturn]] void endAtOnce(int signal)
{
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    if (putBack != nullptr) putBack(0);
    endBy(signal);
}

void record(int signal)
{
    if (pendingSignal != 0 || (closing != 0 && !closesInOrder(signal))) endAtOnce(signal);
    pendingSignal = signal;
    if (wakeUp[1] >= 0) (void)!::write(wakeUp[1], "!", 1);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    // Our own write to a local file whose reader has gone: the write fails
    // with EPIPE, which the download reports.
    const bool ownWrite = signal == SIGPIPE && ownWriteUnderway != 0 && info != nullptr &&
                          info->si_code == SI_USER && info->si_pid == ::getpid();
    if (!ownWrite) record(signal);
    errno = saved;
}

} // namespace

bool signalIgnoredAtStart(int signal)
{
    static bool probed = false;
    static bool ignored[std::size(kHandled)];
    if (!probed) {
        probed = true;
        for (std::size_t i = 0; i < std::size(kHandled); ++i) {
            struct sigaction current {};
            ignored[i] = ::sigaction(kHandled[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
    }
    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
        if (kHandled[i] == signal) return ignored[i];
    }
    return false;
}

void holdFatalSignals(sigset_t* old)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kFatalSignals)
        sigaddset(&held, signal);
    (void)::sigprocmask(SIG_BLOCK, &held, old);
}

void releaseFatalSignals(const sigset_t* old) { (void)::sigprocmask(SIG_SETMASK, old, nullptr); }

void addFatalSignals(sigset_t* set)
{
    for (const int signal : kFatalSignals)
        sigaddset(set, signal);
}

void watchInterrupts()
{
    if (fatalInstalled) return;
    fatalInstalled = true;
    (void)signalIgnoredAtStart(SIGINT); // probed before any handler of ours exists
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
    for (const int signal : kFatalSignals) {
        if (signalIgnoredAtStart(signal)) continue;
        // No SA_RESTART: a blocking call that a signal interrupts returns,
        // and its caller sees the recorded interrupt.
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO;
        // One at a time: a second one then finds the first recorded.
        sigemptyset(&action.sa_mask);
        addFatalSignals(&action.sa_mask);
        (void)::sigaction(signal, &action, nullptr);
    }
}

int interruptWakeFd() { return wakeUp[0]; }

void drainInterruptWake()
{
    char bytes[64];
    while (wakeUp[0] >= 0 && ::read(wakeUp[0], bytes, sizeof bytes) > 0) {
    }
}

bool interruptEndsWaits() { return pendingSignal != 0 && closing == 0; }

void guardFile(const char* path)
{
    watchInterrupts();
    (void)std::snprintf(guardedPath, sizeof guardedPath, "%s", path);
    fileGuarded = 1;
}

void unguardFile() { fileGuarded = 0; }

void markOwnWrite(bool underway) { ownWriteUnderway = underway ? 1 : 0; }

void setPutBackAtEnd(void (*routine)(int waitMs))
{
    sigset_t old;
    holdFatalSignals(&old);
    putBack = routine;
    releaseFatalSignals(&old);
}

void platRecordInterrupt(int signal)
{
    if (signalIgnoredAtStart(signal)) return;
    watchInterrupts();
    sigset_t old;
    holdFatalSignals(&old);
    record(signal);
    releaseFatalSignals(&old);
}

int platInterruptPending() { return pendingSignal; }

bool platBeginClosing()
{
    sigset_t old;
    holdFatalSignals(&old);
    closing = 1;
    drainInterruptWake();
    const int signal = pendingSignal;
    releaseFatalSignals(&old);
    return signal == 0 || closesInOrder(signal);
}

void platEndByInterrupt()
{
    sigset_t old;
    holdFatalSignals(&old);
    const int signal = pendingSignal != 0 ? pendingSignal : SIGTERM;
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    fileGuarded = 0;
    if (putBack != nullptr) putBack(1000);
    endBy(signal);
}
