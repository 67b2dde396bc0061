// Upload and download over the scripted socket calls: the wire forms, the
// size of every send and receive, and the limits refused before anything
// goes out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fake_platform.h"
#include "link/link.h"
#include "platform/platform.h"
#include "platform/wait-posix.h"
#include "screen.h"
#include "run_process.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "transfer/wire.h"

namespace {

// Every test gets its own fixture object, and with it its own scratch directory, but the scripted
// socket state is reached through free functions and outlives the fixture. It is therefore reset
// before each test, which then sets a script or a failure and reads back what was recorded.
class TransferTest : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    fake::State& s() { return fake::state(); }
    // The callers use the returned string as a temporary: its c_str() stays valid until the end of
    // the full expression, which covers the sendFile call it is passed to, but the pointer must
    // not be kept.
    std::string local(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.file(name);
        test::writeFile(path, bytes);
        return path;
    }
    test::ScratchDir dir;
};

// The digit after # counts the digits of the length that follows: 1234 has four, so the header
// ends in #41234.
struct HeaderCase {
    long long length;
    std::string header;
};

class UploadHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(UploadHeaderTest, AnnouncesTheLength)
{
    char out[kWireTextCapacity];
    // The result counts the characters without the terminating zero. It is asserted first, so that
    // the text is compared only when a header was really built.
    ASSERT_EQ(formatUploadHeader(out, sizeof out, "test.wfm", GetParam().length),
              static_cast<int>(GetParam().header.size()));
    EXPECT_EQ(std::string(out), GetParam().header);
}

// 9 and 10 lie on either side of the step from one length digit to two; 999999999 is the largest
// length whose digit count is itself a single digit.
INSTANTIATE_TEST_SUITE_P(Lengths, UploadHeaderTest,
                         testing::Values(HeaderCase{1234, "mmem:data \"test.wfm\",#41234"},
                                         HeaderCase{9, "mmem:data \"test.wfm\",#19"},
                                         HeaderCase{10, "mmem:data \"test.wfm\",#210"},
                                         HeaderCase{999999999, "mmem:data \"test.wfm\",#9999999999"}));

TEST(UploadHeader, RefusesWhatNoBlockOrBufferHolds)
{
    char out[kWireTextCapacity];
    EXPECT_EQ(formatUploadHeader(out, sizeof out, "a", 0), -1);
    // This length has ten digits, which the single count digit cannot express.
    EXPECT_EQ(formatUploadHeader(out, sizeof out, "a", 1000000000), -1);
    // 15 + R + D characters: R + D = 84 fits into 99, 85 does not.
    EXPECT_EQ(formatUploadHeader(out, sizeof out, std::string(80, 'r').c_str(), 1234), 99);
    EXPECT_EQ(formatUploadHeader(out, sizeof out, std::string(81, 'r').c_str(), 1234), -1);
}

TEST(DownloadQuery, FitsNamesOfUpTo85Characters)
{
    char out[kWireTextCapacity];
    // The fixed part is 14 characters: the command with its space, two quotes and the line feed.
    // So 14 + 8 = 22 here, and 14 + 85 = 99 is the longest query that fits.
    EXPECT_EQ(formatDownloadQuery(out, sizeof out, "test.wfm"), 22);
    EXPECT_STREQ(out, "mmem:data? \"test.wfm\"\n");
    EXPECT_EQ(formatDownloadQuery(out, sizeof out, std::string(85, 'r').c_str()), 99);
    EXPECT_EQ(formatDownloadQuery(out, sizeof out, std::string(86, 'r').c_str()), -1);
}

struct QuotedNameCase {
    std::string name;
    std::string quoted; // the name as it travels
};

class QuotedNameTest : public testing::TestWithParam<QuotedNameCase> {};

