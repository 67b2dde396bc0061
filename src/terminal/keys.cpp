// The key decoder: one table for every state (ground, after Esc, inside CSI
// or SS3, the Linux console's F-keys, inside a bracketed paste, inside a
// control string, the X10 mouse report's bytes), each byte one row: an
// action and the state it leaves, in the manner of tmux's input parser; and
// around it, the bytes of a key quoted by Ctrl-V.
#include "terminal/keys.h"

#include <cstring>

namespace {

constexpr char kPasteEnd[] = "\x1b[201~";
constexpr std::size_t kPasteEndLength = sizeof kPasteEnd - 1;

KeyEvent byteEvent(unsigned char byte, int modifiers = 0, bool pasted = false)
{
    KeyEvent e;
    e.key = Key::byte;
    e.byte = byte;
    e.modifiers = modifiers;
    e.pasted = pasted;
    return e;
}

KeyEvent keyEvent(Key key, int modifiers)
{
    KeyEvent e;
    e.key = key;
    e.modifiers = modifiers;
    return e;
}

// The parameters of a CSI: up to four whole numbers, absent ones 0.
int parameters(const KeyDecoder& d, int values[4])
{
    int count = 0;
    values[0] = values[1] = values[2] = values[3] = 0;
    bool any = false;
    for (std::size_t i = 0; i < d.length; ++i) {
        const char c = d.sequence[i];
        if (c >= '0' && c <= '9') {
            if (count < 4 && values[count] < 100000) values[count] = values[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';' || c == ':') {
            ++count;
        }
    }
    return any || count > 0 ? count + 1 : 0;
}

// The modifiers a CSI's second parameter carries (1 + the bits).
int modifiersOf(int value)
{
    if (value < 2) return 0;
    const int bits = value - 1;
    return (bits & kShift) | ((bits & (kAlt | 8)) != 0 ? kAlt : 0) | (bits & kCtrl);
}

// The keys that CSI and SS3 name by their final letter; Key::byte for none.
Key letterKey(unsigned char final)
{
    switch (final) {
    case 'A': return Key::up;
    case 'B': return Key::down;
    case 'C': return Key::right;
    case 'D': return Key::left;
    case 'H': return Key::home;
    case 'F': return Key::end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return Key::function;
    default: return Key::byte;
    }
}

Key tildeKey(int code)
{
    switch (code) {
    case 1:
    case 7: return Key::home;
    case 2: return Key::insert;
    case 3: return Key::deleteChar;
    case 4:
    case 8: return Key::end;
    case 5: return Key::pageUp;
    case 6: return Key::pageDown;
    default: break;
    }
    if ((code >= 11 && code <= 15) || (code >= 17 && code <= 21) || (code >= 23 && code <= 26) ||
        code == 28 || code == 29 || (code >= 31 && code <= 34))
        return Key::function;
    return Key::byte; // none
}

// Whether the CSI so far is one number alone (rxvt's ESC [ n $ form).
bool onlyDigits(const KeyDecoder& d)
{
    if (d.length == 0 || d.overlong) return false;
    for (std::size_t i = 0; i < d.length; ++i) {
        if (d.sequence[i] < '0' || d.sequence[i] > '9') return false;
    }
    return true;
}

// rxvt's arrows with a lower-case final: a-d for up, down, right, left.
Key rxvtArrow(unsigned char final)
{
    switch (final) {
    case 'a': return Key::up;
    case 'b': return Key::down;
    case 'c': return Key::right;
    case 'd': return Key::left;
    default: return Key::byte;
    }
}

// A complete CSI with final byte: at most one event; a paste start or a
// mouse report changes the state instead.
int finishCsi(KeyDecoder& d, unsigned char final, KeyEvent out[])
{
    d.state = KeyDecoder::State::ground;
    const int meta = d.meta ? kAlt : 0;
    d.meta = false;
    if (d.overlong) return 0;
    if (final == 'M' && d.length == 0) {
        // The X10 mouse report: three bytes of button and place follow.
        d.state = KeyDecoder::State::mouse;
        d.mouseLeft = 3;
        return 0;
    }
    if (d.length == 0 && rxvtArrow(final) != Key::byte) {
        out[0] = keyEvent(rxvtArrow(final), kShift | meta);
        return 1;
    }
    if (final == 'c' && d.kindsAwaited > 0 && d.length > 0 && d.sequence[0] == '>') {
        --d.kindsAwaited;
        int kind[4];
        (void)parameters(d, kind);
        KeyEvent answer = keyEvent(Key::terminalKind, 0);
        answer.row = static_cast<unsigned short>(kind[0] >= 0 && kind[0] < 0xffff ? kind[0] : 0);
        out[0] = answer;
        return 1;
    }
    // A private marker (mouse reports, answers to queries) or an
    // intermediate byte: nothing typed.
    for (std::size_t i = 0; i < d.length; ++i) {
        const char c = d.sequence[i];
        if (c == '<' || c == '=' || c == '>' || c == '?' || (c >= 0x20 && c <= 0x2f)) return 0;
    }
    int values[4];
    const int count = parameters(d, values);
    if (final == 'R' && d.reportsAwaited > 0 && count == 2 && meta == 0) {
        --d.reportsAwaited;
        KeyEvent report = keyEvent(Key::cursorReport, 0);
        report.row = static_cast<unsigned short>(values[0] > 0 && values[0] < 0xffff ? values[0] : 1);
        report.column = static_cast<unsigned short>(values[1] > 0 && values[1] < 0xffff ? values[1] : 1);
        out[0] = report;
        return 1;
    }
    int modifiers = (count >= 2 ? modifiersOf(values[1]) : 0) | meta;
    Key key = letterKey(final);
    if (final == '~' || final == '^' || final == '@') {
        if (final == '~' && values[0] == 200) {
            d.state = KeyDecoder::State::paste;
            d.heldLength = 0;
            return 0;
        }
        // rxvt: ^ for Ctrl, @ for Ctrl and Shift, in place of ~.
        if (final == '^') modifiers |= kCtrl;
        if (final == '@') modifiers |= kCtrl | kShift;
        key = tildeKey(values[0]);
    }
    if (key == Key::byte) return 0;
    out[0] = keyEvent(key, modifiers);
    return 1;
}

// rxvt's ESC [ n $: the key n~ with Shift.
int finishShifted(KeyDecoder& d, KeyEvent out[])
{
    d.state = KeyDecoder::State::ground;
    const int meta = d.meta ? kAlt : 0;
    d.meta = false;
    int values[4];
    (void)parameters(d, values);
    const Key key = tildeKey(values[0]);
    if (key == Key::byte) return 0;
    out[0] = keyEvent(key, kShift | meta);
    return 1;
}

int finishSs3(KeyDecoder& d, unsigned char final, KeyEvent out[])
{
    d.state = KeyDecoder::State::ground;
    int modifiers = d.meta ? kAlt : 0;
    d.meta = false;
    Key key = letterKey(final);
    if (rxvtArrow(final) != Key::byte) {
        key = rxvtArrow(final); // rxvt's Ctrl arrows
        modifiers |= kCtrl;
    }
    if (key == Key::byte) return 0;
    out[0] = keyEvent(key, modifiers);
    return 1;
}

using State = KeyDecoder::State;

// What a byte does in a state: one action, then the state it leaves the
// decoder in (an action may choose another: a CSI that starts a paste).
enum class Act : unsigned char {
    ignore,      // nothing more
    typed,       // the byte is a key typed
    breakOff,    // the sequence is broken off; the byte counts as typed from the ground
    escapeStart, // an Esc: a sequence begins
    meta,        // Esc Esc: Alt and what follows
    altByte,     // Esc and a key: Alt and that key
    enterCsi,
    introducer, // ESC ], P, _, ^ or X: a control string when an answer is expected, else Alt and the key
    collect,    // a CSI's parameter or intermediate byte
    csiBracket, // ESC [ [: the Linux console's F-keys; later, a final byte
    csiDollar,  // rxvt's ESC [ n $ after a number alone; otherwise an intermediate
    csiFinal,
    ss3Final,
    linuxKey,     // ESC [ [ A to E: F1 to F5
    stringByte,   // swallowed, counted against the limit
    stringEscape, // an Esc in a string that is not ST: a sequence begins with the byte
    mouseByte,
    pasteByte,
};

struct Transition {
    unsigned char first, last; // the bytes it takes
    Act act;
    State next;
};

// Every state's table, tried in order; its last row takes any byte.
constexpr Transition kGround[] = {
    {0x1b, 0x1b, Act::escapeStart, State::escape},
    {0x00, 0xff, Act::typed, State::ground},
};
constexpr Transition kEscape[] = {
    {'[', '[', Act::enterCsi, State::csi},
    {'O', 'O', Act::ignore, State::ss3},
    {0x1b, 0x1b, Act::meta, State::escape},
    {']', ']', Act::introducer, State::controlString},
    {'P', 'P', Act::introducer, State::controlString},
    {'_', '_', Act::introducer, State::controlString},
    {'^', '^', Act::introducer, State::controlString},
    {'X', 'X', Act::introducer, State::controlString},
    {0x00, 0xff, Act::altByte, State::ground},
};
// CAN and SUB cancel a sequence or string; as keys (Ctrl-X, Ctrl-Z) they
// count as typed.
constexpr Transition kCsi[] = {
    {0x18, 0x18, Act::typed, State::ground},
    {0x1a, 0x1a, Act::typed, State::ground},
    {0x1b, 0x1b, Act::breakOff, State::ground}, // a new sequence
    // A control byte amid a sequence counts as typed, and the sequence goes
    // on: only a final byte ends it.
    {0x00, 0x1f, Act::typed, State::csi},
    {'$', '$', Act::csiDollar, State::csi},
    {0x20, 0x3f, Act::collect, State::csi},
    {'[', '[', Act::csiBracket, State::ground},
    {0x40, 0x7e, Act::csiFinal, State::ground},
    {0x00, 0xff, Act::breakOff, State::ground}, // DEL, text
};
constexpr Transition kSs3[] = {
    {0x40, 0x7e, Act::ss3Final, State::ground},
    {0x00, 0xff, Act::breakOff, State::ground},
};
constexpr Transition kLinuxFunction[] = {
    {'A', 'E', Act::linuxKey, State::ground},
    {0x40, 0x7e, Act::ignore, State::ground},
    {0x00, 0xff, Act::breakOff, State::ground},
};
constexpr Transition kPaste[] = {
    {0x00, 0xff, Act::pasteByte, State::paste},
};
// Everything up to BEL or ST is swallowed; CAN and SUB cancel it, Ctrl-C
// and Ctrl-\ typed meanwhile are never lost, and an Esc that is not ST
// starts a new sequence.
constexpr Transition kControlString[] = {
    {0x07, 0x07, Act::ignore, State::ground},
    {0x18, 0x18, Act::typed, State::ground},
    {0x1a, 0x1a, Act::typed, State::ground},
    {0x03, 0x03, Act::typed, State::controlString},
    {0x1c, 0x1c, Act::typed, State::controlString},
    {0x1b, 0x1b, Act::ignore, State::stringEscape},
    {0x00, 0xff, Act::stringByte, State::controlString},
};
constexpr Transition kStringEscape[] = {
    {'\\', '\\', Act::ignore, State::ground},
    {0x00, 0xff, Act::stringEscape, State::escape},
};
// No byte of a report is below 32: one that is, is a key typed.
constexpr Transition kMouse[] = {
    {0x00, 0x1f, Act::breakOff, State::ground},
    {0x00, 0xff, Act::mouseByte, State::mouse},
};

struct Table {
    const Transition* rows;
    std::size_t count;
};

template <std::size_t N> constexpr Table table(const Transition (&rows)[N]) { return Table{rows, N}; }

// Indexed by State, in its order.
constexpr Table kTables[] = {table(kGround),        table(kEscape),        table(kCsi),
                             table(kSs3),           table(kLinuxFunction), table(kPaste),
                             table(kControlString), table(kStringEscape),  table(kMouse)};
static_assert(sizeof kTables / sizeof kTables[0] == static_cast<std::size_t>(State::mouse) + 1,
              "a table for every state");

constexpr bool everyTableTakesAnyByte()
{
    for (const Table& t : kTables) {
        const Transition& last = t.rows[t.count - 1];
        if (last.first != 0x00 || last.last != 0xff) return false;
    }
    return true;
}
static_assert(everyTableTakesAnyByte(), "each state's last row takes any byte");

const Transition& transitionFor(State state, unsigned char byte)
{
    const Table& t = kTables[static_cast<std::size_t>(state)];
    for (std::size_t i = 0; i < t.count; ++i)
        if (byte >= t.rows[i].first && byte <= t.rows[i].last) return t.rows[i];
    return t.rows[t.count - 1];
}

// How much of a cursor position report ESC [ row ; column R the bytes are:
// 2 all of it, 1 its start so far, 0 none.
int reportSoFar(const unsigned char* bytes, std::size_t length)
{
    if (length < 1 || bytes[0] != 0x1b) return 0;
    if (length < 2) return 1;
    if (bytes[1] != '[') return 0;
    int field = 0;  // 0: the row's digits, 1: the column's
    int digits = 0; // in the current field
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c >= '0' && c <= '9' && digits < 4) {
            ++digits;
        } else if (c == ';' && field == 0 && digits > 0) {
            field = 1;
            digits = 0;
        } else if (c == 'R' && field == 1 && digits > 0 && i + 1 == length) {
            return 2;
        } else {
            return 0;
        }
    }
    return 1;
}

