// The console end to end: start-up, the host prompt, refusals, the s and r
// commands and the end of a session, checked byte for byte on standard
// output, standard error and the wire.
#include <gtest/gtest.h>

#include <unistd.h>

#include "session.h"

namespace {

using namespace test;

// Compared whole, so its spelling and the trailing blanks are part of what is expected; the
// Winsock number and name are expected on Linux too.
const std::string kRefused = "conect failed : WSAGetLastError returned 10061:WSAECONNREFUSED         \n";

TEST(Startup, ConnectsAndQuits)
{
    const Session s = runSession({}, "q\n");
    EXPECT_EQ(s.run.out, connected(prompts(1)));
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(s.run.exitStatus, 0);
    // Neither connecting nor quitting may put a byte on the wire.
    EXPECT_EQ(s.wire, "");
}

// Standard output ends its lines as the platform's text files do: LF on
// Linux, CR LF from awgterm.exe (a C runtime in text mode).
TEST(Startup, StandardOutputEndsLinesAsThePlatformDoes)
{
    const Session s = runSession({expect("x\n"), send("answer\n")}, "s x\nl\nq\n");
    const std::string lines = connected(prompts(2) + "answer\n" + prompts(1));
    std::string expected;
    // Only under Windows does each LF become CR LF; rawOut is compared because the line ends
    // themselves are under test.
    for (const char c : lines)
        expected += underWindows() && c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(s.run.rawOut, expected);
}

TEST(Startup, EndOfInputClosesLikeQuit)
{
    const Session s = runSession({}, "");
    EXPECT_EQ(s.run.out, connected(prompts(1)));
    EXPECT_EQ(s.run.exitStatus, 0);
}

TEST(Startup, HostPromptReadsTheAddress)
{
    // No host argument, so the first input line answers the host prompt. It ends in CR LF, and the
    // connection still has to come about, so the CR must not count as part of the address.
    FakeInstrument instrument({});
    const RunResult r = runAwgterm({}, instrument.address() + "\r\nq\n");
    EXPECT_EQ(r.out, "input server name or ip-address: " + connected(prompts(1)));
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(Startup, HelpAndVersion)
{
    const RunResult help = runAwgterm({"--help"}, "");
    EXPECT_EQ(help.exitStatus, 0);
    // With start position 0, rfind can match only at the very beginning, so this checks that the
    // help starts with the usage line.
    EXPECT_EQ(help.out.rfind("usage: awgterm [-p PORT] [-t SECONDS] [HOST]\n", 0), 0u);
    EXPECT_NE(help.out.find("? or h: show this help\n"), std::string::npos);
    EXPECT_NE(help.out.find("port 4000"), std::string::npos);
    const RunResult version = runAwgterm({"--version"}, "");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "awgterm " AWGSIM_VERSION "\n");
    EXPECT_NE(help.out.find("--port PORT"), std::string::npos);
    EXPECT_NE(help.out.find("--timeout SECONDS"), std::string::npos);
}

// A bad option ends with a usage message and status 2 before anything is
// connected: the instrument listening at the host sees no connection.
TEST(Startup, BadOptionsAreUsageErrorsBeforeAnyConnection)
{
    // The port is tried below and above its range (0 and 70000). The lone -t is followed by the
    // address appended below, which then stands where the number of seconds belongs.
    const std::vector<std::vector<std::string>> bad = {{"--helpx"}, {"-p", "0"}, {"--port=70000"},
                                                       {"-t"},      {"-t", "0"}, {"--timeout", "soon"}};
    // Taken by value because the host is appended; args[0] stays the option and names the failing
    // case.
    for (std::vector<std::string> args : bad) {
        FakeInstrument instrument({});
        args.push_back(instrument.address());
        const RunResult r = runAwgterm(args, "q\n");
        EXPECT_EQ(r.exitStatus, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        // Standard error, even on Windows: a usage message is no failure box.
        EXPECT_NE(r.rawErr.find("usage: awgterm [-p PORT] [-t SECONDS] [HOST]"), std::string::npos)
            << r.rawErr;
        // No client is due, so the instrument is let go before its results are collected;
        // failure() then has to say that nobody connected.
        instrument.release();
        (void)instrument.received();
        EXPECT_EQ(instrument.failure(), "no connection") << args[0];
    }
}

// Another port, as instruments on 5025 need; the dotted form's text after
// the fourth number still says nothing about it.
TEST(Startup, PortOptionConnectsThere)
{
    FakeInstrument instrument({expect("x\n"), send("y\n")}, 5025);
    const RunResult r = runAwgterm({"-p", "5025", instrument.address()}, "s x\nl\nq\n");
    EXPECT_EQ(r.out, connected(prompts(2) + "y\n" + prompts(1)));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(instrument.received(), "x\n");
    // The text after the colon is not taken as a port: the default port is tried at an address
    // where this instrument listened on 5025 only, so the connection is refused.
    const RunResult colon = runAwgterm({instrument.address() + ":5025"}, "q\n");
    EXPECT_EQ(colon.exitStatus, 1);
    EXPECT_EQ(colon.err, kRefused);
}

TEST(Startup, ArgumentsAfterTheFirstAreIgnored)
{
    FakeInstrument instrument({});
    const RunResult r = runAwgterm({instrument.address(), "extra", "args"}, "q\n");
    EXPECT_EQ(r.out, connected(prompts(1)));
}

TEST(Startup, RefusedConnectionEndsWithStatusOne)
{
    std::string address;
    const int bound = listenOnRandomLoopback(address); // find a free address, then free it
    ::close(bound);
    const RunResult r = runAwgterm({address}, "q\n");
    // The outcome goes to standard output and its reason to standard error; no prompt appears, so
    // the q is never asked for.
    EXPECT_EQ(r.out, "AwgConnect: failed\n");
    EXPECT_EQ(r.err, kRefused);
    EXPECT_EQ(r.exitStatus, 1);
}

TEST(Startup, UnknownNameIsReportedWithItsCode)
{
    // A label over 63 characters fails before any query leaves the machine.
    const RunResult r = runAwgterm({std::string(70, 'a') + ".invalid"}, "q\n");
    EXPECT_EQ(r.out, "AwgConnect: failed\n");
    EXPECT_EQ(r.err, "gethostbyname failed\n : WSAGetLastError returned 11001:WSAHOST_NOT_FOUND       \n");
    EXPECT_EQ(r.exitStatus, 1);
}

TEST(Startup, LocalhostIsResolvedByName)
{
    // Nothing listens on localhost:4000 in the tests' loopback range choice,
    // or something does; either way the name resolves and a connect is tried.
    const RunResult r = runAwgterm({"localhost"}, "q\n");
    // Only the name lookup is judged; exit status and output depend on whether something listens
    // there.
    EXPECT_EQ(r.err.find("gethostbyname"), std::string::npos) << r.err;
}

// A session that ends before any connection. Empty args mean that the host is read from the first
// line of input; out is the whole of standard output.
struct HostCase {
    std::vector<std::string> args;
    std::string input;
    std::string out;
};

class HostRefusalTest : public testing::TestWithParam<HostCase> {};

// Unlike a refused connection, these cases leave standard error empty: the reason, where there is
// one, is on standard output, before the same last line and with the same status 1.
TEST_P(HostRefusalTest, TakesTheFailedConnectionExit)
{
    const RunResult r = runAwgterm(GetParam().args, GetParam().input);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 1);
}

const std::string kTooLong = "host name too long (more than 255 characters)\n";
const std::string kPrompt = "input server name or ip-address: ";

// One character over the limit as an argument, the same at the prompt, and input that ends at the
// prompt, which gives no reason of its own.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostRefusalTest,
    testing::Values(HostCase{{std::string(256, '1')}, "q\n", kTooLong + "AwgConnect: failed\n"},
                    HostCase{
                        {}, std::string(256, '1') + "\nq\n", kPrompt + kTooLong + "AwgConnect: failed\n"},
                    HostCase{{}, "", kPrompt + "AwgConnect: failed\n"}));

