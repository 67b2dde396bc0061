// The monotonic clock on Windows.
#include <windows.h>

#include "platform/platform.h"

long long platMonotonicMs() { return static_cast<long long>(GetTickCount64()); }