// Inside a paste: its bytes are text, up to the end marker. An answer to a
// question awgterm asked is no text, even amid the paste.
int paste(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (d.heldLength == 0 && byte != 0x1b) {
        out[0] = byteEvent(byte, 0, true);
        return 1;
    }
    d.held[d.heldLength++] = byte;
    const bool endSoFar =
        d.heldLength <= kPasteEndLength && std::memcmp(d.held, kPasteEnd, d.heldLength) == 0;
    if (endSoFar && d.heldLength == kPasteEndLength) {
        d.state = State::ground;
        d.heldLength = 0;
        return 0;
    }
    const int report = d.reportsAwaited > 0 ? reportSoFar(d.held, d.heldLength) : 0;
    if (report == 2) {
        --d.reportsAwaited;
        d.length = 0;
        for (std::size_t i = 2; i + 1 < d.heldLength; ++i)
            d.sequence[d.length++] = static_cast<char>(d.held[i]);
        int values[4];
        (void)parameters(d, values);
        d.heldLength = 0;
        out[0] = keyEvent(Key::cursorReport, 0);
        out[0].row = static_cast<unsigned short>(values[0] > 0 ? values[0] : 1);
        out[0].column = static_cast<unsigned short>(values[1] > 0 ? values[1] : 1);
        return 1;
    }
    if ((endSoFar || report == 1) && d.heldLength < sizeof d.held) return 0;
    // Pasted text after all; a last Esc may begin the marker.
    int n = 0;
    const std::size_t keep = d.held[d.heldLength - 1] == 0x1b && d.heldLength > 1 ? 1 : 0;
    for (std::size_t i = 0; i + keep < d.heldLength; ++i)
        out[n++] = byteEvent(d.held[i], 0, true);
    d.heldLength = keep;
    if (keep != 0) d.held[0] = 0x1b;
    return n;
}

