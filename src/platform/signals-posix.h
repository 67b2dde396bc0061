// Inside the POSIX platform layer: every signal handler of awgterm, the
// interrupt they record, the one wait that every blocking call of the layer
// goes through (it watches the recorded interrupt and, where a consumer of
// typed bytes is set, the terminal), and what the end of the process must
// undo (a download's new file, the terminal's settings). A signal that the
// caller had ignored when awgterm started (nohup, `cmd &` in a script)
// stays ignored.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

// The longest path a guard holds, its NUL included.
constexpr std::size_t kGuardedPathCapacity = 4096 + 64;

// Holds the fatal signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) while
// the guarded state changes; the old mask goes into *old for
// releaseFatalSignals.
void holdFatalSignals(sigset_t* old);
void releaseFatalSignals(const sigset_t* old);

// From now on the end of the process by an interrupt removes path (copied
// here); call with the signals held.
void guardFile(const char* path);
// Ends the file's guard; call with the signals held.
void unguardFile();

// From now on the end of the process, a stop (Ctrl-Z) and a second
// interrupt put original back on the terminal fd first, and the end of a
// stop sets editing again; a stop, continue or resize asks for a redraw
// (takeRedraw). nullptr ends that.
void guardTerminal(int fd, const termios* original, const termios* editing);
// Puts the terminal's editing settings on (bracketed paste with them).
void setTerminalUp();
// Puts the terminal back as it was found: what setInterruptText asked for,
// bracketed paste off, the original settings. Never blocks: a write the
// terminal does not take within waitMs is skipped.
void putTerminalBack(int waitMs);
// What putting the terminal back after an interrupt writes first (copied, at
// most 31 bytes).
void setInterruptText(const char* text);
// Whether the screen must be drawn again since the last call.
[[nodiscard]] bool takeRedraw();

// Installs the fatal handlers, if not yet done: from then on a fatal signal
// is only recorded, and the waits below return "interrupted".
void watchInterrupts();

// The result of waitFor when a recorded interrupt came first.
constexpr int kWaitInterrupted = -2;
// Waits until fd (-1: none) has one of events (POLLIN, POLLOUT), for at most
// milliseconds (-1: no bound), handing typed bytes to the terminal's
// consumer meanwhile: 1 ready, 0 timed out, -1 failure (errno set),
// kWaitInterrupted. A signal that only asks for a redraw does not end it.
[[nodiscard]] int waitFor(int fd, short events, int milliseconds);
// waitFor of the terminal's own fd for reading, which a caught signal (a
// resize, a continue) ends too: -1 with errno EINTR.
[[nodiscard]] int waitForTerminal(int fd, int milliseconds);
// Whether a recorded interrupt ends the waits now (recorded, and the
// program not yet closing).
[[nodiscard]] bool interruptEndsWaits();
