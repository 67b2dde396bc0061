// The operator's terminal as pure logic, in tables: escape sequences to key
// events, key sequences to the line and cursor they leave, a line and a
// width to the screen a terminal emulator shows, and the layouts of the
// status line, the box and completion.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "screen.h"
#include "terminal/box.h"
#include "terminal/completion.h"
#include "terminal/editor.h"
#include "terminal/history.h"
#include "terminal/keys.h"
#include "terminal/render.h"
#include "terminal/status.h"
#include "terminal/text.h"

namespace {

// Words and case are the C library's, in the locale the session sets: here
// the one every glibc has.
const bool kLocaleSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;

// --- the key decoder ------------------------------------------------------------

std::string describe(const KeyEvent& e)
{
    // Indexed by the value of e.key, so the order here has to be that of the Key enumerators. A
    // key added in the middle of Key needs its name in the same place: without it the later names
    // shift by one and the last key reads past the end of the array.
    static const char* const names[] = {"byte",     "up",       "down",   "right",  "left",
                                        "home",     "end",      "insert", "delete", "pageUp",
                                        "pageDown", "function", "escape", "report", "kind"};
    // The parts come in a fixed order: name, figures, shift, alt, ctrl, pasted, quoted. The tables
    // compare whole strings, so "pageUp+shift+ctrl" matches and "pageUp+ctrl+shift" would not.
    std::string text = names[static_cast<int>(e.key)];
    // A cursor report carries a row and a column, the terminal's kind one number that travels in
    // e.row: ESC [ > 84 ; 0 ; 0 c becomes "kind(84)", ESC [ 12 ; 40 R becomes "report(12,40)".
    if (e.key == Key::cursorReport || e.key == Key::terminalKind) {
        text += "(" + std::to_string(e.row) +
                (e.key == Key::cursorReport ? "," + std::to_string(e.column) : "") + ")";
    }
    // Bytes are written as two hex digits, so control bytes and halves of UTF-8 characters stay
    // readable in a failure message: 0x03 gives "(03)". That is four characters and the closing
    // zero, within the eight of b.
    if (e.key == Key::byte) {
        char b[8];
        std::snprintf(b, sizeof b, "(%02x)", e.byte);
        text += b;
    }
    // Modifiers are bits and can be set together, so each is tested on its own; an else between
    // them would lose the second one of a Ctrl-Shift key.
    if ((e.modifiers & kShift) != 0) text += "+shift";
    if ((e.modifiers & kAlt) != 0) text += "+alt";
    if ((e.modifiers & kCtrl) != 0) text += "+ctrl";
    // Pasted and quoted are flags beside the key, not keys of their own: the same 0x09 is
    // "byte(09)" when typed and "byte(09)+pasted" inside a bracketed paste, which is how the
    // editor can tell a Tab that completes from a Tab that is text.
    if (e.pasted) text += "+pasted";
    if (e.quoted) text += "+quoted";
    return text;
}

// Feeds bytes; "|" in the input stands for the time-out of a wait. answer:
// as while an answer to a query is awaited; quote: as after a Ctrl-V.
std::string decode(const std::string& bytes, bool answer = false, bool quote = false)
{
    // A new decoder for each call, so a sequence left unfinished by one row cannot swallow the
    // start of the next. Both flags are set before the first byte, since they decide how that byte
    // is read.
    KeyDecoder d;
    d.answerExpected = answer;
    d.quoteNext = quote;
    std::string all;
    // One call can give several events, and the array must hold as many as one byte can release. A
    // quoted arrow shows it: ESC and [ could still open a paste, which gives no events, so they
    // are held back until A arrives and then all three bytes come out at once.
    KeyEvent events[kMaxEventsPerByte];
    for (const char c : bytes) {
        // The time-out is a call of its own that can give events too: after a lone ESC it is what
        // turns the held byte into "escape". Since '|' is taken for it here, a table row cannot
        // feed a typed '|' to the decoder.
        const int n = c == '|' ? keyTimeout(d, events) : keyFeed(d, static_cast<unsigned char>(c), events);
        // Only the first n entries belong to this byte; what lies behind them is left from earlier
        // bytes. n is 0 while a sequence is being gathered or swallowed.
        for (int i = 0; i < n; ++i)
            all += (all.empty() ? "" : " ") + describe(events[i]);
    }
    return all;
}

// One row: the bytes as they arrive from the terminal and the events they must give, joined by
// single blanks. The two flags come last and have defaults, so a plain row leaves them out; a row
// that needs only quote has to spell out answer as false before it.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string events;
    bool answer = false; // an answer to a query is awaited
    bool quote = false;  // the first key is read after a Ctrl-V
};

// Holds no state of its own: it ties the row type to the test, and everything a row needs is made
// inside decode().
class KeyDecoderTest : public testing::TestWithParam<DecodeCase> {};

// The whole stream of events is compared as one string, so a missing, an extra or a misplaced
// event fails the row just as a wrong one does.
TEST_P(KeyDecoderTest, Decodes)
{
    EXPECT_EQ(decode(GetParam().bytes, GetParam().answer, GetParam().quote), GetParam().events);
}

