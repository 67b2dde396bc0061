// The monotonic clock on POSIX systems.
#include <time.h>

#include "platform/platform.h"

long long platMonotonicMs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
