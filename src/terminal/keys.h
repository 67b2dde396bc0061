// The key decoder: the bytes a terminal sends, turned into key events. It
// reads the whole ECMA-48 grammar (CSI with parameter and intermediate bytes
// up to its final byte, SS3, the Linux console's ESC [ [ X), Esc + key as
// Alt (Meta) + key, and bracketed paste, and swallows any complete sequence
// it has no key for. Pure logic: bytes in, events out.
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
    function, // F1 to F20
    escape,   // Esc alone
};

// Modifier bits of a key, as CSI parameters carry them.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

struct KeyEvent {
    int modifiers = 0; // kShift, kAlt, kCtrl; Esc + key gives kAlt
    Key key = Key::byte;
    unsigned char byte = 0; // for Key::byte
    bool pasted = false;    // inside a bracketed paste: insert as it is
};

// The longest wait for the rest of a sequence once Esc has come (readline's
// keyseq-timeout is 500 ms).
constexpr int kSequenceWaitMs = 500;

struct KeyDecoder {
    enum class State { ground, escape, csi, ss3, linuxFunction, paste };
    State state = State::ground;
    bool meta = false;      // an Esc came before the sequence
    char sequence[32] = {}; // the CSI's parameter and intermediate bytes
    std::size_t length = 0;
    bool overlong = false; // more bytes than fit: swallowed at its end
    // Inside a paste: how much of the end marker ESC [ 2 0 1 ~ has come.
    std::size_t endMatched = 0;
};

// Every call returns at most this many events.
constexpr int kMaxEventsPerByte = 8;

// Feeds one byte; writes the events it completes into out and returns how
// many (0 while a sequence is unfinished).
[[nodiscard]] int keyFeed(KeyDecoder& decoder, unsigned char byte, KeyEvent out[kMaxEventsPerByte]);
// Whether a sequence is unfinished: then the caller waits at most
// kSequenceWaitMs for more before calling keyTimeout.
[[nodiscard]] bool keyPending(const KeyDecoder& decoder);
// The rest did not come in time: Esc alone is the Esc key, an unfinished
// sequence goes. The events, as keyFeed.
[[nodiscard]] int keyTimeout(KeyDecoder& decoder, KeyEvent out[kMaxEventsPerByte]);
