// The l command end to end: lines in one piece, in several, carried over,
// longer than the echo buffer, and lost to a failure.
#include <gtest/gtest.h>

#include "session.h"

namespace {

using namespace test;

// Each row is a whole conversation: the instrument's steps, the commands fed to awgterm, and the
// exact text both output streams must hold afterwards.
struct LineCase {
    const char* name;
    std::vector<Step> script;
    std::string input;
    std::string shown; // standard output after "AwgConnect succeeded\n"
    std::string err;
};

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, ShowsWhatArrived)
{
    const Session s = runSession(GetParam().script, GetParam().input);
    EXPECT_EQ(s.run.out, connected(GetParam().shown));
    EXPECT_EQ(s.run.err, GetParam().err);
    // Rows whose l times out or meets a closed connection expect 0 as well: a failed l is reported
    // on standard error, and the session goes on to q.
    EXPECT_EQ(s.run.exitStatus, 0);
    EXPECT_EQ(s.script, "");
}

// With the line feed these make 255, 256 and 257 bytes, around the 255 that one l shows. k254 fits
// whole, k255 leaves only "\n" for the second l, and k256 leaves "c\n".
const std::string k254(254, 'a');
const std::string k255(255, 'b');
const std::string k256(256, 'c');
const std::string kMore = [] {
    std::string more;
    // Stops at exactly 5000 bytes, after "value 510": 10 lines of 8 bytes, 90 of 9 and 411 of 10,
    // so 511 lines.
    for (int i = 0; more.size() < 5000; ++i)
        more += "value " + std::to_string(i) + "\n";
    return more;
}();

// Every line of kMore, each followed by a prompt.
std::string eachLine(const std::string& lines)
{
    std::string shown;
    for (size_t at = 0; at < lines.size();) {
        // The text must end in a line feed. Without one, find returns npos, the + 1 wraps to 0,
        // and the loop starts again from the beginning without end.
        const size_t end = lines.find('\n', at) + 1;
        shown += lines.substr(at, end - at) + "command: ";
        at = end;
    }
    return shown;
}

int lineCount(const std::string& lines)
{
    // Gives the number of l commands needed to read the text back, as each of its lines is short
    // enough for a single l.
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

std::string repeat(const std::string& text, int n)
{
    std::string all;
    for (int i = 0; i < n; ++i)
        all += text;
    return all;
}

// ZeroByteStopsTheEcho passes the length 11 because a string built from the bare literal would end
// at the zero byte. Its first l consumes "ab\0cd\n" but shows "ab", so the second starts at
// "next". In PartialLineThenSilenceIsLost, "fresh" is sent only after "sync" arrives, hence after
// the first l has given up and dropped "partial".
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    testing::Values(
        LineCase{"WholeInOnePiece", {send("AWG,1\n")}, "l\nq\n", prompts(1) + "AWG,1\n" + prompts(1), ""},
        // The instrument closes after sending: a second receive would show the close.
        LineCase{"TwoLinesInOnePieceNeedOneReceive",
                 {send("one\ntwo\n"), shutdownSend()},
                 "l\nl\nq\n",
                 prompts(1) + "one\n" + prompts(1) + "two\n" + prompts(1),
                 ""},
        LineCase{"SeveralPiecesWithin2Seconds", sendInPieces("a line in pieces\n", 4, 300), "l\nq\n",
                 prompts(1) + "a line in pieces\n" + prompts(1), ""},
        LineCase{"Line254", {send(k254 + "\n")}, "l\nq\n", prompts(1) + k254 + "\n" + prompts(1), ""},
        LineCase{"Line255",
                 {send(k255 + "\n")},
                 "l\nl\nq\n",
                 prompts(1) + k255 + prompts(1) + "\n" + prompts(1),
                 ""},
        LineCase{"Line256",
                 {send(k256 + "\n")},
                 "l\nl\nq\n",
                 prompts(1) + k256.substr(0, 255) + prompts(1) + "c\n" + prompts(1),
                 ""},
        LineCase{"ShortLineThenThousandsOfBytes",
                 {send("first\n" + kMore), shutdownSend()},
                 "l\n" + repeat("l\n", lineCount(kMore)) + "q\n",
                 prompts(1) + "first\n" + prompts(1) + eachLine(kMore),
                 ""},
        LineCase{
            "CarriageReturnIsKept", {send("AWG\r\n")}, "l\nq\n", prompts(1) + "AWG\r\n" + prompts(1), ""},
        LineCase{"ZeroByteStopsTheEcho",
                 {send(std::string("ab\0cd\nnext\n", 11))},
                 "l\nl\nq\n",
                 prompts(1) + "ab" + prompts(1) + "next\n" + prompts(1),
                 ""},
        LineCase{"PartialLineThenSilenceIsLost",
                 {send("partial"), expect("sync\n"), send("fresh\n")},
                 "l\ns sync\nl\nq\n",
                 prompts(2) + prompts(1) + "fresh\n" + prompts(1),
                 "select timeouted\n"},
        LineCase{"CloseMidLine",
                 {send("half a li"), shutdownSend()},
                 "l\nq\n",
                 prompts(2),
                 "connection closed by server\n"},
        LineCase{"TextAfterTheLetterIsIgnored",
                 {send("x\n")},
                 "l whatever\nq\n",
                 prompts(1) + "x\n" + prompts(1),
                 ""}),
    [](const testing::TestParamInfo<LineCase>& row) { return row.param.name; });

TEST(LineAndReceive, ReceiveDoesNotSeeCarriedBytes)
{
    const Session s =
        runSession({send("one\ncarried\n"), expect("more\n"), send("direct")}, "l\ns more\nr\nl\nq\n");
    // The first l takes "one" and keeps "carried" for a later l. Then r shows only "direct", which
    // has no line feed, so the prompt follows on the same row, and the last l still finds
    // "carried".
    EXPECT_EQ(s.run.out, connected(prompts(1) + "one\n" + prompts(2) + "direct" + prompts(1) + "carried\n" +
                                   prompts(1)));
}

} // namespace
