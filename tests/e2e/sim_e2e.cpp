// awg-sim as a reference instrument: its answers, its mass memory, the names
// and blocks it refuses, and a whole awgterm session against it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_instrument.h"
#include "run_process.h"
#include "session.h"
#include "simulator.h"

namespace {

using namespace test;

std::string block(const std::string& data)
{
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length + data;
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

struct Exchange {
    const char* name;
    std::string send;
    std::string answer; // empty: none is expected
};

class SimAnswerTest : public testing::TestWithParam<Exchange> {};

TEST_P(SimAnswerTest, Answers)
{
    Simulator sim;
    writeFile(sim.file("w.wfm"), "abc");
    EXPECT_EQ(sim.exchange(GetParam().send, GetParam().answer.empty() ? "\x01" : GetParam().answer,
                           GetParam().answer.empty() ? 300 : 5000),
              GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, SimAnswerTest,
    testing::Values(
        Exchange{"Idn", "*idn?\n", kIdn + "\n"}, Exchange{"IdnInCapitals", "*IDN?\n", kIdn + "\n"},
        Exchange{"Opc", "*opc?\n", "1\n"}, Exchange{"NoError", "syst:err?\n", "0,\"No error\"\n"},
        Exchange{"LongFormOfSystErr", "SYSTem:ERRor?\n", "0,\"No error\"\n"},
        Exchange{"UndefinedHeader", "bogus\nsyst:err?\n", "-113,\"Undefined header\"\n"},
        Exchange{"ErrorsInOneMessage", "bogus;syst:err?;syst:err?\n",
                 "-113,\"Undefined header\";0,\"No error\"\n"},
        Exchange{"ClsEmptiesTheQueue", "bogus\n*cls\nsyst:err?\n", "0,\"No error\"\n"},
        Exchange{"RstThenOpc", "*rst;*opc?\n", "1\n"},
        Exchange{"DataQuery", "mmem:data? \"w.wfm\"\n", "#13abc\n"},
        Exchange{"LongFormAndSingleQuotes", "MMEMory:DATA? 'w.wfm'\n", "#13abc\n"},
        Exchange{"NameNotFound", "mmem:data? \"none\"\nsyst:err?\n", "-256,\"File name not found;none\"\n"},
        Exchange{"Catalog", "mmem:cat?\n", "3,1000000000,\"w.wfm,BIN,3\"\n"},
        Exchange{"StoreAndReadBack", "mmem:data \"n.wfm\",#14wxyz\nmmem:data? \"n.wfm\"\n", "#14wxyz\n"},
        Exchange{"EmptyBlock", "mmem:data \"e.wfm\",#10\nmmem:data? \"e.wfm\"\n", "#10\n"},
        Exchange{"BlockWithSeparators", "mmem:data \"a;b\",#13;\n;\nmmem:data? \"a;b\"\n", "#13;\n;\n"},
        Exchange{"DigitCountZero", "mmem:data \"x\",#0abc\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
        Exchange{"LetterInLength", "mmem:data \"x\",#2a1\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
        Exchange{"AbsoluteName", "mmem:data \"/etc/x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"NameAboveTheRoot", "mmem:data \"../x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"NameClimbingOut", "mmem:data \"a/../../x\",#11z\nsyst:err?\n",
                 "-257,\"File name error\"\n"},
        Exchange{"DotDotQuery", "mmem:data? \"..\"\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"DeleteThenQuery", "mmem:del \"w.wfm\"\nmmem:data? \"w.wfm\"\nsyst:err?\n",
                 "-256,\"File name not found;w.wfm\"\n"},
        Exchange{"DeleteThenOpc", "mmem:del \"w.wfm\"\n*opc?\n", "1\n"},
        // Eleven errors in a queue of ten: the oldest nine, then the overflow.
        Exchange{"QueueOverflow", repeated("bogus\n", 11) + repeated("syst:err?\n", 10),
                 repeated("-113,\"Undefined header\"\n", 9) + "-350,\"Queue overflow\"\n"},
        // IEEE 488.2 rules of messages, strings and errors.
        Exchange{"OneResponseMessagePerProgramMessage", "*IDN?;SYST:ERR?\n", kIdn + ";0,\"No error\"\n"},
        Exchange{"BlockJoinedWithText", "*opc?;mmem:data? \"w.wfm\";*opc?\n", "1;#13abc;1\n"},
        Exchange{"DoubledQuoteInAName", "mmem:data \"a\"\"b\",#12xy\nmmem:data? 'a\"b'\n", "#12xy\n"},
        Exchange{"SingleQuotesDoubled", "mmem:data 'it''s',#11z\nmmem:cat?\n",
                 "4,1000000000,\"it's,BIN,1\",\"w.wfm,BIN,3\"\n"},
        Exchange{"UnterminatedStringEndsAtTheLineFeed", "mmem:data? \"x\n*IDN?\nsyst:err?\n",
                 kIdn + "\n-151,\"Invalid string data\"\n"},
        Exchange{"ErrorsOldestFirst", "bogus\nmmem:data? \"nosuch.wfm\"\nsyst:err?;syst:err?;syst:err?\n",
                 "-113,\"Undefined header\";-256,\"File name not found;nosuch.wfm\";0,\"No error\"\n"},
        Exchange{"SurplusParameter", "*IDN? 1\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"SurplusName", "mmem:data? \"w.wfm\",\"x\"\nsyst:err?\n",
                 "-108,\"Parameter not allowed\"\n"},
        Exchange{"SurplusParameterBeforeABlock", "mmem:data \"x\",1,#11z\nmmem:cat?\nsyst:err?\n",
                 "3,1000000000,\"w.wfm,BIN,3\"\n-108,\"Parameter not allowed\"\n"},
        Exchange{"MissingName", "mmem:data?\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"PyvisaTermination", "*IDN?\r\nmmem:data \"c.bin\",#13abc\r\n*opc?\r\n", kIdn + "\n1\n"},
        Exchange{"TemporaryFolderCannotBeNamed", "mmem:data \".awg-sim-partial/x\",#11z\nsyst:err?\n",
                 "-257,\"File name error\"\n"}),
    [](const testing::TestParamInfo<Exchange>& row) { return std::string(row.param.name); });

TEST(Sim, RefusedNamesTouchNothingOutsideTheRoot)
{
    Simulator sim;
    const std::string outside = sim.root().path() + "-outside";
    const std::string name = std::filesystem::path(outside).filename().string();
    EXPECT_EQ(sim.exchange("mmem:data \"../" + name + "\",#13abc\n*opc?\n", "1\n"), "1\n");
    EXPECT_FALSE(fileExists(outside));
    EXPECT_EQ(sim.exchange("mmem:data \"sub/dir/f\",#13abc\n*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(readFile(sim.file("sub/dir/f")), "abc");
}

TEST(Sim, BlockSplitAcrossReceivesIsStoredWhole)
{
    Simulator sim;
    const std::string message = "mmem:data \"p.bin\"," + block(randomBytes(5000)) + "\n";
    for (size_t at = 0; at < message.size(); at += 7) {
        (void)sim.exchange(message.substr(at, 7), "\x01", 1);
    }
    EXPECT_EQ(sim.exchange("*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(readFile(sim.file("p.bin")), randomBytes(5000));
}

TEST(Sim, LargeUploadAndDownloadRoundTrip)
{
    Simulator sim;
    const std::string data = randomBytes(100 * 1024 * 1024, 5);
    EXPECT_EQ(sim.exchange("mmem:data \"big.bin\"," + block(data) + "\n*opc?\n", "1\n", 60000), "1\n");
    EXPECT_TRUE(readFile(sim.file("big.bin")) == data);
    const std::string answer = sim.exchange("mmem:data? \"big.bin\"\n", block(data) + "\n", 60000);
    EXPECT_TRUE(answer == block(data) + "\n") << answer.size();
}

TEST(Sim, ConnectionDroppedInABlockLeavesNoFile)
{
    Simulator sim;
    (void)sim.exchange("mmem:data \"cut.bin\",#41000" + std::string(500, 'x'), "\x01", 200);
    sim.disconnect();
    EXPECT_EQ(sim.exchange("*opc?\n", "1\n"), "1\n"); // the next connection is served
    EXPECT_FALSE(fileExists(sim.file("cut.bin")));
    // Nothing but the (empty) folder of uploads on their way in.
    EXPECT_EQ(sim.root().entries(), std::vector<std::string>{".awg-sim-partial"});
    EXPECT_TRUE(std::filesystem::is_empty(sim.file(".awg-sim-partial")));
}

TEST(Sim, EndsCleanlyOnTerm)
{
    Simulator sim;
    EXPECT_EQ(sim.stop(), 0);
}

TEST(Sim, WholeAwgtermSession)
{
    Simulator sim;
    ScratchDir work;
    const std::string data = randomBytes(5 * 1024 * 1024 + 3, 11);
    writeFile(work.file("wave.bin"), data);
    RunOptions options = inDirectory(work.path());
    const RunResult r =
        runAwgterm({sim.address()},
                   "s *idn?\nl\nS wave.bin stored.bin\nR stored.bin back.bin\ns syst:err?\nl\nq\n", options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "AwgConnect succeeded\ncommand: command: awgterm project,awg-sim,SIM0001," AWGSIM_VERSION
                     "\ncommand: command: command: command: 0,\"No error\"\ncommand: ");
    EXPECT_TRUE(readFile(work.file("back.bin")) == data);
    EXPECT_TRUE(readFile(sim.file("stored.bin")) == data);
}

} // namespace
