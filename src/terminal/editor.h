// The line editor: one Editor state, passed explicitly, and what every key
// does to it. The key bindings are the one table in editor.cpp (the Emacs
// set of readline-based consoles). Pure logic: the platform reads the keys,
// draws the line (render.h) and lists directories for completion.
#pragma once

#include <cstddef>

#include "terminal/history.h"
#include "terminal/keys.h"
#include "terminal/text.h"

// More than a command holds: the console refuses longer lines whole.
constexpr std::size_t kLineCapacity = 4096;
constexpr std::size_t kSearchCapacity = 256;
constexpr int kKeptEdits = 16;
// Undo keeps the last edits of the line being edited, as far as these hold.
constexpr int kUndoSteps = 128;
constexpr std::size_t kUndoText = std::size_t{16} * 1024;
// The kills Alt-Y goes back through, as readline's kill ring.
constexpr int kKillRingLength = 10;

enum class Action {
    insert, // the key's byte itself
    accept,
    endOrDeleteChar,
    deleteChar,
    backwardDeleteChar,
    beginningOfLine,
    endOfLine,
    backwardChar,
    forwardChar,
    backwardWord,
    forwardWord,
    unixWordRubout,
    backwardKillWord,
    killWord,
    killLine,
    unixLineDiscard,
    yank,
    yankPop,     // after a yank: the kill before the one yanked, in its place
    yankLastArg, // the last word of the line before; again, of the one before that
    transposeChars,
    transposeWords,
    clearScreen,
    reverseSearch,
    forwardSearch,
    previousHistory,
    nextHistory,
    beginningOfHistory,
    endOfHistory,
    complete,
    quotedInsert,
    abort,
    undo,
    ctrlXPrefix, // Ctrl-X: the next key says what (Ctrl-U undo, Backspace kill to the start)
    upcaseWord,
    downcaseWord,
    capitalizeWord,
    ring, // an Alt key with no binding: the bell, nothing inserted
    nothing,
};

struct Binding {
    Key key;
    unsigned char byte; // for Key::byte
    int modifiers;
    Action action;
};

// What the caller does after a key.
enum class EditResult {
    more,        // redraw and read on
    accept,      // the line is done
    end,         // the end of input (Ctrl-D on an empty line)
    complete,    // complete the word before the cursor (list the matches when listMatches)
    clearScreen, // clear the screen, then redraw
    bell,        // refuse the key audibly, then read on
};

struct Editor {
    char line[kLineCapacity] = {};
    std::size_t length = 0;
    std::size_t cursor = 0; // a byte offset at a character's start
    Charset charset = Charset::utf8;
    // The kill ring: slots 0 to killCount - 1, killNewest the last kill;
    // yankAt is the one Ctrl-Y puts in (Alt-Y moves it back).
    char killed[kKillRingLength][kLineCapacity] = {};
    std::size_t killedLength[kKillRingLength] = {};
    int killCount = 0;
    int killNewest = 0;
    int yankAt = 0;
    bool killing = false;     // the key before killed text: the next kill adds to it
    bool yanking = false;     // the key before was Ctrl-Y or Alt-Y: the text before the cursor came of it
    bool lastArg = false;     // the key before was Alt-.: the next goes one line further back
    bool lastArgIn = false;   // and it put a word in (undone by the next)
    int lastArgSkip = 0;      // lines skipped back past the one before
    bool refusing = false;    // the key before was an insertion refused with the bell
    bool drawNeeded = false;  // the last key changed what is drawn (false: the drawing stands)
    bool afterCtrlX = false;  // Ctrl-X came: the next key is read with it
    bool literalNext = false; // after Ctrl-V
    bool lastWasTab = false;  // the key before was a Tab
    bool listMatches = false; // with EditResult::complete: a second Tab, list the matches
    bool lastEndedWithCr = false;

    // The history shown: at == history->count is the new line, kept in draft.
    const History* history = nullptr;
    int at = 0;
    char draft[kLineCapacity] = {};
    std::size_t draftLength = 0;
    // Edits made to recalled lines, kept until a line is accepted.
    struct Edit {
        int index = 0; // only the first editCount are read
        std::size_t length = 0;
        char text[kHistoryLineCapacity] = {};
    };
    Edit edits[kKeptEdits];
    int editCount = 0;

    // The edits undo takes back, newest last: the bytes [at, at + inserted)
    // took the place of removed bytes kept in undoText.
    struct Step {
        std::size_t at = 0;
        std::size_t inserted = 0;
        std::size_t removedAt = 0; // in undoText
        std::size_t removed = 0;
        std::size_t cursor = 0; // where undoing it leaves the cursor
        bool pasted = false;    // a paste being put in: its next byte goes with it
    };
    Step steps[kUndoSteps];
    int stepCount = 0;
    char undoText[kUndoText] = {};
    std::size_t undoTextUsed = 0;

    // Incremental search (Ctrl-R, Ctrl-S).
    bool searching = false;
    bool searchForward = false;
    bool searchFailed = false;
    char query[kSearchCapacity] = {};
    std::size_t queryLength = 0;
    char saved[kLineCapacity] = {}; // the line before the search, for Esc or Ctrl-G
    std::size_t savedLength = 0;
    std::size_t savedCursor = 0;
    int savedAt = 0;
    // The text of the last search, for Ctrl-R Ctrl-R (kept across lines).
    char lastQuery[kSearchCapacity] = {};
    std::size_t lastQueryLength = 0;
};

// The binding of a key, found in the one table; a key with modifiers that
// has none of its own is taken as the key alone, but for an Alt key, which
// then rings (as readline's unbound Meta keys).
[[nodiscard]] Action actionOf(const KeyEvent& key);

// Starts a new line (history: nullptr for none).
void editorStart(Editor& e, const History* history, Charset charset);
// What a key does to the line.
[[nodiscard]] EditResult editorKey(Editor& e, const KeyEvent& key);
// Inserts bytes at the cursor (one step of undo); false (nothing inserted)
// when they do not fit.
bool editorInsert(Editor& e, const char* bytes, std::size_t length);
// The prompt to draw: base, or the search's own while searching, into out.
const char* editorPrompt(const Editor& e, const char* base, char* out, std::size_t capacity);
// The word before the cursor that completion works on: its start.
[[nodiscard]] std::size_t editorWordStart(const Editor& e);
