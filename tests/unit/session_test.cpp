// The session's rules as tables: the one queue of key events (typed keys,
// pastes kept whole, what does not fit), what the box and the question take
// as their key, the rows a redraw climbs after a resize, the history file's
// lines and the word that completion splits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "terminal/box.h"
#include "terminal/completion.h"
#include "terminal/history.h"
#include "terminal/queue.h"
#include "terminal/render.h"
#include "terminal/status.h"
#include "terminal/text.h"

namespace {

// --- the queue -------------------------------------------------------------------

KeyEvent typedByte(unsigned char byte)
{
    // Only the byte is set. The defaults of the other fields make it a typed Key::byte without
    // modifiers, which is what drain() needs to show it as <x>.
    KeyEvent e;
    e.byte = byte;
    return e;
}

KeyEvent typedKey(Key key)
{
    KeyEvent e;
    e.key = key;
    return e;
}

void paste(KeyQueue& q, const std::string& text)
{
    // The begin and end calls are what separates pasted bytes from typed ones, so they are made
    // even for an empty text, which must leave no event behind.
    queuePasteBegin(q);
    for (const char c : text)
        queuePasted(q, static_cast<unsigned char>(c));
    queuePasteEnd(q);
}

// The queue's events from the head as text: pasted bytes as they are,
// typed bytes as <x>, other keys as <key>.
std::string drain(KeyQueue& q)
{
    std::string all;
    KeyEvent e;
    while (queuePop(q, &e)) {
        if (e.pasted) {
            all += static_cast<char>(e.byte);
        } else if (e.key == Key::byte) {
            // The brackets let one string comparison check both the order of the events and
            // whether each was typed or pasted.
            all += "<" + std::string(1, static_cast<char>(e.byte)) + ">";
        } else {
            all += "<key>";
        }
    }
    return all;
}

TEST(KeyQueue, TypedKeysAndPastesComeOutInTheOrderTheyCame)
{
    auto q = std::make_unique<KeyQueue>();
    EXPECT_TRUE(queueEmpty(*q));
    queueTyped(*q, typedByte('a'));
    paste(*q, "s x\r");
    queueTyped(*q, typedKey(Key::left));
    // The empty paste must vanish: the expected text has nothing between <key> and the y of the
    // next paste.
    paste(*q, "");
    paste(*q, "y");
    queueTyped(*q, typedByte('b'));
    EXPECT_FALSE(queueEmpty(*q));
    EXPECT_EQ(drain(*q), "<a>s x\r<key>y<b>");
    EXPECT_TRUE(queueEmpty(*q));
    EXPECT_EQ(queueTakeRefused(*q), 0u);
}

TEST(KeyQueue, APasteTakenWhileItArrivesGoesOnWhole)
{
    // The queue runs empty after each of the 12 bytes while the paste is still open. Being empty
    // must not end the paste, or later bytes would come out in angle brackets like typed ones.
    // Only the Enter after queuePasteEnd is shown as typed.
    auto q = std::make_unique<KeyQueue>();
    queuePasteBegin(*q);
    std::string out;
    for (const char c : std::string("s one\rs two\r")) {
        queuePasted(*q, static_cast<unsigned char>(c));
        out += drain(*q); // the editor takes every byte as it comes
    }
    queuePasteEnd(*q);
    queueTyped(*q, typedByte('\r'));
    EXPECT_EQ(out + drain(*q), "s one\rs two\r<\r>");
}

// The box and the question take typed keys out of the middle of the queue:
// pasted text, and what came before the box, stay in their places.
TEST(KeyQueue, TakingTypedKeysLeavesPastesAndEarlierKeys)
{
    auto q = std::make_unique<KeyQueue>();
    queueTyped(*q, typedByte('h')); // typed before the box was drawn
    std::uint64_t from = queueMark(*q);
    paste(*q, "s a\rs b\r");
    queueTyped(*q, typedByte('x'));
    queueTyped(*q, typedByte('\r'));
    queueTyped(*q, typedByte('z')); // typed after the box's Enter
    KeyEvent e;
    ASSERT_TRUE(queueTakeTyped(*q, &from, &e));
    EXPECT_EQ(e.byte, 'x');
    EXPECT_FALSE(e.pasted);
    ASSERT_TRUE(queueTakeTyped(*q, &from, &e));
    EXPECT_EQ(e.byte, '\r');
    EXPECT_EQ(drain(*q), "<h>s a\rs b\r<z>");
    std::uint64_t start = 0;
    EXPECT_FALSE(queueTakeTyped(*q, &start, &e));
}

// A box that takes each key as it comes frees its record: however many keys
// it takes, the queue has room for the next one.
TEST(KeyQueue, KeysTakenAsTheyComeFreeTheirRecords)
{
    auto q = std::make_unique<KeyQueue>();
    paste(*q, "s kept\r"); // waits for the prompt meanwhile
    std::uint64_t from = queueMark(*q);
    KeyEvent e;
    for (std::size_t i = 0; i < kQueueRecordCapacity + 1000; ++i) {
        queueTyped(*q, typedByte('x'));
        ASSERT_TRUE(queueTakeTyped(*q, &from, &e)) << "key " << i;
    }
    queueTyped(*q, typedByte('y'));
    EXPECT_EQ(queueTakeRefused(*q), 0u);
    EXPECT_EQ(drain(*q), "s kept\r<y>");
}

// A mark stays good when the queue empties between it and the next key.
TEST(KeyQueue, AMarkOutlivesTheQueueEmptying)
{
    auto q = std::make_unique<KeyQueue>();
    queueTyped(*q, typedByte('a'));
    std::uint64_t from = queueMark(*q);
    EXPECT_EQ(drain(*q), "<a>");
    queueTyped(*q, typedByte('b'));
    KeyEvent e;
    ASSERT_TRUE(queueTakeTyped(*q, &from, &e));
    EXPECT_EQ(e.byte, 'b');
    EXPECT_TRUE(queueEmpty(*q));
}

struct OverflowCase {
    const char* name;
    std::size_t lineLength; // of every pasted line, its line end included
    std::size_t pasted;     // bytes pasted in all
    char lineEnd = '\r';
};

class QueueOverflowTest : public testing::TestWithParam<OverflowCase> {};

// A paste larger than the queue: whole lines are kept up to the last that
// fits, the rest is counted as not taken, and the key typed after it stays.
TEST_P(QueueOverflowTest, KeepsWholeLinesAndTheKeyTypedAfter)
{
    const OverflowCase& c = GetParam();
    auto q = std::make_unique<KeyQueue>();
    queueTyped(*q, typedByte('a'));
    queuePasteBegin(*q);
    std::string line(c.lineLength - 1, 'x');
    line += c.lineEnd;
    for (std::size_t i = 0; i < c.pasted; ++i)
        queuePasted(*q, static_cast<unsigned char>(line[i % line.size()]));
    queuePasteEnd(*q);
    queueTyped(*q, typedByte('b'));
    const std::string out = drain(*q);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out.substr(0, 3), "<a>");
    EXPECT_EQ(out.substr(out.size() - 3), "<b>");
    const std::string kept = out.substr(3, out.size() - 6);
    const std::size_t fits = kQueueTextCapacity / c.lineLength * c.lineLength;
    const std::size_t expected = c.pasted <= kQueueTextCapacity ? c.pasted : fits;
    EXPECT_EQ(kept.size(), expected);
    EXPECT_TRUE(kept.empty() || kept.back() == c.lineEnd || c.pasted <= kQueueTextCapacity) << "a line cut";
    EXPECT_EQ(queueTakeRefused(*q), c.pasted - expected);
    EXPECT_EQ(queueTakeRefused(*q), 0u) << "said once";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, QueueOverflowTest,
    testing::Values(OverflowCase{"Fits", 12, kQueueTextCapacity},
                    OverflowCase{"OneByteMore", 12, kQueueTextCapacity + 1},
                    OverflowCase{"FiveMiB", 1000, std::size_t{5} << 20},
                    OverflowCase{"FiveMiBOfLfLines", 1000, std::size_t{5} << 20, '\n'},
                    OverflowCase{"OneLongLine", std::size_t{6} << 20, std::size_t{5} << 20}),
    [](const testing::TestParamInfo<OverflowCase>& row) { return std::string(row.param.name); });

