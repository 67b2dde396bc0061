// Inside the POSIX platform layer: the one wait that every blocking call of
// the program goes through (the socket, the terminal, standard input, a
// download's FIFO). It watches the recorded interrupt and, where a consumer
// of typed bytes is set, the operator's terminal, whose keys it hands over
// while anything else is waited for.
#pragma once

#include <poll.h>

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
// The operator's terminal, whose typed bytes every other wait reads for the
// consumer (platSetTerminalInput); -1: none.
void waitWatchTerminal(int fd);
// Runs the tick of platSetWaitTick, if one is set (and not already
// running): the milliseconds until it is due again, or -1 for none.
[[nodiscard]] long long waitTick();