// Rows about swallowed input end in a plain z: "byte(7a)" alone shows that nothing leaked out and
// that the decoder is back to reading plain bytes. In CSI keys the second parameter is one more
// than the modifier bits (shift 1, alt 2, ctrl 4), so ESC [ 1 ; 5 D has bits 4 and is "left+ctrl",
// and 2 is shift. The last argument names each test after its row; names must be unique and hold
// only letters, digits and underscores, or the test program refuses them.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderTest,
    testing::Values(
        DecodeCase{"PlainText", "ab", "byte(61) byte(62)"},
        DecodeCase{"Utf8BytesPassThrough", "\xc3\xa9", "byte(c3) byte(a9)"},
        DecodeCase{"CsiArrows", "\x1b[A\x1b[B\x1b[C\x1b[D", "up down right left"},
        DecodeCase{"Ss3Arrows", "\x1bOA\x1bOD", "up left"},
        DecodeCase{"HomeEndInAllForms", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                   "home end home end home end home end"},
        DecodeCase{"DeleteInsertPages", "\x1b[3~\x1b[2~\x1b[5~\x1b[6~", "delete insert pageUp pageDown"},
        DecodeCase{"FunctionKeysReadWholeParameters",
                   "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[11~\x1b[14~\x1b[24~",
                   "function function function function function function function"},
        DecodeCase{"Ss3FunctionKeys", "\x1bOP\x1bOS", "function function"},
        DecodeCase{"LinuxConsoleFunctionKeys", "\x1b[[A\x1b[[E", "function function"},
        DecodeCase{"CtrlLeftAndRight", "\x1b[1;5D\x1b[1;5C", "left+ctrl right+ctrl"},
        DecodeCase{"ShiftAndAltModifiers", "\x1b[1;2A\x1b[1;3B", "up+shift down+alt"},
        DecodeCase{"EscThenKeyIsAlt",
                   "\x1bx"
                   "y",
                   "byte(78)+alt byte(79)"},
        DecodeCase{"EscThenEnterIsAltEnter", "\x1b\r", "byte(0d)+alt"},
        DecodeCase{"EscEscArrowIsAltArrow", "\x1b\x1b[A", "up+alt"},
        DecodeCase{"EscAloneAfterTheWait", "\x1b|a", "escape byte(61)"},
        DecodeCase{"ArrowSplitAcrossReadsIsAssembled",
                   "\x1b["
                   "A",
                   "up"},
        DecodeCase{"UnfinishedSequenceGoesAfterTheWait", "\x1b[1;|b", "byte(62)"},
        DecodeCase{"PrivateModeSequenceIsSwallowed", "\x1b[?2004hz", "byte(7a)"},
        DecodeCase{"AnswerToAQueryIsSwallowed", "\x1b[?1;2cz", "byte(7a)"},
        DecodeCase{"SgrMouseReportIsSwallowed", "\x1b[<0;10;5Mz", "byte(7a)"},
        DecodeCase{"IntermediateByteIsSwallowed", "\x1b[1 qz", "byte(7a)"},
        DecodeCase{"UnknownFinalIsSwallowed", "\x1b[5Zz", "byte(7a)"},
        DecodeCase{"OverlongSequenceIsSwallowed", "\x1b[" + std::string(100, '1') + "~z", "byte(7a)"},
        DecodeCase{"ControlByteAmidASequenceIsTypedAndTheSequenceGoesOn", "\x1b[1\x01;5D",
                   "byte(01) left+ctrl"},
        DecodeCase{"CancelEndsASequenceAndIsTyped", "\x1b[1\x18z", "byte(18) byte(7a)"},
        DecodeCase{"CtrlCAndCtrlZInAControlStringAreTyped", "\x1b]11;\x03x\x1c\x1az",
                   "byte(03) byte(1c) byte(1a) byte(7a)", true},
        DecodeCase{"AControlByteIsNoPartOfAMouseReport", "\x1b[M \x03z", "byte(03) byte(7a)"},
        DecodeCase{"RxvtShiftHomeEndDelete", "\x1b[7$\x1b[8$\x1b[3$d",
                   "home+shift end+shift delete+shift byte(64)"},
        DecodeCase{"RxvtCtrlAndCtrlShift", "\x1b[3^\x1b[5@\x1b[7^",
                   "delete+ctrl pageUp+shift+ctrl home+ctrl"},
        DecodeCase{"RxvtCtrlArrows", "\x1bOd\x1bOc\x1bOa\x1bOb", "left+ctrl right+ctrl up+ctrl down+ctrl"},
        DecodeCase{"RxvtShiftArrows", "\x1b[a\x1b[d", "up+shift left+shift"},
        DecodeCase{"DollarAfterParametersIsAnIntermediate", "\x1b[1;2$yz", "byte(7a)"},
        DecodeCase{"OscEndedByBelIsSwallowed", "\x1b]11;rgb:0000/0000/0000\x07z", "byte(7a)", true},
        DecodeCase{"OscEndedBySt", "\x1b]11;rgb:0000/0000/0000\x1b\\z", "byte(7a)", true},
        DecodeCase{"DcsAnswerIsSwallowed", "\x1bP1+r736574=1b5b\x1b\\z", "byte(7a)", true},
        DecodeCase{"ApcPmAndSosAreSwallowed", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x07z", "byte(7a)", true},
        DecodeCase{"StringCutShortGoesAfterTheWait", "\x1b]11;rgb|z", "byte(7a)", true},
        DecodeCase{"TypedAltBracketIsAKeyAfterTheWait", "\x1b]|z", "byte(5d)+alt byte(7a)", true},
        DecodeCase{"EscInAStringStartsANewSequence", "\x1b]11;x\x1b[Az", "up byte(7a)", true},
        DecodeCase{"OverlongStringIsGivenUp", "\x1b]" + std::string(kControlStringLimit, 'x') + "z",
                   "byte(7a)", true},
        DecodeCase{"X10MouseReportIsSwallowed", "\x1b[M !!\x1b[M\xe0\x21\x7fz", "byte(7a)"},
        DecodeCase{"BracketedPasteIsPastedText", "\x1b[200~a\tb\r\x1b[201~c",
                   "byte(61)+pasted byte(09)+pasted byte(62)+pasted byte(0d)+pasted byte(63)"},
        DecodeCase{"PastedEscapeThatIsNotTheEnd", "\x1b[200~\x1b[20x\x1b[201~",
                   "byte(1b)+pasted byte(5b)+pasted byte(32)+pasted byte(30)+pasted byte(78)+pasted"},
        DecodeCase{"StrayPasteEndIsSwallowed", "\x1b[201~a", "byte(61)"},
        // Nothing asked of the terminal: a string introducer is a key typed.
        DecodeCase{"AltShiftPAndWhatFollowsAreTyped", "\x1bPs *\r",
                   "byte(50)+alt byte(73) byte(20) byte(2a) byte(0d)"},
        DecodeCase{"EveryStringIntroducerIsAnAltKeyUnasked", "\x1b]\x1b_\x1b^\x1bXa\x07",
                   "byte(5d)+alt byte(5f)+alt byte(5e)+alt byte(58)+alt byte(61) byte(07)"},
        DecodeCase{"EscEscIntroducerIsAltTooWhenAnAnswerIsAwaited", "\x1b\x1bPz", "byte(50)+alt byte(7a)",
                   true},
        DecodeCase{"AStringInAPasteIsPastedText", "\x1b[200~\x1b]x\x07\x1b[201~",
                   "byte(1b)+pasted byte(5d)+pasted byte(78)+pasted byte(07)+pasted"},
        // After Ctrl-V: the next key as the bytes it came in.
        DecodeCase{"QuotedCtrlC", "\x03\x03", "byte(03)+quoted byte(03)", false, true},
        DecodeCase{"QuotedArrow", "\x1b[Ab", "byte(1b)+quoted byte(5b)+quoted byte(41)+quoted byte(62)",
                   false, true},
        DecodeCase{"QuotedSs3Key", "\x1bOP", "byte(1b)+quoted byte(4f)+quoted byte(50)+quoted", false, true},
        DecodeCase{"QuotedEscAloneAfterTheWait", "\x1b|b", "byte(1b)+quoted byte(62)", false, true},
        DecodeCase{"QuotedAltKey", "\x1bxy", "byte(1b)+quoted byte(78)+quoted byte(79)", false, true},
        DecodeCase{"QuotedUnknownSequence", "\x1b[5Zz",
                   "byte(1b)+quoted byte(5b)+quoted byte(35)+quoted byte(5a)+quoted byte(7a)", false, true},
        DecodeCase{"QuotedUnfinishedSequenceAfterTheWait", "\x1b[1|z",
                   "byte(1b)+quoted byte(5b)+quoted byte(31)+quoted byte(7a)", false, true},
        DecodeCase{"APasteEndsTheQuote", "\x1b[200~a\x1b[201~\x03", "byte(61)+pasted byte(03)", false, true},
        DecodeCase{"AnAnswerIsNoQuotedKey", "\x1b]1\x07\x03", "byte(03)+quoted", true, true}),
    [](const testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

// The terminal's answers: a cursor position report or the terminal's kind
// is one only while a question is out (as many as were asked); otherwise
// the same bytes are what they always were (ESC [ 1 ; 2 R is Shift-F3). A
// report amid a paste is no pasted text; the paste's own bytes stay.
std::string decodeAsking(const std::string& bytes, int reports, int kinds)
{
    // As in decode(), but the questions are announced through the decoder's own calls, one call
    // for each answer still to come. There is no time-out here, so '|' would be fed as an ordinary
    // byte and each row has to end with its last sequence complete.
    KeyDecoder d;
    for (int i = 0; i < reports; ++i)
        keyAwaitReport(d);
    for (int i = 0; i < kinds; ++i)
        keyAwaitKind(d);
    std::string all;
    KeyEvent events[kMaxEventsPerByte];
    for (const char c : bytes) {
        // An answer is used up as soon as its final byte is read, so the count left for the next
        // sequence depends on the order of the bytes: with one report asked, the first ESC [ ... R
        // is the answer and a second one is a key again.
        const int n = keyFeed(d, static_cast<unsigned char>(c), events);
        for (int i = 0; i < n; ++i)
            all += (all.empty() ? "" : " ") + describe(events[i]);
    }
    return all;
}

// reports and kinds are how many questions of each sort are out before the first byte. They are
// counted apart: an awaited kind does not turn ESC [ 1 ; 2 R into a report.
struct AnswerDecodeCase {
    const char* name;
    std::string bytes;
    int reports;
    int kinds;
    std::string events;
};

// A suite of its own because its rows carry counts instead of the two flags of DecodeCase.
class AnswerDecodeTest : public testing::TestWithParam<AnswerDecodeCase> {};

// Runs the row through decodeAsking, so the questions are already out when the first byte comes.
// Asking later, in the middle of the bytes, is not something a row can express.
TEST_P(AnswerDecodeTest, Decodes)
{
    const AnswerDecodeCase& c = GetParam();
    EXPECT_EQ(decodeAsking(c.bytes, c.reports, c.kinds), c.events);
}

// Rows come in pairs, the same kind of bytes with and without a question out. In OnlyAsManyAsAsked
// the one question is answered by ESC [ 3 ; 4 R, so ESC [ 1 ; 2 R falls back to a function key
// whose parameter 2 means shift. In NearMarkerInAPaste ESC [ 2 0 x departs from the end marker at
// x and comes out as five pasted bytes; of the two ESC that follow, the first is pasted text and
// the second opens the real end marker.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerDecodeTest,
    testing::Values(
        AnswerDecodeCase{"ReportAsked", "\x1b[12;40Rx", 1, 0, "report(12,40) byte(78)"},
        AnswerDecodeCase{"ShiftF3NotAsked", "\x1b[1;2R", 0, 0, "function+shift"},
        AnswerDecodeCase{"OnlyAsManyAsAsked", "\x1b[3;4R\x1b[1;2R", 1, 0, "report(3,4) function+shift"},
        AnswerDecodeCase{"KindAsked", "\x1b[>84;0;0cx", 0, 1, "kind(84) byte(78)"},
        AnswerDecodeCase{"KindNotAsked", "\x1b[>84;0;0cx", 0, 0, "byte(78)"},
        AnswerDecodeCase{"ReportAmidAPaste", "\x1b[200~ab\x1b[5;1Rcd\x1b[201~", 1, 0,
                         "byte(61)+pasted byte(62)+pasted report(5,1) byte(63)+pasted byte(64)+pasted"},
        AnswerDecodeCase{"ReportTextInAPasteNotAsked", "\x1b[200~\x1b[5;1R\x1b[201~", 0, 0,
                         "byte(1b)+pasted byte(5b)+pasted byte(35)+pasted byte(3b)+pasted byte(31)+pasted "
                         "byte(52)+pasted"},
        AnswerDecodeCase{"NearMarkerInAPaste", "\x1b[200~\x1b[20x\x1b\x1b[201~", 1, 0,
                         "byte(1b)+pasted byte(5b)+pasted byte(32)+pasted byte(30)+pasted byte(78)+pasted "
                         "byte(1b)+pasted"}),
    [](const testing::TestParamInfo<AnswerDecodeCase>& row) { return std::string(row.param.name); });
// When setlocale fails it leaves the locale as it was, and the rows on accented letters and case
// then fail with no hint of the reason. This test fails beside them and names the cause.
TEST(Text, TheLocaleOfTheCaseAndWordTestsIsThere) { EXPECT_TRUE(kLocaleSet); }

// keyPending tells a reader of the terminal whether it has to bound its wait for the next byte.
// The test follows it through the opening marker of a paste, where it must turn on and then off
// again.
TEST(KeyDecoder, OnlyAStartedSequenceWaits)
{
    KeyDecoder d;
    KeyEvent events[kMaxEventsPerByte];
    EXPECT_FALSE(keyPending(d));
    (void)keyFeed(d, 0x1b, events);
    // A lone ESC may be the Escape key or the start of a sequence, and only the next byte or a
    // time-out can tell which.
    EXPECT_TRUE(keyPending(d));
    (void)keyFeed(d, '[', events);
    // ESC [ is still undecided: it may be Alt-[ or the beginning of a CSI sequence.
    EXPECT_TRUE(keyPending(d));
    (void)keyFeed(d, '2', events);
    (void)keyFeed(d, '0', events);
    (void)keyFeed(d, '0', events);
    (void)keyFeed(d, '~', events);
    // The marker ESC [ 2 0 0 ~ is complete here. Being inside a paste is a mode, not an unfinished
    // sequence; if it counted as pending, a slow paste would run into the time-out.
    EXPECT_FALSE(keyPending(d)) << "a paste may pause as long as it likes";
}

// --- the editor -----------------------------------------------------------------

History sampleHistory()
{
    // Oldest line first. The editor's rows lean on this order and on there being five lines: one
    // Up gives "s third", Alt-< gives the line with the accent, and a sixth Alt-. has no line
    // left. Adding, removing or moving a line changes many expected results below.
    History h;
    // The accent is a combining mark after a plain e, so this entry has 8 bytes. A search for the
    // mark alone matches inside that character, and the cursor must then go to byte 5, where the e
    // stands.
    for (const char* line : {"s cafe\xcc\x81", "s first", "s second", "R wave.bin", "s third"})
        (void)historyAdd(h, line, std::strlen(line));
    return h;
}

// What is left after the last key, copied out so that it outlives the editor. The cursor is an
// offset in bytes, not in characters or columns: before the é of "aXé" it is 2, behind it 4.
struct EditState {
    std::string line;
    size_t cursor;
    // The result of the last event alone; results of earlier keys are overwritten. It stays
    // EditResult::more when the keys gave no event at all.
    EditResult last;
};

// Types keys (through the decoder) into a fresh editor over the sample
// history; "|" stands for the wait's time-out.
EditState type(const std::string& keys, Charset charset = Charset::utf8)
{
    // Made on the first call and shared by all later ones, so the rows need it to stay as it is:
    // after one row has recalled "s third" and typed X behind it, another must still get "s third"
    // from Up.
    static History history = sampleHistory();
    // A new editor for every call, because an Editor remembers its last search from one line to
    // the next. With one reused, CtrlRCtrlROnNoEarlierSearchWaits would find the search of some
    // row run before it.
    Editor* e = new Editor;
    editorStart(*e, &history, charset);
    KeyDecoder d;
    KeyEvent events[kMaxEventsPerByte];
    EditResult last = EditResult::more;
    // The loop does not stop when a key accepts or ends the line: later events would still reach
    // the editor and replace the result. Rows therefore put Enter last, or follow it only with a
    // paste's end marker, which gives no event.
    for (const char c : keys) {
        const int n = c == '|' ? keyTimeout(d, events) : keyFeed(d, static_cast<unsigned char>(c), events);
        for (int i = 0; i < n; ++i)
            last = editorKey(*e, events[i]);
    }
    // The text is taken by its length, since a line may hold control bytes, and it is copied
    // before the editor that owns it is deleted.
    EditState s{std::string(e->line, e->length), e->cursor, last};
    delete e;
    return s;
}

// keys is a std::string and not a plain literal because some rows send a zero byte: a literal
// would end there, so these rows join std::string(1, '\0') between the parts.
struct EditCase {
    const char* name;
    std::string keys;
    std::string line;
    size_t cursor;
};

// The rows say what the line is after the last key; what that key returned is left to
// EditorResultTest, which runs through the same type().
class EditorTest : public testing::TestWithParam<EditCase> {};

// Line and cursor are checked separately, so a command that gives the right text but leaves the
// cursor in the wrong place still fails. Many rows also type an X or a Y at the end, which makes
// the cursor's place visible in the line itself.
TEST_P(EditorTest, LeavesLineAndCursor)
{
    const EditState s = type(GetParam().keys);
    EXPECT_EQ(s.line, GetParam().line);
    EXPECT_EQ(s.cursor, GetParam().cursor);
}

// The cursor keys in their CSI form, which KeyDecoderTest shows to be read as single keys. They
// are std::string so that a row can join them to literals with +.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";

// Repeats a whole key sequence, not a byte: times(2, "\x1by") is Alt-Y pressed twice.
std::string times(int n, const std::string& keys)
{
    std::string all;
    for (int i = 0; i < n; ++i)
        all += keys;
    return all;
}

// k0 to k10, each typed and killed on its own.
const std::string kElevenKills = [] {
    // Eleven separate kills, one more than the ring keeps. Typing the next word ends the run of
    // kills, so they do not merge into one. k0 drops out: a yank puts in k10, nine Alt-Y lead back
    // to k1, and the tenth comes round to k10 again.
    std::string keys;
    for (int i = 0; i <= 10; ++i)
        keys += "k" + std::to_string(i) + "\x17";
    return keys;
}();
const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kDelete = "\x1b[3~";

// A hex escape in a literal takes in all hex digits that follow, so "\x1b" and a following b, c,
// d, f or digit stand in two adjacent literals; joined, they would be one wrong character. Cursor
// figures count bytes. A trace: in CtrlTTransposes Ctrl-B moves from 3 to 2, Ctrl-T swaps the b
// before the cursor with the c under it and steps over both, which leaves "acb" with the cursor at
// 3.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditorTest,
    testing::Values(
        EditCase{"Typing", "s abc", "s abc", 5}, EditCase{"CtrlAAndCtrlE", "abc\x01X\x05Y", "XabcY", 5},
        EditCase{"HomeAndEnd", "abc" + kHome + "X" + kEnd + "Y", "XabcY", 5},
        EditCase{"CtrlBAndCtrlF", "abc\x02\x02X\x06Y", "aXbYc", 4},
        EditCase{"LeftAndRight", "abc" + kLeft + kLeft + "X" + kRight + "Y", "aXbYc", 4},
        EditCase{"LeftOverAWholeUtf8Character", "a\xc3\xa9" + kLeft + "X", "aX\xc3\xa9", 2},
        EditCase{"RightOverAWholeUtf8Character", "\xc3\xa9z\x01" + kRight + "X", "\xc3\xa9Xz", 3},
        EditCase{"LeftOverACombiningSequence", "e\xcc\x81" + kLeft + "X", "Xe\xcc\x81", 1},
        EditCase{"BackspaceDeletesAWideCharacter", "a\xe6\x97\xa5\x7f", "a", 1},
        EditCase{"BackspaceDeletesAClusterWhole", "ae\xcc\x81\x7f", "a", 1},
        EditCase{"CtrlH", "ab\x08", "a", 1}, EditCase{"CtrlDDeletesUnderTheCursor", "abc\x01\x04", "bc", 0},
        EditCase{"DeleteKey", "abc\x01" + kDelete, "bc", 0},
        EditCase{"AltBAndAltFGoToWordStartAndEnd",
                 "s one two\x1b"
                 "b\x1b"
                 "bX\x1b"
                 "fY",
                 "s XoneY two", 7},
        EditCase{"CtrlLeftAndCtrlRight", "s one two\x1b[1;5DX\x1b[1;5CY", "s one XtwoY", 11},
        EditCase{"CtrlWDeletesTheWordBackToABlank", "s a/b c/d\x17", "s a/b ", 6},
        EditCase{"AltBackspaceDeletesAWordOnly", "s a/bc\x1b\x7f", "s a/", 4},
        EditCase{"AltDDeletesTheWordForward",
                 "s one two\x01\x06\x06\x1b"
                 "d",
                 "s  two", 2},
        EditCase{"CtrlKKillsToTheEnd", "abcd\x02\x02\x0b", "ab", 2},
        EditCase{"CtrlUKillsToTheStart", "abcd\x02\x02\x15", "cd", 0},
        EditCase{"CtrlYYanksTheLastKill", "abcd\x02\x02\x0b\x01\x19", "cdab", 2},
        EditCase{"CtrlTTransposes", "abc\x02\x14", "acb", 3},
        EditCase{"CtrlTAtTheEndSwapsTheLastTwo", "abc\x14", "acb", 3},
        EditCase{"CtrlVInsertsAControlByte",
                 "a\x16\x01"
                 "b",
                 "a\x01"
                 "b",
                 3},
        EditCase{"CtrlVCtrlAtIsRefused", "ab\x16" + std::string(1, '\0') + "cd", "abcd", 4},
        EditCase{"UpRecallsTheNewest", kUp, "s third", 7},
        EditCase{"CtrlPAndCtrlN", "\x10\x10\x0e", "s third", 7},
        EditCase{"DownPastTheNewestGivesTheDraftBack", "s dr" + kUp + kUp + kDown + kDown, "s dr", 4},
        EditCase{"AnEditToARecalledLineIsKept", kUp + "X" + kUp + kDown, "s thirdX", 8},
        EditCase{"ReverseSearch",
                 "\x12"
                 "ond\r",
                 "s second", 5},
        EditCase{"ReverseSearchAgainFindsAnOlderOne", "\x12s\x12\x12", "s first", 5},
        EditCase{"SearchAbandonedWithCtrlG",
                 "keep\x12"
                 "wave\x07",
                 "keep", 4},
        EditCase{"SearchAbandonedWithEsc",
                 "keep\x12"
                 "wave\x1b|",
                 "keep", 4},
        EditCase{"SearchEndsAtAnotherKeyThatThenActs", "\x12wave\x05X", "R wave.binX", 11},
        EditCase{"EscThenAKeyWithoutABindingInsertsNothing",
                 "\x1bx"
                 "y",
                 "y", 1},
        EditCase{"AltShiftPLeavesTheLineThatFollows", "\x1bPs *idn?", "s *idn?", 7},
        EditCase{"UnknownSequenceInsertsNothing", "a\x1b[[A\x1b[?1;2c\x1b\x1b[Ab", "s thirdb", 8},
        EditCase{"F5DoesNothing", "xy\x1b[15~", "xy", 2},
        EditCase{"InsertAndPagesDoNothing", "xy\x1b[2~\x1b[5~\x1b[6~", "xy", 2},
        EditCase{"PastedTabIsText",
                 "s \x1b[200~"
                 "1\t2\t3\x1b[201~",
                 "s 1\t2\t3", 7},
        EditCase{"RxvtShiftEndIsNoFinalByteForTheNextKey", "s abc\x1b[8$def", "s abcdef", 8},
        EditCase{"RxvtCtrlLeft", "s one two\x1bOdX", "s one Xtwo", 7},
        EditCase{"AnUnaskedColourStringIsAltKeysAndText", "s a\x1b]11;x\x1b\\b", "s a11;xb", 8},
        EditCase{"MouseReportInsertsNothing", "s a\x1b[M !!b", "s ab", 4},
        EditCase{"ConsecutiveBackwardKillsAddUp", "a b\x17\x17\x19", "a b", 3},
        // Alt-D twice from the start kills "ab" then " cd": the second goes after the first.
        EditCase{"ConsecutiveForwardKillsAddUpInOrder",
                 "ab cd\x01\x1b"
                 "d\x1b"
                 "d\x19",
                 "ab cd", 5},
        EditCase{"ABackwardKillGoesInFrontOfAForwardOne", "12 34\x02\x02\x0b\x17\x19", "12 34", 5},
        EditCase{"AnotherKeyEndsTheRunOfKills", "a b\x17\x02\x06\x17\x19", "a ", 2},
        EditCase{"KillingNothingKeepsWhatWasKilled", "ab\x17\x0b\x19", "ab", 2},
        EditCase{"KillingNothingEndsTheRun",
                 "x\x17"
                 "ab\x1b"
                 "d\x18\x7f\x19",
                 "ab", 2},
        EditCase{"AYankOfOneByteGoesWithTheTypingBeforeIt",
                 "a\x17"
                 "bc\x19\x1f",
                 "", 0},
        EditCase{"CtrlUThenCtrlYPutsItBack", "abcd\x02\x02\x15\x05\x19", "cdab", 4},
        EditCase{"CtrlXBackspaceKillsToTheStart", "abcd\x02\x02\x18\x7f\x05\x19", "cdab", 4},
        EditCase{"APasteEndsAPendingCtrlX", "x\x18\x1b[200~ab\x1b[201~", "xab", 3},
        EditCase{"AWordIsLettersAndDigitsOnly",
                 "\xe2\x82\xac"
                 "a\x1b\x7f",
                 "\xe2\x82\xac", 3},
        EditCase{"WordMoveStopsAtASign",
                 "s a\xe2\x82\xac"
                 "b\x1b"
                 "bX",
                 "s a\xe2\x82\xacXb", 7},
        EditCase{"WordMoveOverAccentedLetters",
                 "s \xc3\xa9t\xc3\xa9 x\x1b"
                 "b\x1b"
                 "bX",
                 "s X\xc3\xa9t\xc3\xa9 x", 3},
        EditCase{"UndoStepByStep",
                 "ab\x17"
                 "cd\x1f\x1f",
                 "ab", 2},
        EditCase{"UndoOfOneStepOnly",
                 "ab\x17"
                 "cd\x1f",
                 "", 0},
        EditCase{"CtrlXCtrlUUndoes", "abc\x7f\x18\x15", "abc", 3},
        EditCase{"CtrlXThenAnUnboundKeyDoesNothing", "abc\x18x", "abc", 3},
        EditCase{"UndoTakesTypingBackTwentyBytesAtATime", std::string(25, 'a') + "\x1f", std::string(20, 'a'),
                 20},
        EditCase{"UndoOfADeletionPutsTheCursorAfterIt", "abc\x01\x04\x05\x1f", "abc", 1},
        EditCase{"UndoOfAPasteTakesWhatIsTypedRightAfterItToo", "a\x1b[200~bcd\x1b[201~e\x1f", "a", 1},
        EditCase{"UndoOfACharacterOfSeveralBytesIsAStepOfItsOwn", "ab\xc3\xa9x\x1f", "ab", 2},
        EditCase{"UndoOfAPasteIsOneStep", "ab\x1b[200~" + std::string(30, 'x') + "\x1b[201~\x1f", "ab", 2},
        EditCase{"UndoAfterASearchFoundTheEntryShownTakesNothingBack", kUp + "X\x12third\x05\x1f", "s third",
                 7},
        EditCase{"UndoOfATransposition", "abc\x02\x14\x1f", "abc", 2},
        EditCase{"AltUUpcasesTheWord",
                 "s one two\x1b"
                 "b\x1bu",
                 "s one TWO", 9},
        EditCase{"AltLAndAltC",
                 "s ONE tWO\x01\x06\x06\x1bl\x1b"
                 "c",
                 "s one Two", 9},
        EditCase{"AltUUpcasesAccentedLetters",
                 "s \xc3\xa9t\xc3\xa9\x01\x1b"
                 "f\x1bu",
                 "s \xc3\x89T\xc3\x89", 7},
        EditCase{"AltCCapitalizesOnlyLetters",
                 "s 1ab\x01\x1b"
                 "c\x1b"
                 "c",
                 "S 1ab", 5},
        EditCase{"CtrlRCtrlRReusesTheLastSearch", "\x12wave\x07\x12\x12", "R wave.bin", 2},
        EditCase{"CtrlRCtrlROnNoEarlierSearchWaits",
                 "\x12\x12"
                 "ond\x1b[C",
                 "s second", 6},
        EditCase{"PasteDuringASearchGivesItUp", "keep\x12wave\x1b[200~ PASTED\x1b[201~", "keep PASTED", 11},
        EditCase{"PastedLineDuringASearchIsNotMergedWithTheFind", "\x12third\x1b[200~s x\r\x1b[201~", "s x",
                 3},
        EditCase{"TypingBeforeACombiningMarkLeavesTheCursorAfterTheCharacter",
                 "\xcc\x81\x01"
                 "e",
                 "e\xcc\x81", 3},
        EditCase{"DeletingBeforeACombiningMarkToo", "ex\xcc\x81\x01\x06\x04", "e", 1},
        EditCase{"RegionalIndicatorBeforeAnotherMakesAFlag", "\xf0\x9f\x87\xa9\x01\xf0\x9f\x87\xaa",
                 "\xf0\x9f\x87\xaa\xf0\x9f\x87\xa9", 8},
        EditCase{"SearchMatchInsideACharacterPutsTheCursorOnIt", "\x12\xcc\x81", "s cafe\xcc\x81", 5},
        EditCase{"CtrlTOverAControlByteLeavesNoCursorInside", "e\x16\x01\xcc\x81\x01\x06\x14",
                 "\x01"
                 "e\xcc\x81",
                 4},
        EditCase{"LeftOverAFlag", "a\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa" + kLeft + "X",
                 "aX\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},
        EditCase{"LeftOverAFamilyEmoji",
                 "a\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7" + kLeft + "X",
                 "aX\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
        // The kill ring: Alt-Y after a yank goes back through the kills.
        EditCase{"AltYAfterCtrlYPutsTheKillBefore",
                 "a\x17"
                 "b\x17\x19\x1by",
                 "a", 1},
        EditCase{"AltYGoesRoundTheRing",
                 "a\x17"
                 "b\x17"
                 "c\x17\x19\x1by\x1by\x1by",
                 "c", 1},
        EditCase{"TheRingHoldsTheLastTenKills", kElevenKills + "\x19" + times(9, "\x1by"), "k1", 2},
        EditCase{"TheTenthAltYIsBackAtTheLastKill", kElevenKills + "\x19" + times(10, "\x1by"), "k10", 3},
        EditCase{"CtrlYAfterAltYPutsInTheKillAltYReached",
                 "a\x17"
                 "b\x17\x19\x1byX\x19",
                 "aXa", 3},
        EditCase{"UndoOfAltYBringsTheYankBack",
                 "a\x17"
                 "b\x17\x19\x1by\x1f",
                 "b", 1},
        EditCase{"AltYWithOneKillPutsItAgain", "ab cd\x17\x01\x19\x1by", "cdab ", 2},
        // Alt-. and Alt-_: the last word of the line before, then of the one before that.
        EditCase{"AltDotPutsInTheLastWordOfTheLineBefore", "S x \x1b.", "S x third", 9},
        EditCase{"AltUnderscoreToo", "S \x1b_", "S third", 7},
        EditCase{"AltDotAgainGoesALineFurtherBack", "S \x1b.\x1b.\x1b.", "S second", 8},
        EditCase{"AltDotPastTheOldestLineTakesItsWordBack", "S \x1b.\x1b.\x1b.\x1b.\x1b.\x1b.", "S ", 2},
        EditCase{"UndoOfRepeatedAltDotTakesTheWordBack", "S \x1b.\x1b.\x1f", "S ", 2},
        EditCase{"AltDotOnARecalledLineTakesTheLineBeforeIt", kUp + kUp + "\x1b.", "R wave.binsecond", 16},
        // Alt-< and Alt->: the first history line and the new one.
        EditCase{"AltLessThanShowsTheOldestLine", "draft\x1b<", "s cafe\xcc\x81", 8},
        EditCase{"AltGreaterThanComesBackToTheDraft", "draft\x1b<\x1b>", "draft", 5},
        // Alt-T: the two words before the cursor change places.
        EditCase{"AltTAtTheEndSwapsTheLastTwoWords", "s one two\x1bt", "s two one", 9},
        EditCase{"AltTInAWordSwapsItWithTheOneBefore",
                 "s one two three\x01\x1b"
                 "f\x1b"
                 "f\x1b"
                 "f\x02\x02\x1bt",
                 "s two one three", 9},
        EditCase{"AltTLeavesABlankAfterTheLastWordWhereItIs", "a b \x1bt", "b a ", 3},
        EditCase{"UndoOfAltT", "s one two\x1bt\x1f", "s one two", 9},
        // Case as the C library has it, only on a character's base, only in words.
        EditCase{"AltUKeepsSharpS",
                 "stra\xc3\x9f"
                 "e\x01\x1bu",
                 "STRA\xc3\x9f"
                 "E",
                 7},
        EditCase{"AltUChangesTheBaseNotTheCombiningMark", "\xce\xb1\xcd\x85\x01\x1bu", "\xce\x91\xcd\x85", 4},
        EditCase{"ACharacterInNoWordKeepsItsCase",
                 "-\xcd\x85"
                 "ab\x01\x1bu",
                 "-\xcd\x85"
                 "AB",
                 5},
        EditCase{"AltLLowersACircledLetter", "\xe2\x92\xb6\x01\x1bl", "\xe2\x93\x90", 3},
        EditCase{"ASuperscriptIsNoWordCharacter", "x\xc2\xb2y\x1b\x7f", "x\xc2\xb2", 3},
        EditCase{"AFractionIsNoWordCharacter", "x\xc2\xbdy\x1b\x7f", "x\xc2\xbd", 3},
        EditCase{"ACircledLetterIsAWordCharacter", "x \xe2\x92\xb6y\x1b\x7f", "x ", 2},
        EditCase{"CtrlXCtrlHIsNoCtrlXRubout", "abcd\x18\x08", "abcd", 4},
        EditCase{"PastedZeroByteIsRefused",
                 "s \x1b[200~"
                 "a" +
                     std::string(1, '\0') + "b\x1b[201~",
                 "s ab", 4}),
    [](const testing::TestParamInfo<EditCase>& row) { return std::string(row.param.name); });

// Like EditCase, but it states what the last key returned instead of the text it left.
struct ResultCase {
    const char* name;
    std::string keys;
    EditResult result;
};

// Kept apart from EditorTest so that a row can speak of the outcome alone: a bell and a key that
// quietly does nothing may leave the very same line.
class EditorResultTest : public testing::TestWithParam<ResultCase> {};

// type() gives back only the last result, so the key under test has to be the last one in the row.
TEST_P(EditorResultTest, Ends) { EXPECT_EQ(type(GetParam().keys).last, GetParam().result); }

// AltDotPastTheOldestLineRings presses Alt-. six times over five history lines: the presses take
// the last words of third, wave.bin, second, first and the accented entry, and the sixth finds no
// line. CtrlDOnALineDoesNotEnd deletes the only character and so leaves an empty line, yet the
// result is more: Ctrl-D ends the session only when the line was empty before it.
INSTANTIATE_TEST_SUITE_P(
    Results, EditorResultTest,
    testing::Values(ResultCase{"EnterAccepts", "s a\r", EditResult::accept},
                    ResultCase{"LineFeedAccepts", "s a\n", EditResult::accept},
                    ResultCase{"CtrlDOnAnEmptyLineEnds", "\x04", EditResult::end},
                    ResultCase{"CtrlDOnALineDoesNotEnd", "a\x01\x04", EditResult::more},
                    ResultCase{"TabCompletes", "S a\t", EditResult::complete},
                    ResultCase{"CtrlLClears", "\x0c", EditResult::clearScreen},
                    ResultCase{"BackspaceOnNothingRings", "\x7f", EditResult::bell},
                    ResultCase{"CtrlUAtTheStartRings", "ab\x01\x15", EditResult::bell},
                    ResultCase{"CtrlWAtTheStartRings", "ab\x01\x17", EditResult::bell},
                    ResultCase{"ZeroByteRings", std::string("\x16") + std::string(1, '\0'), EditResult::bell},
                    ResultCase{"PastedLineFeedAccepts", "\x1b[200~s a\n", EditResult::accept},
                    ResultCase{"AnUnboundAltKeyRings", "a\x1bx", EditResult::bell},
                    ResultCase{"AltEnterRings", "s a\x1b\r", EditResult::bell},
                    ResultCase{"AltYWithoutAYankBeforeRings", "a\x17\x1by", EditResult::bell},
                    ResultCase{"AltYAfterAnotherKeyRings", "a\x17\x19x\x1by", EditResult::bell},
                    ResultCase{"AltDotPastTheOldestLineRings", times(6, "\x1b."), EditResult::bell},
                    ResultCase{"AltLessThanOnTheOldestLineRings", "\x1b<\x1b<", EditResult::bell},
                    ResultCase{"AltGreaterThanOnTheNewLineDoesNotRing", "\x1b>", EditResult::more},
                    ResultCase{"AltTOnOneWordRings", "abc\x1bt", EditResult::bell},
                    ResultCase{"CtrlXCtrlHRings", "ab\x18\x08", EditResult::bell},
                    ResultCase{"EnterInASearchRunsTheLine", "\x12third\r", EditResult::accept}),
    [](const testing::TestParamInfo<ResultCase>& row) { return std::string(row.param.name); });

// Both presses return the same result, so the caller can tell a first Tab from a second one only
// by listMatches, which has to be read after each key.
TEST(Editor, ASecondTabAsksForTheListing)
{
    Editor* e = new Editor;
    // An editor may be started without a history; the pointer is then null.
    editorStart(*e, nullptr, Charset::utf8);
    // The editor is driven directly here, without a decoder. Only the byte is filled in, so the
    // test relies on a fresh KeyEvent being a plain typed byte with no modifiers and not pasted; a
    // pasted Tab would be inserted as text.
    KeyEvent tab;
    tab.byte = '\t';
    EXPECT_EQ(editorKey(*e, tab), EditResult::complete);
    EXPECT_FALSE(e->listMatches);
    EXPECT_EQ(editorKey(*e, tab), EditResult::complete);
    EXPECT_TRUE(e->listMatches);
    delete e;
}

// Types keys into an editor over the sample history and gives the prompt.
std::string promptAfter(const std::string& keys)
{
    // A history separate from the one in type(), filled with the same lines.
    static History history = sampleHistory();
    Editor* e = new Editor;
    editorStart(*e, &history, Charset::utf8);
    KeyDecoder d;
    KeyEvent events[kMaxEventsPerByte];
    // Unlike type(), this loop knows no time-out: '|' would be searched for as a character, and an
    // ESC at the end would stay in the decoder without reaching the editor.
    for (const char c : keys) {
        const int n = keyFeed(d, static_cast<unsigned char>(c), events);
        for (int i = 0; i < n; ++i)
            (void)editorKey(*e, events[i]);
    }
    // Room for the longest search text and the fixed words around it: "(failed reverse-i-search)`"
    // has 26 characters and "': " has 3, which with the closing zero stays well under 64.
    char prompt[kSearchCapacity + 64];
    // Copied into a string at once, before the editor is deleted and the local buffer goes.
    const std::string shown = editorPrompt(*e, "command: ", prompt, sizeof prompt);
    delete e;
    return shown;
}

// The prompt passed in, "command: ", is replaced as a whole while a search is on.
TEST(Editor, SearchPromptTellsWhatIsSought)
{
    // No line of the sample history holds zz, so the wording is that of a failed search; the text
    // sought is shown all the same, so that it can be corrected.
    EXPECT_EQ(promptAfter("\x12zz"), "(failed reverse-i-search)`zz': ");
    // Two characters of three bytes each are typed and one Backspace follows. Taking a single byte
    // would leave five and a broken character in the prompt; three have to go.
    EXPECT_EQ(promptAfter("\x12\xe6\x97\xa5\xe6\x9c\xac\x7f"), "(failed reverse-i-search)`\xe6\x97\xa5': ")
        << "Backspace takes a whole character of the search's text";
}

// The bell rings once for a paste longer than the line holds, not once for
// each byte refused; a later refusal rings again.
TEST(Editor, OneBellForARefusedRun)
{
    // The editor is fed directly with pasted bytes. Only the first refused byte of the run may
    // return bell; the others are refused without a sound.
    Editor* e = new Editor;
    editorStart(*e, nullptr, Charset::utf8);
    KeyEvent k;
    k.pasted = true;
    int bells = 0;
    // 500 bytes more than kLineCapacity. The line takes kLineCapacity - 1 of them, so 501 are
    // refused and exactly one of these must ring.
    for (std::size_t i = 0; i < kLineCapacity + 500; ++i) {
        k.byte = 'x';
        if (editorKey(*e, k) == EditResult::bell) ++bells;
    }
    EXPECT_EQ(bells, 1);
    // The line holds one byte less than its capacity, and the refused bytes must not have changed
    // what was there.
    EXPECT_EQ(e->length, kLineCapacity - 1);
    // The last key was a silent refusal. Asking for a drawing there would redraw the full line for
    // each byte of an overlong paste.
    EXPECT_FALSE(e->drawNeeded) << "a silent refusal changes nothing drawn";
    // From here on the bytes count as typed. Ctrl-B is a key that succeeds and so ends the run of
    // refusals, but it only moves the cursor and frees no room: the y after it is refused as well,
    // and this time with a bell.
    k.pasted = false;
    k.byte = 0x02; // Ctrl-B
    EXPECT_EQ(editorKey(*e, k), EditResult::more);
    k.byte = 'y';
    EXPECT_EQ(editorKey(*e, k), EditResult::bell);
    delete e;
}

// Ctrl-R Ctrl-R on a new line searches for what the last search sought.
TEST(Editor, TheLastSearchIsKeptForTheNextLine)
{
    // Found through "wave", which stands in one entry only, so the expected line cannot come from
    // another match.
    static History history = sampleHistory();
    Editor* e = new Editor;
    editorStart(*e, &history, Charset::utf8);
    KeyEvent k;
    // The bytes go to the editor without a decoder, which works because none of them belongs to an
    // escape sequence: Ctrl-R, the four letters, and Enter, which accepts the line found.
    for (const char c : std::string("\x12wave\r")) {
        k.byte = static_cast<unsigned char>(c);
        (void)editorKey(*e, k);
    }
    // The same Editor is started again, as for the next line. This must clear the line and leave
    // the search text alone; the test would show nothing with a new Editor in its place.
    editorStart(*e, &history, Charset::utf8);
    // The first Ctrl-R opens a search with nothing in it, the second one, with still nothing
    // typed, takes up the earlier text. The search is not closed afterwards: the line already
    // shows the match while the search is on.
    k.byte = 0x12;
    (void)editorKey(*e, k);
    (void)editorKey(*e, k);
    // This text can only come from the second search, since the new line started empty and no
    // letter was typed into it.
    EXPECT_EQ(std::string(e->line, e->length), "R wave.bin");
    delete e;
}

// --- history --------------------------------------------------------------------

TEST(HistoryModel, BlankAndRepeatedLinesAreNotStored)
{
    // The result says whether the line was stored. Only the line stored just before counts as a
    // repeat: "s a" is refused directly after itself and taken again once "s b" lies between.
    History* h = new History;
    EXPECT_TRUE(historyAdd(*h, "s a", 3));
    EXPECT_FALSE(historyAdd(*h, "s a", 3));
    EXPECT_FALSE(historyAdd(*h, "   ", 3));
    EXPECT_FALSE(historyAdd(*h, "", 0));
    EXPECT_TRUE(historyAdd(*h, "s b", 3));
    EXPECT_TRUE(historyAdd(*h, "s a", 3));
    // 302 bytes, longer than an ordinary command. It must be stored even so, to let the operator
    // recall and shorten it.
    const std::string longLine = "s " + std::string(300, 'x');
    EXPECT_TRUE(historyAdd(*h, longLine.c_str(), longLine.size())) << "a refused long line is kept";
    // Seven calls, three of them refused (the repeat, the blanks, the empty line), leave four
    // entries.
    EXPECT_EQ(h->count, 4);
    delete h;
}

// Repeats are whole lines: a line that is a prefix of the one before, or
// the other way round, is another line.
TEST(HistoryModel, RepeatsAreWholeLinesNotPrefixes)
{
    // The order "s abc", "s ab", "s abc" puts the shorter line after the longer one and the longer
    // after the shorter. A comparison over only the length of one of the two would refuse one of
    // these; comparing the lengths as well as the bytes keeps them apart.
    History* h = new History;
    EXPECT_TRUE(historyAdd(*h, "s abc", 5));
    EXPECT_TRUE(historyAdd(*h, "s ab", 4));
    EXPECT_TRUE(historyAdd(*h, "s abc", 5));
    // The exact repeat is still refused, so telling prefixes apart has not switched the check off.
    EXPECT_FALSE(historyAdd(*h, "s abc", 5));
    EXPECT_EQ(h->count, 3);
    delete h;
}

// --- drawing, read back through a terminal emulator ------------------------------

struct RenderCase {
    const char* name;
    int width;
    std::string line;
    size_t cursor;
    std::vector<std::string> rows;
    int cursorRow;
    int cursorColumn;
};

// The rows are judged by what a terminal shows after reading the output, not by the bytes sent, so
// the drawing code may change its escape sequences freely as long as the picture is the same.
class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, ShowsTheWholeLine)
{
    const RenderCase& c = GetParam();
    // Ten rows are enough for the longest case, which fills four. The screen has the same width as
    // is passed to renderLine; with two different widths the wraps would fall in other places than
    // counted.
    test::Screen screen(10, c.width);
    // Carries what one drawing left on the screen to the next, which needs it to find its way back
    // to the first row of the line. One state therefore belongs to one screen.
    RenderState state;
    // Static keeps these 65536 bytes off the stack. The buffer is overwritten by each drawing, and
    // the length that renderLine returns says how much of it counts.
    static char out[65536];
    // Drawn twice, as after a keystroke: the second drawing replaces the first.
    for (int i = 0; i < 2; ++i)
        screen.feed(std::string(out, renderLine(state, "command: ", c.line.data(), c.line.size(), c.cursor,
                                                c.width, Charset::utf8, out, sizeof out)));
    // If the second drawing began a row too low or too high, a second copy or a torn line would
    // show up here.
    EXPECT_EQ(screen.rows(), c.rows);
    EXPECT_EQ(screen.cursorRow(), c.cursorRow);
    EXPECT_EQ(screen.cursorColumn(), c.cursorColumn);
}

// Rows and columns of the cursor count from 0. The prompt takes 9 columns: in WrapsOverRows the
// cursor at byte 22 is cell 31, at width 20 row 1, column 11. In FillsTheRowExactly 9 + 11 cells
// fill the row, so the cursor goes to column 0 of the next one, which is still empty and so not
// among the rows. In WideCharacterAtTheRowEndWraps one column of 12 is left, too few for a
// character of two, which moves down whole and leaves the cursor at column 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, RenderTest,
    testing::Values(
        RenderCase{"Short", 40, "s abc", 5, {"command: s abc"}, 0, 14},
        RenderCase{"CursorInside", 40, "s abc", 2, {"command: s abc"}, 0, 11},
        RenderCase{"WrapsOverRows",
                   20,
                   "s 0123456789abcdefghij",
                   22,
                   {"command: s 012345678", "9abcdefghij"},
                   1,
                   11},
        RenderCase{"CursorOnAnEarlierRow",
                   20,
                   "s 0123456789abcdefghij",
                   3,
                   {"command: s 012345678", "9abcdefghij"},
                   0,
                   12},
        RenderCase{"FillsTheRowExactly", 20, "s 012345678", 11, {"command: s 012345678"}, 1, 0},
        RenderCase{"WideCharactersTakeTwoColumns",
                   40,
                   "s \xe6\x97\xa5\xe6\x9c\xac",
                   8,
                   {"command: s \xe6\x97\xa5\xe6\x9c\xac"},
                   0,
                   15},
        RenderCase{
            "WideCharacterAtTheRowEndWraps", 12, "s \xe6\x97\xa5", 5, {"command: s", "\xe6\x97\xa5"}, 1, 2},
        RenderCase{"CombiningMarkTakesNoColumn", 40, "s e\xcc\x81x", 6, {"command: s e\xcc\x81x"}, 0, 13},
        RenderCase{"InvalidByteShowsAsMark",
                   40,
                   "s a\xff"
                   "b",
                   5,
                   {"command: s a?b"},
                   0,
                   14},
        RenderCase{"ControlByteShowsAsMark",
                   40,
                   "s a\x01"
                   "b",
                   5,
                   {"command: s a?b"},
                   0,
                   14},
        RenderCase{"CursorOnAWideCharacterAfterTheRowEndBlank",
                   80,
                   "s " + std::string(68, 'a') + "\xe6\x97\xa5X",
                   70,
                   {"command: s " + std::string(68, 'a'), "\xe6\x97\xa5X"},
                   1,
                   0},
        RenderCase{
            "CursorInsideACharacterIsShownOnIt", 40, "s e\xcc\x81x", 3, {"command: s e\xcc\x81x"}, 0, 11},
        RenderCase{"LongLineAt40Columns",
                   40,
                   "s " + std::string(118, 'x'),
                   120,
                   {"command: s " + std::string(29, 'x'), std::string(40, 'x'), std::string(40, 'x'),
                    std::string(9, 'x')},
                   3,
                   9}),
    [](const testing::TestParamInfo<RenderCase>& row) { return std::string(row.param.name); });