int feed(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    const Transition& t = transitionFor(d.state, byte);
    const bool meta = d.meta;
    d.state = t.next;
    int n = 0;
    switch (t.act) {
    case Act::ignore: break;
    case Act::typed: out[n++] = byteEvent(byte); break;
    case Act::breakOff: return feed(d, byte, out); // from the ground
    case Act::escapeStart: d.meta = false; return 0;
    case Act::meta: d.meta = true; return 0;
    case Act::altByte: out[n++] = byteEvent(byte, kAlt); break;
    case Act::enterCsi:
        d.length = 0;
        d.overlong = false;
        return 0;
    case Act::introducer:
        // Nothing was asked of the terminal (or Esc Esc came): no answer
        // can be coming, so this is a key typed, Alt-P or Alt-] say.
        if (meta || !d.answerExpected) {
            d.state = State::ground;
            out[n++] = byteEvent(byte, kAlt);
            break;
        }
        d.introducer = byte;
        d.stringLength = 0;
        return 0;
    case Act::csiDollar:
        if (onlyDigits(d)) return finishShifted(d, out);
        [[fallthrough]];
    case Act::collect:
        if (d.length < sizeof d.sequence) {
            d.sequence[d.length++] = static_cast<char>(byte);
        } else {
            d.overlong = true;
        }
        return 0;
    case Act::csiBracket:
        if (d.length == 0) {
            d.state = State::linuxFunction;
            return 0;
        }
        return finishCsi(d, byte, out);
    case Act::csiFinal: return finishCsi(d, byte, out);
    case Act::ss3Final: return finishSs3(d, byte, out);
    case Act::linuxKey: out[n++] = keyEvent(Key::function, 0); break;
    case Act::stringByte:
        if (++d.stringLength >= kControlStringLimit) d.state = State::ground; // no answer is this long
        break;
    case Act::stringEscape: d.meta = false; return feed(d, byte, out); // in the escape state
    case Act::mouseByte:
        if (--d.mouseLeft == 0) d.state = State::ground;
        break;
    case Act::pasteByte: return paste(d, byte, out);
    }
    if (d.state == State::ground) d.meta = false;
    return n;
}