// A quote in a name is doubled, so that the instrument reads the whole name
// as one string and never takes what follows for commands.
TEST_P(QuotedNameTest, QuotesInsideTheNameAreDoubled)
{
    char out[kWireTextCapacity];
    // A length of 12 has two digits, hence the ending #212 in each expected header.
    ASSERT_GE(formatUploadHeader(out, sizeof out, GetParam().name.c_str(), 12), 0);
    EXPECT_EQ(std::string(out), "mmem:data " + GetParam().quoted + ",#212");
    ASSERT_GE(formatDownloadQuery(out, sizeof out, GetParam().name.c_str()), 0);
    EXPECT_EQ(std::string(out), "mmem:data? " + GetParam().quoted + "\n");
}

// A lone quote travels as four: two that enclose the name and two for itself. Apostrophe,
// semicolon and asterisk pass unchanged, since inside the quotes they need no escape.
INSTANTIATE_TEST_SUITE_P(Names, QuotedNameTest,
                         testing::Values(QuotedNameCase{"plain.wfm", "\"plain.wfm\""},
                                         QuotedNameCase{"a\"b", "\"a\"\"b\""},
                                         QuotedNameCase{"\"", "\"\"\"\""},
                                         QuotedNameCase{"x\"\"y\"", "\"x\"\"\"\"y\"\"\""},
                                         QuotedNameCase{"it's;*rst", "\"it's;*rst\""}));

