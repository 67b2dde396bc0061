// Fuzzes the line reader under a run of l commands: the bytes delivered are
// the stream's bytes in order, none duplicated; without faults they are the
// stream itself up to its last line feed, and every line but a capacity stop
// ends in a line feed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/link.h"
#include "stream.h"

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "line reader invariant broken: %s\n", what);
        std::abort();
    }
}

// Whether every byte of part appears in whole, in order, in all.
bool isSubsequence(const std::string& part, const std::string& all)
{
    size_t j = 0;
    for (const char c : all) {
        if (j < part.size() && part[j] == c) ++j;
    }
    return j == part.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    fake::reset();
    const int capacity = 1 + data[0] % 255;
    const bool allowFaults = (data[1] & 1) != 0;
    const fuzz::Stream stream = fuzz::decode(data + 2, size - 2, allowFaults);
    fake::state().script = stream.events;

    std::string delivered;
    char buffer[256];
    // The script ends in silence: the reader fails at the end of the stream
    // and at each fault, and every call ends.
    int failures = 0;
    while (failures <= static_cast<int>(stream.events.size())) {
        const int n = AwgReceiveLine(3, buffer, capacity);
        if (n < 0) {
            ++failures;
            if (fake::state().script.empty()) break;
            continue;
        }
        check(n >= 1 && n <= capacity, "a line's count is outside 1..capacity");
        const std::string line(buffer, static_cast<size_t>(n));
        check(line.back() == '\n' || n == capacity, "a line ended before its line feed");
        check(line.find('\n') == line.size() - 1 || line.find('\n') == std::string::npos,
              "a line holds two lines");
        delivered += line;
    }
    check(isSubsequence(delivered, stream.bytes), "bytes were delivered out of order or twice");
    if (!stream.faults) {
        const size_t lastLf = stream.bytes.rfind('\n');
        const std::string complete = lastLf == std::string::npos ? "" : stream.bytes.substr(0, lastLf + 1);
        check(delivered.size() >= complete.size() && delivered.compare(0, complete.size(), complete) == 0,
              "a complete line was lost");
        check(stream.bytes.compare(0, delivered.size(), delivered) == 0,
              "delivered bytes are not the stream's");
    }
    return 0;
}