// The first drawing takes 9 + 42 = 51 cells, three rows at width 20, the second only 12 cells in
// one row. The second has to clear the two rows below it as well as the rest of its own.
TEST(Render, AShorterLineLeavesNothingOfTheLonger)
{
    test::Screen screen(10, 20);
    // Both drawings share this state; it is how the second one knows that there were three rows.
    RenderState state;
    static char out[65536];
    const std::string longer = "s " + std::string(40, 'y');
    screen.feed(std::string(out, renderLine(state, "command: ", longer.data(), longer.size(), longer.size(),
                                            20, Charset::utf8, out, sizeof out)));
    screen.feed(
        std::string(out, renderLine(state, "command: ", "s a", 3, 3, 20, Charset::utf8, out, sizeof out)));
    // One row only: characters left over further down would appear as additional rows.
    EXPECT_EQ(screen.rows(), std::vector<std::string>{"command: s a"});
}

// The cursor stands at byte 3, in the first of two rows, when the line is finished. renderDone
// must go past the end of the text first; a plain new line from where the cursor is would land on
// the second row and the next output would overwrite it.
TEST(Render, DoneLeavesTheWholeLineAndANewRow)
{
    test::Screen screen(10, 20);
    RenderState state;
    static char out[65536];
    // 9 columns of prompt and 27 bytes make 36 cells: 20 in the first row, with nine z, and 16 in
    // the second.
    const std::string line = "s " + std::string(25, 'z');
    screen.feed(std::string(out, renderLine(state, "command: ", line.data(), line.size(), 3, 20,
                                            Charset::utf8, out, sizeof out)));
    screen.feed(std::string(
        out, renderDone(state, "command: ", line.data(), line.size(), 20, Charset::utf8, out, sizeof out)));
    EXPECT_EQ(screen.rows(),
              (std::vector<std::string>{"command: s " + std::string(9, 'z'), std::string(16, 'z')}));
    // Rows 0 and 1 hold the line, so whatever is printed next starts at the left of row 2.
    EXPECT_EQ(screen.cursorRow(), 2);
    EXPECT_EQ(screen.cursorColumn(), 0);
}

