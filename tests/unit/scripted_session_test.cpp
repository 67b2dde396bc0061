// The session as it runs, under the fake platform's scripted terminal: the
// prompt and the line, refused bytes, a stop with and without a shell's job
// control, the completion question, the message box with what is typed and
// pasted during it, resizes, the status line; and standard input read in
// blocks. Everything runs on the fake clock: nothing here waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_platform.h"
#include "platform/platform.h"
#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace {

const std::string kPasteStart = "\x1b[200~";
const std::string kPasteEnd = "\x1b[201~";

// A drawn terminal of the given size, its screen a libvterm one (which does
// not rewrap rows on a resize), holding what stood there before awgterm.
struct Scripted {
    explicit Scripted(int columns = 80, int rows = 24, const std::string& before = "")
    {
        fake::reset();
        fake::Terminal& t = terminal();
        t.draws = true;
        t.columns = columns;
        t.rows = rows;
        t.screen = std::make_unique<test::Screen>(rows, columns);
        t.screen->feed(before);
        termStart();
    }
    ~Scripted() { fake::reset(); }
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;

    static fake::Terminal& terminal() { return fake::state().terminal; }
    static std::vector<std::string> rows() { return terminal().screen->rows(); }
    // What awgterm wrote while the script's events from..to-1 were read.
    static std::string writtenFor(std::size_t from, std::size_t to)
    {
        const auto& at = terminal().writtenBefore;
        const std::size_t end = to < at.size() ? at[to] : terminal().written.size();
        return terminal().written.substr(at.at(from), end - at.at(from));
    }
};

std::size_t rowsStartingWith(const std::vector<std::string>& rows, const std::string& start)
{
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(start, 0) == 0; }));
}

std::string edit(const char* prompt = "command: ")
{
    const char* line = termEditLine(prompt, false);
    return line != nullptr ? std::string(line) : std::string("<end>");
}

TEST(ScriptedSession, TypedLineIsDrawnAndReturned)
{
    Scripted s(80, 24, "AwgConnect succeeded\r\n");
    s.terminal().script = {fake::typed("s *i"), fake::typed("dn?", 300), fake::typed("\r")};
    EXPECT_EQ(edit(), "s *idn?");
    EXPECT_EQ(s.rows(), (std::vector<std::string>{"AwgConnect succeeded", "command: s *idn?"}));
    EXPECT_EQ(s.terminal().screen->cursorRow(), 2) << "on a new row after Enter";
}

// A full line refuses what is typed: the first byte rings the bell, the rest
// ring nothing, and none of them draws the 4 KiB line again.
TEST(ScriptedSession, RefusedBytesRingOnceAndDrawNothing)
{
    Scripted s;
    auto& script = s.terminal().script;
    script.push_back(fake::typed(kPasteStart + std::string(kLineCapacity - 1, 'x') + kPasteEnd));
    for (int i = 0; i < 20; ++i)
        script.push_back(fake::typed("y"));
    script.push_back(fake::typed("\x15\r")); // Ctrl-U, Enter
    EXPECT_EQ(edit(), "");
    EXPECT_EQ(Scripted::writtenFor(1, 21), "\a");
}

// A sequence whose bytes arrive apart is put together while the pieces come
// within the wait for its rest; a silence past the wait makes the Esc a key
// of its own (the next key is then no Alt key).
struct SequenceCase {
    const char* name;
    std::vector<fake::TerminalEvent> keys;
    std::string line;
};

class ScriptedSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(ScriptedSequenceTest, PutTogetherWithinTheWait)
{
    Scripted s;
    for (const fake::TerminalEvent& e : GetParam().keys)
        s.terminal().script.push_back(e);
    EXPECT_EQ(edit(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ScriptedSequenceTest,
    testing::Values(
        SequenceCase{"ArrowInOneRead", {fake::typed("s a\x1b[Db\r")}, "s ba"},
        SequenceCase{"ArrowSplitAfterEachByte",
                     {fake::typed("s a\x1b"), fake::typed("[", 80), fake::typed("D", 80), fake::typed("b\r")},
                     "s ba"},
        SequenceCase{"ArrowRestJustWithinTheWait",
                     {fake::typed("s a\x1b"), fake::typed("[Db\r", kSequenceWaitMs)},
                     "s ba"},
        SequenceCase{"EscThenAPause", {fake::typed("s a\x1b"), fake::typed("b\r", 900)}, "s ab"},
        SequenceCase{"EscThenJustPastTheWait",
                     {fake::typed("s a\x1b"), fake::typed("b\r", kSequenceWaitMs + 1)},
                     "s ab"},
        SequenceCase{"AltBWithinTheWait", {fake::typed("s a b\x1b"), fake::typed("bX\r", 100)}, "s a Xb"}),
    [](const testing::TestParamInfo<SequenceCase>& row) { return std::string(row.param.name); });

// A typed Ctrl-Z amid a wrapped line. With a shell's job control the shell
// writes its rows and the line is drawn afresh under them (the copy above is
// the shell's screen now, not ours to erase); where the stop is discarded,
// nothing is drawn a second time.
struct StopCase {
    const char* name;
    bool jobControl;
    std::size_t prompts; // rows with a prompt at the end
};

class ScriptedStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(ScriptedStopTest, DrawsAfreshOnlyWhenContinued)
{
    Scripted s(40, 24, "AwgConnect succeeded\r\n");
    s.terminal().jobControl = GetParam().jobControl;
    const std::string typed = "s " + std::string(60, 'a');
    s.terminal().script = {fake::typed(typed), fake::typed("\x1a"), fake::typed("b\r")};
    EXPECT_EQ(edit(), typed + "b");
    EXPECT_EQ(s.terminal().stops, 1);
    const auto rows = s.rows();
    EXPECT_EQ(rowsStartingWith(rows, "command: "), GetParam().prompts);
    EXPECT_EQ(rows.front(), "AwgConnect succeeded");
    EXPECT_EQ(rows.back(), std::string(31, 'a') + "b") << "the line's last row, whole";
    if (GetParam().jobControl) {
        const auto fg = std::find(rows.begin(), rows.end(), "$ fg");
        ASSERT_NE(fg, rows.end());
        EXPECT_EQ(rowsStartingWith({fg, rows.end()}, "command: "), 1u)
            << "drawn again under the shell's rows";
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, ScriptedStopTest,
                         testing::Values(StopCase{"JobControl", true, 2}, StopCase{"Discarded", false, 1}),
                         [](const testing::TestParamInfo<StopCase>& row) {
                             return std::string(row.param.name);
                         });

// More matches than the screen has rows: the question; a stop and continue
// asks it again on the cursor's row, a discarded stop leaves it standing;
// the answer typed in the same read as the Tabs counts too.
struct QuestionCase {
    const char* name;
    std::vector<std::string> keys;
    bool jobControl;
    std::size_t asked;
    bool listed;
};

class ScriptedQuestionTest : public testing::TestWithParam<QuestionCase> {};

TEST_P(ScriptedQuestionTest, AskedAndAnswered)
{
    const QuestionCase& c = GetParam();
    Scripted s(40, 4);
    s.terminal().jobControl = c.jobControl;
    for (int i = 0; i < 30; ++i)
        fake::state().listing.push_back("f" + std::to_string(i));
    for (const std::string& k : c.keys)
        s.terminal().script.push_back(fake::typed(k));
    s.terminal().script.push_back(fake::typed("\r"));
    EXPECT_EQ(edit(), "s f");
    const std::string& w = s.terminal().written;
    std::size_t asked = 0;
    for (std::size_t at = w.find("Display all 30"); at != std::string::npos;
         at = w.find("Display all 30", at + 1))
        ++asked;
    EXPECT_EQ(asked, c.asked) << w;
    EXPECT_EQ(w.find("f29") != std::string::npos, c.listed) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptedQuestionTest,
    testing::Values(QuestionCase{"Yes", {"s f\t\t", "y"}, true, 1, true},
                    QuestionCase{"AnswerInTheSameRead", {"s f\t\ty"}, true, 1, true},
                    QuestionCase{"AnswerAndTheNextKeyInOneRead", {"s f\t\tn\x01"}, true, 1, false},
                    QuestionCase{"StopAndContinue", {"s f\t\t", "\x1a", "y"}, true, 2, true},
                    QuestionCase{"StopDiscarded", {"s f\t\t", "\x1a", "y"}, false, 1, true}),
    [](const testing::TestParamInfo<QuestionCase>& row) { return std::string(row.param.name); });

// A box waits for a typed Enter and takes it alone: a paste shown during it
// and other keys typed meanwhile wait for the prompt.
TEST(ScriptedSession, BoxTakesTheTypedEnterAndLeavesThePaste)
{
    Scripted s(80, 24, "AwgConnect succeeded\r\ncommand: R x.wfm\r\n");
    // Each comes a moment after the box is drawn.
    s.terminal().script = {fake::typed(kPasteStart + "s a\r" + kPasteEnd, 100), fake::typed("zz", 100),
                           fake::typed("\r", 100)};
    termShowMessage("conect failed\n");
    const auto rows = s.rows();
    EXPECT_EQ(rows.at(0), "AwgConnect succeeded");
    EXPECT_EQ(rows.at(1), "command: R x.wfm");
    EXPECT_NE(s.terminal().screen->text().find("conect failed"), std::string::npos);
    EXPECT_TRUE(s.terminal().script.empty()) << "the Enter acknowledged it";
    EXPECT_EQ(edit(), "s a");
    s.terminal().script = {fake::typed("\r")};
    EXPECT_EQ(edit(), "zz");
}

// What is typed while a box is shown stands at the next prompt, drawn and
// edited there, and runs only by an Enter of its own; an Enter after Ctrl-V
// is a byte of the line, no acknowledgement.
struct BoxTypingCase {
    const char* name;
    std::vector<std::string> duringBox; // each a moment after the last
    std::string atPrompt;
    std::string line;
};

class ScriptedBoxTypingTest : public testing::TestWithParam<BoxTypingCase> {};

TEST_P(ScriptedBoxTypingTest, KeysWaitForThePrompt)
{
    const BoxTypingCase& c = GetParam();
    Scripted s(80, 24, "AwgConnect succeeded\r\n");
    for (const std::string& keys : c.duringBox)
        s.terminal().script.push_back(fake::typed(keys, 100));
    termShowMessage("select timeouted\n");
    EXPECT_TRUE(s.terminal().script.empty()) << "an Enter acknowledged it";
    s.terminal().script = {fake::typed(c.atPrompt)};
    EXPECT_EQ(edit(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptedBoxTypingTest,
    testing::Values(BoxTypingCase{"ALineAndItsEnter", {"s syst:er", "\r"}, "r?\r", "s syst:err?"},
                    BoxTypingCase{"AllAtOnce", {"s syst:err?\r"}, "\r", "s syst:err?"},
                    BoxTypingCase{"KeysAfterTheEnterToo", {"s syst\rs more\r"}, "", "s systs more"},
                    BoxTypingCase{"EditedAtThePrompt", {"s syst:err?\x01\x06\x06\r"}, "\x0b\r", "s "},
                    BoxTypingCase{"QuotedEnterIsNoAcknowledgement", {"a\x16\rb", "\r"}, "\r", "a\rb"}),
    [](const testing::TestParamInfo<BoxTypingCase>& row) { return std::string(row.param.name); });

// After Ctrl-V the keys that are signals, and Esc and an arrow, are bytes
// of the line: nothing is interrupted or stopped.
struct QuotedCase {
    const char* name;
    std::vector<std::string> reads;
    std::string line;
};

class ScriptedQuotedTest : public testing::TestWithParam<QuotedCase> {};

TEST_P(ScriptedQuotedTest, PutsTheKeysBytesIn)
{
    Scripted s;
    for (const std::string& keys : GetParam().reads)
        s.terminal().script.push_back(fake::typed(keys));
    EXPECT_EQ(edit(), GetParam().line);
    EXPECT_EQ(platInterruptPending(), 0);
    EXPECT_EQ(s.terminal().stops, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptedQuotedTest,
    testing::Values(QuotedCase{"CtrlC",
                               {"s a\x16\x03"
                                "b\r"},
                               "s a\x03"
                               "b"},
                    QuotedCase{"CtrlBackslash",
                               {"s a\x16\x1c"
                                "b\r"},
                               "s a\x1c"
                               "b"},
                    QuotedCase{"CtrlZ",
                               {"s a\x16\x1a"
                                "b\r"},
                               "s a\x1a"
                               "b"},
                    QuotedCase{"Enter", {"s a\x16\rb\r"}, "s a\rb"},
                    QuotedCase{"Up", {"s a\x16\x1b[Ab\r"}, "s a\x1b[Ab"},
                    QuotedCase{"SplitAcrossReads", {"s a\x16\x1b[1", ";5D", "\r"}, "s a\x1b[1;5D"},
                    QuotedCase{"APasteEndsTheQuote",
                               {"s \x16" + kPasteStart + "\x03" + kPasteEnd + "b\r"},
                               "s \x03"
                               "b"}),
    [](const testing::TestParamInfo<QuotedCase>& row) { return std::string(row.param.name); });

// A resize while a box is shown draws it again in place: nothing above it
// goes.
TEST(ScriptedSession, ResizeDrawsTheBoxAgainBelowWhatStood)
{
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    s.terminal().script = {fake::resized(40, 24), fake::typed("\r", 100)};
    termShowMessage("failed to get block header\n");
    const auto rows = s.rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.at(0), "12");
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    EXPECT_NE(s.terminal().screen->text().find("failed to get block header"), std::string::npos);
}

// A wrapped line and a narrower, then a wider window, on a terminal that
// does not rewrap: the redraw climbs no higher than the line's own rows (a
// piece of an old drawing may stay, never a row above the prompt goes), and
// the line ends drawn whole at the last width.
TEST(ScriptedSession, ResizeOfAWrappedLineKeepsTheRowsAbove)
{
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    const std::string typed = "s " + std::string(100, 'a');
    s.terminal().script = {fake::typed(typed), fake::resized(40, 24), fake::resized(60, 24),
                           fake::typed("\r")};
    EXPECT_EQ(edit(), typed);
    const auto rows = s.rows();
    EXPECT_EQ(rows.at(0), "12");
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[rows.size() - 2], "command: s " + std::string(49, 'a'));
    EXPECT_EQ(rows.back(), std::string(51, 'a'));
}

// Where the drawing went after a resize is what the terminal answers: a
// terminal that keeps its rows (libvterm here) is climbed as far as the
// line's own rows, once it answered as tmux would its rewrapped rows are
// believed, and where the answer fits neither (urxvt's reflow, which leaves
// the cursor on the line's first row) or none comes, the line is drawn
// again on a new row: a stale copy may stay, never a row above the prompt
// goes.
struct AnswerCase {
    const char* name;
    bool answers;        // the terminal answers cursor position queries
    bool tmux;           // TMUX is set
    bool urxvt;          // after the resize, the answer is the line's first row
    std::size_t prompts; // rows that start with the prompt, at the end
};

class ScriptedResizeTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(ScriptedResizeTest, NothingAbovethePromptGoes)
{
    const AnswerCase& c = GetParam();
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    fake::Terminal& t = s.terminal();
    t.answers = c.answers;
    t.rewraps = c.tmux;
    if (c.urxvt) {
        t.answer = [](const test::Screen& screen) {
            if (fake::state().terminal.columns == 80)
                return "\x1b[" + std::to_string(screen.cursorRow() + 1) + ";" +
                       std::to_string(screen.cursorColumn() + 1) + "R";
            return std::string("\x1b[3;1R"); // the prompt's row
        };
    }
    const std::string typed = "s " + std::string(100, 'a');
    t.script = {fake::typed(typed), fake::resized(40, 24), fake::typed("b"), fake::typed("\r")};
    EXPECT_EQ(edit(), typed + "b");
    const auto rows = s.rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows.at(0), "12");
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    EXPECT_EQ(rowsStartingWith(rows, "command: "), c.prompts) << testing::PrintToString(rows);
    // The line drawn whole at the last width.
    EXPECT_EQ(rows[rows.size() - 3], "command: s " + std::string(29, 'a'));
    EXPECT_EQ(rows[rows.size() - 1], std::string(31, 'a') + "b");
    if (!c.answers) {
        EXPECT_LE(t.queries, 2) << "asked again after a question went unanswered";
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScriptedResizeTest,
                         testing::Values(AnswerCase{"KeepsItsRows", true, false, false, 1},
                                         AnswerCase{"TmuxSaidButNotAnswered", true, true, false, 1},
                                         AnswerCase{"RewrapsAnotherWay", true, false, true, 2},
                                         AnswerCase{"AnswersNothing", false, false, false, 2}),
                         [](const testing::TestParamInfo<AnswerCase>& row) {
                             return std::string(row.param.name);
                         });

// A terminal that answers from before it took its new size (tmux does, at
// times) is asked again: the line is drawn in place once it answers from
// after.
TEST(ScriptedSession, AnAnswerFromBeforeTheResizeIsAskedAgain)
{
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    static int stale = 0;
    stale = 2;
    s.terminal().answer = [](const test::Screen& screen) {
        const bool early = fake::state().terminal.columns == 40 && stale > 0;
        if (early) --stale;
        return "\x1b[" + std::to_string(screen.cursorRow() + 1) + ";" +
               std::to_string(early ? 70 : screen.cursorColumn() + 1) + "R";
    };
    const std::string typed = "s " + std::string(100, 'a');
    s.terminal().script = {fake::typed(typed), fake::resized(40, 24), fake::typed("\r", 1000)};
    EXPECT_EQ(edit(), typed);
    const auto rows = s.rows();
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    EXPECT_EQ(rowsStartingWith(rows, "command: "), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(stale, 0) << "not asked again";
}

// The window changes again while the terminal is asked (80, then 40, then
// 60 before the answer, whose column 50 is past the 40): the answer is taken
// at the width it was given for, and the line is drawn there once.
TEST(ScriptedSession, AWindowThatChangesAgainWhileAskedIsTakenAtItsNewWidth)
{
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    s.terminal().answer = [](const test::Screen& screen) {
        fake::Terminal& t = fake::state().terminal;
        if (t.columns == 40) {
            t.columns = 60;
            t.screen->resize(t.rows, 60);
        }
        return "\x1b[" + std::to_string(screen.cursorRow() + 1) + ";" +
               std::to_string(screen.cursorColumn() + 1) + "R";
    };
    const std::string typed = "s " + std::string(119, 'a'); // the cursor at column 50
    s.terminal().script = {fake::typed(typed), fake::resized(40, 24), fake::typed("\r", 1000)};
    EXPECT_EQ(edit(), typed);
    const auto rows = s.rows();
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    EXPECT_EQ(rowsStartingWith(rows, "command: "), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(rows.back(), std::string(10, 'a'));
}

// An answer the terminal still owes when the run's editing ends is read
// then, and does not reach the shell after awgterm as typed text.
TEST(ScriptedSession, AnswersOwedAtTheEndAreReadThen)
{
    Scripted s;
    s.terminal().answersLate = true;
    s.terminal().script = {fake::typed("s x"), fake::typed("\r", 100)};
    EXPECT_EQ(edit(), "s x");
    ASSERT_FALSE(s.terminal().script.empty()) << "no answer was owed";
    termFinish();
    EXPECT_TRUE(s.terminal().script.empty()) << "an answer was left for the shell";
}

// A cursor position report is read as one only while a question is out; a
// key of the same form (Shift-F3 as xterm sends it) is a key otherwise, and
// what follows a report is typed as it came.
TEST(ScriptedSession, AnswerIsNoKeyAndTheKeysAroundItStay)
{
    Scripted s;
    s.terminal().answer = [](const test::Screen&) { return std::string("\x1b[1;10R"); };
    s.terminal().script = {fake::typed("s x"), fake::typed("\x1b[1;2Ry\r")};
    EXPECT_EQ(edit(), "s xy");
}

// Emoji sequences whose width terminals disagree on are drawn as wide as
// the terminal itself says it draws them: each key's redraw climbs to the
// prompt's row and no further, and leaves no copy (libvterm draws ❤️ one
// column wide, 👍🏽 four, where a table says two); a terminal that does not
// answer keeps the table's widths.
struct WidthCase {
    const char* name;
    std::string character;
    int count;
};

class ScriptedWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(ScriptedWidthTest, EachKeyRedrawsInPlace)
{
    const WidthCase& c = GetParam();
    Scripted s(80, 24, "12\r\nAwgConnect succeeded\r\n");
    std::string typed = "s ";
    for (int i = 0; i < c.count; ++i)
        typed += c.character;
    s.terminal().script = {fake::typed(typed),  fake::typed("x"),    fake::typed("\x7f"),
                           fake::typed("\x01"), fake::typed("\x05"), fake::typed("\r")};
    EXPECT_EQ(edit(), typed);
    const auto rows = s.rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.at(0), "12");
    EXPECT_EQ(rows.at(1), "AwgConnect succeeded");
    EXPECT_EQ(rowsStartingWith(rows, "command: "), 1u) << testing::PrintToString(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ScriptedWidthTest,
    testing::Values(WidthCase{"HeartWithEmojiPresentation", "\xe2\x9d\xa4\xef\xb8\x8f", 40},
                    WidthCase{"SkinToneModifier", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 20}),
    [](const testing::TestParamInfo<WidthCase>& row) { return std::string(row.param.name); });

// The status line is fitted to the width at every redraw and erased whole.
TEST(ScriptedSession, StatusLineIsErasedWhole)
{
    Scripted s(40, 24, "command: R big.bin\r\n");
    termShowStatus("big.bin", "58.4 of 400.0 MiB, 58.3 MiB/s, 6 s left");
    ASSERT_EQ(s.rows().size(), 2u);
    EXPECT_EQ(s.rows().back().rfind("big.bin: 58.4 of 400.0 MiB", 0), 0u) << s.rows().back();
    termClearStatus();
    EXPECT_EQ(s.rows(), (std::vector<std::string>{"command: R big.bin"}));
}

// A resize during a download: the status line is drawn again in place once
// the terminal says where its cursor went, also when the window changed
// again before it answered (tmux's second size came first): no stale row
// stays, and the command above it is not erased.
class ScriptedStatusResizeTest : public testing::TestWithParam<bool> {};

TEST_P(ScriptedStatusResizeTest, TheRowIsDrawnAgainInPlace)
{
    Scripted s(80, 24, "command: R big.bin\r\n");
    static bool again = false;
    again = GetParam();
    s.terminal().answer = [](const test::Screen& screen) {
        fake::Terminal& t = fake::state().terminal;
        if (again && t.columns == 40) {
            t.columns = 60;
            t.screen->resize(t.rows, 60);
        }
        return "\x1b[" + std::to_string(screen.cursorRow() + 1) + ";" +
               std::to_string(screen.cursorColumn() + 1) + "R";
    };
    const char figures[] = "58.4 of 400.0 MiB, 58.3 MiB/s, 6 s left";
    termShowStatus("big.bin", figures);
    termShowStatus("big.bin", figures); // its question answered
    s.terminal().columns = 40;
    s.terminal().screen->resize(24, 40);
    termShowStatus("big.bin", "116.3 of 400.0 MiB, 58.3 MiB/s, 5 s left");
    const auto rows = s.rows();
    ASSERT_EQ(rows.size(), 2u) << testing::PrintToString(rows);
    EXPECT_EQ(rows.at(0), "command: R big.bin");
    EXPECT_EQ(rows.at(1).rfind("big.bin: 116.3 of 400.0 MiB", 0), 0u) << rows.at(1);
    termClearStatus();
    EXPECT_EQ(s.rows(), (std::vector<std::string>{"command: R big.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Resizes, ScriptedStatusResizeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "ChangedAgainWhileAsked" : "Resized");
                         });

// --- standard input -----------------------------------------------------------------

// A scripted query pair costs one read of standard input (and the one that
// finds its end), whatever pieces the lines came in, and one wait for the
// answer.
struct InputCase {
    const char* name;
    std::vector<std::string> pieces;
    int reads;
};

class StandardInputTest : public testing::TestWithParam<InputCase> {};

TEST_P(StandardInputTest, ReadsInBlocks)
{
    fake::reset();
    fake::state().input = GetParam().pieces;
    fake::state().script = {fake::data("AWG,1\n")};
    std::fflush(stdout);
    promptLoop(3, stdin);
    EXPECT_EQ(fake::state().sent, "*idn?\n");
    EXPECT_EQ(fake::state().inputReads, GetParam().reads);
    EXPECT_EQ(fake::state().waits, 1);
    fake::reset();
}

INSTANTIATE_TEST_SUITE_P(Pieces, StandardInputTest,
                         testing::Values(InputCase{"OneBlock", {"s *idn?\nl\n"}, 2},
                                         InputCase{"Split", {"s *i", "dn?\nl", "\n"}, 4},
                                         InputCase{"CrLf", {"s *idn?\r\nl\r\n"}, 2}),
                         [](const testing::TestParamInfo<InputCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
