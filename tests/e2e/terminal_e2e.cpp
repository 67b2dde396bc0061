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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "fake_instrument.h"
#include "run_process.h"
#include "session.h"
#include "simulator.h"
#include "terminal.h"
#include "tmux.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(
    Need::drawnBox,
    "TerminalMessageBox.*:TerminalInterrupt.CtrlCWhileAStalledDownloadsBoxWaitsLeavesNoFile:BoxPaste.*:"
    "Sizes/BusyPasteTest.EveryLineRunsOnceInOrder/Box*:Drawings/ResizeKeepsEarlierOutput.*/Box");
AWGTEST_NEED(Need::termVariable, "Lines/DumbTypeAheadTest.*:DumbMessage.*");
AWGTEST_NEED(Need::homeHistory, "TerminalLineEditing.HistorySurvivesARestartInAPrivateFile");
AWGTEST_NEED(
    Need::ptyBytes,
    "TerminalLineEditing.OverLongLineIsRefusedAsFromAPipe:TerminalProgress.LongSlowDownload*:"
    "TerminalProgress.StatusRowNeverWrapsOnANarrowWindow:Sizes/BusyPasteTest.EveryLineRunsOnceInOrder/"
    "Transfer*:Answers/QuestionTest.IsAnsweredByOneTypedKey/Paste*:PastedSignalKeys.*:"
    "Keys/TypedSignalTest.*:QuotedKeys.*");
AWGTEST_NEED(Need::posixTerminal,
             "PipedOutput.*:Drawings/StopAndContinue.*:Question.*:Scripts/ScriptSignalTest.*");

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
    std::vector<Step> script = slowBlock(data.size(), data + "\n", 65536, 60);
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

