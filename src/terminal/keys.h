// The key decoder: the bytes a terminal sends, turned into key events. It
// reads the whole ECMA-48 grammar (CSI with parameter and intermediate bytes
// up to its final byte 0x40-0x7e, SS3, the Linux console's ESC [ [ X, the
// control strings OSC, DCS, APC, PM and SOS up to BEL or ST when an answer
// to a query is expected, the X10 mouse report), rxvt's key forms (ESC [ n
// $, ^ and @ for Shift, Ctrl and both; ESC [ a-d Shift and ESC O a-d Ctrl
// arrows), Esc + key as Alt (Meta) + key, and bracketed paste, and swallows
// any complete sequence it has no key for. After Ctrl-V the reader can ask
// for the next key as the bytes it came in. Pure logic: bytes in, events
// out.
#pragma once

#include <cstddef>

enum class Key : unsigned char {
    byte, // a typed byte: text, or a control byte such as Ctrl-A (0x01)
    up,
    down,
    right,
    left,
    home,
    end,
    insert,
    deleteChar,
    pageUp,
    pageDown,
    function,     // F1 to F20
    escape,       // Esc alone
    cursorReport, // the terminal's answer to a cursor position query
    terminalKind, // its answer to a secondary device attributes query
};

// Modifier bits of a key, as CSI parameters carry them.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

struct KeyEvent {
    int modifiers = 0; // kShift, kAlt, kCtrl; Esc + key gives kAlt
    // For Key::cursorReport: where the cursor is, counted from 1; for
    // Key::terminalKind, row holds the kind (84, 'T', for tmux).
    unsigned short row = 0;
    unsigned short column = 0;
    Key key = Key::byte;
    unsigned char byte = 0; // for Key::byte
    bool pasted = false;    // inside a bracketed paste: insert as it is
    bool quoted = false;    // a byte of the key after Ctrl-V: insert as it is
};

// The longest wait for the rest of a sequence once Esc has come (readline's
// keyseq-timeout is 500 ms).
constexpr int kSequenceWaitMs = 500;

// The longest control string read (an answer to a query is far shorter):
// past it the string is given up and what follows counts as typed.
constexpr std::size_t kControlStringLimit = 4096;

// The bytes of one key kept for a quoted insert: more than any key sends.
constexpr std::size_t kQuotedKeyCapacity = 48;

struct KeyDecoder {
    enum class State {
        ground,
        escape,
        csi,
        ss3,
        linuxFunction,
        paste,
        controlString, // OSC, DCS, APC, PM or SOS: up to BEL or ST (ESC \)
        stringEscape,  // an Esc inside a control string: ST, or a new sequence
        mouse,         // the three bytes of an X10 mouse report (ESC [ M)
    };
    State state = State::ground;
    bool meta = false;      // an Esc came before the sequence
    char sequence[32] = {}; // the CSI's parameter and intermediate bytes
    std::size_t length = 0;
    bool overlong = false; // more bytes than fit: swallowed at its end
    // Inside a paste: the bytes from an Esc on that may be the end marker
    // ESC [ 2 0 1 ~ (or the answer to a question, which a terminal may send
    // amid a paste), held until they are known.
    unsigned char held[12] = {};
    std::size_t heldLength = 0;
    unsigned char introducer = 0; // the control string's ESC ], P, _, ^ or X
    std::size_t stringLength = 0; // its bytes so far
    int mouseLeft = 0;            // bytes of the mouse report still to come
    // Cursor position queries asked and not yet answered: only then is
    // ESC [ row ; column R an answer (otherwise it is a key, Shift-F3).
    int reportsAwaited = 0;
    // The same for the terminal's kind: ESC [ > kind ; version ; 0 c.
    int kindsAwaited = 0;

    // Set by the reader while it waits for the answer to a query it sent:
    // only then is ESC ], P, _, ^ or X the start of a control string (an
    // answer); otherwise it is Alt and that key, as typed.
    bool answerExpected = false;
    // Set by the reader after a Ctrl-V: the next key comes as the bytes it
    // came in, each marked quoted (a paste starting ends it instead).
    bool quoteNext = false;
    unsigned char quotedBytes[kQuotedKeyCapacity] = {};
    std::size_t quotedLength = 0;
};

// A cursor position query (ESC [ 6 n) has been written: its answer is
// read as a Key::cursorReport.
void keyAwaitReport(KeyDecoder& decoder);
// The same for a secondary device attributes query (ESC [ > c): its answer
// is read as a Key::terminalKind.
void keyAwaitKind(KeyDecoder& decoder);

// Every call returns at most this many events.
constexpr int kMaxEventsPerByte = static_cast<int>(kQuotedKeyCapacity);
static_assert(kMaxEventsPerByte >= 16, "a paste's held bytes and a quoted key fit");

// Feeds one byte; writes the events it completes into out and returns how
// many (0 while a sequence is unfinished).
[[nodiscard]] int keyFeed(KeyDecoder& decoder, unsigned char byte, KeyEvent out[kMaxEventsPerByte]);
// Whether a sequence is unfinished: then the caller waits at most
// kSequenceWaitMs for more before calling keyTimeout.
[[nodiscard]] bool keyPending(const KeyDecoder& decoder);
// The rest did not come in time: Esc alone is the Esc key, an unfinished
// sequence goes, and so does a control string cut short; Esc and a string
// introducer with nothing after it is Alt and that key, as typed. A quoted
// key's bytes come as they are. The events, as keyFeed.
[[nodiscard]] int keyTimeout(KeyDecoder& decoder, KeyEvent out[kMaxEventsPerByte]);
