// The unforeseeable part of a new file's name on Windows.
// rand_s, the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include "platform/random.h"

unsigned long long randomTag(int attempt)
{
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        high = GetCurrentProcessId();
        low = GetTickCount() ^ static_cast<unsigned>(attempt) * 40503u;
    }
    return static_cast<unsigned long long>(high) << 32 | low;
}
