// Fuzzes the download's block reader: whatever the instrument sends, a
// successful download holds exactly the block's data, a failed one leaves
// the old file as it was (or complete, when only the terminator is
// missing), nothing stray stays in the directory, and no receive asks for
// more than the block still holds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "run_process.h"
#include "stream.h"
#include "transfer/transfer.h"

namespace {

// The directory is made on the first call and reused by later runs in the same process, so a file
// one run leaves behind is still there for the next run's count.
std::string& scratch()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/awgterm-fuzz-download-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern);
    }();
    return dir;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "download invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    const fuzz::Stream stream = fuzz::decode(data, size, true);
    fake::state().script = stream.events;
    const std::string target = scratch() + "/target.wfm";
    // Rewritten on each run, because an earlier successful download may have replaced the contents
    // that the failure checks compare against.
    test::writeFile(target, "old content");

    const int result = receiveFile(3, "remote", target.c_str());

    const std::string& s = stream.bytes;
    const auto& messages = fake::state().messages;
    const std::string file = test::readFile(target);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch())) {
        (void)e;
        ++entries;
    }
    check(entries == 1, "a stray file was left beside the target");

    const auto& requests = fake::state().receiveRequests;
    const auto& results = fake::state().receiveResults;
    // The order matters: two bytes must have arrived before s[0] and s[1] are looked at. A digit
    // count of 0 is not a valid header, and results[1] must cover all the length digits, which
    // keeps the substr below within the stream.
    const bool headerRead = requests.size() >= 2 && requests[0] == 2 && results[0] == 2 && s[0] == '#' &&
                            s[1] >= '1' && s[1] <= '9' && results[1] == s[1] - '0';
    if (headerRead) {
        const int digits = s[1] - '0';
        // For "#210" followed by data, digits is 2 and length is 10. Text that atoi reads as zero
        // or negative counts as an empty block.
        const int length = std::atoi(std::string(s, 2, static_cast<size_t>(digits)).c_str());
        long long left = length > 0 ? length : 0;
        // Requests 0 and 1 were the header. With a 10000-byte block, once 8192 bytes have arrived
        // the next request may ask for at most 1808; a receive without data leaves that limit
        // unchanged.
        size_t i = 2;
        for (; i < requests.size() && left > 0; ++i) {
            check(requests[i] <= 8192 && requests[i] <= left,
                  "a receive asked for more than the block holds");
            if (results[i] > 0) left -= results[i];
        }
        if (left == 0 && i < requests.size()) check(requests[i] == 1, "the terminator is one byte");
        const std::string blockData =
            length > 0 ? s.substr(2 + static_cast<size_t>(digits), static_cast<size_t>(length)) : "";
        if (result == 0) {
            check(file == blockData, "the file does not hold the block's data");
        } else if (!messages.empty() && messages.back() == "failed to get terminator char (LF)\n") {
            // Here the download failed, yet all the data had arrived, so the target must already
            // hold the new block.
            check(file == blockData, "complete data is not in place before the terminator");
        } else {
            check(file == "old content", "a failed download changed the old file");
        }
    } else {
        check(result == -1, "a download without a valid header succeeded");
        check(file == "old content", "a refused header touched the file");
    }
    if (result == -1) check(!messages.empty(), "a failure was not reported");
    return 0;
}
