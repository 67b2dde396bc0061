// awg-sim as a careful IEEE 488.2 instrument: strings with doubled quotes,
// one response message per program message, its error queue, several
// clients at once, signals while a client stalls, temporary names, folders,
// and answers ended with CR LF.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "session.h"
#include "simulator.h"

namespace {

using namespace test;

TEST(SimNames, StoringDataKeepsAFileNamedDataPart)
{
    Simulator sim;
    writeFile(sim.file("data.part"), "precious");
    EXPECT_EQ(sim.exchange("mmem:data \"data\",#13new\n*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(readFile(sim.file("data")), "new");
    EXPECT_EQ(readFile(sim.file("data.part")), "precious");
}

TEST(SimNames, FoldersAreListedAndAnEmptiedOneCanBeDeleted)
{
    Simulator sim;
    EXPECT_EQ(sim.exchange("mmem:data \"sub/dir/x.wfm\",#13abc\n*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(sim.exchange("mmem:cat?\n", "\n"), "0,1000000000,\"sub,DIR,0\"\n");
    EXPECT_EQ(sim.exchange("mmem:cat? \"sub\"\n", "\n"), "0,1000000000,\"dir,DIR,0\"\n");
    EXPECT_EQ(sim.exchange("mmem:cat? \"sub/dir\"\n", "\n"), "3,1000000000,\"x.wfm,BIN,3\"\n");
    // A folder that still holds a file stays.
    EXPECT_EQ(sim.exchange("mmem:del \"sub/dir\"\nsyst:err?\n", "\n"), "-250,\"Mass storage error\"\n");
    EXPECT_EQ(
        sim.exchange("mmem:del \"sub/dir/x.wfm\";:mmem:del \"sub/dir\";:mmem:del \"sub\";:syst:err?\n", "\n"),
        "0,\"No error\"\n");
    EXPECT_EQ(sim.exchange("mmem:cat?\n", "\n"), "0,1000000000\n");
    EXPECT_EQ(sim.exchange("mmem:cat? \"nosuch\"\nsyst:err?\n", "\n"),
              "-256,\"File name not found;nosuch\"\n");
}

// A quote in a file's name is doubled once in the listing, so that the entry
// is one string and the name can be asked for as it is listed.
TEST(SimNames, CatalogListsANameWithAQuoteAsOneString)
{
    Simulator sim;
    writeFile(sim.file("\"my"), "abc");
    EXPECT_EQ(sim.exchange("mmem:cat?\n", "\n"), "3,1000000000,\"\"\"my,BIN,3\"\n");
    EXPECT_EQ(sim.exchange("mmem:data? \"\"\"my\"\n", "\n"), "#13abc\n");
}

TEST(SimNames, QuoteInAnAwgtermNameNeverTurnsTheFileIntoCommands)
{
    Simulator sim;
    ScratchDir work;
    writeFile(sim.file("precious.wfm"), "keep me");
    const std::string content = "x\"\nmmem:del \"precious.wfm\"\n";
    writeFile(work.file("inject.wfm"), content);
    RunOptions options = inDirectory(work.path());
    const RunResult r = runAwgterm({sim.address()}, "S inject.wfm a\"b\ns syst:err?\nl\nq\n", options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "AwgConnect succeeded\ncommand: command: command: 0,\"No error\"\ncommand: ");
    EXPECT_EQ(readFile(sim.file("precious.wfm")), "keep me");
    EXPECT_EQ(readFile(sim.file("a\"b")), content);
}

TEST(SimClients, SecondClientIsServedWhileTheFirstStaysConnected)
{
    Simulator sim;
    SimClient first(sim.address());
    ASSERT_TRUE(first.connected());
    first.send("*opc?\n");
    EXPECT_EQ(first.readUntil("\n"), "1\n");
    // awgterm as the second client, the first one idle but connected.
    ScratchDir work;
    const std::string data = randomBytes(3 << 20, 8);
    writeFile(work.file("up.bin"), data);
    RunOptions options = inDirectory(work.path());
    options.timeoutSeconds = 20;
    const RunResult r = runAwgterm({sim.address()}, "s *idn?\nl\nS up.bin up.bin\nq\n", options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "AwgConnect succeeded\ncommand: command: " + kIdn + "\ncommand: command: ");
    first.send("mmem:cat?\n");
    EXPECT_NE(first.readUntil("\n").find("\"up.bin,BIN,3145728\""), std::string::npos);
}

TEST(SimClients, AClientThatDoesNotReadADownloadHoldsUpNobodyElse)
{
    Simulator sim;
    writeFile(sim.file("big.bin"), randomBytes(64 << 20, 4));
    SimClient stalled(sim.address());
    stalled.send("mmem:data? \"big.bin\"\n"); // and reads no more than the start
    ASSERT_NE(stalled.readUntil("#"), "") << "the download did not begin";
    SimClient other(sim.address());
    other.send("*IDN?\n");
    EXPECT_EQ(other.readUntil("\n", 3000), kIdn + "\n");
    // The error queue is the instrument's: one client sees another's error.
    other.send("bogus\n");
    SimClient third(sim.address());
    third.send("syst:err?\n");
    EXPECT_EQ(third.readUntil("\n", 3000), "-113,\"Undefined header\"\n");
}

TEST(SimSignals, TermEndsItAtOnceWhileAClientStallsADownload)
{
    auto sim = std::make_unique<Simulator>();
    writeFile(sim->file("big.bin"), randomBytes(64 << 20, 4));
    SimClient stalled(sim->address());
    stalled.send("mmem:data? \"big.bin\"\n");
    ASSERT_NE(stalled.readUntil("#"), "") << "the download did not begin";
    // The stalled send would hold it for ever: any end at all is the signal's.
    EXPECT_EQ(sim->stop(10000), 0);
    EXPECT_FALSE(fileExists(sim->file(".awg-sim-partial")));
}

TEST(SimSignals, IntEndsItAndRemovesItsOwnTemporaryRoot)
{
    ScratchDir tmp;
    std::string address;
    const int probe = listenOnRandomLoopback(address);
    ::close(probe);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::execl(AWGSIM_PATH, AWGSIM_PATH, "--address", address.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Listening, it has its root and its handlers.
    int client = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (client < 0 && std::chrono::steady_clock::now() < deadline) {
        client = connectToPort4000(address);
        if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (client >= 0) ::close(client);
    EXPECT_GE(client, 0) << "awg-sim did not listen";
    EXPECT_EQ(tmp.entries().size(), 1u);
    ::kill(pid, SIGINT);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

TEST(SimCrLf, EveryAnswerEndsInCrLfAndAwgtermsNextLineShowsTheLineFeed)
{
    Simulator sim({"--crlf"});
    writeFile(sim.file("w.wfm"), "abc");
    EXPECT_EQ(sim.exchange("*opc?;*opc?\nmmem:data? \"w.wfm\"\n", "abc\r\n"), "1;1\r\n#13abc\r\n");
    // awgterm reads one byte after the block: the LF stays queued, and an
    // l after the R reads it, as the README tells.
    ScratchDir work;
    RunOptions options = inDirectory(work.path());
    const RunResult r = runAwgterm({sim.address()}, "R w.wfm\nl\ns *opc?\nl\nq\n", options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "AwgConnect succeeded\ncommand: command: \ncommand: command: 1\r\ncommand: ");
    EXPECT_EQ(readFile(work.file("w.wfm")), "abc");
}

} // namespace