TEST(QuotedName, LimitsApplyToTheNameAsSent)
{
    char out[kWireTextCapacity];
    // Upload with 4 length digits: 80 characters of name as sent fit.
    EXPECT_EQ(formatUploadHeader(out, sizeof out, std::string(40, '"').c_str(), 1234), 99);
    // 41 quotes would travel as 82 characters and, on the next line, r with 40 quotes as 81. Both
    // exceed 80, although each raw name is only 41 characters long.
    EXPECT_EQ(formatUploadHeader(out, sizeof out, std::string(41, '"').c_str(), 1234), -1);
    EXPECT_EQ(formatUploadHeader(out, sizeof out, ("r" + std::string(40, '"')).c_str(), 1234), -1);
    // Download: 85 characters as sent fit.
    EXPECT_EQ(formatDownloadQuery(out, sizeof out, ("r" + std::string(42, '"')).c_str()), 99);
    // 43 quotes would travel as 86 characters. The buffer still held the previous query, so the
    // empty string checked next shows that a refusal clears it.
    EXPECT_EQ(formatDownloadQuery(out, sizeof out, std::string(43, '"').c_str()), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(TransferTest, UploadSendsPiecesOfAtMost8192)
{
    // The sizes cover a single byte, exactly one full piece, one byte more than that, and several
    // pieces with a shorter last one.
    for (const int size : {1, 8192, 8193, 20000}) {
        // SetUp runs once per test, not per size; without this reset the sends of the previous
        // size would still be in the record.
        fake::reset();
        const std::string bytes = test::randomBytes(static_cast<size_t>(size), static_cast<unsigned>(size));
        EXPECT_EQ(sendFile(3, local("f", bytes).c_str(), "f"), 0);
        const std::string header =
            "mmem:data \"f\",#" + std::to_string(std::to_string(size).size()) + std::to_string(size);
        EXPECT_EQ(s().sent, header + bytes + "\n");
        std::vector<int> sizes{static_cast<int>(header.size())};
        // For 20000 bytes this gives 8192, 8192 and 3616. The header before them and the line feed
        // after them are sends of their own, so the whole list is 21, 8192, 8192, 3616, 1.
        for (int left = size; left > 0; left -= 8192)
            sizes.push_back(std::min(left, 8192));
        sizes.push_back(1);
        EXPECT_EQ(s().sendSizes, sizes) << size;
        EXPECT_TRUE(s().messages.empty());
    }
}

TEST_F(TransferTest, UploadStopsAtTheFirstFailedPiece)
{
    s().failSendAt = 2; // header, first piece, second piece fails
    s().sendError = 10054;
    EXPECT_EQ(sendFile(3, local("f", std::string(20000, 'x')).c_str(), "f"), -1);
    // The failing call is recorded too, and nothing is tried after it: neither the third piece nor
    // the closing line feed, which would tell the instrument that the block is complete.
    EXPECT_EQ(s().sendSizes.size(), 3u);
    ASSERT_EQ(s().messages.size(), 3u);
    EXPECT_EQ(s().messages[2], "AwgSend failed\n");
    EXPECT_NE(s().sent.back(), '\n');
}

TEST_F(TransferTest, UploadRefusesBeforeSendingAnything)
{
    const std::string big = dir.file("big");
    test::writeFile(big, "");
    std::filesystem::resize_file(big, 1000000000); // sparse
    EXPECT_EQ(sendFile(3, big.c_str(), "big"), -1);
    // With the one-digit length of 4 bytes the header would take 15 + 85 + 1 = 101 characters,
    // over the limit of 99. The same name would still fit a download query.
    EXPECT_EQ(sendFile(3, local("f", "data").c_str(), std::string(85, 'r').c_str()), -1);
    EXPECT_EQ(sendFile(3, dir.path().c_str(), "d"), -1); // a directory is named and refused
    EXPECT_TRUE(s().sendSizes.empty());
    // Three refusals leave four messages, because the directory yields two: one naming the path
    // and one with the system's reason.
    ASSERT_EQ(s().messages.size(), 4u);
    EXPECT_EQ(s().messages[0], big + " has 1000000000 bytes: a block holds at most 999999999\n");
    EXPECT_EQ(s().messages[1], "remote name too long: " + std::string(85, 'r') + "\n");
    EXPECT_EQ(s().messages[2], "can not open " + dir.path() + " for read\n");
    EXPECT_EQ(s().messages[3], "sendFromFile: " + std::string(std::strerror(EISDIR)) + "\n");
}

// What cannot be opened is told as it always was: a name that does not
// stand as a failed stat, a file without read permission as one that cannot
// be read; a FIFO nobody writes opens without waiting and, empty, is refused
// without a word.
TEST_F(TransferTest, UploadTellsWhyTheFileDidNotOpen)
{
    const std::string missing = dir.file("missing");
    EXPECT_EQ(sendFile(3, missing.c_str(), "m"), -1);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sendFile(3, fifo.c_str(), "p"), -1);
    EXPECT_TRUE(s().sendSizes.empty());
    ASSERT_EQ(s().messages.size(), 2u);
    EXPECT_EQ(s().messages[0], "stat " + missing + " failed\n");
    EXPECT_EQ(s().messages[1], "stat: " + std::string(std::strerror(ENOENT)) + "\n");
    if (::geteuid() == 0) return; // root reads any file
    const std::string unreadable = local("u", "data");
    ASSERT_EQ(::chmod(unreadable.c_str(), 0200), 0);
    EXPECT_EQ(sendFile(3, unreadable.c_str(), "u"), -1);
    ASSERT_EQ(s().messages.size(), 4u);
    EXPECT_EQ(s().messages[2], "can not open " + unreadable + " for read\n");
    EXPECT_EQ(s().messages[3], "sendFromFile: " + std::string(std::strerror(EACCES)) + "\n");
}

TEST_F(TransferTest, FileYieldingLessThanItsSizeIsAFailureWithoutTheLineFeed)
{
    // sysfs files report 4096 bytes and yield a few: the same as a file that
    // shrank after its size was taken.
    const char* path = "/sys/devices/system/cpu/online";
    long long size = 0;
    if (platFileSize(path, &size) != 0 || size != 4096) GTEST_SKIP() << "no sysfs here";
    EXPECT_EQ(sendFile(3, path, "x"), -1);
    ASSERT_EQ(s().messages.size(), 1u);
    // Finding the prefix at position 0 is a starts-with test. The rest of the message is left
    // open, since what the file yields depends on the machine.
    EXPECT_EQ(s().messages[0].rfind(std::string(path) + " ended after ", 0), 0u) << s().messages[0];
    // Not even the header may go out, so the shortfall has to be noticed before the first send.
    EXPECT_TRUE(s().sent.empty());
}

TEST_F(TransferTest, LargestBlockIsAccepted)
{
    const std::string big = dir.file("big");
    test::writeFile(big, "");
    std::filesystem::resize_file(big, 999999999);
    // Sends are counted from 0, the header being number 0, so this fails the first piece and
    // spares the test from sending almost a gigabyte.
    s().failSendAt = 1; // stop at the first piece: the header is what matters
    s().sendResult = -1;
    EXPECT_EQ(sendFile(3, big.c_str(), "big"), -1);
    EXPECT_EQ(s().sent.substr(0, 26), "mmem:data \"big\",#999999999");
}

TEST_F(TransferTest, EmptyFileIsRefusedSilently)
{
    EXPECT_EQ(sendFile(3, local("empty", "").c_str(), "empty"), -1);
    EXPECT_TRUE(s().sendSizes.empty());
    // The status is the only sign of this refusal, so a caller that wants to explain it has to do
    // so itself.
    EXPECT_TRUE(s().messages.empty());
}

TEST_F(TransferTest, DownloadAsksForNoMoreThanTheBlockStillHolds)
{
    const std::string data = test::randomBytes(20000, 7);
    // The text after the line feed belongs to no block. It is there to be taken by mistake if a
    // receive asks for more than the block still holds.
    s().script = {fake::data("#520000" + data + "\nqueued")};
    const std::string path = dir.file("out");
    EXPECT_EQ(receiveFile(3, "w", path.c_str()), 0);
    // The requests are #5, the five length digits, the data in pieces of at most 8192 (8192 + 8192
    // + 3616 = 20000), and the line feed alone.
    EXPECT_EQ(s().receiveRequests, (std::vector<int>{2, 5, 8192, 8192, 3616, 1}));
    EXPECT_EQ(test::readFile(path), data);
    EXPECT_EQ(s().sent, "mmem:data? \"w\"\n");
    EXPECT_TRUE(s().messages.empty());
}

TEST_F(TransferTest, DownloadInSmallPiecesAsksForWhatIsMissing)
{
    s().script = {fake::data("#15"), fake::data("ab"), fake::data("c"), fake::data("de\n")};
    const std::string path = dir.file("out");
    EXPECT_EQ(receiveFile(3, "w", path.c_str()), 0);
    // The first piece answers two requests: #1 and then the digit 5. The data request then shrinks
    // by what came: 5, after ab 3, after c 2. The last 1 is the line feed that arrived together
    // with de.
    EXPECT_EQ(s().receiveRequests, (std::vector<int>{2, 1, 5, 3, 2, 1}));
    EXPECT_EQ(test::readFile(path), "abcde");
}

// A local write that fails (/dev/full, once the first mebibyte goes out)
// loses the data, not the connection's step: the rest of the block and its
// terminator are read and dropped. The data holds what looks like blocks,
// which a later R would otherwise take for its answer.
TEST_F(TransferTest, AfterAFailedWriteTheRestOfTheBlockIsReadAndDropped)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    std::string data;
    while (data.size() < std::size_t{3} << 20)
        data += "#15HELLO";
    s().script = {fake::data("#7" + std::to_string(data.size()) + data + "\n"),
                  fake::data("#14good\nnext line\n")};
    EXPECT_EQ(receiveFile(3, "w", "/dev/full"), -1);
    EXPECT_EQ(s().messages,
              std::vector<std::string>{"fwrite failed\n: " + std::string(std::strerror(ENOSPC)) + "\n"});
    long long asked = 0;
    for (std::size_t i = 2; i + 1 < s().receiveRequests.size(); ++i)
        asked += s().receiveRequests[i];
    EXPECT_EQ(asked, static_cast<long long>(data.size()));
    EXPECT_EQ(s().receiveRequests.back(), 1); // the terminator

    const std::string cfg = local("cfg.txt", "config");
    EXPECT_EQ(receiveFile(3, "pat.bin", cfg.c_str()), 0);
    EXPECT_EQ(test::readFile(cfg), "good");
    char line[64];
    ASSERT_EQ(AwgReceiveLine(3, line, sizeof line), 10);
    EXPECT_EQ(std::string(line, 10), "next line\n");
    EXPECT_EQ(s().messages.size(), 1u);
}

