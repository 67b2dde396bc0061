// Whole sessions on a pseudo-terminal, read as a terminal emulator shows
// them: a large paste that runs into a failure box, received data that does
// not end its line, a line longer than the window, Esc and keys (a lone Esc
// and a pause, rxvt's forms, control strings), flags and emoji in tmux, a
// paste during a search, a resize during a box, Ctrl-Z without job control,
// and a dumb terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"
#include "session.h"
#include "terminal.h"
#include "tmux.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::posixTerminal, "Stop.*");
AWGTEST_NEED(Need::drawnBox, "Box.*:Paste.LinesAfterAFailingOneWaitForTheBoxAndAllRunInOrder");
AWGTEST_NEED(Need::termVariable, "Terms/DumbTerminalTest.*");
AWGTEST_NEED(Need::ptyBytes,
             "Keys.EscThenKeysAndUnknownSequencesLoseAndAddNothing:"
             "Keys.RxvtFormsAndControlStrings:Paste.TabIsText:Paste.DuringASearchRunsAsPasted:"
             "Paste.ALineTooLongRingsOnce:Shown.LongLineWrapsAndStaysWhole");

bool shows(const Terminal& terminal, const std::string& text)
{
    return terminal.shown().text().find(text) != std::string::npos;
}

// 50 pasted lines of 8 KiB in all, the 25th of which fails: each line runs
// once and in order, the pasted Enter of the lines after it never
// acknowledges the box, and a typed Enter does.
TEST(Paste, LinesAfterAFailingOneWaitForTheBoxAndAllRunInOrder)
{
    std::string pasted;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        if (i == 24) {
            pasted += "r\r"; // the instrument stays silent: select timeouted
            continue;
        }
        const std::string text =
            ":P" + std::to_string(i) + " " + std::string(160, static_cast<char>('a' + i % 26));
        pasted += "s " + text + "\r";
        expected += text + "\n";
    }
    ASSERT_GT(pasted.size(), 8000u);
    FakeInstrument instrument({expectCount(expected.size())});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("\x1b[200~" + pasted + "\x1b[201~");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.shown().text();
    terminal.settle(500);
    EXPECT_TRUE(shows(terminal, "press Enter")) << "a pasted Enter took the box away";
    terminal.type("\r");
    terminal.settle(1500);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(10000), 0);
    EXPECT_TRUE(instrument.received() == expected) << "lines lost, split or run twice";
}

