// awgterm.exe, the Windows build, under Wine against the fake instrument:
// standard output in text mode (CR LF as it comes), the exit status and the
// exact bytes on the wire. The end-to-end tables also run against it
// (AWGTERM_UNDER_TEST=windows), message texts included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "fake_instrument.h"
#include "run_process.h"

namespace {

using namespace test;

// An unset variable reads as an empty string, because a std::string must not be built from a null
// pointer.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class WineTest : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the bodies can rely on both paths being
    // set and on the program file existing.
    void SetUp() override
    {
        exe_ = env("AWGTERM_WINDOWS_EXE");
        wine_ = env("WINE");
        if (exe_.empty() || wine_.empty() || !fileExists(exe_)) GTEST_SKIP() << "no Windows build or no Wine";
    }
    // Wine is the program started and the Windows executable its first argument, followed by the
    // caller's. Only standard output is converted afterwards; the other parts of the result stay
    // as they came.
    RunResult run(const std::vector<std::string>& args, const std::string& input,
                  const std::string& directory = "")
    {
        std::vector<std::string> all{exe_};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.timeoutSeconds = 60;
        options.workingDirectory = directory;
        RunResult r = runProgram(wine_, all, input, options);
        // Text mode writes a line feed as CR LF.
        std::string out;
        for (size_t i = 0; i < r.out.size(); ++i) {
            // Only a CR directly before a LF is dropped, so a line ending becomes a plain line
            // feed, while a lone CR, or one at the very end, stays visible to the comparison.
            if (r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n') continue;
            out += r.out[i];
        }
        r.out = out;
        return r;
    }
    std::string exe_;
    std::string wine_;
};

const std::string kConnected = "AwgConnect succeeded\n";

// The prompt ends without a line feed and the piped input is not echoed, so the prompts of
// commands that print nothing run together on one line.
std::string prompts(int n)
{
    std::string all;
    for (int i = 0; i < n; ++i)
        all += "command: ";
    return all;
}

TEST_F(WineTest, ConnectsAndQuits)
{
    FakeInstrument instrument({});
    const RunResult r = run({instrument.address()}, "q\n");
    EXPECT_EQ(r.out, kConnected + prompts(1));
    EXPECT_EQ(r.exitStatus, 0);
    // Connecting and quitting put nothing on the wire by themselves.
    EXPECT_EQ(instrument.received(), "");
}

TEST_F(WineTest, RefusedConnectionEndsWithStatusOne)
{
    // The listener is opened only to obtain an address and closed at once, so that nobody accepts
    // there when the program connects.
    std::string address;
    ::close(listenOnRandomLoopback(address));
    const RunResult r = run({address}, "q\n");
    EXPECT_EQ(r.out, "AwgConnect: failed\n");
    EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(WineTest, SendCommandLineForms)
{
    FakeInstrument instrument({});
    const RunResult r =
        run({instrument.address()},
            "s *idn?\ns *idn?\\\ns\ns \nsx\ns*idn?\ns\\\ns \\\ns  *idn?\ns a\\b\ns x\\\\\nsend x\nq\n");
    // The text starts at the third character whatever the second is: s*idn? sends idn? and send x
    // sends nd x. One trailing backslash is removed and withholds the line feed, so the second
    // *idn? is ended by the line feed that the empty "s " sends. The two lines with nothing but a
    // backslash send nothing.
    EXPECT_EQ(instrument.received(), "*idn?\n*idn?\n\nidn?\n *idn?\na\\b\nx\\nd x\n");
    // The bare s is the third command, so its message follows the third prompt; ten more prompts
    // take the remaining lines up to q.
    EXPECT_EQ(r.out, kConnected + prompts(3) + "need an argument\n" + prompts(10));
}

TEST_F(WineTest, ReceiveShowsTheAnswer)
{
    FakeInstrument instrument({expect("*idn?\n"), send("AWG,1\n")});
    const RunResult r = run({instrument.address()}, "s *idn?\nr\nq\n");
    EXPECT_EQ(r.out, kConnected + prompts(2) + "AWG,1\n" + prompts(1));
}

TEST_F(WineTest, LineReaderCarriesTheSecondLine)
{
    // Both lines are sent together, so one receive may bring both. The second l must then print
    // what the first left over instead of waiting for new data.
    FakeInstrument instrument({send("one\ntwo\n"), shutdownSend()});
    const RunResult r = run({instrument.address()}, "l\nl\nq\n");
    EXPECT_EQ(r.out, kConnected + prompts(1) + "one\n" + prompts(1) + "two\n" + prompts(1));
}

TEST_F(WineTest, UploadGoesOutByteForByte)
{
    ScratchDir dir;
    const std::string bytes = randomBytes(20000, 4);
    writeFile(dir.file("w.bin"), bytes);
    FakeInstrument instrument({});
    // The relative name is resolved in the scratch directory given as working directory, and the
    // same name goes into the header.
    const RunResult r = run({instrument.address()}, "S w.bin\nq\n", dir.path());
    EXPECT_EQ(instrument.received(), "mmem:data \"w.bin\",#520000" + bytes + "\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(WineTest, DownloadWritesTheBlockByteForByte)
{
    ScratchDir dir;
    const std::string bytes = randomBytes(20000, 6);
    FakeInstrument instrument({expect("mmem:data? \"w.bin\"\n"), send("#520000" + bytes + "\n")});
    const RunResult r = run({instrument.address()}, "R w.bin\nq\n", dir.path());
    // Comparing inside EXPECT_TRUE keeps a failure from printing 20000 random bytes.
    EXPECT_TRUE(readFile(dir.file("w.bin")) == bytes);
    EXPECT_EQ(r.out, kConnected + prompts(2));
}

TEST_F(WineTest, CompleteDownloadReplacesAnExistingFile)
{
    ScratchDir dir;
    writeFile(dir.file("w.bin"), "old");
    // The block announces one length digit and 4 bytes, new!, followed by its line feed.
    FakeInstrument instrument({expect("mmem:data?"), send("#14new!\n")});
    (void)run({instrument.address()}, "R w.bin\nq\n", dir.path());
    EXPECT_EQ(readFile(dir.file("w.bin")), "new!");
    // The only entry left is the target, so no temporary file remains beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
}

TEST_F(WineTest, FailedDownloadKeepsTheExistingFile)
{
    ScratchDir dir;
    writeFile(dir.file("w.bin"), "the good copy");
    // The block announces 20000 bytes, but only 9000 come before the instrument ends its side.
    FakeInstrument instrument(
        {expect("mmem:data?"), send("#520000" + std::string(9000, 'x')), shutdownSend()});
    const RunResult r = run({instrument.address()}, "R w.bin\nq\n", dir.path());
    EXPECT_EQ(readFile(dir.file("w.bin")), "the good copy");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
    // A failed transfer does not end the session: the program goes on to read q and exits
    // normally.
    EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(WineTest, SendAfterTheInstrumentClosedDoesNotEndTheProgram)
{
    FakeInstrument instrument({closeSocket()});
    const RunResult r = run({instrument.address()}, "s a\nr\ns b\ns c\nq\n");
    // Five commands give five prompts and nothing else: neither the receive nor the sends on the
    // closed connection write to standard output.
    EXPECT_EQ(r.out, kConnected + prompts(5));
    EXPECT_EQ(r.exitStatus, 0);
}

} // namespace