TEST(KeyQueue, AfterAnOverflowTheNextPasteIsTakenAgain)
{
    auto q = std::make_unique<KeyQueue>();
    queuePasteBegin(*q);
    // This paste has no CR at all, so no whole line exists to be kept. The bytes that had fitted
    // are given up too, and the refused count is the full capacity plus 10. The overflow must end
    // with its own paste, or the short one below would be lost.
    for (std::size_t i = 0; i < kQueueTextCapacity + 10; ++i)
        queuePasted(*q, 'x');
    queuePasteEnd(*q);
    EXPECT_EQ(queueTakeRefused(*q), kQueueTextCapacity + 10);
    EXPECT_EQ(drain(*q), "");
    paste(*q, "s ok\r");
    EXPECT_EQ(drain(*q), "s ok\r");
}

// Both functions get the same key. In this table no key is accepted by both: Enter acknowledges
// the box but does not say yes to the question.
struct AnswerCase {
    const char* name;
    KeyEvent key;
    bool acknowledges; // the box
    bool yes;          // the question
};

KeyEvent pastedByte(unsigned char byte)
{
    KeyEvent e = typedByte(byte);
    e.pasted = true;
    return e;
}

KeyEvent withModifiers(KeyEvent e, int modifiers)
{
    e.modifiers = modifiers;
    return e;
}

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, BoxAndQuestion)
{
    EXPECT_EQ(boxAcknowledges(GetParam().key), GetParam().acknowledges);
    EXPECT_EQ(questionAnswer(GetParam().key), GetParam().yes);
}