// A pasted line longer than the editor holds rings the bell once, not
// once for each byte refused; what it took stays to be shortened.
TEST(Paste, ALineTooLongRingsOnce)
{
    FakeInstrument instrument({expect("short\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("\x1b[200~s " + std::string(6000, 'x') + "\x1b[201~");
    terminal.settle(1000);
    terminal.type("\x15s short\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(std::count(terminal.screen().begin(), terminal.screen().end(), '\a'), 1) << "bells";
    EXPECT_EQ(instrument.received(), "short\n");
}

// A pasted Tab is text, not completion.
TEST(Paste, TabIsText)
{
    EXPECT_EQ(
        typedAtThePrompt({expect("3\n")}, "\x1b[200~s abc\tdef\r\x1b[201~\x1b[200~s 1\t2\t3\x1b[201~\r"),
        "abc\tdef\n1\t2\t3\n");
}

// r of an answer without a line feed: the next prompt starts on a new row,
// so that the answer stays on screen, whole.
TEST(Shown, ReceivedDataWithoutALineFeedStaysVisible)
{
    const std::string answer(30, 'A');
    const std::string longer = std::string(200, 'B') + "END";
    FakeInstrument instrument({expect("q1\n"), send(answer), expect("q2\n"), send(longer)});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s q1\rr\rs q2\rr\r");
    ASSERT_TRUE(terminal.waitForShown("END", 5000)) << terminal.screen();
    terminal.settle(300);
    const std::string text = terminal.shown().text();
    EXPECT_NE(text.find(answer + "\ncommand: s q2"), std::string::npos) << text;
    EXPECT_NE(text.find("BBEND\ncommand:"), std::string::npos) << text;
    terminal.type("q\r");
    // After the r's wait and q's, a loaded machine's Wine takes its time.
    EXPECT_EQ(terminal.exitStatus(15000), 0);
}

// A 120-character line at 40 columns wraps over rows while it is typed and
// stays on screen whole after Enter; Backspace erases what it deletes.
TEST(Shown, LongLineWrapsAndStaysWhole)
{
    const std::string text = std::string(60, 'x') + std::string(58, 'y');
    FakeInstrument instrument({expect(text + "\n")});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.columns = 40;
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s " + text + "zz\x7f\x7f");
    terminal.settle(500);
    EXPECT_EQ(terminal.shown().rows(),
              (std::vector<std::string>{"AwgConnect succeeded", "command: s " + std::string(29, 'x'),
                                        std::string(31, 'x') + std::string(9, 'y'), std::string(40, 'y'),
                                        std::string(9, 'y')}));
    terminal.type("\r");
    terminal.settle(300);
    EXPECT_EQ(terminal.shown().row(4), std::string(9, 'y'));
    EXPECT_EQ(terminal.shown().row(5), "command:");
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), text + "\n");
}

// Esc and a key are Alt and the key; an Alt key without a binding rings and
// puts nothing in, as readline's: nothing untyped is put in.
TEST(Keys, EscThenKeysAndUnknownSequencesLoseAndAddNothing)
{
    EXPECT_EQ(typedAtThePrompt({expect("y\n"), expect("abc\n"), expect("ab\n")},
                               "s \x1bxy\r"                                       // Esc x y: y
                               "s abc\x1b\r\r"                                    // Esc Enter rings, Enter
                               "s a\x1b\x1b[5~\x1b[[A\x1b[?1;2c\x1b[<0;3;4Mb\r"), // swallowed sequences
              "y\nabc\nab\n");
}

// A lone Esc followed by a pause longer than the sequence wait is the Esc
// key, not Alt and the next key: s a, Esc, 900 ms, b, Enter sends ab.
TEST(Keys, EscThenAPauseIsEscAlone)
{
    FakeInstrument instrument({expect("ab\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s a\x1b");
    terminal.settle(900);
    terminal.type("b\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "ab\n");
}

// rxvt's Shift-End ends its sequence itself (the next key is typed), its
// Ctrl-Left moves by words, and an X10 mouse report puts nothing in. awgterm
// asks the terminal nothing, so what starts a control string is a key:
// Alt-] or Alt-Shift-P, and what follows is typed (Enter included).
TEST(Keys, RxvtFormsAndControlStrings)
{
    EXPECT_EQ(
        typedAtThePrompt({expect("abcdef\n"), expect("one Xtwo\n"), expect("a11;xb\n"), expect("*idn?\n")},
                         "s abc\x1b[8$def\r"
                         "s one two\x1bOdX\r"
                         "s a\x1b]11;x\x1b[M !!b\r"
                         "\x1bPs *idn?\r"),
        "abcdef\none Xtwo\na11;xb\n*idn?\n");
}

// The Windows console marks no paste: a Tab that arrives at once with the
// characters around it is the paste's text, never completion.
TEST(Paste, ATabAmidCharactersArrivingAtOnceIsText)
{
    if (!underWindows()) GTEST_SKIP() << "the Windows console's paste, unmarked";
    EXPECT_EQ(typedAtThePrompt({expect("a\tb\n"), expect("\tc\td\n")}, "s a\tb\rs \tc\td\r"),
              "a\tb\n\tc\td\n");
}

// A paste during a history search gives the search up: the pasted line
// runs as pasted, never merged into the line found.
TEST(Paste, DuringASearchRunsAsPasted)
{
    EXPECT_EQ(typedAtThePrompt({expect("alpha beta gamma\n"), expect("PASTED\n")},
                               "s alpha beta gamma\r\x12"
                               "beta\x1b[200~s PASTED\r\x1b[201~"),
              "alpha beta gamma\nPASTED\n");
}

// A resize while a box waits draws it again in place: one box on screen.
TEST(Box, ResizeRedrawsItInPlace)
{
    FakeInstrument instrument({});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitForShown("press Enter", 5000));
    terminal.resize(100);
    terminal.signal(SIGWINCH);
    terminal.settle(300);
    terminal.resize(90);
    terminal.settle(300);
    const std::string text = terminal.shown().text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 2) << text;
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

// Where no shell has job control the system discards the stop: the editor's
// mode comes back at once all the same.
TEST(Stop, WithoutJobControlTheEditorsModeComesBack)
{
    FakeInstrument instrument({expect("ok\n")});
    ScratchDir home;
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.signal(SIGTSTP);
    terminal.settle(300);
    EXPECT_EQ(terminal.settings().c_lflag & (ICANON | ECHO), 0u);
    terminal.type("s ok\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "ok\n");
}

// TERM dumb or unset: nothing but text is written; lines are read plainly,
// one command a line, and a box still waits for Enter.
class DumbTerminalTest : public testing::TestWithParam<const char*> {};

TEST_P(DumbTerminalTest, WritesNoCursorSequences)
{
    FakeInstrument instrument({expect("*idn?\n"), send("fake\n")});
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.term = GetParam();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s *idn?\n");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("l\n");
    ASSERT_TRUE(terminal.waitFor("fake", 5000));
    terminal.type("r\n");
    ASSERT_TRUE(terminal.waitFor("press Enter", 5000)) << terminal.screen();
    terminal.type("\nq\n");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(terminal.screen().find('\x1b'), std::string::npos) << terminal.screen();
}

INSTANTIATE_TEST_SUITE_P(Terms, DumbTerminalTest, testing::Values("dumb", ""),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param[0] == '\0' ? "Unset" : "Dumb");
                         });

// A resize in a terminal that rewraps its rows: the line being edited and
// the status line are drawn again without a piece of the earlier drawing
// left on screen (tmux, 80, 40 and 60 columns).
TEST(Resize, NothingOfAnEarlierDrawingStays)
{
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is missing";
    ScratchDir dir;
    std::vector<Step> script = slowBlock(6 << 20, std::string(6 << 20, 'x') + "\n", 65536, 60);
    FakeInstrument instrument(script);
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() + " " + AWGTERM_PATH + " " +
                  instrument.address() + "; sleep 30",
              80, 24);
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    const std::string line = "s " + std::string(50, 'a') + std::string(50, 'b');
    tmux.keys(line);
    ASSERT_TRUE(tmux.waitFor(std::string(50, 'b'), 3000)) << tmux.pane();
    for (const int width : {40, 60, 30, 80}) {
        // tmux rewraps its rows at once but gives the terminal its new size
        // (and awgterm the signal) only a moment later: a key typed sooner is
        // drawn for the old width. The test types once the terminal has its
        // new size; the race is tmux's to close.
        tmux.resize(width, 24);
        ASSERT_TRUE(tmux.waitForTerminalWidth(width, 5000)) << width;
        tmux.keys("Z");
        ASSERT_TRUE(tmux.waitFor("bZ", 3000)) << tmux.pane();
        tmux.key("BSpace");
        ASSERT_TRUE(tmux.waitForGone("bZ", 3000)) << tmux.pane();
        const std::string pane = tmux.pane();
        // The prompt once, the line once.
        EXPECT_EQ(pane.find("command:"), pane.rfind("command:")) << width << " columns:\n" << pane;
        EXPECT_NE(tmux.joined().find("command: " + line), std::string::npos) << width << " columns:\n"
                                                                             << pane;
    }
    tmux.key("C-u");
    tmux.keys("R w.bin a-rather-long-local-name-for-a-waveform-file.bin");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("MiB/s", 5000)) << tmux.pane();
    for (const int width : {40, 60}) {
        tmux.resize(width, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const std::string pane = tmux.pane();
        size_t rows = 0;
        for (size_t at = pane.find("MiB"); at != std::string::npos; at = pane.find("MiB", at + 1))
            ++rows;
        EXPECT_LE(rows, 2u) << "pieces of earlier status lines at " << width << " columns:\n" << pane;
    }
    // The download ends: the status line goes, and the next prompt comes.
    for (int i = 0; i < 200 && tmux.pane().find("MiB") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tmux.pane().find("MiB"), std::string::npos) << tmux.pane();
}

// Flags and emoji with a skin tone, as tmux draws them (a flag and 👍🏽 two
// columns each): a line of them wrapped over rows at 40 columns is drawn again in the
// same rows at every key, the prompt once, the cursor where the next key
// goes, and the bytes go out as typed.
TEST(Shown, FlagsAndEmojiAreDrawnInPlace)
{
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is missing";
    std::string flags;
    for (int i = 0; i < 20; ++i)
        flags += "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"; // DE
    const std::string thumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
    FakeInstrument instrument({expect(flags + "X" + thumb + "\n")});
    ScratchDir dir;
    Tmux tmux("cd " + dir.path() + " && HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + AWGTERM_PATH + " " +
                  instrument.address() + "; sleep 30",
              40, 24);
    ASSERT_TRUE(tmux.waitFor("command:", 5000)) << tmux.pane();
    tmux.keys("s " + flags + thumb + thumb);
    ASSERT_TRUE(tmux.waitFor(thumb + thumb, 3000)) << tmux.pane();
    tmux.key("BSpace");
    tmux.key("Left");
    tmux.keys("X");
    ASSERT_TRUE(tmux.waitFor("command: s " + flags + "X" + thumb, 3000)) << tmux.pane();
    const std::string pane = tmux.pane();
    EXPECT_EQ(pane.find("command:"), pane.rfind("command:")) << pane;
    tmux.key("Enter");
    tmux.keys("q");
    tmux.key("Enter");
    EXPECT_EQ(instrument.received(), flags + "X" + thumb + "\n");
}

} // namespace