// A character of more than 16 bytes (a family emoji, a letter with eight
// accents) is drawn whole, and the cursor after it is where it is counted.
TEST(Render, ALongCharacterIsDrawnWhole)
{
    // Three emoji of four bytes joined by two joiners of three: 18 bytes that are one character
    // two columns wide. The letter with eight accents has 1 + 16 = 17 bytes.
    const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    std::string accents = "e";
    for (int i = 0; i < 8; ++i)
        accents += "\xcc\x81";
    for (const std::string& character : {family, accents}) {
        const std::string line = "ab" + character + "cd";
        RenderState state;
        static char out[65536];
        // The cursor is put two bytes before the end, right behind the long character and before
        // "cd", so its cell depends on how wide that character was counted.
        const std::string drawn(out, renderLine(state, "command: ", line.data(), line.size(), line.size() - 2,
                                                30, Charset::utf8, out, sizeof out));
        // Looks for the bytes in one unbroken piece: a character cut at some length, or an escape
        // sequence put in its middle, would not be found.
        EXPECT_NE(drawn.find("command: " + line), std::string::npos) << drawn;
        // 9 for the prompt, 2 for "ab" and then the character's own columns: 13 with the family.
        // Counting bytes or code points instead would put the cursor further right.
        EXPECT_EQ(state.cursorCell, 9 + 2 + columnsOf(character.data(), 0, character.size(), Charset::utf8));
    }
}