// CR and LF both count as Enter, and y, Y and the blank as yes. The same bytes are turned down
// when pasted, so that pasted text cannot answer in the operator's place, and when Alt is held.
INSTANTIATE_TEST_SUITE_P(
    Keys, AnswerTest,
    testing::Values(AnswerCase{"TypedCr", typedByte('\r'), true, false},
                    AnswerCase{"TypedLf", typedByte('\n'), true, false},
                    AnswerCase{"PastedCr", pastedByte('\r'), false, false},
                    AnswerCase{"AltEnter", withModifiers(typedByte('\r'), kAlt), false, false},
                    AnswerCase{"y", typedByte('y'), false, true},
                    AnswerCase{"Y", typedByte('Y'), false, true},
                    AnswerCase{"Space", typedByte(' '), false, true},
                    AnswerCase{"PastedY", pastedByte('y'), false, false},
                    AnswerCase{"n", typedByte('n'), false, false},
                    AnswerCase{"Down", typedKey(Key::down), false, false},
                    AnswerCase{"Escape", typedKey(Key::escape), false, false},
                    AnswerCase{"AltY", withModifiers(typedByte('y'), kAlt), false, false}),
    [](const testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

// --- the rows a redraw climbs ------------------------------------------------------

struct DrawnEndCase {
    const char* name;
    std::string drawn; // rows ended by CR LF, the cursor after the last
    int width;
    int up;
    int column;
};

class DrawnEndTest : public testing::TestWithParam<DrawnEndCase> {};

TEST_P(DrawnEndTest, RowsAboveTheCursorAndItsColumn)
{
    const DrawnEndCase& c = GetParam();
    const RewrapEnd end = drawnEnd(c.drawn.data(), c.drawn.size(), Charset::utf8, c.width);
    EXPECT_EQ(end.row, c.up);
    EXPECT_EQ(end.column, c.column);
}

// A row of 40 cells at 20 columns takes two rows and puts the cursor after
// it at the start of a third; a wide character that does not fit a row's
// end starts the next one, leaving a cell blank; a row that fills its last
// one exactly takes no more for its CR LF.
INSTANTIATE_TEST_SUITE_P(
    Rows, DrawnEndTest,
    testing::Values(DrawnEndCase{"SameWidth", std::string(59, 'x'), 60, 0, 59},
                    DrawnEndCase{"Wider", std::string(59, 'x'), 80, 0, 59},
                    DrawnEndCase{"FitsTheNarrower", std::string(30, 'x'), 40, 0, 30},
                    DrawnEndCase{"TwoRows", std::string(50, 'x'), 40, 1, 10},
                    DrawnEndCase{"ExactMultiple", std::string(40, 'x'), 20, 2, 0},
                    DrawnEndCase{"ExactWidth", std::string(40, 'x'), 40, 1, 0},
                    DrawnEndCase{"OneColumn", std::string(5, 'x'), 1, 5, 0},
                    DrawnEndCase{"NothingShown", "", 20, 0, 0},
                    // 9 cells, yet three rows: 中中 | 中: x | the cursor.
                    DrawnEndCase{"WideAtARowsEnd", "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad: x", 5, 2, 0},
                    DrawnEndCase{"WideWiderThanTheRow", "\xe4\xb8\xad", 1, 1, 0},
                    DrawnEndCase{"RowsEndedByCrLf", "ab\r\ncd", 80, 1, 2},
                    DrawnEndCase{"EndedByCrLf", "ab\r\n", 80, 1, 0},
                    DrawnEndCase{"RowFillingItsWidth", "xxxx\r\nab", 4, 1, 2},
                    DrawnEndCase{"RowInTwo", "xxxxxx\r\nab", 4, 2, 2}),
    [](const testing::TestParamInfo<DrawnEndCase>& row) { return std::string(row.param.name); });

struct BoxRowsCase {
    const char* name;
    std::string text; // the message, drawn at 80 columns
    int width;
    int up;
};

class BoxRowsTest : public testing::TestWithParam<BoxRowsCase> {};

TEST_P(BoxRowsTest, UpToTheFirstRow)
{
    const BoxRowsCase& c = GetParam();
    char drawn[4096];
    BoxShape shape;
    const std::size_t n = renderBox(c.text.c_str(), 80, Charset::utf8, &shape, drawn, sizeof drawn);
    EXPECT_EQ(drawnEnd(drawn, n, Charset::utf8, c.width).row, c.up);
}

// "failed": four rows of 23 cells. Ten wide characters: four rows of 24
// cells, the frame's six rows at 5 columns where its cells would fill five.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoxRowsTest,
    testing::Values(BoxRowsCase{"AsDrawn", "failed\n", 80, 3}, BoxRowsCase{"EachRowInTwo", "failed\n", 20, 7},
                    BoxRowsCase{"RowsFillTheWidth", "failed\n", 23, 4},
                    BoxRowsCase{
                        "WideCharactersAtTheRowsEnds",
                        "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8"
                        "\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\n",
                        5, 20}),
    [](const testing::TestParamInfo<BoxRowsCase>& row) { return std::string(row.param.name); });

// A line of 111 cells drawn at 80 columns, the cursor at its end (row 1,
// column 31), then the window made narrower or wider; what the terminal
// answers says which rows it kept. Rows and columns from 0.
struct AfterResizeCase {
    const char* name;
    int width;
    CursorPlace now;
    bool anchored; // the answer after the drawing: row 5, column 31
    bool tmux;     // the terminal answered as tmux
    int up;
    int narrowest = 1000; // the narrowest the window was meanwhile (more than width: width)
};

class AfterResizeTest : public testing::TestWithParam<AfterResizeCase> {};

TEST_P(AfterResizeTest, ClimbsOnlyWhereTheAnswerSays)
{
    const AfterResizeCase& c = GetParam();
    const std::string drawn = "command: s " + std::string(100, 'a');
    const CursorPlace before{5, 31};
    EXPECT_EQ(rowsAboveAfterResize(drawn.data(), drawn.size(), Charset::utf8, 80, c.width, c.narrowest, c.now,
                                   c.anchored ? &before : nullptr, c.tmux),
              c.up);
}

INSTANTIATE_TEST_SUITE_P(Answers, AfterResizeTest,
                         testing::Values(
                             // Kept rows (xterm): the cursor stays on its row, its column cut.
                             AfterResizeCase{"KeptNarrower", 30, {5, 29}, true, false, 1},
                             AfterResizeCase{"KeptWider", 120, {5, 31}, true, false, 1},
                             // Rewrapped (tmux): the cursor where 111 cells end at the new width.
                             AfterResizeCase{"RewrappedNarrower", 30, {6, 21}, true, true, 3},
                             AfterResizeCase{"RewrappedWider", 120, {4, 111}, true, false, 0},
                             // At 40 columns both put the cursor at column 31; the anchor's row
                             // tells them apart, or tmux's answer, or else the fewer rows.
                             AfterResizeCase{"BothFitTheRowMoved", 40, {6, 31}, true, false, 2},
                             AfterResizeCase{"BothFitTheRowStayed", 40, {5, 31}, true, false, 1},
                             AfterResizeCase{"BothFitNoAnchor", 40, {5, 31}, false, false, 1},
                             AfterResizeCase{"BothFitNoAnchorTmux", 40, {5, 31}, false, true, 2},
                             // urxvt: the cursor on the line's first row; nothing fits.
                             AfterResizeCase{"NeitherFits", 40, {4, 0}, true, false, -1},
                             AfterResizeCase{"NeitherFitsTmux", 40, {4, 0}, true, true, 2},
                             // A column past the new width: the answer is from before the resize.
                             AfterResizeCase{"AnswerFromBeforeTheResize", 40, {5, 50}, true, true, -1},
                             // 80, then 30, then 120: a terminal that keeps its rows cut the
                             // column at 29 and left it there.
                             AfterResizeCase{"KeptThroughANarrowerWidth", 120, {5, 29}, true, false, 1, 30},
                             // Kept rows cannot reach above the screen's first row.
                             AfterResizeCase{"KeptAboveTheScreen", 30, {0, 29}, false, false, -1}),
                         [](const testing::TestParamInfo<AfterResizeCase>& row) {
                             return std::string(row.param.name);
                         });

struct ResizeCase {
    const char* name;
    RenderState before;
    int width;
    bool rewraps;
    int cursorRow;
};

class ResizeTest : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, ClimbsNoFurtherThanThePromptsRow)
{
    const ResizeCase& c = GetParam();
    // A copy, because the parameter is const and renderResized changes the state in place.
    RenderState state = c.before;
    renderResized(state, c.width, c.rewraps);
    // Where rewrapping is known, the new row is the cursor's cell divided by the new width: 100 /
    // 40 gives 2, 100 / 120 gives 0 and 100 / 50 gives 2, the start of a third row.
    EXPECT_EQ(state.cursorRow, c.cursorRow);
    EXPECT_EQ(state.width, c.width);
}

