// The transfer wire forms, in one place.
#include "transfer/wire.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Writes head, the name as IEEE 488.2 string data (between double quotes,
// each quote inside doubled, so that no name can end the string early) and
// tail into out. The length, or -1 when it would not fit.
int formatWithName(char* out, int capacity, const char* head, const char* name, const char* tail)
{
    int n = 0;
    auto put = [&](char c) {
        if (n + 1 >= capacity) return false;
        out[n++] = c;
        return true;
    };
    bool fits = true;
    for (const char* p = head; fits && *p != '\0'; ++p)
        fits = put(*p);
    fits = fits && put('"');
    for (const char* p = name; fits && *p != '\0'; ++p)
        fits = put(*p) && (*p != '"' || put('"'));
    fits = fits && put('"');
    for (const char* p = tail; fits && *p != '\0'; ++p)
        fits = put(*p);
    if (capacity > 0) out[fits ? n : 0] = '\0';
    return fits ? n : -1;
}

} // namespace

int formatUploadHeader(char* out, int capacity, const char* remoteName, long long length)
{
    if (length < 1 || length > kMaxBlockLength) return -1;
    char lengthText[12];
    const int digits = std::snprintf(lengthText, sizeof lengthText, "%lld", length);
    char tail[16];
    (void)std::snprintf(tail, sizeof tail, ",#%d%s", digits, lengthText);
    return formatWithName(out, capacity, "mmem:data ", remoteName, tail);
}

int formatDownloadQuery(char* out, int capacity, const char* remoteName)
{
    return formatWithName(out, capacity, "mmem:data? ", remoteName, "\n");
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

bool blockLengthIsValid(const char* digits)
{
    if (blockLength(digits) > 0) return true;
    if (digits[0] == '\0') return false;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p != '0') return false;
    }
    return true;
}