// The drain after a failed write waits as every receive does: an instrument
// that stops ends it with the time-out's message.
TEST_F(TransferTest, DrainAfterAFailedWriteEndsWhenTheInstrumentStops)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    const std::string data(std::size_t{2} << 20, 'x');
    s().script = {fake::data("#7" + std::to_string(std::size_t{3} << 20) + data), fake::timeout()};
    EXPECT_EQ(receiveFile(3, "w", "/dev/full"), -1);
    EXPECT_EQ(s().messages,
              (std::vector<std::string>{"fwrite failed\n: " + std::string(std::strerror(ENOSPC)) + "\n",
                                        "select timeouted\n"}));
}

TEST_F(TransferTest, DownloadOfTooLongNameSendsNothing)
{
    // 86 is one character more than a query holds, so the name is refused before any socket call,
    // with a single message.
    EXPECT_EQ(receiveFile(3, std::string(86, 'r').c_str(), dir.file("x").c_str()), -1);
    EXPECT_TRUE(s().sendSizes.empty());
    EXPECT_TRUE(s().receiveRequests.empty());
    EXPECT_EQ(s().messages.size(), 1u);
}

// --- the status line over the fake clock -------------------------------------

class StatusLineTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        fake::Terminal& t = s().terminal;
        t.draws = true;
        t.screen = std::make_unique<test::Screen>(t.rows, t.columns);
    }
    void TearDown() override { fake::reset(); }
    // The status row as it stands on the terminal ("" when there is none).
    std::string shown()
    {
        const auto rows = s().terminal.screen->rows();
        return rows.empty() ? "" : rows.back();
    }
};

