// Quitting right after an upload: the whole file reaches the instrument even
// when an answer nobody read is still queued, whether the instrument closes
// on end of input (awg-sim) or stays open and silent (the fake instrument),
// and quitting takes no longer than one receive wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session.h"
#include "simulator.h"

namespace {

using namespace test;

struct QuitCase {
    const char* name;
    size_t size;
    std::string ending; // what ends the session: "q\n" or nothing (end of input)
};

std::string caseName(const testing::TestParamInfo<QuitCase>& row) { return row.param.name; }

const std::vector<QuitCase> kQuitCases{
    {"Quit1KiB", 1024, "q\n"},    {"Quit1MiB", 1 << 20, "q\n"},          {"Quit20MiB", 20 << 20, "q\n"},
    {"EndOfInput1KiB", 1024, ""}, {"EndOfInput1MiB", 1 << 20, ""},       {"EndOfInput20MiB", 20 << 20, ""},
    {"QuitOneByte", 1, "q\n"},    {"QuitOddSize", 8192 * 3 + 17, "q\n"},
};

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The instrument's silence (or chatter), cut short once awgterm has ended:
// longer than anything awgterm may wait, so that waiting for the instrument
// instead of the clock shows.
constexpr int kSilenceMs = 30000;
// The instrument stamps the end of awgterm's data a little after awgterm
// sent it (on a loaded machine its thread was seen 0.1 s late), and the
// margin on top of a wait that load can add (the end of a process, of
// Wine's with it). A wait left out still shows: it would be no time at all.
constexpr double kStampLag = 0.5;
constexpr double kLeastWait = 2.0 - kStampLag;
constexpr double kMargin = 6.0;

class QuitAfterUploadTest : public testing::TestWithParam<QuitCase> {};

TEST_P(QuitAfterUploadTest, AgainstAwgSimTheWholeFileIsStored)
{
    Simulator sim;
    ScratchDir dir;
    const std::string bytes = randomBytes(GetParam().size, 21);
    writeFile(dir.file("big.bin"), bytes);
    RunOptions options = inDirectory(dir.path());
    // The answer to *idn? is never read: it is still queued when awgterm quits.
    const RunResult run =
        runAwgterm({sim.address()}, "s *idn?\nS big.bin big.wfm\n" + GetParam().ending, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // awg-sim stores the file once the block is complete: wait for that, with
    // a bound no loaded machine reaches.
    for (int i = 0; i < 600 && !(fileExists(sim.file("big.wfm")) &&
                                 readFile(sim.file("big.wfm")).size() == bytes.size());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fileExists(sim.file("big.wfm")));
    EXPECT_TRUE(readFile(sim.file("big.wfm")) == bytes) << "the stored file differs";
}

TEST_P(QuitAfterUploadTest, AgainstASilentInstrumentThatNeverClosesQuitTakesOneWait)
{
    ScratchDir dir;
    const std::string bytes = randomBytes(GetParam().size, 22);
    writeFile(dir.file("big.bin"), bytes);
    const std::string expected = "*idn?\n" + header("big.wfm", bytes.size()) + bytes + "\n";
    RunOptions options = inDirectory(dir.path());
    // The instrument answers *idn? (never read), takes the upload and then
    // neither answers nor closes until awgterm has ended.
    FakeInstrument instrument(
        {expect("*idn?\n"), send("fake,instrument,0,1\n"), expectCount(expected.size()), pause(kSilenceMs)});
    const RunResult run =
        runAwgterm({instrument.address()}, "s *idn?\nS big.bin big.wfm\n" + GetParam().ending, options);
    instrument.release();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(instrument.received() == expected) << "the upload did not arrive whole";
    EXPECT_EQ(instrument.failure(), "");
    // One 2-second wait for the silent instrument, measured from the end of
    // awgterm's data (the quit) to the end of the process: the start-up of
    // the program (of Wine, for awgterm.exe) does not count. Waiting for a
    // close that never comes would reach the silence's end.
    ASSERT_TRUE(instrument.endOfDataSeen());
    const double seconds = secondsBetween(instrument.endOfDataAt(), run.endedAt);
    EXPECT_GE(seconds, kLeastWait);
    EXPECT_LT(seconds, 2.0 + kMargin);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuitAfterUploadTest, testing::ValuesIn(kQuitCases), caseName);

TEST(QuitTest, InstrumentThatNeverStopsSendingDoesNotKeepQuitFromEnding)
{
    // 100 ms between pieces until awgterm has ended: never 2 s of quiet.
    std::vector<Step> chatter{expect("s\n")};
    for (int i = 0; i < kSilenceMs / 100; ++i) {
        chatter.push_back(send("chatter\n"));
        chatter.push_back(pause(100));
    }
    FakeInstrument instrument(chatter);
    const RunResult run = runAwgterm({instrument.address()}, "s s\nq\n");
    instrument.release();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // The 10 s the close may take in all, from the end of awgterm's data.
    ASSERT_TRUE(instrument.endOfDataSeen());
    const double seconds = secondsBetween(instrument.endOfDataAt(), run.endedAt);
    EXPECT_GE(seconds, 10.0 - kStampLag);
    EXPECT_LT(seconds, 10.0 + kMargin);
}

} // namespace
