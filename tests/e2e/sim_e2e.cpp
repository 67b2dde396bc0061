// awg-sim as a reference instrument over its connections: a few answers (its
// table of exchanges runs in process), its mass memory, the names and blocks
// it refuses, and a whole awgterm session against it.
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

struct Exchange {
    const char* name;
    std::string send;
    std::string answer;
};

// The table of exchanges runs in process (tests/sim/instrument_test.cpp);
// these few go through the server's connections as well: the answer, a
// stored block read back, a block inside a response message, CR LF ends.
class SimAnswerTest : public testing::TestWithParam<Exchange> {};

TEST_P(SimAnswerTest, Answers)
{
    Simulator sim;
    writeFile(sim.file("w.wfm"), "abc");
    EXPECT_EQ(sim.exchange(GetParam().send, GetParam().answer), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, SimAnswerTest,
    testing::Values(
        Exchange{"Idn", "*idn?\n", kIdn + "\n"},
        Exchange{"StoreAndReadBack", "mmem:data \"n.wfm\",#14wxyz\nmmem:data? \"n.wfm\"\n", "#14wxyz\n"},
        Exchange{"BlockJoinedWithText", "*opc?;mmem:data? \"w.wfm\";*opc?\n", "1;#13abc;1\n"},
        Exchange{"PyvisaTermination", "*IDN?\r\nmmem:data \"c.bin\",#13abc\r\n*opc?\r\n", kIdn + "\n1\n"},
        Exchange{"Settings", "SOUR1:FREQ 1e3;:SOUR1:VOLT 2;:OUTP1 ON\nSOUR1:FREQ?;:SOUR1:VOLT?;:OUTP1?\n",
                 "+1.00000000000000E+03;+2.00000000000000E+00;1\n"},
        Exchange{"SettingOutOfRange", "sour2:freq 1e9\nsyst:err?;sour2:freq?\n",
                 "-222,\"Data out of range\";+1.00000000000000E+03\n"}),
    [](const testing::TestParamInfo<Exchange>& row) { return std::string(row.param.name); });

// The settings are the instrument's: one client sets them, the next one
// (a connection later) reads them, and *RST takes them back.
TEST(Sim, SettingsOutliveAConnection)
{
    Simulator sim;
    writeFile(sim.file("w.wfm"), "abc");
    EXPECT_EQ(sim.exchange("sour2:func:user \"w.wfm\";:sour2:func user;:outp2 on;*opc?\n", "1\n"), "1\n");
    sim.disconnect();
    EXPECT_EQ(sim.exchange("sour2:func?;:sour2:func:user?;:outp2?\n", "\n"), "USER;\"w.wfm\";1\n");
    EXPECT_EQ(sim.exchange("*rst;:sour2:func?;:sour2:func:user?;:outp2?\n", "\n"), "SIN;\"\";0\n");
}

// An operator's first session: a setting sent with s, its query read with l,
// a refused value told by the error queue.
TEST(Sim, AwgtermSessionWithSettings)
{
    Simulator sim;
    const RunResult r = runAwgterm(
        {sim.address()}, "s SOUR1:FREQ 1e3\ns SOUR1:FREQ?\nl\ns SOUR1:VOLT 20\ns SYST:ERR?\nl\nq\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out,
              "AwgConnect succeeded\ncommand: command: command: +1.00000000000000E+03\ncommand: command: "
              "command: -222,\"Data out of range\"\ncommand: ");
}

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
