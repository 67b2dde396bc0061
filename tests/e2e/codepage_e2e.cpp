// Windows' command lines are in the ANSI code page, typed or piped alike:
// a typed name opens the file it means and goes to the instrument in that
// code page's bytes, and a typed character the code page cannot hold is
// refused with a message naming it. awgterm.exe under Wine's console
// (ANSI code page 1252), typed in a UTF-8 locale; and the end by Ctrl-C.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <string>

#include <unistd.h>

#include "fake_instrument.h"
#include "run_process.h"
#include "session.h"
#include "terminal.h"

namespace {

using namespace test;

TerminalOptions utf8Terminal(const ScratchDir& home, const ScratchDir& dir)
{
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    options.locale = "C.UTF-8";
    return options;
}

TEST(CodePage, TypedNonAsciiNameUploadsThatFileInTheAnsiBytes)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    ScratchDir home;
    ScratchDir dir;
    writeFile(dir.file("caf\xc3\xa9.wfm"), "waveform");
    writeFile(dir.file("cafe.wfm"), "not this one");
    const std::string expected = header("caf\xe9.wfm", 8) + "waveform\n";
    FakeInstrument instrument({expectCount(expected.size())});
    Terminal terminal(instrument.address(), utf8Terminal(home, dir));
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("S caf\xc3\xa9.wfm\r");
    terminal.settle(1500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), expected);
}

// In code page 1252 the byte 0x80 is the euro sign, no control: Tab
// completes a name that holds it, and the file it names is uploaded.
TEST(CodePage, TabCompletesANameWithTheEuroSign)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    ScratchDir home;
    ScratchDir dir;
    writeFile(dir.file("price\xe2\x82\xac.wfm"), "waveform");
    const std::string expected = header("price\x80.wfm", 8) + "waveform\n";
    FakeInstrument instrument({expectCount(expected.size())});
    Terminal terminal(instrument.address(), utf8Terminal(home, dir));
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    for (const char c : std::string("S pri")) {
        terminal.type(std::string(1, c));
        terminal.settle(100);
    }
    terminal.type("\t");
    terminal.settle(1000);
    terminal.type("\r");
    terminal.settle(1500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), expected) << terminal.screen();
}

TEST(CodePage, TypedCharacterTheCodePageHasNotIsRefusedByName)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    ScratchDir home;
    ScratchDir dir;
    FakeInstrument instrument({expect("ab\n")});
    TerminalOptions options = utf8Terminal(home, dir);
    options.wineDebug = "-all,+relay"; // the prefix traces MessageBoxA alone
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("s a");
    terminal.settle(300);
    terminal.type("\xc5\x82"); // ł: not in code page 1252, and no 'l' for it either
    EXPECT_TRUE(terminal.waitFor("U+0142 cannot be typed", 10000)) << terminal.screen();
    terminal.type("b\r");
    terminal.settle(1000);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), "ab\n");
}

// A locale of glibc's, made in a scratch directory for the run (LOCPATH
// names it), since the machine may lack it: Wine takes its ANSI code page
// from it. Empty when it cannot be made.
std::string localeDirectory(const ScratchDir& dir, const std::string& name, const std::string& source)
{
    if (::access("/usr/bin/localedef", X_OK) != 0) return "";
    const RunResult made =
        runProgram("/usr/bin/localedef", {"-i", source, "-f", "UTF-8", dir.file(name)}, "", RunOptions{});
    return made.exitStatus == 0 || fileExists(dir.file(name) + "/LC_CTYPE") ? dir.path() : "";
}

// In code page 932 (Japanese) the console edits the line itself, and what
// it gives is read as UTF-16: a double-byte character arrives whole, and
// one the code page lacks is refused by name.
TEST(CodePage, LineTheConsoleEditsKeepsDoubleByteCharacters)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    ScratchDir locales;
    const std::string path = localeDirectory(locales, "ja_JP.UTF-8", "ja_JP");
    if (path.empty()) GTEST_SKIP() << "glibc's ja_JP locale cannot be made here";
    ScratchDir home;
    ScratchDir dir;
    FakeInstrument instrument({expect("\x93\xfa\x96\x7b\n"), expect("ab\n")});
    TerminalOptions options = utf8Terminal(home, dir);
    options.locale = "ja_JP.UTF-8";
    options.wrapper = {"/usr/bin/env", "LOCPATH=" + path};
    options.wineDebug = "-all,+relay"; // the prefix traces MessageBoxA alone
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("s \xe6\x97\xa5\xe6\x9c\xac\r"); // s 日本
    terminal.settle(1000);
    terminal.type("s a\xc3\xa9"
                  "b\r"); // é: not in code page 932
    EXPECT_TRUE(terminal.waitFor("U+00E9 cannot be typed", 10000)) << terminal.screen();
    terminal.settle(1000);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), "\x93\xfa\x96\x7b\nab\n");
}