// Cursor at cell 100 of a line drawn at 80 columns (row 1). Where rewrapping
// is not known, a narrower window keeps the row (a terminal that rewraps
// put it lower: climbing less leaves a piece of the line, never more) and a
// wider one takes the rewrapped row (one that does not rewrap left it lower).
INSTANTIATE_TEST_SUITE_P(Widths, ResizeTest,
                         testing::Values(ResizeCase{"Narrower", {1, 100, 80}, 40, true, 2},
                                         ResizeCase{"NarrowerNotKnown", {1, 100, 80}, 40, false, 1},
                                         ResizeCase{"Wider", {1, 100, 80}, 120, true, 0},
                                         ResizeCase{"WiderNotKnown", {1, 100, 80}, 120, false, 0},
                                         ResizeCase{"ExactMultiple", {1, 100, 80}, 50, true, 2},
                                         ResizeCase{"Unchanged", {1, 100, 80}, 80, false, 1}),
                         [](const testing::TestParamInfo<ResizeCase>& row) {
                             return std::string(row.param.name);
                         });

// A line drawn with a wide character, then rewrapped: the rows the terminal
// gives it, not its cells divided by the width ("x中" at 2 columns: x | 中 |
// the cursor, where three cells would fill one row and a half).
TEST(Resize, AWideCharacterThatNoLongerFitsARowsEndTakesTheNext)
{
    RenderState state;
    char out[256];
    const std::string line = "x\xe4\xb8\xad";
    (void)renderLine(state, "", line.data(), line.size(), line.size(), 80, Charset::utf8, out, sizeof out);
    renderResized(state, 2, true);
    EXPECT_EQ(state.cursorRow, 2);
}