bool inString(State state) { return state == State::controlString || state == State::stringEscape; }

// The quoted key is complete: its bytes, as they came.
int quotedKey(KeyDecoder& d, KeyEvent out[])
{
    int n = 0;
    for (std::size_t i = 0; i < d.quotedLength; ++i) {
        out[n] = byteEvent(d.quotedBytes[i]);
        out[n++].quoted = true;
    }
    d.quoteNext = false;
    d.quotedLength = 0;
    d.state = State::ground;
    d.meta = false;
    return n;
}

void keepQuoted(KeyDecoder& d, unsigned char byte)
{
    if (d.quotedLength < kQuotedKeyCapacity) d.quotedBytes[d.quotedLength++] = byte;
}

// After Ctrl-V: the table reads the key as ever, to know where it ends, and
// what it read is given as the key's bytes (readline's quoted-insert puts
// in an arrow's Esc and then its other bytes as text: the same bytes). A
// paste that starts ends the quote, and an answer to a query is no key.
int quotedFeed(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    const State before = d.state;
    if (!inString(before)) keepQuoted(d, byte);
    const int n = feed(d, byte, out);
    if (n == 1 && (out[0].key == Key::cursorReport || out[0].key == Key::terminalKind)) {
        // The terminal's answer came first: the quote waits for the key.
        d.quotedLength = 0;
        return n;
    }
    if (d.state == State::paste) {
        d.quoteNext = false;
        d.quotedLength = 0;
        return n;
    }
    if (inString(d.state)) {
        d.quotedLength = 0;
        return n;
    }
    if (before == State::stringEscape) {
        // The string ended, or an Esc in it began a new sequence.
        if (d.state == State::ground && n == 0) return 0;
        keepQuoted(d, 0x1b);
        keepQuoted(d, byte);
    } else if (inString(before)) {
        return n; // the string ended with BEL, or a key typed amid it
    }
    if (n == 0 && d.state != State::ground) return 0; // the key goes on
    return quotedKey(d, out);
}

} // namespace

