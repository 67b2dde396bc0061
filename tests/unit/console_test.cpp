// The console's rules: the s command's text, the two names of S and R,
// line input limits, and dispatch on the first character.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_platform.h"

namespace {

// Checks the console's parsing and dispatch against tables of inputs and exact results. The
// parsers work directly on char buffers, some with a guard byte behind them, and lines are read
// from in-memory streams. Whole commands go through runCommand over the scripted fake platform,
// whose shared state has to be reset before use, and their output is compared byte for byte.
// Options are parsed from a hand-built argv and judged by the result, the filled fields and the
// text on standard error.
struct TextCase {
    std::string line;
    bool hasText;
    std::string sent;
};

class CommandLineTextTest : public testing::TestWithParam<TextCase> {};

// The text begins at the third character whatever the second is, so "sx" sends a bare line feed. A
// lone "s" gives null, which is not the same as an empty text.
TEST_P(CommandLineTextTest, SendsWhatTheRuleGives)
{
    char line[kCommandLineCapacity];
    // The bytes behind the typed line are made non-zero, so that a missing terminator shows: for
    // "s " the line feed replaces the zero at index 2, and a new zero has to go over the Z at
    // index 3.
    std::memset(line, 'Z', sizeof line);
    std::memcpy(line, GetParam().line.c_str(), GetParam().line.size() + 1);
    const char* text = commandLineText(line);
    ASSERT_EQ(text != nullptr, GetParam().hasText);
    if (text != nullptr) {
        EXPECT_EQ(std::string(text), GetParam().sent);
    }
}

// One backslash at the end is taken off and suppresses the line feed; of two, the other is sent.
// Inside the text it is ordinary, and %s and %n go out as typed.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTextTest,
                         testing::Values(TextCase{"s *idn?", true, "*idn?\n"},
                                         TextCase{"s *idn?\\", true, "*idn?"}, TextCase{"s", false, ""},
                                         TextCase{"s ", true, "\n"}, TextCase{"sx", true, "\n"},
                                         TextCase{"s*idn?", true, "idn?\n"}, TextCase{"s\\", true, ""},
                                         TextCase{"s \\", true, ""}, TextCase{"s  *idn?", true, " *idn?\n"},
                                         TextCase{"s a\\b", true, "a\\b\n"}, TextCase{"s x\\\\", true, "x\\"},
                                         TextCase{"send x", true, "nd x\n"},
                                         TextCase{"s 100%s%n", true, "100%s%n\n"}));

// The text grows in place at its limit: after kMaxLineLength typed characters the line feed takes
// index kMaxLineLength and the terminator the next one. With a kCommandLineCapacity below
// kMaxLineLength + 2 the guard byte would be overwritten.
TEST(CommandLineText, LongestLineGetsItsLineFeedInsideTheBuffer)
{
    char line[kCommandLineCapacity + 1];
    line[kCommandLineCapacity] = '!'; // the byte after the buffer
    std::string typed = "s " + std::string(kMaxLineLength - 2, 'a');
    std::memcpy(line, typed.c_str(), typed.size() + 1);
    const char* text = commandLineText(line);
    EXPECT_EQ(std::string(text), std::string(kMaxLineLength - 2, 'a') + "\n");
    EXPECT_EQ(line[kCommandLineCapacity], '!');
}

struct NamesCase {
    std::string rest;
    int words;
    std::string first;
    std::string second;
};

class TwoNamesTest : public testing::TestWithParam<NamesCase> {};

// One word fills both names, so the optional name of S and R defaults to the one given. A third
// word is ignored. With no words the buffers are not compared.
TEST_P(TwoNamesTest, ReadsWords)
{
    char first[kNameCapacity] = "";
    char second[kNameCapacity] = "";
    EXPECT_EQ(readTwoNames(GetParam().rest.c_str(), first, second), GetParam().words);
    if (GetParam().words > 0) {
        EXPECT_EQ(std::string(first), GetParam().first);
        EXPECT_EQ(std::string(second), GetParam().second);
    }
}