// A download into the terminal itself (standard output there) draws no
// status line among its data, however long it takes.
TEST(TerminalProgress, DownloadToTheTerminalItselfDrawsNoStatusLine)
{
    if (underWindows()) GTEST_SKIP() << "the console's own status row is not on the pseudo-terminal";
    ScratchDir dir;
    std::string data;
    for (int i = 0; data.size() < 60000; ++i)
        data += "sample " + std::to_string(i) + "\n";
    data += "the end\n"; // the terminal's own output processing adds the CR
    FakeInstrument instrument(slowBlock(data.size(), data + "\n", 2048, 60));
    Terminal terminal(instrument.address(), dir.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R t.txt /dev/stdout\r");
    ASSERT_TRUE(terminal.waitFor("the end\r\n", 10000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("command: ", 10000)) << terminal.screen();
    const std::string& screen = terminal.screen();
    EXPECT_EQ(screen.find("/dev/stdout: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" MiB"), std::string::npos) << screen;
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

// An instrument that stops reading in the middle of an upload (whose sends
// have no time limit): the status line says for how long, counting on, and
// is gone at the prompt once the upload has gone out.
TEST(TerminalProgress, StalledUploadSaysSo)
{
    if (underWindows()) GTEST_SKIP() << "the console's own status row is not on the pseudo-terminal";
    ScratchDir dir;
    const std::string data = randomBytes(24 << 20, 17);
    writeFile(dir.file("up.bin"), data);
    // A byte a second is as good as none: the socket's buffers fill and the
    // upload waits.
    FakeInstrument instrument(
        {expectCount(1 << 20), throttle(1), pause(4000), throttle(0), expectCount(data.size())});
    Terminal terminal(instrument.address(), dir.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("S up.bin\r");
    ASSERT_TRUE(terminal.waitFor("up.bin: ", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor(" MiB, stalled 2 s", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("command: ", 20000)) << terminal.screen();
    EXPECT_EQ(terminal.shown().text().find("stalled"), std::string::npos) << terminal.shown().text();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(10000), 0);
    EXPECT_TRUE(instrument.received() == header("up.bin", data.size()) + data + "\n");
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
// goes, the old one stays and awgterm ends at once, and on Linux the status
// line is erased before it ends.
TEST(TerminalInterrupt, CtrlCDuringADownloadLeavesNoFile)
{
    ScratchDir dir;
    ScratchDir home;
    writeFile(dir.file("w.bin"), "old");
    std::vector<Step> script = slowBlock(4 << 20, std::string(1 << 20, 'x'), 16384, 20);
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), home.path(), dir.path());
    // Wine's console draws a blank by moving the cursor: "command:" alone.
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.type("R w.bin\r");
    if (underWindows()) {
        for (int i = 0; i < 500 && dir.entries().size() != 2u; ++i)
            terminal.settle(20);
        ASSERT_EQ(dir.entries().size(), 2u) << "the new file did not come";
    } else {
        // The new file has no name until it is complete.
        ASSERT_TRUE(terminal.waitForShown(" MiB/s", 10000)) << terminal.screen();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
    }
    terminal.type("\x03");
    EXPECT_NE(terminal.exitStatus(5000), -2) << "still running";
    if (!underWindows()) {
        EXPECT_EQ(terminal.endedBySignal(), SIGINT);
        EXPECT_EQ(terminal.shown().text().find("MiB/s"), std::string::npos) << terminal.shown().text();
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
    std::vector<Step> script = slowBlock(2 << 20, std::string(2 << 20, 'x') + "\n", 65536, 80);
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

// --- one queue of keys: the box, the question, pastes while busy --------------

// The box is what the terminal shows now: its acknowledgement on the
// cursor's row (the text of a box that has gone, higher up, does not count).
bool boxShownNow(const Terminal& terminal)
{
    const Screen& screen = terminal.shown();
    return screen.row(screen.cursorRow()).find("press Enter") != std::string::npos;
}

// Lines "s <tag><n, padded to width>" of lineLength bytes (CR included) up
// to bytes in all; what the instrument then receives goes into *wire.
std::string pastedLines(size_t bytes, size_t lineLength, const std::string& tag, std::string* wire)
{
    std::string all;
    for (size_t n = 0; all.size() + lineLength <= bytes; ++n) {
        char number[16];
        (void)std::snprintf(number, sizeof number, "%06zu", n);
        std::string text = tag + number;
        text += std::string(lineLength - 3 - text.size(), 'x');
        all += "s " + text + "\r";
        *wire += text + "\n";
    }
    return all;
}

// A home where the history file is a directory, which awgterm leaves
// alone: the large pastes below are about the queue, and storing each of
// their thousands of lines in the history file would cost more than all the
// rest on a loaded machine.
struct HomeWithoutHistory {
    ScratchDir dir;
    HomeWithoutHistory() { std::filesystem::create_directory(dir.file(".awgterm_history")); }
    const std::string& path() const { return dir.path(); }
};

const std::string kPasteStart = "\x1b[200~";
const std::string kPasteEnd = "\x1b[201~";

struct BusyPasteCase {
    const char* name;
    size_t bytes;
    size_t lineLength;
    bool duringTransfer; // else while a box is shown
};

class BusyPasteTest : public testing::TestWithParam<BusyPasteCase> {};

// A paste while a box is shown waits for the Enter typed, and one during a
// transfer for its end; then every line runs once, in order.
TEST_P(BusyPasteTest, EveryLineRunsOnceInOrder)
{
    const BusyPasteCase& c = GetParam();
    ScratchDir dir;
    std::string wire;
    std::vector<Step> script;
    if (c.duringTransfer) {
        const std::string data(3 << 20, 'd');
        wire = "mmem:data? \"w.bin\"\n";
        script = {expect("mmem:data?"), send("#7" + std::to_string(data.size()))};
        for (const Step& s : sendInPieces(data + "\n", 65536, 40))
            script.push_back(s);
    }
    const std::string pasted = pastedLines(c.bytes, c.lineLength, "PX_", &wire);
    script.push_back(expectCount(wire.size()));
    FakeInstrument instrument(script);
    HomeWithoutHistory home;
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    if (c.duringTransfer) {
        terminal.type("R w.bin\r");
        ASSERT_TRUE(terminal.waitFor("MiB/s", 10000)) << terminal.screen();
    } else {
        terminal.type("r\r");
        ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    }
    ASSERT_TRUE(terminal.typeAll(kPasteStart + pasted + kPasteEnd, 100000)) << terminal.shown().text();
    if (!c.duringTransfer) {
        terminal.settle(300);
        EXPECT_TRUE(boxShownNow(terminal)) << "a pasted Enter took the box away:\n"
                                           << terminal.shown().text();
        terminal.type("\r");
    }
    const size_t lastAt = wire.rfind('\n', wire.size() - 2) + 1;
    const std::string last = wire.substr(lastAt, std::min<size_t>(wire.size() - 1 - lastAt, 10));
    EXPECT_TRUE(terminal.waitFor("command: s " + last, 120000)) << terminal.shown().text();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(20000), 0);
    EXPECT_TRUE(instrument.received() == wire) << "lines lost, split or run twice";
}

INSTANTIATE_TEST_SUITE_P(Sizes, BusyPasteTest,
                         testing::Values(BusyPasteCase{"Box200KiB", 200 << 10, 12, false},
                                         BusyPasteCase{"Box1MiB", 1 << 20, 250, false},
                                         BusyPasteCase{"Transfer200KiB", 200 << 10, 12, true},
                                         BusyPasteCase{"Transfer1MiB", 1 << 20, 250, true},
                                         // More than the queue holds: the terminal keeps the rest
                                         // until there is room, and nothing is lost.
                                         BusyPasteCase{"TransferMoreThanTheQueue", 20000 * 251, 251, true}),
                         [](const testing::TestParamInfo<BusyPasteCase>& row) {
                             return std::string(row.param.name);
                         });

// A paste in two parts with a pause between them (as over ssh): the first
// fails and shows a box, the second arrives while it is shown. The second
// part is pasted text too: its CR acknowledges nothing, no line is lost.
TEST(BoxPaste, APasteInTwoPartsWaitsWhole)
{
    FakeInstrument instrument({expect("SLOW_C\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type(kPasteStart + "r\rs SLOW_A\rs SLOW_");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    terminal.settle(500);
    terminal.type("B\rs SLOW_C\r" + kPasteEnd);
    terminal.settle(500);
    EXPECT_TRUE(boxShownNow(terminal)) << terminal.shown().text();
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("command: s SLOW_C", 5000)) << terminal.shown().text();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "SLOW_A\nSLOW_B\nSLOW_C\n");
}

// A failure among the pasted lines shows its box, which waits for an Enter
// typed like the first: no pasted CR acknowledges either, nothing is lost.
TEST(BoxPaste, AFailingPastedLineWaitsForItsOwnEnter)
{
    ScratchDir dir;
    FakeInstrument instrument({expect("mmem:data? \"nosuch.wfm\"\n"), expect("AFTER\n")});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    terminal.type(kPasteStart + "s BEFORE\rR nosuch.wfm\rs AFTER\r" + kPasteEnd);
    terminal.settle(300);
    terminal.type("\r");
    // The download's two failures, a box each.
    for (const char* failure : {"| select timeouted", "| failed to get block header"}) {
        ASSERT_TRUE(terminal.waitForShown(failure, 8000)) << terminal.shown().text();
        terminal.settle(500);
        EXPECT_TRUE(boxShownNow(terminal)) << terminal.shown().text();
        EXPECT_EQ(terminal.screen().find("command: s AFTER"), std::string::npos) << "ran before the Enter";
        terminal.type("\r");
    }
    ASSERT_TRUE(terminal.waitFor("command: s AFTER", 5000)) << terminal.shown().text();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "BEFORE\nmmem:data? \"nosuch.wfm\"\nAFTER\n");
}

// Pasted text without a line end while a box is shown: its end marker ends
// the paste, so that the keys typed after the box edit the line as keys.
TEST(BoxPaste, KeysTypedAfterAPasteIntoABoxAreKeys)
{
    FakeInstrument instrument({expect("\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    terminal.type(kPasteStart + "s abc" + kPasteEnd);
    terminal.settle(300);
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("command: s abc", 5000)) << terminal.shown().text();
    terminal.type("\x7f"
                  "d\x1b[D\x1b[DX\r");
    terminal.settle(300);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "aXbd\n");
}

// More than the queue holds while a box is shown: the whole lines that fit
// run, the rest of the paste is not taken and the prompt says how much, and
// the key typed after it still counts.
TEST(BoxPaste, APasteLargerThanTheQueueKeepsWholeLinesAndSaysWhatItDropped)
{
    const size_t lineLength = 250;
    std::string all;
    const std::string pasted = pastedLines(size_t{5} << 20, lineLength, "BIG_", &all);
    const size_t kept = (size_t{4} << 20) / lineLength;
    const std::string wire = all.substr(0, kept * (lineLength - 2)) + "typed\n";
    FakeInstrument instrument({expectCount(wire.size())});
    HomeWithoutHistory home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    ASSERT_TRUE(terminal.typeAll(kPasteStart + pasted + kPasteEnd, 120000));
    terminal.settle(300);
    EXPECT_TRUE(boxShownNow(terminal)) << terminal.shown().text();
    terminal.type("\rs typed\r");
    const std::string note =
        "awgterm: " + std::to_string(pasted.size() - kept * lineLength) + " bytes of input were not taken";
    EXPECT_TRUE(terminal.waitFor(note, 10000)) << terminal.shown().text();
    EXPECT_TRUE(terminal.waitFor("command: s typed", 120000)) << terminal.shown().text();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(20000), 0);
    const std::string received = instrument.received();
    EXPECT_TRUE(received == wire) << "received " << received.size() << " bytes, ending "
                                  << received.substr(received.size() > 300 ? received.size() - 300 : 0);
}

struct QuestionCase {
    const char* name;
    std::string answer; // typed (or pasted) at the question
    std::string wire;
    bool listed;
};

class QuestionTest : public testing::TestWithParam<QuestionCase> {};

// "Display all 300 possibilities? (y or n)" takes a key typed: y, Y or Space
// list the names, any other key (an arrow, a paste) does not and puts
// nothing in; pasted text stays for the line.
TEST_P(QuestionTest, IsAnsweredByOneTypedKey)
{
    const QuestionCase& c = GetParam();
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("comp"));
    for (int i = 0; i < 300; ++i)
        writeFile(dir.file("comp/f" + std::to_string(i)), "");
    FakeInstrument instrument({expect("\n")});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // The Tabs typed after the text: with it, in one batch of Windows' key
    // records, they would be a paste's.
    terminal.type("s comp/f");
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("\t\t");
    ASSERT_TRUE(terminal.waitFor("Display all 300 possibilities? (y or n)", 5000)) << terminal.screen();
    terminal.type(c.answer);
    terminal.settle(300);
    terminal.type("\r");
    terminal.settle(300);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), c.wire);
    EXPECT_EQ(terminal.screen().find("f299") != std::string::npos, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuestionTest,
    testing::Values(QuestionCase{"Yes", "y", "comp/f\n", true}, QuestionCase{"Space", " ", "comp/f\n", true},
                    QuestionCase{"No", "n", "comp/f\n", false},
                    QuestionCase{"Down", "\x1b[B", "comp/f\n", false},
                    QuestionCase{"PasteThenNo", kPasteStart + "xy" + kPasteEnd + "n", "comp/fxy\n", false}),
    [](const testing::TestParamInfo<QuestionCase>& row) { return std::string(row.param.name); });

// A stop that no shell takes while the question waits leaves it where it
// stands, asked once; the answer still lists. (A stop and continue under a
// shell's job control asks it again: the session's unit tests.)
TEST(Question, StandsAfterAStopNoShellTook)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("comp"));
    for (int i = 0; i < 300; ++i)
        writeFile(dir.file("comp/f" + std::to_string(i)), "");
    FakeInstrument instrument({expect("comp/f\n")});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s comp/f\t\t");
    ASSERT_TRUE(terminal.waitFor("Display all 300 possibilities? (y or n)", 5000)) << terminal.screen();
    // The test's terminal has no shell with job control: the stop is
    // discarded, the terminal's settings go back and on again, and the
    // question, still on its row, is not written a second time.
    terminal.type("\x1a");
    EXPECT_TRUE(terminal.waitFor("\x1b[?2004l\x1b[?2004h", 5000)) << terminal.screen();
    terminal.type("y");
    EXPECT_TRUE(terminal.waitFor("f299", 5000)) << terminal.screen();
    const std::string& shown = terminal.screen();
    EXPECT_EQ(shown.find("(y or n)"), shown.rfind("(y or n)")) << "asked once: " << shown;
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "comp/f\n");
}

// Ctrl-C, Ctrl-Z and Ctrl-\ inside a paste are text: on lines of their own
// they are unknown commands, inside a line bytes of it; every line runs and
// awgterm goes on.
TEST(PastedSignalKeys, AreTextAndEveryLineRuns)
{
    FakeInstrument instrument({expect("four\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type(kPasteStart +
                  "s one\r\x03\rs two\r\x1a\rs three\r\x1c\rs a\x03"
                  "b\x1a"
                  "c\x1c"
                  "d\rs four\r" +
                  kPasteEnd);
    ASSERT_TRUE(terminal.waitFor("command: s four", 5000)) << terminal.screen();
    terminal.type("s five\r");
    ASSERT_TRUE(terminal.waitFor("command: s five", 5000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), "one\ntwo\nthree\na\x03"
                                     "b\x1a"
                                     "c\x1c"
                                     "d\nfour\nfive\n");
    EXPECT_NE(terminal.screen().find("unknown command \x03"), std::string::npos);
}

// Typed, the same keys act at once: Ctrl-C at the prompt ends awgterm as
// SIGINT would (the connection closed as q closes it), Ctrl-\ as SIGQUIT.
struct TypedSignalCase {
    const char* name;
    std::string key;
    int signal;
};

class TypedSignalTest : public testing::TestWithParam<TypedSignalCase> {};

TEST_P(TypedSignalTest, EndsAwgtermAsTheSignalWould)
{
    const TypedSignalCase& c = GetParam();
    FakeInstrument instrument({expect("before\n")});
    ScratchDir home;
    ScratchDir dir; // where a core of SIGQUIT would go
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    const termios editing = terminal.settings();
    EXPECT_EQ(editing.c_lflag & ISIG, 0u) << "the terminal's signal keys are on";
    terminal.type("s before\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s half" + c.key);
    EXPECT_EQ(terminal.exitStatus(10000), -1) << terminal.screen();
    EXPECT_EQ(terminal.endedBySignal(), c.signal);
    EXPECT_EQ(instrument.received(), "before\n");
    EXPECT_EQ(terminal.settings().c_lflag & (ICANON | ECHO | ISIG),
              static_cast<tcflag_t>(ICANON | ECHO | ISIG));
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedSignalTest,
                         testing::Values(TypedSignalCase{"CtrlC", "\x03", SIGINT},
                                         TypedSignalCase{"CtrlBackslash", "\x1c", SIGQUIT},
                                         // The second Ctrl-V is the one put in.
                                         TypedSignalCase{"CtrlVCtrlVCtrlC", "\x16\x16\x03", SIGINT},
                                         // Ctrl-X Ctrl-V is no quoted insert.
                                         TypedSignalCase{"CtrlXCtrlVCtrlC", "\x18\x16\x03", SIGINT}),
                         [](const testing::TestParamInfo<TypedSignalCase>& row) {
                             return std::string(row.param.name);
                         });

struct ScriptSignalCase {
    const char* name;
    std::string key;
    int signal;
    std::string script; // run by sh with AWGTERM and HOST set
};

class ScriptSignalTest : public testing::TestWithParam<ScriptSignalCase> {};

// A typed Ctrl-C (Ctrl-\) reaches the whole foreground process group, as
// the terminal's own does: the loop around awgterm ends at the first, and
// so does the other side of a pipe, with the shell ended by the signal.
TEST_P(ScriptSignalTest, EndsTheScriptAroundAwgterm)
{
    ScratchDir home;
    Simulator simulator;
    TerminalOptions options;
    options.home = home.path();
    options.shell = GetParam().script;
    Terminal terminal(simulator.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 10000)) << terminal.screen();
    terminal.type(GetParam().key);
    EXPECT_EQ(terminal.exitStatus(10000), -1) << terminal.screen();
    EXPECT_EQ(terminal.endedBySignal(), GetParam().signal);
    EXPECT_EQ(terminal.screen().find("next"), std::string::npos) << terminal.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptSignalTest,
    testing::Values(
        ScriptSignalCase{"Loop", "\x03", SIGINT,
                         "for i in 1 2 3; do \"$AWGTERM\" \"$HOST\"; echo next $i; done; echo next"},
        ScriptSignalCase{"QuitInALoop", "\x1c", SIGQUIT,
                         "for i in 1 2 3; do \"$AWGTERM\" \"$HOST\"; echo next $i; done; echo next"},
        // sleep reads nothing: only the signal ends it.
        ScriptSignalCase{"Pipe", "\x03", SIGINT, "\"$AWGTERM\" \"$HOST\" | sleep 30; echo next"}),
    [](const testing::TestParamInfo<ScriptSignalCase>& c) { return std::string(c.param.name); });

// After Ctrl-V the signal keys, Esc and an arrow are bytes of the line, as
// readline's quoted-insert puts them in: the line goes out with them and
// awgterm goes on.
TEST(QuotedKeys, AreInsertedAsTheirBytes)
{
    EXPECT_EQ(typedAtThePrompt({expect("a\x03"
                                       "b\x1c"
                                       "c\x1a"
                                       "d\x1b[Ae\n")},
                               "s a\x16\x03"
                               "b\x16\x1c"
                               "c\x16\x1a"
                               "d\x16\x1b[Ae\r"),
              "a\x03"
              "b\x1c"
              "c\x1a"
              "d\x1b[Ae\n");
}

// --- a resize never erases what was shown before ---------------------------------

const std::vector<std::string> kHelpLines = {"s command: send command (example: s *idn?)",
                                             "r: receive",
                                             "l: receive until LF",
                                             "S local_file [remote_file]: send file (example: S test.wfm)",
                                             "R remote_file [local_file]: receive file (example: R test.wfm)",
                                             "q: quit",
                                             "? or h: show this help"};

enum class Drawn { line, box, status };

struct ResizeCase {
    const char* name;
    Drawn drawn;
};

// A session with the help shown, then a long line being edited, a box or a
// download's status line.
std::vector<Step> resizeScript(Drawn drawn)
{
    if (drawn != Drawn::status) return {};
    std::vector<Step> script{expect("mmem:data?"), send("#7" + std::to_string(4 << 20))};
    for (const Step& s : sendInPieces(std::string(4 << 20, 'x') + "\n", 16384, 15))
        script.push_back(s);
    return script;
}

std::string drawingKeys(Drawn drawn)
{
    switch (drawn) {
    case Drawn::line: return "s " + std::string(60, 'a') + std::string(60, 'b');
    case Drawn::box: return "r\r";
    case Drawn::status: return "R w.bin\r";
    }
    return "";
}

const char* drawingShown(Drawn drawn)
{
    switch (drawn) {
    case Drawn::line: return "bbbb";
    case Drawn::box: return "press Enter";
    case Drawn::status: return "MiB/s";
    }
    return "";
}

class ResizeKeepsEarlierOutput : public testing::TestWithParam<ResizeCase> {};

// On a terminal that does not rewrap its rows (libvterm, as xterm): after
// 80, 40, 20 and 80 columns every row of the help above is still there, as
// far as the narrowest window kept of it.
TEST_P(ResizeKeepsEarlierOutput, OnATerminalThatDoesNotRewrap)
{
    const Drawn drawn = GetParam().drawn;
    ScratchDir dir;
    ScratchDir home;
    FakeInstrument instrument(resizeScript(drawn));
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("h\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type(drawingKeys(drawn));
    ASSERT_TRUE(terminal.waitForShown(drawingShown(drawn), 8000)) << terminal.screen();
    terminal.settle(200);
    for (const int width : {40, 20, 80}) {
        terminal.resize(static_cast<unsigned short>(width));
        terminal.settle(400);
        const std::vector<std::string> rows = terminal.shown().rows();
        for (const std::string& help : kHelpLines) {
            const std::string kept = help.substr(0, 19);
            EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                                   [&](const std::string& row) { return row.rfind(kept, 0) == 0; }),
                      rows.end())
                << "\"" << kept << "\" erased at " << width << " columns:\n"
                << terminal.shown().text();
        }
    }
    terminal.type(drawn == Drawn::line ? "\x15q\r" : "\rq\r");
    EXPECT_NE(terminal.exitStatus(20000), -2);
}

// In tmux, which rewraps its rows: every help line, as tmux joins what it
// wrapped, is whole after 80, 40, 20 and 80 columns, its history included.
TEST_P(ResizeKeepsEarlierOutput, InTmuxWhichRewraps)
{
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is missing";
    const Drawn drawn = GetParam().drawn;
    ScratchDir dir;
    FakeInstrument instrument(resizeScript(drawn));
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() + " " + AWGTERM_PATH + " " +
                  instrument.address() + "; sleep 30",
              80, 24);
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    tmux.keys("h");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("show this help", 5000)) << tmux.pane();
    const std::string keys = drawingKeys(drawn);
    const bool enter = keys.back() == '\r';
    tmux.keys(enter ? keys.substr(0, keys.size() - 1) : keys);
    if (enter) tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor(drawingShown(drawn), 8000)) << tmux.pane();
    for (const int width : {40, 20, 80}) {
        tmux.resize(width, 24);
        // What the resize erased shows once awgterm, signalled when the
        // terminal gets its size, has drawn again.
        ASSERT_TRUE(tmux.waitForTerminalWidth(width, 5000)) << width;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string lines = tmux.lines();
        for (const std::string& help : kHelpLines)
            EXPECT_NE(lines.find(help + "\n"), std::string::npos)
                << "\"" << help << "\" erased at " << width << " columns:\n"
                << lines;
    }
}