struct StallStep {
    long long atMs;
    long long bytes; // moved; 0: the wait's tick runs
    std::string shown;
    long long due = 0; // after a tick: when it asks to run again
};

// A stall is counted from the last byte that moved, in whole seconds, and
// redrawn as each one passes; the first byte after it brings the rate back
// at once, whatever the redraw's pace.
TEST_F(StatusLineTest, StallIsShownInPlaceOfTheRateAndTheTimeLeft)
{
    const long long mib = 1 << 20;
    const StallStep steps[] = {
        {0, mib, ""},
        {900, 0, "", 100}, // a transfer's first second shows nothing
        {1000, 0, "big.bin: 1.0 of 10.0 MiB, stalled 1 s", 1000},
        {1500, 0, "big.bin: 1.0 of 10.0 MiB, stalled 1 s", 500},
        {6000, 0, "big.bin: 1.0 of 10.0 MiB, stalled 6 s", 1000},
        {6200, mib, "big.bin: 2.0 of 10.0 MiB, 0.3 MiB/s, 0:24 left"},
        {6300, mib, "big.bin: 2.0 of 10.0 MiB, 0.3 MiB/s, 0:24 left"},
        {6400, 0, "big.bin: 2.0 of 10.0 MiB, 0.3 MiB/s, 0:24 left", 900},
        {7300, 0, "big.bin: 3.0 of 10.0 MiB, stalled 1 s", 1000},
    };
    Progress progress;
    progressStart(&progress, "big.bin", 10 * mib, true, -1);
    for (const StallStep& step : steps) {
        s().nowMs = step.atMs;
        if (step.bytes > 0) {
            progressAdvance(&progress, step.bytes);
        } else {
            EXPECT_EQ(waitTick(), step.due) << step.atMs;
        }
        EXPECT_EQ(shown(), step.shown) << step.atMs;
    }
    progressEnd(&progress);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(waitTick(), -1); // the waits call nothing once it has ended
}

