// The one queue of key events between the operator's terminal and whatever
// reads it (the editor, the message box, the completion question): keys
// typed, and pasted text kept whole with its bounds. Pure logic: the
// session decodes the terminal's bytes once and pushes what they mean here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/keys.h"

// Pasted text the queue holds at most: a paste that does not fit is not
// taken from its last whole line to its end (and said so), so that no line
// is ever cut.
constexpr std::size_t kQueueTextCapacity = std::size_t{4} * 1024 * 1024;
// Typed keys and paste bounds at most: more than a terminal sends while
// awgterm is busy.
constexpr std::size_t kQueueRecordCapacity = std::size_t{256} * 1024;

struct QueueRecord {
    enum class Kind : std::uint8_t { typed, quoted, pasted, gone }; // quoted: a byte of a key after Ctrl-V
    Kind kind = Kind::typed;
    Key key = Key::byte;
    std::uint8_t modifiers = 0;
    std::uint8_t byte = 0;
    std::uint32_t length = 0; // pasted: the bytes of text it holds
};

struct KeyQueue {
    QueueRecord records[kQueueRecordCapacity];
    char text[kQueueTextCapacity] = {};
    // Records and text are rings; these count what ever went in and out, so
    // that a mark stays valid whatever happens in between. Each ring's slot
    // is counted from its origin, which moves to the end whenever the queue
    // empties: a quiet session touches only the little of the rings it uses.
    std::uint64_t firstRecord = 0, lastRecord = 0;
    std::uint64_t firstText = 0, lastText = 0;
    std::uint64_t recordOrigin = 0, textOrigin = 0;
    std::uint32_t takenOfFirst = 0; // bytes of the first record's text already taken
    bool inPaste = false;           // a paste has begun and not yet ended
    bool runOpen = false;           // the last record is the run the paste's text goes on in
    bool refusing = false;          // the rest of this paste is not taken
    std::uint64_t lineStart = 0;    // text position where the paste's current line began
    std::uint64_t refused = 0;      // bytes not taken, not yet reported
    std::uint64_t lostTyped = 0;    // typed keys not taken (the records ran out)
};

// Typed keys, and pasted bytes between queuePasteBegin and queuePasteEnd.
void queueTyped(KeyQueue& q, const KeyEvent& key);
void queuePasteBegin(KeyQueue& q);
void queuePasted(KeyQueue& q, unsigned char byte);
void queuePasteEnd(KeyQueue& q);

[[nodiscard]] bool queueEmpty(const KeyQueue& q);
// Takes the oldest event (a pasted byte comes with pasted set); false when
// there is none.
[[nodiscard]] bool queuePop(KeyQueue& q, KeyEvent* key);
// Where the queue ends now: what is pushed later comes at or after it.
[[nodiscard]] std::uint64_t queueMark(const KeyQueue& q);
// Takes the oldest typed key at or after *from, leaving pasted text and
// everything else where it is, and moves *from past it, so that a reader
// taking keys one by one never looks at a record twice; false when there is
// none. A key taken from either end of the queue frees its record.
[[nodiscard]] bool queueTakeTyped(KeyQueue& q, std::uint64_t* from, KeyEvent* key);
// The same for the oldest typed key at or after *from that takes: the
// keys before it stay where they are, for whoever reads the queue next.
[[nodiscard]] bool queueTakeTypedIf(KeyQueue& q, std::uint64_t* from, bool (*takes)(const KeyEvent&),
                                    KeyEvent* key);
// How many bytes of the terminal's input the queue surely takes whole now:
// each makes at most one record and one byte of text.
[[nodiscard]] std::size_t queueRoom(const KeyQueue& q);
// Bytes of pastes not taken since the last call (0 when all were).
[[nodiscard]] std::uint64_t queueTakeRefused(KeyQueue& q);

// What the readers that wait for one key make of it. A message box is
// acknowledged by an Enter typed (a pasted one is text for the prompt, and
// so is one after Ctrl-V); the completion question's answer is yes for y,
// Y or Space and no for any other key, which is then gone.
[[nodiscard]] bool boxAcknowledges(const KeyEvent& key);
[[nodiscard]] bool questionAnswer(const KeyEvent& key);