TEST(Startup, HostOf255CharactersConnectsAndTextAfterTheAddressIsIgnored)
{
    FakeInstrument instrument({expect("x\n")});
    std::string host = instrument.address() + ":5025/";
    // Pads the short address to exactly 255 characters, the longest host accepted; the refusal
    // cases above use 256.
    host.resize(255, 'p');
    const RunResult r = runAwgterm({host}, "s x\nq\n");
    EXPECT_EQ(r.out, connected(prompts(2)));
    EXPECT_EQ(instrument.received(), "x\n");
}

TEST(SendCommand, EveryLineFormGoesOutByTheRule)
{
    // The rule: the first two characters are dropped whatever the second one is, and the rest goes
    // out with a line feed. A backslash at the very end is dropped and suppresses that line feed;
    // one further in is ordinary text.
    const std::string input = "s *idn?\n"
                              "s *idn?\\\n"
                              "s\n"
                              "s \n"
                              "sx\n"
                              "s*idn?\n"
                              "s\\\n"
                              "s \\\n"
                              "s  *idn?\n"
                              "s a\\b\n"
                              "s x\\\\\n"
                              "send x\n"
                              "s 100%d%s\n"
                              "q\n";
    const Session s = runSession({}, input);
    // Lines without a line feed run into the next one: "s *idn?\" sends only *idn?, and the line
    // feed after it comes from "s ". Likewise "s x\\" sends x and one backslash, and "send x" adds
    // "nd x". "sx" sends a bare line feed, "s\" and "s \" send nothing, and the percent signs go
    // out unformatted.
    EXPECT_EQ(s.wire, "*idn?\n*idn?\n\nidn?\n *idn?\na\\b\nx\\nd x\n100%d%s\n");
    // Fourteen lines, fourteen prompts; only the third, a bare s, lacks its argument.
    EXPECT_EQ(s.run.out, connected(prompts(3) + "need an argument\n" + prompts(11)));
    EXPECT_EQ(s.run.err, "");
}

