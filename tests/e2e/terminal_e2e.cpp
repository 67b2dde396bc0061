// awgterm on a terminal: a failure appears as a box on the terminal and the
// program goes on only once the operator has pressed Enter; lines are edited
// with a history kept across runs; long transfers show a status line that is
// gone when the prompt returns.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

#include "fake_instrument.h"
#include "run_process.h"
#include "session.h"
#include "terminal.h"

namespace {

using namespace test;

TEST(TerminalMessageBox, FailureWaitsForEnterBeforeThePromptReturns)
{
    FakeInstrument instrument({});
    Terminal terminal(instrument.address());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("r\n");
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("[ OK ]  press Enter", 1000)) << terminal.screen();
    // Without Enter the program stays in the box.
    EXPECT_FALSE(terminal.waitFor("command: ", 700)) << terminal.screen();
    terminal.type("\n");
    ASSERT_TRUE(terminal.waitFor("command: ", 2000)) << terminal.screen();
    terminal.type("q\n");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

const std::string kUp = "\x1b[A";

TEST(TerminalLineEditing, ArrowUpRecallsThePreviousCommand)
{
    EXPECT_EQ(typedAtThePrompt({}, "s first\r" + kUp + "\r"), "first\nfirst\n");
}

TEST(TerminalLineEditing, HistorySurvivesARestartInAPrivateFile)
{
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    EXPECT_EQ(typedAtThePrompt({}, "s remembered\r", options), "remembered\n");
    struct stat st {};
    ASSERT_EQ(::stat(home.file(".awgterm_history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Past the q that ended the first run.
    EXPECT_EQ(typedAtThePrompt({}, kUp + kUp + "\r", options), "remembered\n");
}

TEST(TerminalLineEditing, OverLongLineIsRefusedAsFromAPipe)
{
    ScratchDir home;
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s " + std::string(300, 'x') + "\r");
    ASSERT_TRUE(terminal.waitFor("line too long (more than 255 bytes), ignored", 5000)) << terminal.screen();
    terminal.type("\x04"); // Ctrl-D on an empty line: the end of input
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "");
}

TEST(TerminalProgress, LongSlowDownloadShowsAStatusLineThatIsGoneAtThePrompt)
{
    ScratchDir dir;
    const std::string data = randomBytes(40 * 65536, 3);
    std::vector<Step> script{expect("mmem:data?"), send("#7" + std::to_string(data.size()))};
    for (const Step& s : sendInPieces(data + "\n", 65536, 60))
        script.push_back(s);
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), dir.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R w.bin\r");
    ASSERT_TRUE(terminal.waitFor(" MiB/s, ", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("command: ", 10000)) << terminal.screen();
    const std::string& screen = terminal.screen();
    const size_t lastStatus = screen.rfind(" left");
    const size_t prompt = screen.rfind("command: ");
    const size_t erase = screen.find("\r\x1b[K", lastStatus);
    EXPECT_TRUE(erase != std::string::npos && erase < prompt) << screen;
    EXPECT_EQ(screen.find("w.bin: ", erase), std::string::npos);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_TRUE(readFile(dir.file("w.bin")) == data);
}

TEST(TerminalProgress, ShortTransferShowsNothing)
{
    ScratchDir dir;
    FakeInstrument instrument({expect("mmem:data?"), send("#14abcd\n")});
    Terminal terminal(instrument.address(), dir.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R w.bin\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    EXPECT_EQ(terminal.screen().find("MiB/s"), std::string::npos);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

TEST(TerminalInterrupt, CtrlCWhileAStalledDownloadsBoxWaitsLeavesNoFile)
{
    ScratchDir dir;
    ScratchDir home;
    writeFile(dir.file("w.bin"), "old");
    FakeInstrument instrument({expect("mmem:data?"), send("#6100000" + std::string(5000, 'x')), pause(4000)});
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R w.bin\r");
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("press Enter", 1000)) << terminal.screen();
    terminal.type("\x03"); // Ctrl-C: the terminal sends SIGINT
    EXPECT_EQ(terminal.exitStatus(5000), -1);
    EXPECT_EQ(terminal.endedBySignal(), SIGINT);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
    EXPECT_EQ(readFile(dir.file("w.bin")), "old");
}

// Ctrl-C typed while data still arrives: on Linux the terminal sends
// SIGINT, on Windows the console a Ctrl-C event; either way the new file
// goes, the old one stays and awgterm ends at once.
TEST(TerminalInterrupt, CtrlCDuringADownloadLeavesNoFile)
{
    ScratchDir dir;
    ScratchDir home;
    writeFile(dir.file("w.bin"), "old");
    std::vector<Step> script{expect("mmem:data?"), send("#7" + std::to_string(4 << 20))};
    for (const Step& s : sendInPieces(std::string(1 << 20, 'x'), 16384, 20))
        script.push_back(s);
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), home.path(), dir.path());
    // Wine's console draws a blank by moving the cursor: "command:" alone.
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.type("R w.bin\r");
    for (int i = 0; i < 500 && dir.entries().size() != 2u; ++i)
        terminal.settle(20);
    ASSERT_EQ(dir.entries().size(), 2u) << "the new file did not come";
    terminal.type("\x03");
    EXPECT_NE(terminal.exitStatus(5000), -2) << "still running";
    if (!underWindows()) {
        EXPECT_EQ(terminal.endedBySignal(), SIGINT);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
    EXPECT_EQ(readFile(dir.file("w.bin")), "old");
}

// Ctrl-C typed at the prompt while the end of an upload is still on its way
// to an instrument that reads slowly and never closes: the connection is
// closed as q closes it, so everything arrives; on Linux the terminal's
// settings are put back.
TEST(TerminalInterrupt, CtrlCAtThePromptClosesTheConnectionInOrder)
{
    ScratchDir dir;
    ScratchDir home;
    const std::string bytes = randomBytes(8 << 20, 51);
    writeFile(dir.file("big.bin"), bytes);
    const std::string expected = "*idn?\n" + header("b.wfm", bytes.size()) + bytes + "\n";
    FakeInstrument instrument({expect("*idn?\n"), send("fake,instrument,0,1\n"), throttle(8 << 20),
                               expectCount(expected.size()), pause(3000)});
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    const termios editing = terminal.settings();
    // Wine's console under load can take keys before it reads lines: let it settle.
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("s *idn?\r");
    ASSERT_TRUE(terminal.waitForShown("command:", 20000)) << terminal.screen();
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("S big.bin b.wfm\r");
    // The prompt after the upload, not a redraw of the line being typed.
    ASSERT_TRUE(terminal.waitForShown("b.wfm", 10000)) << terminal.screen();
    // On Linux the line's end (Wine's console draws it by moving the cursor).
    if (!underWindows()) {
        ASSERT_TRUE(terminal.waitForShown("\n", 10000)) << terminal.screen();
    }
    ASSERT_TRUE(terminal.waitForShown("command:", 20000)) << terminal.screen();
    terminal.type("\x03");
    EXPECT_NE(terminal.exitStatus(10000), -2) << "still running";
    EXPECT_TRUE(instrument.received() == expected) << "the upload did not arrive whole";
    EXPECT_TRUE(instrument.endOfDataSeen()) << "the connection was not ended in order";
    if (!underWindows()) {
        EXPECT_EQ(terminal.endedBySignal(), SIGINT);
        EXPECT_EQ(editing.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(terminal.settings().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    }
}

// A long download on a narrow window: every redraw of the status row
// overwrites the one row, so that no line feed comes between the first and
// the last (on Linux and under Wine's console alike).
TEST(TerminalProgress, StatusRowNeverWrapsOnANarrowWindow)
{
    ScratchDir dir;
    ScratchDir home;
    std::vector<Step> script{expect("mmem:data?"), send("#7" + std::to_string(2 << 20))};
    for (const Step& s : sendInPieces(std::string(2 << 20, 'x') + "\n", 65536, 80))
        script.push_back(s);
    FakeInstrument instrument(script);
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    options.columns = 60;
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.type("R w.bin a-long-local-name-for-a-waveform-that-does-not-fit.bin\r");
    ASSERT_TRUE(terminal.waitForShown("MiB/s", 10000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitForShown("command:", 20000)) << terminal.screen();
    const std::string shown = terminal.withoutSequences();
    const size_t first = shown.find("MiB/s");
    const size_t last = shown.rfind("MiB/s");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, last) << "one redraw only";
    EXPECT_EQ(shown.substr(first, last - first).find('\n'), std::string::npos)
        << shown.substr(first, last - first);
    terminal.type("q\r");
    EXPECT_NE(terminal.exitStatus(10000), -2);
}

} // namespace
