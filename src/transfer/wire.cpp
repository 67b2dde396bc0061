// The transfer wire forms, in one place.
#include "transfer/wire.h"

#include <cstdio>
#include <cstdlib>

namespace {

// snprintf's result checked for truncation: the length, or -1.
int fitted(int n, int capacity) { return (n < 0 || n >= capacity) ? -1 : n; }

} // namespace

int formatUploadHeader(char* out, int capacity, const char* remoteName, long long length)
{
    if (length < 1 || length > kMaxBlockLength) return -1;
    char sizeText[12];
    const int digits = std::snprintf(sizeText, sizeof sizeText, "%lld", length);
    return fitted(std::snprintf(out, static_cast<size_t>(capacity), "mmem:data \"%s\",#%d%s", remoteName,
                                digits, sizeText),
                  capacity);
}

int formatDownloadQuery(char* out, int capacity, const char* remoteName)
{
    return fitted(std::snprintf(out, static_cast<size_t>(capacity), "mmem:data? \"%s\"\n", remoteName),
                  capacity);
}

bool blockMarkerIsValid(const char marker[kBlockMarkerBytes]) { return marker[0] == '#'; }

int blockDigitCount(const char marker[kBlockMarkerBytes])
{
    return (marker[1] >= '1' && marker[1] <= '9') ? marker[1] - '0' : 0;
}

int blockLength(const char* digits)
{
    // At most nine bytes: atoi cannot overflow here.
    return std::atoi(digits);
}