INSTANTIATE_TEST_SUITE_P(Rests, TwoNamesTest,
                         testing::Values(NamesCase{"", 0, "", ""}, NamesCase{"   \t ", 0, "", ""},
                                         NamesCase{" a", 1, "a", "a"}, NamesCase{"a", 1, "a", "a"},
                                         NamesCase{" dir/a.wfm", 1, "dir/a.wfm", "dir/a.wfm"},
                                         NamesCase{" a b", 2, "a", "b"}, NamesCase{" a b c", 2, "a", "b"},
                                         NamesCase{"\ta\t\tb ", 2, "a", "b"}));

// A full line less its command letter leaves at most kMaxLineLength - 1 characters for a name, so
// kNameCapacity has to hold that and a terminator. The second buffer is checked because it gets
// the name through the copy.
TEST(TwoNames, LongestNameFits)
{
    const std::string name(kMaxLineLength - 1, 'n');
    char first[kNameCapacity];
    char second[kNameCapacity];
    ASSERT_EQ(readTwoNames((" " + name).c_str(), first, second), 1);
    EXPECT_EQ(std::string(second), name);
}

struct ReadCase {
    std::string input;
    LineRead result;
    std::string line;
};

class ReadLineTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadLineTest, ReadsOneLine)
{
    // fmemopen reads straight from this string, so it has to outlive the stream.
    std::string input = GetParam().input;
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    char line[kMaxLineLength + 2];
    // The limit leaves out the terminator: kMaxLineLength characters and a zero fill indexes 0 to
    // kMaxLineLength, and the guard stands right behind them.
    line[kMaxLineLength + 1] = '!';
    EXPECT_EQ(readLine(in, line, kMaxLineLength), GetParam().result);
    if (GetParam().result != LineRead::end) {
        EXPECT_EQ(std::string(line), GetParam().line);
    }
    EXPECT_EQ(line[kMaxLineLength + 1], '!');
    std::fclose(in);
}

const std::string k255(255, 'a');
const std::string k256(256, 'a');

// A carriage return goes only when a line feed follows it, and then does not count against the
// limit: 255 characters with \r\n are 257 bytes and still a line, while 256 characters are too
// long. A last line needs no line feed; end means that nothing was left to read.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadLineTest,
    testing::Values(ReadCase{"", LineRead::end, ""}, ReadCase{"\n", LineRead::line, ""},
                    ReadCase{"q\n", LineRead::line, "q"}, ReadCase{"q", LineRead::line, "q"},
                    ReadCase{"s x\r\n", LineRead::line, "s x"}, ReadCase{"s x\r", LineRead::line, "s x\r"},
                    ReadCase{"a\rb\n", LineRead::line, "a\rb"}, ReadCase{k255 + "\n", LineRead::line, k255},
                    ReadCase{k255 + "\r\n", LineRead::line, k255},
                    ReadCase{k256 + "\n", LineRead::tooLong, ""},
                    ReadCase{k256 + "\r\n", LineRead::tooLong, ""},
                    ReadCase{k256 + k256 + "\n", LineRead::tooLong, ""},
                    ReadCase{k256, LineRead::tooLong, ""}));

// The rest of a long line must not come back as commands: the first call uses up all 1000
// characters and the line feed, so the second finds q and the third the end.
TEST(ReadLine, TooLongLineIsDiscardedUpToItsLineFeed)
{
    std::string input = std::string(1000, 'x') + "\nq\n";
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char line[kMaxLineLength + 1];
    EXPECT_EQ(readLine(in, line, kMaxLineLength), LineRead::tooLong);
    EXPECT_EQ(readLine(in, line, kMaxLineLength), LineRead::line);
    EXPECT_STREQ(line, "q");
    EXPECT_EQ(readLine(in, line, kMaxLineLength), LineRead::end);
    std::fclose(in);
}

class DispatchTest : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    // Runs one line; returns what the console printed.
    std::string run(const std::string& typed, bool* goesOn = nullptr)
    {
        // runCommand needs a writable buffer, since the s command adds its line feed in place. The
        // copy is unchecked, so typed has to be shorter than kCommandLineCapacity.
        char line[kCommandLineCapacity];
        std::memcpy(line, typed.c_str(), typed.size() + 1);
        testing::internal::CaptureStdout();
        const bool more = runCommand(3, line);
        std::fflush(stdout);
        if (goesOn != nullptr) *goesOn = more;
        return testing::internal::GetCapturedStdout();
    }
};

