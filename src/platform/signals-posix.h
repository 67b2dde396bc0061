// Inside the POSIX platform layer: what a fatal signal must undo before the
// process ends (a download's new file, the terminal's settings), shared by
// the file calls and the terminal.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

// The longest path a guard holds, its NUL included.
constexpr std::size_t kGuardedPathCapacity = 4096 + 64;

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT while the guarded state
// changes; the old mask goes into *old for releaseFatalSignals.
void holdFatalSignals(sigset_t* old);
void releaseFatalSignals(const sigset_t* old);

// From now on a fatal signal removes path (copied here) before the process
// ends; call with the signals held.
void guardFile(const char* path);
// Ends the file's guard; call with the signals held.
void unguardFile();

// From now on a fatal signal puts original back on the terminal fd first;
// nullptr ends that.
void guardTerminal(int fd, const termios* original);