// The search's prompt holds what was typed: drawn as it is, not as '?'.
TEST(Render, TheSearchPromptIsDrawnAsTyped)
{
    // Wide enough that prompt and line stay in one row, so a single row shows all there is to see.
    test::Screen screen(10, 60);
    RenderState state;
    static char out[65536];
    screen.feed(std::string(out, renderLine(state, "(reverse-i-search)`\xe6\x97\xa5\xe6\x9c\xac': ", "s x", 3,
                                            3, 60, Charset::utf8, out, sizeof out)));
    // Each of the two characters takes three bytes; measured and drawn byte by byte they would
    // appear as six marks.
    EXPECT_EQ(screen.row(0), "(reverse-i-search)`\xe6\x97\xa5\xe6\x9c\xac': s x");
}

// --- measuring text ----------------------------------------------------------

struct ClusterCase {
    // bytes and columns describe only the first character of text. What follows it is there to
    // show where that character has to stop.
    const char* name;
    std::string text;
    size_t bytes;
    int columns;
};

// These measurements are what drawing, cursor movement and completion build on, so a wrong width
// here shows up there as a cursor in the wrong cell.
class ClusterTest : public testing::TestWithParam<ClusterCase> {};

// Bytes and columns are separate results: a combining mark adds bytes and no column, a
// presentation selector adds bytes and a column.
TEST_P(ClusterTest, MeasuresAsTerminalsDraw)
{
    const std::string& text = GetParam().text;
    const Cluster c = clusterAt(text.data(), text.size(), 0, Charset::utf8);
    EXPECT_EQ(c.bytes, GetParam().bytes);
    EXPECT_EQ(c.columns, GetParam().columns);
}