// The fake is not reset between these runs, so the two checks at the end cover all five lines.
TEST_F(DispatchTest, ArgumentlessCommandsSayWhatIsMissing)
{
    EXPECT_EQ(run("s"), "need an argument\n");
    EXPECT_EQ(run("S"), "need at least one argument\n");
    EXPECT_EQ(run("S   "), "need at least one argument\n");
    EXPECT_EQ(run("R"), "need at least one argument\n");
    EXPECT_EQ(run("R \t"), "need at least one argument\n");
    EXPECT_TRUE(fake::state().sent.empty());
    EXPECT_TRUE(fake::state().messages.empty());
}

// The first character counts as it stands: a leading blank is itself the unknown command, and H is
// not h.
TEST_F(DispatchTest, UnknownFirstCharacters)
{
    EXPECT_EQ(run("Q"), "unknown command Q\n");
    EXPECT_EQ(run("H"), "unknown command H\n");
    EXPECT_EQ(run(" s x"), "unknown command  \n");
    // An empty line's first character is its terminator, printed as a zero byte: 16 characters of
    // text, the zero and the line feed make 18. Without the explicit length the expected string
    // would stop at the zero.
    EXPECT_EQ(run(""), std::string("unknown command \0\n", 18));
}

TEST_F(DispatchTest, OnlyQEndsTheLoop)
{
    bool goesOn = true;
    run("quit now", &goesOn);
    EXPECT_FALSE(goesOn);
    for (const char* line : {"h", "?", "x", "s x", "hello"}) {
        run(line, &goesOn);
        EXPECT_TRUE(goesOn) << line;
    }
}

TEST_F(DispatchTest, HelpTextFromHAndQuestionMark)
{
    const std::string help = "s command: send command (example: s *idn?)\n"
                             "r: receive\n"
                             "l: receive until LF\n"
                             "S local_file [remote_file]: send file (example: S test.wfm)\n"
                             "R remote_file [local_file]: receive file (example: R test.wfm)\n"
                             "q: quit\n"
                             "? or h: show this help\n";
    EXPECT_EQ(run("?"), help);
    EXPECT_EQ(run("help me"), help);
}

TEST_F(DispatchTest, ReceiveShowsUpToZeroByteAndAtMost255Bytes)
{
    // Each r makes one receive of at most 255 bytes. The first event is used up although only ab
    // is shown, so cd does not turn up in the second r; the 300 bytes come as 255 and then 45.
    fake::state().script = {fake::data(std::string("ab\0cd", 5)), fake::data(std::string(300, 'z'))};
    EXPECT_EQ(run("r"), "ab");
    EXPECT_EQ(run("r"), std::string(255, 'z'));
    EXPECT_EQ(run("r"), std::string(45, 'z'));
    EXPECT_EQ(fake::state().receiveRequests, (std::vector<int>{255, 255, 255}));
}

// Received data is in the pipe behind standard output when r or l returns,
// not only once the next prompt flushes: a script reading awgterm's output
// sees an answer as soon as it has arrived.
TEST(EchoRule, ReceivedDataIsFlushedBeforeTheHandlerReturns)
{
    for (const char* command : {"r", "l"}) {
        fake::reset();
        fake::state().script = {fake::data("answer\n")};
        // Output still buffered from earlier would otherwise land in the pipe ahead of the answer.
        std::fflush(stdout);
        // A pipe of the test's own is needed because DispatchTest's run() flushes standard output
        // itself, which would hide a handler that does not.
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const int savedStdout = ::dup(STDOUT_FILENO);
        ASSERT_EQ(::dup2(pipeEnds[1], STDOUT_FILENO), STDOUT_FILENO);
        char line[kCommandLineCapacity];
        std::snprintf(line, sizeof line, "%s", command);
        const bool goesOn = runCommand(3, line);
        // Read before anything else can flush standard output.
        (void)::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        char buffer[64] = {};
        // The write end is still open here, so a blocking read of an empty pipe would hang.
        // Non-blocking, it returns -1, which becomes an empty string and a plain mismatch below.
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        ::dup2(savedStdout, STDOUT_FILENO);
        ::close(savedStdout);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // Checked only once standard output is restored, since a failure is printed there and
        // would otherwise go into the pipe.
        EXPECT_TRUE(goesOn);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "answer\n") << command;
    }
}