INSTANTIATE_TEST_SUITE_P(Drawings, ResizeKeepsEarlierOutput,
                         testing::Values(ResizeCase{"LongLine", Drawn::line}, ResizeCase{"Box", Drawn::box},
                                         ResizeCase{"StatusLine", Drawn::status}),
                         [](const testing::TestParamInfo<ResizeCase>& row) {
                             return std::string(row.param.name);
                         });

// --- a dumb terminal ---------------------------------------------------------------

struct DumbTypeAheadCase {
    const char* name;
    std::string duringTheWait; // typed while r waits, before its message
    std::string atTheMessage;  // typed while the message waits
    std::string wire;
};

class DumbTypeAheadTest : public testing::TestWithParam<DumbTypeAheadCase> {};

// The terminal edits its own lines: a line typed before the message, or on
// the line that acknowledges it, is run after it; an Enter alone only
// acknowledges.
TEST_P(DumbTypeAheadTest, NoTypedLineIsLost)
{
    const DumbTypeAheadCase& c = GetParam();
    FakeInstrument instrument({pause(3000)});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.term = "dumb";
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\n");
    terminal.settle(300);
    terminal.type(c.duringTheWait);
    ASSERT_TRUE(terminal.waitFor("select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("[ OK ]  press Enter", 1000)) << terminal.screen();
    EXPECT_FALSE(terminal.waitFor("command: ", 500)) << "the message did not wait:\n" << terminal.screen();
    terminal.type(c.atTheMessage);
    terminal.settle(500);
    terminal.type("q\n");
    EXPECT_EQ(terminal.exitStatus(5000), 0) << terminal.screen();
    EXPECT_EQ(instrument.received(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DumbTypeAheadTest,
    testing::Values(DumbTypeAheadCase{"TypedBefore", "s early\n", "\n", "early\n"},
                    DumbTypeAheadCase{"TypedAtTheMessage", "", "s typed\n", "typed\n"},
                    DumbTypeAheadCase{"Both", "s early\n", "s typed\n", "early\ntyped\n"}),
    [](const testing::TestParamInfo<DumbTypeAheadCase>& row) { return std::string(row.param.name); });

// Bytes of the instrument inside a message: on a dumb terminal the control
// bytes show as '?', as in the drawn box; standard error of a run that is
// not interactive has them byte for byte.
TEST(DumbMessage, ControlBytesShowAsMarksOnTheTerminalOnly)
{
    const std::string length = "\x1b]0;PWN!\x07";
    const std::vector<Step> script{expect("mmem:data?"), send("#" + std::to_string(length.size()) + length)};
    {
        FakeInstrument instrument(script);
        ScratchDir home;
        ScratchDir dir;
        TerminalOptions options;
        options.home = home.path();
        options.directory = dir.path();
        options.term = "dumb";
        Terminal terminal(instrument.address(), options);
        ASSERT_TRUE(terminal.waitFor("command: ", 5000));
        terminal.type("R w.bin\n");
        ASSERT_TRUE(terminal.waitFor("invalid block length \"?]0;PWN!?\"", 5000)) << terminal.screen();
        EXPECT_EQ(terminal.screen().find("\x1b]"), std::string::npos);
        terminal.type("\n");
        // The download then waits for the block that never comes.
        ASSERT_TRUE(terminal.waitFor("select timeouted", 5000)) << terminal.screen();
        terminal.type("\nq\n");
        EXPECT_EQ(terminal.exitStatus(5000), 0) << terminal.screen();
    }
    ScratchDir dir;
    const Session s = runSession(script, "R w.bin\nq\n", inDirectory(dir.path()));
    EXPECT_NE(s.run.err.find("invalid block length \"" + length + "\"\n"), std::string::npos) << s.run.err;
}

// --- standard output a pipe to the terminal ----------------------------------------

// awgterm HOST | cat: the answer reaches the terminal through cat, after the
// prompt was drawn; the prompt is drawn again under it, not left hidden.
TEST(PipedOutput, ThePromptComesBackAfterWhatThePipesReaderWrote)
{
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is missing";
    ScratchDir dir;
    FakeInstrument instrument({expect("*idn?\n"), pause(300), send("fake,instrument,0,1\n")});
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() + " " + AWGTERM_PATH + " " +
                  instrument.address() + " | cat; sleep 30",
              80, 24);
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    tmux.keys("s *idn?");
    tmux.key("Enter");
    tmux.keys("l");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("fake,instrument,0,1", 5000)) << tmux.pane();
    bool promptLast = false;
    for (int i = 0; i < 60 && !promptLast; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string pane = tmux.pane();
        const size_t answer = pane.rfind("fake,instrument,0,1");
        promptLast = pane.find("command:", answer) != std::string::npos;
    }
    EXPECT_TRUE(promptLast) << "no prompt under the answer:\n" << tmux.pane();
}

// --- Ctrl-Z and fg under a shell with job control ----------------------------------

class StopAndContinue : public testing::TestWithParam<ResizeCase> {};

// The shell writes "Stopped" and "fg" under the drawing; once continued,
// awgterm draws again from the row the cursor is on and leaves them there.
TEST_P(StopAndContinue, LeavesTheShellsRows)
{
    if (::access("/usr/bin/tmux", X_OK) != 0 || ::access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "tmux or bash is missing";
    const Drawn drawn = GetParam().drawn;
    ScratchDir dir;
    FakeInstrument instrument({expect("after\n")});
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() +
                  " PS1='shell$ ' exec /bin/bash --norc --noprofile -i",
              80, 24);
    ASSERT_TRUE(tmux.waitFor("shell$", 5000)) << tmux.pane();
    tmux.keys(std::string(AWGTERM_PATH) + " " + instrument.address());
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    const std::string keys = drawingKeys(drawn);
    const bool enter = keys.back() == '\r';
    tmux.keys(enter ? keys.substr(0, keys.size() - 1) : keys);
    if (enter) tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor(drawingShown(drawn), 8000)) << tmux.pane();
    tmux.key("C-z");
    ASSERT_TRUE(tmux.waitFor("Stopped", 5000)) << tmux.pane();
    tmux.keys("fg");
    tmux.key("Enter");
    // Drawn again under the job's command line that the shell writes.
    const std::string jobLine = "shell$ fg\n" + std::string(AWGTERM_PATH) + " " + instrument.address() + "\n";
    EXPECT_TRUE(tmux.waitForAfter(jobLine, drawingShown(drawn), 5000)) << tmux.lines();
    EXPECT_NE(tmux.lines().find("Stopped"), std::string::npos) << tmux.lines();
    if (drawn == Drawn::line) {
        tmux.key("C-u");
    } else {
        tmux.key("Enter");
    }
    tmux.keys("s after");
    tmux.key("Enter");
    tmux.keys("q");
    tmux.key("Enter");
    EXPECT_EQ(instrument.received(), "after\n") << tmux.lines();
}

INSTANTIATE_TEST_SUITE_P(Drawings, StopAndContinue,
                         testing::Values(ResizeCase{"LongLine", Drawn::line}, ResizeCase{"Box", Drawn::box}),
                         [](const testing::TestParamInfo<ResizeCase>& row) {
                             return std::string(row.param.name);
                         });

// A typed Ctrl-Z stops the whole job, as the terminal's own Ctrl-Z does:
// with only awgterm stopped, the shell would wait on for cat and never get
// the terminal back. fg continues both, and q ends both.
TEST(PipedOutput, ATypedCtrlZStopsTheWholePipeline)
{
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is missing";
    ScratchDir dir;
    FakeInstrument instrument({expect("one\n"), expect("two\n")});
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() + " bash --norc -c 'set -m; " + AWGTERM_PATH +
                  " " + instrument.address() + " | cat; jobs; fg; echo \"ended $?\"; sleep 30'",
              80, 24);
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    tmux.keys("s one");
    tmux.key("Enter");
    tmux.key("C-z");
    ASSERT_TRUE(tmux.waitFor("Stopped", 5000)) << tmux.pane();
    ASSERT_TRUE(tmux.waitFor("| cat\ncommand:", 5000)) << "not continued:\n" << tmux.pane();
    tmux.keys("s two");
    tmux.key("Enter");
    tmux.keys("q");
    tmux.key("Enter");
    EXPECT_TRUE(tmux.waitFor("ended 0", 5000)) << tmux.pane();
    EXPECT_EQ(instrument.received(), "one\ntwo\n");
}

} // namespace
