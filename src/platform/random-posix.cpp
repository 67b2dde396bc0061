// The unforeseeable part of a new file's name on POSIX systems.
#include "platform/random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

unsigned long long randomTag(int attempt)
{
    unsigned long long tag = 0;
    // A failed or short read falls through to the mix below, which ignores tag.
    if (::getrandom(&tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag)) return tag;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    // The pid lands in the upper 32 bits; attempt changes the result even when two retries read
    // the same clock value.
    return static_cast<unsigned long long>(now.tv_nsec) * 2654435761ULL ^
           static_cast<unsigned long long>(now.tv_sec) ^ static_cast<unsigned long long>(::getpid()) << 32 ^
           static_cast<unsigned long long>(attempt) * 40503ULL;
}
