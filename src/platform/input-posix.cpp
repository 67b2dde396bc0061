// Standard input on POSIX systems: read in blocks, each read waiting in the
// event loop's one wait, so that an interrupt or a typed key is seen while
// a script's next line is awaited.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/wait-posix.h"

int platReadStandardInput(char* bytes, int capacity)
{
    for (;;) {
        const int ready = waitFor(STDIN_FILENO, POLLIN, -1);
        if (ready == kWaitInterrupted) return kPlatInterrupted;
        if (ready < 0) return -1;
        const ssize_t n = ::read(STDIN_FILENO, bytes, static_cast<std::size_t>(capacity));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
    }
}