// --- the history file's lines and completion's word -------------------------------

struct HistoryLoadCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines; // empty: only count and last are checked
    int count;
    const char* last;
};

class HistoryLoadTest : public testing::TestWithParam<HistoryLoadCase> {};

TEST_P(HistoryLoadTest, KeepsTheLastLines)
{
    const HistoryLoadCase& c = GetParam();
    auto h = std::make_unique<History>();
    historyLoad(*h, c.text.data(), c.text.size());
    EXPECT_EQ(h->count, c.count);
    // Stops at the shorter of the two, so a load that kept too few lines fails on the count above
    // and not by reading entries that were not filled.
    for (std::size_t i = 0; i < c.lines.size() && static_cast<int>(i) < h->count; ++i)
        EXPECT_EQ(h->lines[i], c.lines[i]);
    // For an empty history count - 1 would be -1, an index before the array.
    if (h->count > 0) {
        EXPECT_STREQ(h->lines[h->count - 1], c.last);
    }
}

// All lines differ, because a line equal to the one before it would be left out and the counts
// would no longer tell where the limit is.
std::string numberedLines(int n)
{
    std::string all;
    for (int i = 1; i <= n; ++i)
        all += "s " + std::to_string(i) + "\n";
    return all;
}

// Of 700 lines the last 500 stay, so the oldest kept is 700 - 500 + 1 = 201. In the row with
// blanks, the second "s a" is recognized as a repeat although two blank lines lie between, since
// those were not stored.
INSTANTIATE_TEST_SUITE_P(
    Files, HistoryLoadTest,
    testing::Values(HistoryLoadCase{"Empty", "", {}, 0, ""},
                    HistoryLoadCase{"Lines", "s a\ns b\n", {"s a", "s b"}, 2, "s b"},
                    HistoryLoadCase{"NoLastLineFeed", "s a\ns b", {"s a", "s b"}, 2, "s b"},
                    HistoryLoadCase{
                        "BlankAndRepeatedLeftOut", "s a\n\n  \ns a\ns b\n", {"s a", "s b"}, 2, "s b"},
                    HistoryLoadCase{"OnlyTheLast500", numberedLines(700), {"s 201"}, 500, "s 700"},
                    HistoryLoadCase{"Exactly500", numberedLines(500), {"s 1"}, 500, "s 500"}),
    [](const testing::TestParamInfo<HistoryLoadCase>& row) { return std::string(row.param.name); });