TEST(SendCommand, LongestLineGoesOutWithItsLineFeed)
{
    // With "s " in front the line is 255 bytes, the limit, which does not count the line feed.
    const std::string text(253, 't');
    const Session s = runSession({}, "s " + text + "\nq\n");
    EXPECT_EQ(s.wire, text + "\n");
}

TEST(SendCommand, TooLongLineIsRefusedWholeAndNothingIsSent)
{
    // The line is 257 bytes and ends in q. Were it cut after 256 and the rest read as a new line,
    // that q would end the session and "ok" would never be sent.
    const Session s = runSession({}, "s " + std::string(254, 'x') + "q\ns ok\nq\n");
    EXPECT_EQ(s.wire, "ok\n");
    EXPECT_EQ(s.run.out,
              connected(prompts(1) + "line too long (more than 255 bytes), ignored\n" + prompts(2)));
}

TEST(SendCommand, LastLineWithoutLineFeedIsCarriedOut)
{
    const Session s = runSession({}, "s last");
    // The line feed is added on the wire although the input had none; the end of input then closes
    // the session with status 0.
    EXPECT_EQ(s.wire, "last\n");
    EXPECT_EQ(s.run.exitStatus, 0);
}

TEST(Dispatch, UnknownAndEmptyLines)
{
    const Session s = runSession({}, "x\n\nQ\n h\nq\n");
    // Only the first character is named. For the empty line that is a zero byte, so the string
    // needs its length: 16 characters of text, the zero and the line feed make 18. Q and the
    // leading blank show that case counts and blanks are not skipped.
    EXPECT_EQ(s.run.out, connected(prompts(1) + "unknown command x\n" + prompts(1) +
                                   std::string("unknown command \0\n", 18) + prompts(1) +
                                   "unknown command Q\n" + prompts(1) + "unknown command  \n" + prompts(1)));
}

TEST(Receive, ShowsTheAnswer)
{
    const Session s = runSession({expect("*idn?\n"), send("AWG,1\n")}, "s *idn?\nr\nq\n");
    EXPECT_EQ(s.run.out, connected(prompts(2) + "AWG,1\n" + prompts(1)));
    EXPECT_EQ(s.script, "");
}

TEST(Receive, ShowsAtMost255BytesAtATime)
{
    const std::string answer = std::string(300, 'a') + "\n";
    const Session s = runSession({send(answer)}, "r\nr\nq\n");
    // Of 301 bytes the first r shows 255 and the second the remaining 46. No line feed is added,
    // so the prompt follows the first piece directly.
    EXPECT_EQ(s.run.out,
              connected(prompts(1) + answer.substr(0, 255) + prompts(1) + answer.substr(255) + prompts(1)));
}

TEST(Receive, StopsAtAZeroByte)
{
    // The explicit length carries the zero byte and what follows it onto the wire; only "ab" may
    // be shown.
    const Session s = runSession({send(std::string("ab\0cd\n", 6))}, "r\nq\n");
    EXPECT_EQ(s.run.out, connected(prompts(1) + "ab" + prompts(1)));
}

TEST(Receive, SilenceTimesOutAndThePromptReturns)
{
    const Session s = runSession({}, "r\nq\n");
    EXPECT_EQ(s.run.out, connected(prompts(2)));
    // The time-out goes to standard error alone; the session carries on to the q and ends with
    // status 0.
    EXPECT_EQ(s.run.err, "select timeouted\n");
    EXPECT_EQ(s.run.exitStatus, 0);
}

TEST(Receive, OrderlyCloseIsReported)
{
    // Only the instrument's sending side closes. The second r must report it again, so the first
    // one may not end the session.
    const Session s = runSession({shutdownSend()}, "r\nr\nq\n");
    EXPECT_EQ(s.run.err, "connection closed by server\nconnection closed by server\n");
    EXPECT_EQ(s.run.exitStatus, 0);
}

TEST(SendCommand, SendAfterTheInstrumentClosedIsAnOrdinaryFailure)
{
    // The instrument takes the first line and goes (a reset, so that the r
    // sees it whatever the machine's load): the sends after it fail.
    const Session s = runSession({expect("a\n"), resetConnection()}, "s a\nr\ns b\ns c\nq\n");
    // Searched for rather than compared whole, because the r before it meets the reset first and
    // may add its own message.
    EXPECT_NE(s.run.err.find("send error ret = -1\nwrite to socket : WSAGetLastError returned "
                             "10054:WSAECONNRESET           \n"),
              std::string::npos)
        << s.run.err;
    // Five prompts for five lines: a failed send does not end the session.
    EXPECT_EQ(s.run.out, connected(prompts(5)));
    EXPECT_EQ(s.run.exitStatus, 0);
}

} // namespace
