// Inside the POSIX platform layer: every signal handler of awgterm, and what
// a signal must undo before the process ends (a download's new file, the
// terminal's settings, the connection), shared by the file calls, the
// terminal and the socket layer. A signal that the caller had ignored when
// awgterm started (nohup, `cmd &` in a script) stays ignored.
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

// From now on a fatal signal removes path (copied here) before the process
// ends; call with the signals held.
void guardFile(const char* path);
// Ends the file's guard; call with the signals held.
void unguardFile();

// From now on a fatal signal or a stop (Ctrl-Z) puts original back on the
// terminal fd first, and the end of a stop sets editing again; a stop,
// continue or resize asks for a redraw (takeRedraw). nullptr ends that.
void guardTerminal(int fd, const termios* original, const termios* editing);
// What a fatal signal writes to the terminal first (copied, at most 31
// bytes); bracketed paste is turned off after it, on a stop too.
void setInterruptText(const char* text);
// Whether the screen must be drawn again since the last call.
[[nodiscard]] bool takeRedraw();

// From now on an interrupt (SIGINT, SIGTERM, SIGHUP) calls close(handle)
// after the other clean-up, before the process ends as the signal would; a
// second interrupt meanwhile ends it at once. close must make only
// async-signal-safe calls. A handle of -1 ends that.
void guardConnection(int handle, void (*close)(int));
