// Fuzzes the command console with arbitrary standard-input lines (any bytes,
// over-long lines, zero bytes) against an instrument that answers with the
// fuzz stream: nothing crashes, and no more bytes are sent than the s lines
// allow. S and R lines are turned into unknown commands: the file transfers
// have their own target, and a fuzzer must not write files where it likes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size < 2) return 0;
    fake::reset();
    // The first two bytes give the length of the input part.
    size_t inputLength = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    if (inputLength > size) inputLength = size;
    std::string input(reinterpret_cast<const char*>(data), inputLength);
    for (size_t at = 0; at < input.size(); at = input.find('\n', at) + 1) {
        if (input[at] == 'S' || input[at] == 'R') input[at] = 'x';
        if (input.find('\n', at) == std::string::npos) break;
    }
    const fuzz::Stream stream = fuzz::decode(data + inputLength, size - inputLength, true);
    fake::state().script = stream.events;

    // What the s lines may send: each line's text and its line feed.
    size_t allowed = 0;
    for (size_t at = 0; at < input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        if (input[at] == 's') allowed += end - at;
        at = end + 1;
    }

    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    if (in == nullptr) return 0;
    promptLoop(3, in);
    std::fclose(in);
    if (fake::state().sent.size() > allowed) {
        std::fprintf(stderr, "console sent %zu bytes, the lines allow %zu\n", fake::state().sent.size(),
                     allowed);
        std::abort();
    }
    return 0;
}