// Flags are pairs of regional indicators of four bytes each. TwoFlagsAreTwoCharacters has four of
// them in a row, and the first character must end after two, at 8 bytes, not take in all 16. The
// heart is U+2764 and three bytes of selector: 6 bytes, and the selector makes it two columns
// wide.
INSTANTIATE_TEST_SUITE_P(
    Characters, ClusterTest,
    testing::Values(ClusterCase{"Ascii", "ab", 1, 1}, ClusterCase{"Wide", "\xe4\xb8\xad", 3, 2},
                    ClusterCase{"CombiningMark", "e\xcc\x81x", 3, 1},
                    ClusterCase{"FlagIsTwoColumns", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 8, 2},
                    ClusterCase{"TwoFlagsAreTwoCharacters",
                                "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 8, 2},
                    ClusterCase{"LoneRegionalIndicator", "\xf0\x9f\x87\xa9", 4, 1},
                    ClusterCase{"EmojiPresentationSelectorMakesTwo", "\xe2\x9d\xa4\xef\xb8\x8f", 6, 2},
                    ClusterCase{"EmojiModifierAddsNothing", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 8, 2},
                    ClusterCase{"FamilyIsOneCharacter",
                                "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
                                18, 2}),
    [](const testing::TestParamInfo<ClusterCase>& row) { return std::string(row.param.name); });

// The character before any place, found by looking back a little, is the
// one that the walk from the text's start gives.
TEST(Text, TheCharacterBeforeIsTheOneTheWalkFromTheStartGives)
{
    // Texts in which looking back is hard. The first ends in five regional indicators: which of
    // them pair up depends on how many stand before, and the last stays alone. Others begin with
    // marks that have no base, hold broken UTF-8, Hangul syllables with a following part, or
    // joined emoji. The last begins with forty lead bytes, of which only the fortieth has the
    // bytes that complete it.
    const std::string texts[] = {
        "s a\xe4\xb8\xad\xe4\xb8\xad"
        "e\xcc\x81\xcc\x82x\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9",
        "\xcc\x81\xcc\x81\xff\xe4\xb8\x01\xea\xb0\x80\xe1\x86\xa8\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\xe4\xb8\xad"
        "\xe2\x80\x8d\xe4\xb8\xad",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xf0\x9f\x91\x8d\xf0\x9f\x8f"
        "\xbd\xe2\x80\x8d\xe2\x9d\xa4\xef\xb8\x8f"
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xea\xb0\x80\xea\xb0\x81\xea\xb0\x80\xe1\x86\xa8\xe1"
        "\x84\x80\xe1\x85\xa1",
        std::string(40, '\xe4') + "\xb8\xad\xd8\x80"
                                  "a\xe4\xb8\xad"};
    for (const std::string& text : texts) {
        // The offsets at which characters start, in rising order, with the end of the text behind
        // them. This walk forward is the measure for both functions tested below.
        std::vector<size_t> starts;
        // Comes to an end only because clusterAt gives at least one byte for any place inside the
        // text, broken bytes included; with 0 the loop would stand still.
        for (size_t i = 0; i < text.size(); i += clusterAt(text.data(), text.size(), i, Charset::utf8).bytes)
            starts.push_back(i);
        // With the end added, the last character is checked from behind like the others.
        starts.push_back(text.size());
        for (size_t k = 1; k < starts.size(); ++k) {
            // clusterBefore is given no length: it may look only at what lies before the place it
            // is asked about.
            EXPECT_EQ(clusterBefore(text.data(), starts[k], Charset::utf8), starts[k - 1]) << k;
            // From every byte of a character, its first one included, clusterStart must lead to
            // the same beginning. The editor needs this to put the cursor on a character when a
            // search matched in its middle.
            for (size_t inside = starts[k - 1]; inside < starts[k]; ++inside)
                EXPECT_EQ(clusterStart(text.data(), text.size(), inside, Charset::utf8), starts[k - 1])
                    << inside;
        }
    }
}

// The host prompt (33 columns) in a 30-column terminal: every keystroke
// draws it in the same two rows.
TEST(Render, APromptWiderThanTheTerminalAddsNoRowPerKey)
{
    // Thirty columns against a prompt of 33: the prompt alone ends in the second row, after "s: ".
    // A drawing that took the prompt for one row would go back one row too few and leave another
    // copy of the first row with each key.
    test::Screen screen(10, 30);
    // Kept over all nine drawings, since an error that adds a row shows only when one drawing
    // follows another.
    RenderState state;
    static char out[65536];
    std::string line;
    for (const char c : std::string("127.0.0.1")) {
        // The line grows by one byte and is drawn after each, as when typing.
        line += c;
        screen.feed(
            std::string(out, renderLine(state, "input server name or ip-address: ", line.data(), line.size(),
                                        line.size(), 30, Charset::utf8, out, sizeof out)));
    }
    // The first row holds the first 30 characters of the prompt, the second the last 3 and the
    // whole address.
    EXPECT_EQ(screen.rows(), (std::vector<std::string>{"input server name or ip-addres", "s: 127.0.0.1"}));
}

// --- the status line --------------------------------------------------------------

struct StatusCase {
    // width is that of the terminal, and row is the text that must come out, one column shorter at
    // the most.
    const char* name;
    int width;
    std::string row;
};

// The name and the figures are the same in all rows; only the width changes, so the table reads as
// one line being squeezed step by step.
class StatusLayoutTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLayoutTest, Fits)
{
    // layoutStatus gives the number of bytes as its result and the columns through the pointer.
    // The text is taken by that number, not by a closing zero.
    char row[512];
    int columns = 0;
    const std::size_t n = layoutStatus("waveform-0042.bin", "153.2 of 500.0 MiB, 12.3 MiB/s, 0:28 left",
                                       GetParam().width, measureBytes, row, sizeof row, &columns);
    EXPECT_EQ(std::string(row, n), GetParam().row);
    // Less than, not equal: the last column stays free, because a character written there can make
    // a terminal wrap and the status line would then take two rows.
    EXPECT_LT(columns, GetParam().width);
}

