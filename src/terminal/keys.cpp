// The key decoder's states: ground, after Esc, inside CSI or SS3, the Linux
// console's F-keys, inside a bracketed paste, inside a control string, and
// the X10 mouse report's bytes.
#include "terminal/keys.h"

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
    // A private marker (mouse reports, answers to queries) or an
    // intermediate byte: nothing typed.
    for (std::size_t i = 0; i < d.length; ++i) {
        const char c = d.sequence[i];
        if (c == '<' || c == '=' || c == '>' || c == '?' || (c >= 0x20 && c <= 0x2f)) return 0;
    }
    int values[4];
    const int count = parameters(d, values);
    int modifiers = (count >= 2 ? modifiersOf(values[1]) : 0) | meta;
    Key key = letterKey(final);
    if (final == '~' || final == '^' || final == '@') {
        if (final == '~' && values[0] == 200) {
            d.state = KeyDecoder::State::paste;
            d.endMatched = 0;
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

bool isStringIntroducer(unsigned char byte)
{
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

void startString(KeyDecoder& d, unsigned char introducer)
{
    d.state = KeyDecoder::State::controlString;
    d.introducer = introducer;
    d.stringLength = 0;
}

int escape(KeyDecoder& d, unsigned char byte, KeyEvent out[]);

// Inside a control string: everything up to BEL or ST is swallowed; CAN and
// SUB cancel it, and an Esc that is not ST starts a new sequence.
int controlString(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (d.state == KeyDecoder::State::stringEscape) {
        if (byte == '\\') {
            d.state = KeyDecoder::State::ground;
            d.meta = false;
            return 0;
        }
        d.state = KeyDecoder::State::escape;
        d.meta = false;
        return escape(d, byte, out);
    }
    if (byte == 0x07) {
        d.state = KeyDecoder::State::ground;
        d.meta = false;
        return 0;
    }
    if (byte == 0x18 || byte == 0x1a) {
        // CAN and SUB cancel it; as keys (Ctrl-X, Ctrl-Z) they count as typed.
        d.state = KeyDecoder::State::ground;
        d.meta = false;
        out[0] = byteEvent(byte);
        return 1;
    }
    if (byte == 0x03 || byte == 0x1c) {
        out[0] = byteEvent(byte); // Ctrl-C and Ctrl-\ typed meanwhile are never lost
        return 1;
    }
    if (byte == 0x1b) {
        d.state = KeyDecoder::State::stringEscape;
        return 0;
    }
    if (++d.stringLength >= kControlStringLimit) {
        d.state = KeyDecoder::State::ground; // no answer is this long
        d.meta = false;
    }
    return 0;
}

int ground(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (byte == 0x1b) {
        d.state = KeyDecoder::State::escape;
        d.meta = false;
        return 0;
    }
    out[0] = byteEvent(byte);
    return 1;
}

int paste(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (byte == static_cast<unsigned char>(kPasteEnd[d.endMatched])) {
        if (++d.endMatched == kPasteEndLength) {
            d.state = KeyDecoder::State::ground;
            d.endMatched = 0;
        }
        return 0;
    }
    // What looked like the end marker was pasted text after all.
    int n = 0;
    for (std::size_t i = 0; i < d.endMatched; ++i)
        out[n++] = byteEvent(static_cast<unsigned char>(kPasteEnd[i]), 0, true);
    d.endMatched = 0;
    if (byte == static_cast<unsigned char>(kPasteEnd[0])) {
        d.endMatched = 1;
        return n;
    }
    out[n++] = byteEvent(byte, 0, true);
    return n;
}

} // namespace

namespace {

int escape(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (byte == '[') {
        d.state = KeyDecoder::State::csi;
        d.length = 0;
        d.overlong = false;
        return 0;
    }
    if (byte == 'O') {
        d.state = KeyDecoder::State::ss3;
        return 0;
    }
    if (byte == 0x1b) {
        d.meta = true; // Esc Esc: Alt and what follows
        return 0;
    }
    if (isStringIntroducer(byte) && !d.meta) {
        startString(d, byte);
        return 0;
    }
    d.state = KeyDecoder::State::ground;
    d.meta = false;
    out[0] = byteEvent(byte, kAlt);
    return 1;
}

int csi(KeyDecoder& d, unsigned char byte, KeyEvent out[])
{
    if (d.length == 0 && byte == '[') {
        d.state = KeyDecoder::State::linuxFunction;
        return 0;
    }
    if (byte == '$' && onlyDigits(d)) return finishShifted(d, out);
    if (byte >= 0x20 && byte <= 0x3f) {
        if (d.length < sizeof d.sequence) {
            d.sequence[d.length++] = static_cast<char>(byte);
        } else {
            d.overlong = true;
        }
        return 0;
    }
    if (byte >= 0x40 && byte <= 0x7e) return finishCsi(d, byte, out);
    if (byte == 0x18 || byte == 0x1a) {
        // CAN and SUB cancel it; as keys (Ctrl-X, Ctrl-Z) they count as typed.
        d.state = KeyDecoder::State::ground;
        d.meta = false;
        out[0] = byteEvent(byte);
        return 1;
    }
    if (byte < 0x20 && byte != 0x1b) {
        // A control byte amid a sequence counts as typed, and the sequence
        // goes on: only a final byte ends it.
        out[0] = byteEvent(byte);
        return 1;
    }
    // Esc starts a new sequence; text (0x80 and above) or DEL breaks it
    // off and counts as typed.
    d.state = KeyDecoder::State::ground;
    d.meta = false;
    return ground(d, byte, out);
}

} // namespace

int keyFeed(KeyDecoder& d, unsigned char byte, KeyEvent out[kMaxEventsPerByte])
{
    switch (d.state) {
    case KeyDecoder::State::ground: return ground(d, byte, out);
    case KeyDecoder::State::paste: return paste(d, byte, out);
    case KeyDecoder::State::escape: return escape(d, byte, out);
    case KeyDecoder::State::csi: return csi(d, byte, out);
    case KeyDecoder::State::ss3:
        if (byte >= 0x40 && byte <= 0x7e) return finishSs3(d, byte, out);
        d.state = KeyDecoder::State::ground;
        d.meta = false;
        return ground(d, byte, out);
    case KeyDecoder::State::linuxFunction:
        d.state = KeyDecoder::State::ground;
        d.meta = false;
        if (byte >= 'A' && byte <= 'E') {
            out[0] = keyEvent(Key::function, 0);
            return 1;
        }
        return byte >= 0x40 && byte <= 0x7e ? 0 : ground(d, byte, out);
    case KeyDecoder::State::controlString:
    case KeyDecoder::State::stringEscape: return controlString(d, byte, out);
    case KeyDecoder::State::mouse:
        if (byte < 0x20) {
            // No byte of a report (they are 32 and above): a key typed.
            d.state = KeyDecoder::State::ground;
            return ground(d, byte, out);
        }
        if (--d.mouseLeft == 0) d.state = KeyDecoder::State::ground;
        return 0;
    }
    return 0;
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