// In rows whose result is not 0, only result and said are compared; the other values are fillers.
struct OptionCase {
    std::vector<std::string> args;
    int result;
    std::string host; // "-": none
    int port;
    long long waitUs;
    std::string said; // what standard error was told
};

class OptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, ReadsTheCommandLine)
{
    std::vector<std::string> words = GetParam().args;
    // The program name goes in before the pointers are taken: inserting shifts the strings and
    // would leave argv pointing at the wrong ones.
    words.insert(words.begin(), "awgterm");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    testing::internal::CaptureStderr();
    Options options;
    const int result = parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().said);
    EXPECT_EQ(result, GetParam().result);
    if (result != 0) return;
    EXPECT_EQ(options.host == nullptr ? std::string("-") : std::string(options.host), GetParam().host);
    EXPECT_EQ(options.port, GetParam().port);
    EXPECT_EQ(options.waitUs, GetParam().waitUs);
}

// The wait is in whole microseconds and further digits are cut: 1.0000009 s gives 1'000'000, while
// 0.0000001 s gives 0 and is refused as 0 is. The upper limit, 3600 s, is 3'600'000'000, more than
// a signed 32-bit integer holds. A port is digits alone, so +80 is refused, and a bad value is
// quoted back as typed, even one beyond 64 bits.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionTest,
    testing::Values(OptionCase{{}, 0, "-", 4000, 2'000'000, ""},
                    OptionCase{{"h"}, 0, "h", 4000, 2'000'000, ""},
                    OptionCase{{"-p", "5025", "h"}, 0, "h", 5025, 2'000'000, ""},
                    OptionCase{{"-p5025", "h"}, 0, "h", 5025, 2'000'000, ""},
                    OptionCase{{"--port", "1", "h"}, 0, "h", 1, 2'000'000, ""},
                    OptionCase{{"--port=65535", "h"}, 0, "h", 65535, 2'000'000, ""},
                    OptionCase{{"-t", "0.5", "h"}, 0, "h", 4000, 500'000, ""},
                    OptionCase{{"--timeout=.25", "-p", "5025"}, 0, "-", 5025, 250'000, ""},
                    OptionCase{{"--timeout", "3600", "h"}, 0, "h", 4000, 3'600'000'000, ""},
                    OptionCase{{"-t", "1.0000009", "h"}, 0, "h", 4000, 1'000'000, ""},
                    OptionCase{{"-t", "10.", "h"}, 0, "h", 4000, 10'000'000, ""},
                    // The host ends the options: what follows it is ignored, as before.
                    OptionCase{{"h", "-p", "x"}, 0, "h", 4000, 2'000'000, ""},
                    OptionCase{{"--", "-h"}, 0, "-h", 4000, 2'000'000, ""},
                    OptionCase{{"-p"}, -1, "", 0, 0, "awgterm: -p needs a port\n"},
                    OptionCase{{"-p", "0", "h"}, -1, "", 0, 0, "awgterm: bad port '0' (1-65535)\n"},
                    OptionCase{{"-p", "65536", "h"}, -1, "", 0, 0, "awgterm: bad port '65536' (1-65535)\n"},
                    OptionCase{{"-p", "99999999999999999999", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad port '99999999999999999999' (1-65535)\n"},
                    OptionCase{{"--port=", "h"}, -1, "", 0, 0, "awgterm: bad port '' (1-65535)\n"},
                    OptionCase{{"-p", "+80", "h"}, -1, "", 0, 0, "awgterm: bad port '+80' (1-65535)\n"},
                    OptionCase{{"--timeout"}, -1, "", 0, 0, "awgterm: --timeout needs a number of seconds\n"},
                    OptionCase{{"-t", "0", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '0' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-t", "0.0000001", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '0.0000001' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-t", "3600.5", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '3600.5' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-t", "1,5", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '1,5' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-t", "-1", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '-1' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-t", "1e3", "h"},
                               -1,
                               "",
                               0,
                               0,
                               "awgterm: bad timeout '1e3' (seconds, more than 0, at most 3600)\n"},
                    OptionCase{{"-x", "h"}, -1, "", 0, 0, "awgterm: unknown option '-x'\n"},
                    OptionCase{{"--helpx"}, -1, "", 0, 0, "awgterm: unknown option '--helpx'\n"}));

} // namespace