struct SplitCase {
    const char* name;
    const char* word;
    const char* directory;
    std::size_t nameAt;
};

class CompletionSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(CompletionSplitTest, DirectoryAndName)
{
    const SplitCase& c = GetParam();
    char directory[64];
    // A value that no row expects, so the test fails if the function returns true without setting
    // it.
    std::size_t nameAt = 99;
    ASSERT_TRUE(completionSplit(c.word, std::strlen(c.word), directory, sizeof directory, &nameAt));
    EXPECT_STREQ(directory, c.directory);
    EXPECT_EQ(nameAt, c.nameAt);
}

// The directory runs up to and including the last slash, and the name starts right behind it:
// "comp/f" splits after 5 bytes. Without a slash the directory is "." and the name starts at 0;
// with a slash at the end the name is empty.
INSTANTIATE_TEST_SUITE_P(Words, CompletionSplitTest,
                         testing::Values(SplitCase{"Empty", "", ".", 0}, SplitCase{"Name", "wa", ".", 0},
                                         SplitCase{"InADirectory", "comp/f", "comp/", 5},
                                         SplitCase{"Root", "/et", "/", 1},
                                         SplitCase{"DirectoryAlone", "a/b/", "a/b/", 4}),
                         [](const testing::TestParamInfo<SplitCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(CompletionSplit, ADirectoryLongerThanTheRoomIsRefused)
{
    // The directory part is 101 bytes and the room is 64. It must be refused and not cut, because
    // a cut path could name another directory.
    const std::string word = std::string(100, 'd') + "/x";
    char directory[64];
    std::size_t nameAt = 0;
    EXPECT_FALSE(completionSplit(word.c_str(), word.size(), directory, sizeof directory, &nameAt));
}

// --- the message on a dumb terminal ------------------------------------------------

struct PlainMessageCase {
    const char* name;
    std::string text;
    Charset charset;
    std::string shown;
};

class PlainMessageTest : public testing::TestWithParam<PlainMessageCase> {};

TEST_P(PlainMessageTest, ShowsWhatTheTerminalWouldNotShowAsMarks)
{
    const PlainMessageCase& c = GetParam();
    char out[512];
    EXPECT_EQ(std::string(out, renderPlainMessage(c.text.c_str(), c.charset, out, sizeof out)),
              c.shown + "[ OK ]  press Enter");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlainMessageTest,
    testing::Values(PlainMessageCase{"Plain", "select timeouted\n", Charset::utf8, "select timeouted\n"},
                    PlainMessageCase{"NoLineEnd", "stat x failed", Charset::utf8, "stat x failed\n"},
                    PlainMessageCase{"TwoLines", "fwrite failed\n: No space\n", Charset::utf8,
                                     "fwrite failed\n: No space\n"},
                    PlainMessageCase{"EscapeSequence", "invalid block length \"\x1b]0;PWN!\x07\"\n",
                                     Charset::utf8, "invalid block length \"?]0;PWN!?\"\n"},
                    PlainMessageCase{"Utf8Kept", "caf\xc3\xa9\n", Charset::utf8, "caf\xc3\xa9\n"},
                    PlainMessageCase{"Utf8InTheCLocale", "caf\xc3\xa9\n", Charset::ascii, "caf??\n"},
                    PlainMessageCase{"CarriageReturnAndDelete",
                                     "a\rb\x7f"
                                     "c\n",
                                     Charset::utf8, "a?b?c\n"}),
    [](const testing::TestParamInfo<PlainMessageCase>& row) { return std::string(row.param.name); });

} // namespace