// At 56 the full figures take 41 columns and the two of ": " leave 12 for the name, 55 in all, so
// it is cut from the front and keeps its ending. At 45 the time left has gone and the same 12
// columns of name give 44. At 32 the rate has gone too: 11 + 2 + 18 = 31. At 12 even the 18
// columns of figures do not fit and are cut to 11.
INSTANTIATE_TEST_SUITE_P(
    Widths, StatusLayoutTest,
    testing::Values(StatusCase{"Wide", 80, "waveform-0042.bin: 153.2 of 500.0 MiB, 12.3 MiB/s, 0:28 left"},
                    StatusCase{"NameShortened", 56,
                               "...-0042.bin: 153.2 of 500.0 MiB, 12.3 MiB/s, 0:28 left"},
                    StatusCase{"TimeLeftDroppedFirst", 45, "...-0042.bin: 153.2 of 500.0 MiB, 12.3 MiB/s"},
                    StatusCase{"ThenTheRate", 32, "...0042.bin: 153.2 of 500.0 MiB"},
                    StatusCase{"ThenTheFiguresAlone", 20, "153.2 of 500.0 MiB"},
                    StatusCase{"OnlyThenCut", 12, "153.2 of 50"}),
    [](const testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.name); });

// A stall's figures are fitted by the same rules: the name shortened
// first, then the stall dropped, then the name whole.
class StalledStatusLayoutTest : public testing::TestWithParam<StatusCase> {};

// Uses the rows of StatusCase again with figures of two parts instead of three.
TEST_P(StalledStatusLayoutTest, Fits)
{
    // As above, the length returned bounds the text and columns is filled in by the call.
    char row[512];
    int columns = 0;
    // "stalled 16 s" stands where the rate would, behind the first comma, and is dropped as one
    // part.
    const std::size_t n = layoutStatus("waveform-0042.bin", "153.2 of 500.0 MiB, stalled 16 s",
                                       GetParam().width, measureBytes, row, sizeof row, &columns);
    EXPECT_EQ(std::string(row, n), GetParam().row);
    EXPECT_LT(columns, GetParam().width);
}

// Unshortened, the line takes 17 + 2 + 32 = 51 columns: 52 is just enough and 51 is one too few.
// At 43 the name is down to its shortest, "...2.bin" with 8 columns, and the line has 42. At 42
// the name may not shrink further, so the stall goes, and with 37 columns needed for the rest the
// name is whole again.
INSTANTIATE_TEST_SUITE_P(
    Widths, StalledStatusLayoutTest,
    testing::Values(StatusCase{"Wide", 80, "waveform-0042.bin: 153.2 of 500.0 MiB, stalled 16 s"},
                    StatusCase{"JustWideEnough", 52, "waveform-0042.bin: 153.2 of 500.0 MiB, stalled 16 s"},
                    StatusCase{"NameShortened", 51, "...form-0042.bin: 153.2 of 500.0 MiB, stalled 16 s"},
                    StatusCase{"NameAtItsShortest", 43, "...2.bin: 153.2 of 500.0 MiB, stalled 16 s"},
                    StatusCase{"ThenTheStallDropped", 42, "waveform-0042.bin: 153.2 of 500.0 MiB"},
                    StatusCase{"ThenTheFiguresAlone", 20, "153.2 of 500.0 MiB"}),
    [](const testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.name); });

// --- the box ------------------------------------------------------------------

TEST(BoxLayout, FramesTheTextAndFitsTheWidth)
{
    // The screen is as wide as the width given to the box, so a row drawn too wide would wrap and
    // appear as an extra row.
    test::Screen screen(20, 30);
    BoxShape shape;
    static char out[16384];
    screen.feed(
        std::string(out, renderBox("select timeouted\n", 30, Charset::utf8, &shape, out, sizeof out)));
    // The frame is 23 columns wide because the row with the button needs that many; the text alone
    // would need 16 and four for the frame. The final line feed of the message adds no empty row.
    EXPECT_EQ(screen.rows(),
              (std::vector<std::string>{"+---------------------+", "| select timeouted    |",
                                        "+---------------------+", "    [ OK ]  press Enter"}));
    // The row with the button counts as well: three rows of frame and one below.
    EXPECT_EQ(shape.rows, 4);
    // Long text goes on in the next rows; nothing is wider than the terminal.
    test::Screen narrow(20, 20);
    // The same shape and buffer are used again, so from here on both describe the second box.
    const std::size_t n =
        renderBox("a message longer than the window\n", 20, Charset::utf8, &shape, out, sizeof out);
    narrow.feed(std::string(out, n));
    for (const std::string& row : narrow.rows())
        EXPECT_LT(row.size(), 20u) << row;
    // Nineteen columns: four for the frame and its blanks leave 15 for the text, and the word is
    // cut at that place, not moved down whole.
    EXPECT_EQ(narrow.row(1), "| a message longe |");
    // Rows count from 0, so the drawing ends in the last row of the box with no new line after it.
    // Whoever takes the box off the screen can rely on shape.rows to know how far up its first row
    // is.
    EXPECT_EQ(drawnEnd(out, n, Charset::utf8, 20).row, shape.rows - 1);
}

// A character wider than a narrow box: the frame is as wide as its row.
TEST(BoxLayout, ACharacterWiderThanANarrowBoxKeepsTheFrameAligned)
{
    // One character two columns wide in terminals of 1 to 7 columns. In the narrowest there is no
    // room for it between the frame's sides, and it still has to be drawn without making its row
    // stick out.
    for (int columns = 1; columns <= 7; ++columns) {
        BoxShape shape;
        static char out[16384];
        const std::string drawn(out,
                                renderBox("\xe4\xb8\xad\n", columns, Charset::utf8, &shape, out, sizeof out));
        size_t at = 0;
        // Stops before the last row, the one with the button, which is not part of the frame.
        for (int row = 0; row + 1 < shape.rows; ++row) {
            const size_t end = drawn.find("\r\n", at);
            // Ends the test at once: with no line end found, end could not be used to measure this
            // row or to find the next.
            ASSERT_NE(end, std::string::npos);
            // Top, text and bottom must each measure shape.frameWidth, counted in columns; in
            // bytes the row with the character would be one longer, as it takes three bytes for
            // two columns.
            EXPECT_EQ(columnsOf(drawn.data(), at, end, Charset::utf8), shape.frameWidth)
                << columns << " columns, row " << row << ": " << drawn.substr(at, end - at);
            // Past the carriage return and the line feed, to the first byte of the next row.
            at = end + 2;
        }
    }
}

// --- completion ----------------------------------------------------------------

TEST(CompletionModel, SharedPartIsTakenOverEveryMatch)
{
    // A completion is begun with the part of the name already typed and its length, then offered
    // names one by one, then asked what can be put in.
    Completion* c = new Completion;
    completionBegin(*c, "w", 1);
    // 300 names that share "wave_" come first, and one that shares only the typed w comes after
    // them. The shared part has to be narrowed by the 301st match too; if later names were only
    // counted, "ave_" would be put in and wzeta.wfm could no longer be reached.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "wave_" + std::to_string(i) + ".wfm";
        (void)completionOffer(*c, name.c_str(), false, Charset::utf8);
    }
    (void)completionOffer(*c, "wzeta.wfm", false, Charset::utf8);
    char insertion[300];
    // Only what goes beyond the typed part counts: all matches share "w", which is already in the
    // line, so nothing is left to put in.
    EXPECT_EQ(completionInsertion(*c, insertion, sizeof insertion), 0u) << "wave_ is not what all share";
    delete c;
}