// The command line is the operator's UTF-16 text: an argument that the
// ANSI code page cannot hold is refused by name, never changed into one it
// can (best fit makes ASCII digits of fullwidth ones), and nothing is
// connected to.
TEST(CodePage, ArgumentTheCodePageCannotHoldIsRefused)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    FakeInstrument instrument({});
    std::string fullwidth;
    for (const char c : instrument.address()) {
        if (c == '.') {
            fullwidth += "\xef\xbc\x8e"; // U+FF0E
        } else {
            fullwidth += "\xef\xbc";
            fullwidth += static_cast<char>(0x91 + (c - '0')); // U+FF11 is 1
            if (c == '0') fullwidth.back() = static_cast<char>(0x90);
        }
    }
    const RunResult run = runAwgterm({fullwidth}, "q\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(" cannot be given: the ANSI code page 1252"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("AwgConnect succeeded"), std::string::npos) << run.out;
}

// A script keeps sending exactly its bytes, and they name the file in the
// ANSI code page.
TEST(CodePage, PipedLinesAreSentAsTheyAre)
{
    if (!underWindows()) GTEST_SKIP() << "the ANSI code page is Windows'";
    ScratchDir dir;
    writeFile(dir.file("caf\xc3\xa9.wfm"), "waveform");
    const std::string expected = "caf\xe9 \xff\n" + header("caf\xe9.wfm", 8) + "waveform\n";
    const Session s = runSession({expectCount(expected.size())}, "s caf\xe9 \xff\nS caf\xe9.wfm\nq\n",
                                 inDirectory(dir.path()));
    EXPECT_EQ(s.wire, expected) << s.run.out << s.run.err;
    EXPECT_EQ(s.run.err, "");
}

} // namespace

namespace {

using namespace test;

// Ctrl-C ends awgterm.exe as Windows ends a console program on it: exit code
// 0xC000013A, of which Wine's process gives the low byte.
TEST(WindowsConsole, CtrlCAtThePromptEndsWithTheControlCExitCode)
{
    if (!underWindows()) GTEST_SKIP() << "Windows' exit code";
    ScratchDir home;
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("s abc");
    terminal.settle(300);
    terminal.type("\x03");
    EXPECT_EQ(terminal.exitStatus(30000), 0xC000013A & 0xff) << terminal.screen();
    EXPECT_EQ(instrument.received(), "");
}

} // namespace

namespace {

using namespace test;

// Characters that arrive in one batch of key records are a paste: the Tab
// and the line end in it are text and a line end, not keys (no completion
// of "a" here), and the pasted line runs as pasted.
TEST(WindowsConsole, TabInAPasteIsText)
{
    if (!underWindows()) GTEST_SKIP() << "the paste that Windows' key records make";
    ScratchDir home;
    ScratchDir dir;
    writeFile(dir.file("abc.wfm"), "");
    FakeInstrument instrument({expect("a\tb\n")});
    TerminalOptions options = utf8Terminal(home, dir);
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("s a\tb\r");
    terminal.settle(1500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), "a\tb\n");
}

// A console that takes no writes for a while (a selection in QuickEdit
// mode holds them; here the terminal's output is stopped) does not hold the
// data back: once the status line shows, the download takes all the data
// while nothing can be written (more than the sockets' buffers hold), and
// ends once the console takes the status line's end.
TEST(WindowsConsole, BlockedStatusWritesDoNotHoldTheDataBack)
{
    if (!underWindows()) GTEST_SKIP() << "Windows' console writes";
    ScratchDir home;
    ScratchDir dir;
    const std::string data = randomBytes(size_t{32} << 20, 17);
    const std::string query = "mmem:data? \"big.wfm\"\n";
    std::atomic<bool> allTaken{false};
    FakeInstrument instrument(concat({{expect(query), send("#8" + std::to_string(data.size()))},
                                      sendInPieces(data, 65536, 10),
                                      {call([&allTaken] { allTaken = true; }), send("\n"), pause(200)}}));
    TerminalOptions options = utf8Terminal(home, dir);
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("R big.wfm\r");
    ASSERT_TRUE(terminal.waitFor("MiB/s", 10000)) << terminal.screen();
    terminal.stopOutput(true);
    for (int i = 0; i < 600 && !allTaken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    terminal.stopOutput(false);
    EXPECT_TRUE(allTaken) << "the download waited for the console";
    ASSERT_TRUE(terminal.waitForShown("command:", 20000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_TRUE(readFile(dir.file("big.wfm")) == data) << "the stored file differs";
}

// A line typed in one run is found by Ctrl-R in the next. Under Wine every
// run shares the prefix's profile folder, so other tests' lines may come
// after it: it is searched for, not taken with Up. The query is typed a key
// at a time, since characters that arrive at once are a paste.
TEST(WindowsConsole, HistoryIsKeptAcrossRuns)
{
    if (!underWindows()) GTEST_SKIP() << "the Windows history file, under Wine";
    const std::string token = "recall" + std::to_string(::getpid()) + "x" + std::to_string(::time(nullptr));
    ScratchDir home;
    {
        FakeInstrument instrument({expect(token + "\n")});
        Terminal terminal(instrument.address(), home.path());
        ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
        terminal.type("s " + token + "\r");
        terminal.settle(500);
        terminal.type("q\r");
        EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
        EXPECT_EQ(instrument.received(), token + "\n");
    }
    FakeInstrument instrument({expect(token + "\n")});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("\x12");
    for (const char c : token.substr(6)) {
        terminal.settle(150);
        terminal.type(std::string(1, c));
    }
    terminal.settle(300);
    terminal.type("\r");
    terminal.settle(500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(30000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), token + "\n");
}

} // namespace