void keyAwaitReport(KeyDecoder& decoder) { ++decoder.reportsAwaited; }
void keyAwaitKind(KeyDecoder& decoder) { ++decoder.kindsAwaited; }

int keyFeed(KeyDecoder& d, unsigned char byte, KeyEvent out[kMaxEventsPerByte])
{
    return d.quoteNext ? quotedFeed(d, byte, out) : feed(d, byte, out);
}

bool keyPending(const KeyDecoder& d)
{
    return d.state != KeyDecoder::State::ground && d.state != KeyDecoder::State::paste;
}

int keyTimeout(KeyDecoder& d, KeyEvent out[kMaxEventsPerByte])
{
    const bool lone = d.state == KeyDecoder::State::escape;
    const bool typedIntroducer = d.state == KeyDecoder::State::controlString && d.stringLength == 0;
    if (!keyPending(d)) return 0;
    if (d.quoteNext && d.quotedLength > 0 && !inString(d.state)) return quotedKey(d, out);
    d.state = KeyDecoder::State::ground;
    d.meta = false;
    if (typedIntroducer) {
        out[0] = byteEvent(d.introducer, kAlt); // Alt-] or Alt-P typed, not a string
        return 1;
    }
    if (!lone) return 0;
    out[0] = keyEvent(Key::escape, 0);
    return 1;
}