TEST(CompletionModel, OneMatchGetsASlashOrABlankAndBlanksAreNeverPutIn)
{
    // One Completion serves several rounds; completionBegin starts each afresh, so matches of the
    // round before do not count.
    Completion* c = new Completion;
    char insertion[300];
    completionBegin(*c, "wa", 2);
    (void)completionOffer(*c, "waves", true, Charset::utf8);
    // A single match is finished off: the rest of "waves" and, as it was offered as a directory, a
    // slash in place of the blank.
    EXPECT_EQ(std::string(insertion, completionInsertion(*c, insertion, sizeof insertion)), "ves/");
    completionBegin(*c, "my", 2);
    (void)completionOffer(*c, "my file.bin", false, Charset::utf8);
    (void)completionOffer(*c,
                          "my\x01"
                          "bell",
                          false, Charset::utf8);
    // One name goes on with a blank, the other with a control byte, and neither may end up in the
    // line.
    EXPECT_EQ(completionInsertion(*c, insertion, sizeof insertion), 0u);
    // Both still count as matches, so the operator can see them in the listing.
    EXPECT_EQ(c->total, 2);
    completionBegin(*c, "", 0);
    (void)completionOffer(*c, ".hidden", false, Charset::utf8);
    // With nothing typed, a name that begins with a dot is no match at all, not even a counted
    // one.
    EXPECT_EQ(c->total, 0);
    delete c;
}

// Names that share only part of their first character: nothing is put in,
// never half a character (E4 B8 of 中 and 丁, E2 82 of € and ₫) nor a
// letter without its accent.
TEST(CompletionModel, NothingButWholeCharactersIsPutIn)
{
    // The first two pairs share bytes but no character. The third shares the letter e under
    // different accents. In the fourth the shared byte is a whole character in one name and only
    // the base of one in the other.
    const std::pair<const char*, const char*> pairs[] = {
        {"\xe4\xb8\xad.arb", "\xe4\xb8\x81.arb"},
        {"\xe2\x82\xac.wfm", "\xe2\x82\xab.wfm"},
        {"e\xcc\x81.wfm", "e\xcc\x82.wfm"},
        {"e.wfm", "e\xcc\x81.wfm"},
    };
    Completion* c = new Completion;
    for (const auto& [first, second] : pairs) {
        // Each pair is offered both ways round, because the shared part starts from the first name
        // and is cut back by the second: with "e.wfm" first, the e looks complete until the
        // accented name arrives.
        for (int order = 0; order < 2; ++order) {
            completionBegin(*c, "", 0);
            (void)completionOffer(*c, order == 0 ? first : second, false, Charset::utf8);
            (void)completionOffer(*c, order == 0 ? second : first, false, Charset::utf8);
            char insertion[300];
            EXPECT_EQ(completionInsertion(*c, insertion, sizeof insertion), 0u) << first << " " << order;
        }
    }
    // Here something is shared: the first character whole and two of the three bytes of the
    // second. Cutting back to the last whole character leaves exactly three bytes, and since there
    // are two matches no blank follows.
    completionBegin(*c, "", 0);
    (void)completionOffer(*c, "\xe4\xb8\xad\xe4\xb8\xad.arb", false, Charset::utf8);
    (void)completionOffer(*c, "\xe4\xb8\xad\xe4\xb8\x81.arb", false, Charset::utf8);
    char insertion[300];
    EXPECT_EQ(std::string(insertion, completionInsertion(*c, insertion, sizeof insertion)), "\xe4\xb8\xad");
    delete c;
}

// A name holding a character of more than 16 bytes is listed whole.
TEST(CompletionModel, ALongCharacterIsListedWhole)
{
    // Two names are offered so that there is a choice to list; only the one with the joined emoji
    // is looked for.
    Completion* c = new Completion;
    const std::string name = "ab\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7.wfm";
    completionBegin(*c, "", 0);
    (void)completionOffer(*c, name.c_str(), false, Charset::utf8);
    (void)completionOffer(*c, "other.wfm", false, Charset::utf8);
    static char out[65536];
    int rows = 0;
    const std::string listing(out, completionListing(*c, 80, Charset::utf8, out, sizeof out, &rows));
    // The name must appear as one piece of bytes. Cut short, or with a mark in place of the emoji,
    // it would not be found.
    EXPECT_NE(listing.find(name), std::string::npos) << listing;
    delete c;
}

// C1 controls are control bytes too: a name holding one (U+009B is CSI to a
// terminal) is listed, never put into the line.
struct ControlNameRow {
    // One row: a name offered alone after "my" was typed. An empty inserted means that nothing may
    // be put in, though the name remains a match.
    const char* name;
    Charset charset;
    const char* inserted; // what one match puts in after "my"
};

// In UTF-8 the character decides, not the byte: C2 9B is the control U+009B, while C3 9B is a
// letter that only contains the same second byte. In an eight-bit set the byte 9B by itself is the
// control. Where a name is put in, the expected text ends with the blank that a single match gets.
// The literals are split after \x9b because the 3 that follows would be read as part of the
// number.
constexpr ControlNameRow kControlNameRows[] = {
    {"my\xc2\x9b"
     "31m",
     Charset::utf8, ""},
    {"my\xc2\x80x", Charset::utf8, ""},
    {"my\xc2\x9fx", Charset::utf8, ""},
    {"my\xc2\xa9x", Charset::utf8, "\xc2\xa9x "}, // (c): shown, typeable
    {"my\xc3\x9bx", Charset::utf8, "\xc3\x9bx "}, // U+00DB holds the byte 0x9B, no control
    {"my\x9b"
     "31m",
     Charset::eightBit, ""},
    {"my\x80x", Charset::eightBit, ""},
    {"my\x9fx", Charset::ascii, ""},
    {"my\xe9x", Charset::eightBit, "\xe9x "},
};

TEST(CompletionModel, C1ControlsKeepANameOutOfTheLine)
{
    Completion* c = new Completion;
    for (const ControlNameRow& row : kControlNameRows) {
        char insertion[300];
        // Begun again for each row, since two names at once would leave only their shared part and
        // no closing blank.
        completionBegin(*c, "my", 2);
        (void)completionOffer(*c, row.name, false, row.charset);
        EXPECT_EQ(std::string(insertion, completionInsertion(*c, insertion, sizeof insertion)), row.inserted)
            << testing::PrintToString(std::string(row.name));
        // A name kept out of the line is still counted, which is what lets it be listed.
        EXPECT_EQ(c->total, 1);
    }
    delete c;
}

// In the Windows code pages most of the bytes 0x80-0x9F are letters and
// signs (the console shows them as such): a name holding one is drawn and
// completed as any other; a byte the code page leaves undefined is not.
struct CodePageByteRow {
    // A name beginning with a dot is read as a Windows code page, any other as a plain eight-bit
    // set; the last row of the table has the latter, to show that 0x80 is a control there.
    const char* codePage; // as the platform names it
    const char* name;
    bool shown; // both drawn as itself and put into the line
};

// Whether a byte is a character depends on the page: 0x9F is a letter in .1250 and undefined in
// .1253, 0x81 is undefined in .1252 and a letter in .1256. A page with an unknown number is still
// taken for a Windows one, but none of these bytes counts as a character in it.
constexpr CodePageByteRow kCodePageByteRows[] = {
    {".1252", "my\x80x", true},  // the euro sign
    {".1252", "my\x9cx", true},  // oe
    {".1252", "my\x9ax", true},  // s with caron
    {".1252", "my\x9ex", true},  // z with caron
    {".1252", "my\x81x", false}, // undefined
    {".1252", "my\x9dx", false}, // undefined
    {".1250", "my\x9cx", true},  // s with acute
    {".1250", "my\x9fx", true},  // z with acute
    {".1250", "my\x98x", false}, // undefined
    {".1251", "my\x80x", true},  // DJE
    {".1253", "my\x9fx", false}, // undefined
    {".1256", "my\x81x", true},
    {".874", "my\x80x", true},
    {".874", "my\x86x", false},
    {".9999", "my\x80x", false},            // a code page not known: none
    {"de_DE.ISO-8859-1", "my\x80x", false}, // a C1 control
};

TEST(CompletionModel, WindowsCodePageBytesAreItsCharacters)
{
    Completion* c = new Completion;
    for (const CodePageByteRow& row : kCodePageByteRows) {
        // Has to run for each row before its bytes are looked at: .1250 and .1253 give the same
        // Charset value and yet differ on 0x9F.
        const Charset charset = charsetOf(nullptr, nullptr, row.codePage);
        EXPECT_EQ(charset, row.codePage[0] == '.' ? Charset::windowsCodePage : Charset::eightBit);
        const std::string name = row.name;
        // Offset 2 is the byte behind "my", the one the row is about.
        EXPECT_EQ(clusterAt(name.c_str(), name.size(), 2, charset).shown, row.shown)
            << row.codePage << " " << testing::PrintToString(name);
        char insertion[300];
        completionBegin(*c, "my", 2);
        (void)completionOffer(*c, row.name, false, charset);
        // For a byte that is shown, the rest of the name goes in with a closing blank: after "my"
        // the row with 0x80 puts in that byte, x and the blank. For the others nothing does.
        EXPECT_EQ(std::string(insertion, completionInsertion(*c, insertion, sizeof insertion)),
                  row.shown ? name.substr(2) + " " : "")
            << row.codePage << " " << testing::PrintToString(name);
        // A letter is part of a word there (an ISO 8859 locale's words are
        // the C library's, which the locale installed decides).
        if (charset == Charset::windowsCodePage) {
            // The expected value is simply the shown column, so the euro sign of .1252 counts as
            // part of a word too, whereas in UTF-8 it ends one (AWordIsLettersAndDigitsOnly).
            EXPECT_EQ(isWordCharacter(name.c_str(), name.size(), 2, charset), row.shown);
        }
    }
    delete c;
}

// Names are offered out of order, as a directory may give them, and echo is offered as a directory
// to see its slash in the listing.
TEST(CompletionModel, ListingIsSortedInColumns)
{
    Completion* c = new Completion;
    completionBegin(*c, "", 0);
    for (const char* name : {"delta", "alpha", "echo", "charlie", "bravo"})
        (void)completionOffer(*c, name, std::strcmp(name, "echo") == 0, Charset::utf8);
    static char out[65536];
    int rows = 0;
    // As wide as the listing is told to be, so a row that was too long would wrap and add a row to
    // those compared.
    test::Screen screen(10, 20);
    screen.feed(std::string(out, completionListing(*c, 20, Charset::utf8, out, sizeof out, &rows)));
    // The longest name has 7 columns and a gap of 2 makes 9 for each column, so two columns fit in
    // 20 and a third does not. Five names in two columns need three rows.
    EXPECT_EQ(rows, 3);
    // The order runs down the first column and then down the second: alpha, bravo, charlie, then
    // delta and echo.
    EXPECT_EQ(screen.rows(), (std::vector<std::string>{"alpha    delta", "bravo    echo/", "charlie"}));
    delete c;
}

} // namespace