// While an upload's send waits for room, the waits ask the socket what the
// instrument took a redraw's time after the last piece went out and then at
// the redraw's pace, never in a busy loop; a stall shows, and ends within
// the wait once the instrument takes more.
TEST_F(StatusLineTest, UploadsWaitsAskTheSocketAtTheRedrawsPace)
{
    const long long mib = 1 << 20;
    struct Step {
        long long atMs;
        std::size_t taken; // more bytes the instrument took just before
        long long due;
        std::string shown;
    };
    const Step steps[] = {
        {100, 0, 150, ""},    // a piece went out 100 ms ago: not asked yet
        {250, 0, 250, ""},    // asked: the piece was taken
        {400, 4096, 100, ""}, // a redraw's time after that, not before
        {500, 0, 250, ""},    // asked: more was taken
        {750, 0, 250, ""},    // asked: nothing more
        {1300, 0, 200, ""},   // the stall is due first
        {1500, 0, 250, "big.bin: 1.0 of 10.0 MiB, stalled 1 s"},
        {1600, 8192, 250, "big.bin: 1.0 of 10.0 MiB, 0.6 MiB/s, 0:14 left"},
    };
    Progress progress;
    progressStart(&progress, "big.bin", 10 * mib, true, 3);
    s().sent.append(static_cast<std::size_t>(mib), 'x');
    progressAdvance(&progress, mib);
    for (const Step& step : steps) {
        s().nowMs = step.atMs;
        s().sent.append(step.taken, 'x');
        EXPECT_EQ(waitTick(), step.due) << step.atMs;
        EXPECT_EQ(shown(), step.shown) << step.atMs;
    }
    progressEnd(&progress);
}

// Through the upload, whose bytes move as the socket takes them: a peer that
// reads slower than a piece a second is no stall; one that takes nothing
// for longer than a second is.
struct SlowPeerCase {
    const char* name;
    int bytesPerWait;
    long long waitMs;
    bool stalls;
};

class UploadStatusTest : public StatusLineTest, public testing::WithParamInterface<SlowPeerCase> {};

TEST_P(UploadStatusTest, StallIsOnlyWhereTheSocketTakesNothing)
{
    const std::string data = test::randomBytes(std::size_t{64} << 10, 9);
    const std::string path = local("slow.bin", data);
    s().slowSendBytes = GetParam().bytesPerWait;
    s().slowSendMs = GetParam().waitMs;
    EXPECT_EQ(sendFile(3, path.c_str(), "slow.bin"), 0);
    EXPECT_EQ(s().sent, "mmem:data \"slow.bin\",#565536" + data + "\n");
    const std::string& written = s().terminal.written;
    EXPECT_NE(written.find("slow.bin: "), std::string::npos) << "the line was drawn";
    EXPECT_EQ(written.find("stalled") != std::string::npos, GetParam().stalls) << written;
    EXPECT_EQ(shown(), "");
}

INSTANTIATE_TEST_SUITE_P(Peers, UploadStatusTest,
                         testing::Values(SlowPeerCase{"FourKibibytesASecond", 1024, 250, false},
                                         SlowPeerCase{"AKibibyteEveryNineTenths", 1024, 900, false},
                                         SlowPeerCase{"NothingForASecondAndAHalf", 4096, 1500, true}),
                         [](const testing::TestParamInfo<SlowPeerCase>& row) { return row.param.name; });

// Through the download: a silence within the receive's wait shows as a
// stall while it lasts, and the wait's bound stays what it was.
TEST_F(StatusLineTest, DownloadShowsASilenceWithinTheWait)
{
    const std::string data = test::randomBytes(std::size_t{3} << 20, 5);
    s().script = {fake::data("#7" + std::to_string(data.size())), fake::silence(1500),
                  fake::data(data.substr(0, std::size_t{1} << 20)), fake::silence(1200),
                  fake::data(data.substr(std::size_t{1} << 20) + "\n")};
    const std::string path = dir.file("big.bin");
    EXPECT_EQ(receiveFile(3, "w", path.c_str()), 0);
    EXPECT_TRUE(test::readFile(path) == data);
    const std::string& written = s().terminal.written;
    const std::string firstStall = "big.bin: 0.0 of 3.0 MiB, stalled 1 s";
    const std::string secondStall = "big.bin: 1.0 of 3.0 MiB, stalled 1 s";
    EXPECT_NE(written.find(firstStall), std::string::npos) << written;
    EXPECT_NE(written.find(secondStall, written.find(firstStall)), std::string::npos) << written;
    EXPECT_EQ(written.find("stalled 2 s"), std::string::npos);
    EXPECT_EQ(shown(), "");
    for (const long long limit : s().waitLimitsMs)
        EXPECT_EQ(limit, s().waitLimitsMs.front());
    EXPECT_TRUE(s().messages.empty());
}

} // namespace
