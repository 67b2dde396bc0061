// Inside the POSIX platform layer: the interrupt that the fatal signals'
// handlers record, as the wait, the terminal and the file calls see it, and
// what the end of the process must undo (a download's new file, and what
// the terminal asks to have put back). A signal that the caller had ignored
// when awgterm started (nohup, `cmd &` in a script) stays ignored. This is
// the lowest piece of the layer's state: the wait (wait-posix.h) and the
// terminal (tty-posix.h) call it, never the other way round.
#pragma once

#include <signal.h>

#include <cstddef>

// The longest path a guard holds, its NUL included.
constexpr std::size_t kGuardedPathCapacity = 4096 + 64;

// Whether signal (one of those awgterm handles) was ignored when awgterm
// started: probed once, before any handler of ours exists.
[[nodiscard]] bool signalIgnoredAtStart(int signal);

// Holds the fatal signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) while
// the guarded state changes; the old mask goes into *old for
// releaseFatalSignals.
void holdFatalSignals(sigset_t* old);
void releaseFatalSignals(const sigset_t* old);
// Adds the fatal signals to set: the mask of any other handler, so that a
// handler of ours never runs inside another.
void addFatalSignals(sigset_t* set);

// Installs the fatal handlers, if not yet done: from then on a fatal signal
// is only recorded, and the waits return "interrupted".
void watchInterrupts();
// The read end of the pipe a recorded interrupt writes to (-1: none), for
// the wait to watch; drainInterruptWake empties it.
[[nodiscard]] int interruptWakeFd();
void drainInterruptWake();
// Whether a recorded interrupt ends the waits now (recorded, and the
// program not yet closing).
[[nodiscard]] bool interruptEndsWaits();

// From now on the end of the process by an interrupt removes path (copied
// here); call with the signals held.
void guardFile(const char* path);
// Ends the file's guard; call with the signals held.
void unguardFile();

// Around a write of our own to a local file: a SIGPIPE that the write
// raises is its failure (EPIPE), not an interrupt.
void markOwnWrite(bool underway);

// What the end of the process by an interrupt calls before it ends it:
// routine(waitMs) puts the terminal back, never blocking longer than waitMs
// (0 from a handler). Async-signal-safe when called with 0.
void setPutBackAtEnd(void (*routine)(int waitMs));
