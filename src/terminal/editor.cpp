// The editor's actions and the table of key bindings.
#include "terminal/editor.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char ctrl(char c) { return static_cast<unsigned char>(c & 0x1f); }

// The Emacs bindings of readline-based consoles. Ctrl-C, Ctrl-\ and Ctrl-Z
// come here only after Ctrl-V, to be put in: otherwise the session makes
// them signals. Ctrl-X is a prefix, as in readline: Ctrl-X Ctrl-U undoes,
// Ctrl-X Rubout (DEL) kills to the start. An Alt key not here rings.
constexpr std::array<Binding, 65> kBindings{{
    {Key::byte, '\r', 0, Action::accept},
    {Key::byte, '\n', 0, Action::accept},
    {Key::byte, ctrl('A'), 0, Action::beginningOfLine},
    {Key::home, 0, 0, Action::beginningOfLine},
    {Key::byte, ctrl('E'), 0, Action::endOfLine},
    {Key::end, 0, 0, Action::endOfLine},
    {Key::byte, ctrl('B'), 0, Action::backwardChar},
    {Key::left, 0, 0, Action::backwardChar},
    {Key::byte, ctrl('F'), 0, Action::forwardChar},
    {Key::right, 0, 0, Action::forwardChar},
    {Key::byte, 'b', kAlt, Action::backwardWord},
    {Key::byte, 'B', kAlt, Action::backwardWord},
    {Key::left, 0, kCtrl, Action::backwardWord},
    {Key::left, 0, kAlt, Action::backwardWord},
    {Key::byte, 'f', kAlt, Action::forwardWord},
    {Key::byte, 'F', kAlt, Action::forwardWord},
    {Key::right, 0, kCtrl, Action::forwardWord},
    {Key::right, 0, kAlt, Action::forwardWord},
    {Key::byte, ctrl('D'), 0, Action::endOrDeleteChar},
    {Key::deleteChar, 0, 0, Action::deleteChar},
    {Key::byte, 0x7f, 0, Action::backwardDeleteChar},
    {Key::byte, ctrl('H'), 0, Action::backwardDeleteChar},
    {Key::byte, ctrl('W'), 0, Action::unixWordRubout},
    {Key::byte, 0x7f, kAlt, Action::backwardKillWord},
    {Key::byte, ctrl('H'), kAlt, Action::backwardKillWord},
    {Key::byte, 'd', kAlt, Action::killWord},
    {Key::byte, 'D', kAlt, Action::killWord},
    {Key::byte, ctrl('K'), 0, Action::killLine},
    {Key::byte, ctrl('U'), 0, Action::unixLineDiscard},
    {Key::byte, ctrl('Y'), 0, Action::yank},
    {Key::byte, 'y', kAlt, Action::yankPop},
    {Key::byte, 'Y', kAlt, Action::yankPop},
    {Key::byte, '.', kAlt, Action::yankLastArg},
    {Key::byte, '_', kAlt, Action::yankLastArg},
    {Key::byte, ctrl('T'), 0, Action::transposeChars},
    {Key::byte, 't', kAlt, Action::transposeWords},
    {Key::byte, 'T', kAlt, Action::transposeWords},
    {Key::byte, ctrl('L'), 0, Action::clearScreen},
    {Key::byte, ctrl('R'), 0, Action::reverseSearch},
    {Key::byte, ctrl('S'), 0, Action::forwardSearch},
    {Key::byte, ctrl('P'), 0, Action::previousHistory},
    {Key::up, 0, 0, Action::previousHistory},
    {Key::byte, ctrl('N'), 0, Action::nextHistory},
    {Key::down, 0, 0, Action::nextHistory},
    {Key::byte, '<', kAlt, Action::beginningOfHistory},
    {Key::byte, '>', kAlt, Action::endOfHistory},
    {Key::byte, '\t', 0, Action::complete},
    {Key::byte, ctrl('V'), 0, Action::quotedInsert},
    {Key::byte, ctrl('G'), 0, Action::abort},
    {Key::byte, 0x1f, 0, Action::undo}, // Ctrl-_ (Ctrl-/)
    {Key::byte, ctrl('X'), 0, Action::ctrlXPrefix},
    {Key::byte, 'u', kAlt, Action::upcaseWord},
    {Key::byte, 'U', kAlt, Action::upcaseWord},
    {Key::byte, 'l', kAlt, Action::downcaseWord},
    {Key::byte, 'L', kAlt, Action::downcaseWord},
    {Key::byte, 'c', kAlt, Action::capitalizeWord},
    {Key::byte, 'C', kAlt, Action::capitalizeWord},
    {Key::escape, 0, 0, Action::nothing},
    {Key::insert, 0, 0, Action::nothing},
    {Key::pageUp, 0, 0, Action::nothing},
    {Key::pageDown, 0, 0, Action::nothing},
    {Key::function, 0, 0, Action::nothing},
    {Key::up, 0, kCtrl, Action::nothing},
    {Key::down, 0, kCtrl, Action::nothing},
    {Key::byte, 0, 0, Action::nothing}, // Ctrl-@ (Ctrl-Space): nothing
}};

constexpr bool bindingsAreDistinct()
{
    for (std::size_t i = 0; i < kBindings.size(); ++i) {
        for (std::size_t j = i + 1; j < kBindings.size(); ++j) {
            const Binding& a = kBindings[i];
            const Binding& b = kBindings[j];
            if (a.key == b.key && a.modifiers == b.modifiers && (a.key != Key::byte || a.byte == b.byte))
                return false;
        }
    }
    return true;
}
static_assert(bindingsAreDistinct(), "one binding per key");

const Binding* find(Key key, unsigned char byte, int modifiers)
{
    for (const Binding& b : kBindings) {
        if (b.key == key && b.modifiers == modifiers && (key != Key::byte || b.byte == byte)) return &b;
    }
    return nullptr;
}

std::size_t nextAt(const Editor& e, std::size_t at)
{
    return at < e.length ? at + clusterAt(e.line, e.length, at, e.charset).bytes : at;
}

std::size_t previousAt(const Editor& e, std::size_t at)
{
    return at > 0 ? clusterBefore(e.line, at, e.charset) : 0;
}

bool isWordAt(const Editor& e, std::size_t at) { return isWordCharacter(e.line, e.length, at, e.charset); }

std::size_t wordBackFrom(const Editor& e, std::size_t at)
{
    while (at > 0) {
        const std::size_t before = previousAt(e, at);
        if (isWordAt(e, before)) break;
        at = before;
    }
    while (at > 0) {
        const std::size_t before = previousAt(e, at);
        if (!isWordAt(e, before)) break;
        at = before;
    }
    return at;
}

std::size_t wordForwardFrom(const Editor& e, std::size_t at)
{
    while (at < e.length && !isWordAt(e, at))
        at = nextAt(e, at);
    while (at < e.length && isWordAt(e, at))
        at = nextAt(e, at);
    return at;
}

// --- undo ---------------------------------------------------------------------

void forgetUndo(Editor& e)
{
    e.stepCount = 0;
    e.undoTextUsed = 0;
}

// Drops the oldest step, to make room.
void dropOldestStep(Editor& e)
{
    const std::size_t freed = e.steps[0].removed;
    std::memmove(e.undoText, e.undoText + freed, e.undoTextUsed - freed);
    e.undoTextUsed -= freed;
    std::memmove(&e.steps[0], &e.steps[1], sizeof e.steps[0] * static_cast<std::size_t>(e.stepCount - 1));
    --e.stepCount;
    for (int i = 0; i < e.stepCount; ++i)
        e.steps[i].removedAt -= freed;
}

// Keeps what replacing [from, to) with inserted bytes takes back, and
// where undoing it puts the cursor (after the bytes that come back, unless
// given). As readline groups them: a byte typed goes with the insertion
// just before it while that holds fewer than 20 bytes, a character of
// several bytes starts a step of its own, and a paste is one step.
void rememberStep(Editor& e, std::size_t from, std::size_t to, std::size_t inserted, bool single, bool pasted,
                  std::size_t cursor = SIZE_MAX)
{
    if (from == to && single && e.stepCount > 0) {
        Editor::Step& last = e.steps[e.stepCount - 1];
        const bool adjacent = last.removed == 0 && last.at + last.inserted == from;
        const unsigned char byte = static_cast<unsigned char>(e.line[from]);
        const bool utf8 = e.charset == Charset::utf8;
        const bool continuation = utf8 && (byte & 0xc0) == 0x80;
        const bool lead = utf8 && byte >= 0xc0;
        const bool joins = pasted ? last.pasted : continuation || (!lead && last.inserted < 20);
        if (adjacent && joins) {
            last.inserted += inserted;
            last.pasted = pasted;
            return;
        }
    }
    const std::size_t removed = to - from;
    if (removed > kUndoText) {
        forgetUndo(e); // more than undo holds: it starts again from here
        return;
    }
    while (e.stepCount > 0 && (e.stepCount == kUndoSteps || e.undoTextUsed + removed > kUndoText))
        dropOldestStep(e);
    Editor::Step& step = e.steps[e.stepCount++];
    step.at = from;
    step.inserted = inserted;
    step.removedAt = e.undoTextUsed;
    step.removed = removed;
    step.cursor = cursor != SIZE_MAX ? cursor : from + removed;
    step.pasted = pasted;
    std::memcpy(e.undoText + e.undoTextUsed, e.line + from, removed);
    e.undoTextUsed += removed;
}

// The one way the line's text changes: [from, to) becomes bytes[0, n), with
// a step of undo; the cursor goes after the new bytes. false when the line
// would not hold it.
bool replace(Editor& e, std::size_t from, std::size_t to, const char* bytes, std::size_t n,
             bool single = false, bool pasted = false, std::size_t undoCursor = SIZE_MAX)
{
    if (e.length - (to - from) + n >= kLineCapacity) return false;
    if (single) {
        // Known after the bytes are in: whether they continue a character.
        std::memmove(e.line + from + n, e.line + to, e.length - to);
        if (n > 0) std::memcpy(e.line + from, bytes, n);
        e.length = e.length - (to - from) + n;
        rememberStep(e, from, from, n, true, pasted);
    } else {
        rememberStep(e, from, to, n, false, pasted, undoCursor);
        std::memmove(e.line + from + n, e.line + to, e.length - to);
        if (n > 0) std::memcpy(e.line + from, bytes, n);
        e.length = e.length - (to - from) + n;
    }
    e.cursor = from + n;
    return true;
}

// Takes the last step back: the removed bytes come back and the cursor goes
// where the step says (after them; before what was inserted, when nothing
// was removed), as in readline.
bool undoStep(Editor& e)
{
    if (e.stepCount == 0) return false;
    const Editor::Step step = e.steps[--e.stepCount];
    const std::size_t to = step.at + step.inserted;
    if (to > e.length || e.length - step.inserted + step.removed >= kLineCapacity) {
        forgetUndo(e); // not this line's edits: nothing to take back
        return false;
    }
    std::memmove(e.line + step.at + step.removed, e.line + to, e.length - to);
    std::memcpy(e.line + step.at, e.undoText + step.removedAt, step.removed);
    e.length = e.length - step.inserted + step.removed;
    e.undoTextUsed = step.removedAt;
    e.cursor = step.cursor;
    return true;
}

void erase(Editor& e, std::size_t from, std::size_t to)
{
    if (to > from) (void)replace(e, from, to, nullptr, 0);
    e.cursor = from;
}

// Kills [from, to): consecutive kills add up, as in readline, a backward
// kill going in front of what the run holds, a forward one after it.
void kill(Editor& e, std::size_t from, std::size_t to, bool backward, bool adding)
{
    // As in readline, killing nothing is no kill: what was killed stays,
    // and the run of kills ends.
    if (to <= from) return;
    e.killing = true;
    if (!adding || e.killCount == 0) {
        // A kill of its own: a new slot, the oldest going once all are used.
        e.killNewest = e.killCount < kKillRingLength ? e.killCount++ : (e.killNewest + 1) % kKillRingLength;
        e.killedLength[e.killNewest] = 0;
    }
    e.yankAt = e.killNewest;
    char* killed = e.killed[e.killNewest];
    std::size_t& held = e.killedLength[e.killNewest];
    std::size_t n = to - from;
    if (held + n >= kLineCapacity) n = kLineCapacity - 1 - held;
    if (backward) {
        std::memmove(killed + n, killed, held);
        std::memcpy(killed, e.line + to - n, n);
    } else {
        std::memcpy(killed + held, e.line + from, n);
    }
    held += n;
    erase(e, from, to);
}

// Alt-U, Alt-L and Alt-C: from the cursor to the end of the word, the
// characters of words upper- or lower-cased, or the first of each word
// upper-cased and the rest lower-cased, by the C library's case in the
// locale (as readline); the cursor goes to the word's end. Only a
// character's base changes, never its combining marks (U+0345 would become
// a capital iota of its own), and a character in no word stays as it is.
void changeCase(Editor& e, Action action)
{
    const std::size_t from = e.cursor;
    const std::size_t to = wordForwardFrom(e, from);
    if (to == from) return;
    // A case may take more bytes than the other (U+0250 is 2 bytes, U+2C6F 3).
    char changed[2 * kLineCapacity];
    std::size_t length = 0;
    bool inWord = false;
    for (std::size_t i = from; i < to;) {
        const std::size_t next = nextAt(e, i);
        const bool word = isWordAt(e, i);
        std::size_t k = i;
        if (word) {
            const bool upper = action == Action::upcaseWord || (action == Action::capitalizeWord && !inWord);
            std::size_t used = 0;
            length += caseChanged(e.line, e.length, i, upper, e.charset, changed + length, &used);
            k += used;
        }
        std::memcpy(changed + length, e.line + k, next - k);
        length += next - k;
        inWord = word;
        i = next;
    }
    // A step of undo even when nothing changed, as in readline: what is
    // typed next is a step of its own.
    if (!replace(e, from, to, changed, length)) e.cursor = to;
}

void setLine(Editor& e, const char* text, std::size_t length)
{
    if (length >= kLineCapacity) length = kLineCapacity - 1;
    std::memcpy(e.line, text, length);
    e.length = length;
    e.cursor = length;
}

// Keeps the line as edited while another history entry is shown.
void keepEdit(Editor& e)
{
    if (e.history == nullptr) return;
    if (e.at == e.history->count) {
        std::memcpy(e.draft, e.line, e.length);
        e.draftLength = e.length;
        return;
    }
    const char* original = e.history->lines[e.at];
    const bool changed = std::strlen(original) != e.length || std::memcmp(original, e.line, e.length) != 0;
    int slot = -1;
    for (int i = 0; i < e.editCount; ++i) {
        if (e.edits[i].index == e.at) slot = i;
    }
    if (!changed && slot < 0) return;
    if (e.length >= kHistoryLineCapacity) return; // too long to keep as an edit
    if (slot < 0) {
        if (e.editCount == kKeptEdits) {
            std::memmove(&e.edits[0], &e.edits[1], sizeof e.edits[0] * (kKeptEdits - 1));
            --e.editCount;
        }
        slot = e.editCount++;
    }
    e.edits[slot].index = e.at;
    e.edits[slot].length = e.length;
    std::memcpy(e.edits[slot].text, e.line, e.length);
}

// Shows history entry at (history->count: the new line), as edited.
bool showEntry(Editor& e, int at)
{
    if (e.history == nullptr || at < 0 || at > e.history->count || at == e.at) return false;
    keepEdit(e);
    e.at = at;
    if (at == e.history->count) {
        setLine(e, e.draft, e.draftLength);
        return true;
    }
    for (int i = 0; i < e.editCount; ++i) {
        if (e.edits[i].index == at) {
            setLine(e, e.edits[i].text, e.edits[i].length);
            return true;
        }
    }
    setLine(e, e.history->lines[at], std::strlen(e.history->lines[at]));
    return true;
}

// Another line is shown: undo starts again from it.
bool showOther(Editor& e, int at)
{
    if (!showEntry(e, at)) return false;
    forgetUndo(e);
    return true;
}

// --- incremental search -------------------------------------------------------

bool lineHas(const char* text, const char* query, std::size_t queryLength, std::size_t* where)
{
    const std::size_t length = std::strlen(text);
    if (queryLength > length) return false;
    for (std::size_t i = length - queryLength + 1; i-- > 0;) {
        if (std::memcmp(text + i, query, queryLength) == 0) {
            *where = i;
            return true;
        }
    }
    return false;
}

// Finds the query from entry start on, in the search's direction, and shows
// what it finds, the cursor at the start of the character holding the
// match; the line stays when nothing is found.
void searchFrom(Editor& e, int start)
{
    if (e.history == nullptr) {
        e.searchFailed = e.queryLength > 0;
        return;
    }
    const int step = e.searchForward ? 1 : -1;
    for (int i = start; i >= 0 && i < e.history->count; i += step) {
        std::size_t where = 0;
        if (lineHas(e.history->lines[i], e.query, e.queryLength, &where)) {
            keepEdit(e);
            e.at = i;
            setLine(e, e.history->lines[i], std::strlen(e.history->lines[i]));
            e.cursor = clusterStart(e.line, e.length, where, e.charset);
            e.searchFailed = false;
            return;
        }
    }
    e.searchFailed = true;
}

// Where a search for a longer text goes on: the entry shown (the newest one
// from the new line, searching back).
int inclusiveStart(const Editor& e)
{
    const int count = e.history != nullptr ? e.history->count : 0;
    return e.at == count && !e.searchForward ? count - 1 : e.at;
}

void startSearch(Editor& e, bool forward)
{
    e.searching = true;
    e.searchForward = forward;
    e.searchFailed = false;
    e.queryLength = 0;
    std::memcpy(e.saved, e.line, e.length);
    e.savedLength = e.length;
    e.savedCursor = e.cursor;
    e.savedAt = e.at;
}

// The search ends, its text kept for the next one; a line found (even the
// entry shown before, as it is in the history) is the line now, and undo
// starts again from it.
void endSearch(Editor& e)
{
    e.searching = false;
    if (e.queryLength > 0) {
        std::memcpy(e.lastQuery, e.query, e.queryLength);
        e.lastQueryLength = e.queryLength;
    }
    if (e.length != e.savedLength || std::memcmp(e.line, e.saved, e.length) != 0) forgetUndo(e);
}

// The search is given up: the line as it was before it.
void abandonSearch(Editor& e)
{
    e.at = e.savedAt;
    setLine(e, e.saved, e.savedLength);
    e.cursor = e.savedCursor;
    endSearch(e);
}

EditResult searchKey(Editor& e, const KeyEvent& k, bool* handled)
{
    *handled = true;
    const Action action = actionOf(k);
    switch (action) {
    case Action::reverseSearch:
    case Action::forwardSearch: {
        const bool forward = action == Action::forwardSearch;
        if (e.queryLength == 0) {
            // Again on an empty search: the last search's text.
            e.searchForward = forward;
            if (e.lastQueryLength == 0) return EditResult::more;
            std::memcpy(e.query, e.lastQuery, e.lastQueryLength);
            e.queryLength = e.lastQueryLength;
            searchFrom(e, inclusiveStart(e));
            return EditResult::more;
        }
        const int from = e.searchForward == forward ? e.at + (forward ? 1 : -1) : e.at;
        e.searchForward = forward;
        searchFrom(e, from);
        return EditResult::more;
    }
    case Action::backwardDeleteChar:
        if (e.queryLength == 0) return EditResult::bell;
        // A whole character of the text goes; search again from where the
        // search began, with the shorter text.
        e.queryLength = clusterBefore(e.query, e.queryLength, e.charset);
        setLine(e, e.saved, e.savedLength);
        e.at = e.savedAt;
        e.searchFailed = false;
        if (e.queryLength > 0) searchFrom(e, inclusiveStart(e));
        return EditResult::more;
    case Action::abort:
    case Action::nothing:
        if (action == Action::nothing && k.key != Key::escape) break;
        abandonSearch(e);
        return EditResult::more;
    case Action::insert:
        if (k.key == Key::byte && k.byte >= 0x20 && k.byte != 0x7f && k.modifiers == 0) {
            if (e.queryLength + 1 >= kSearchCapacity) return EditResult::bell;
            e.query[e.queryLength++] = static_cast<char>(k.byte);
            searchFrom(e, inclusiveStart(e));
            return EditResult::more;
        }
        break;
    default: break;
    }
    // Any other key ends the search with the line found, and then acts.
    endSearch(e);
    *handled = false;
    return EditResult::more;
}

EditResult insertByte(Editor& e, unsigned char byte, bool refusingBefore, bool pasted = false)
{
    const char c = static_cast<char>(byte);
    // A zero byte would end the command line: it cannot be part of one.
    if (byte != 0 && replace(e, e.cursor, e.cursor, &c, 1, true, pasted)) return EditResult::more;
    // One bell for a run of refused bytes (a paste longer than the line
    // holds), not one for each; the line as drawn stands.
    e.refusing = true;
    e.drawNeeded = false;
    return refusingBefore ? EditResult::more : EditResult::bell;
}

// The keys read after Ctrl-X.
EditResult afterCtrlX(Editor& e, const KeyEvent& k, bool killingBefore)
{
    if (k.key == Key::byte && k.modifiers == 0) {
        if (k.byte == ctrl('U')) return undoStep(e) ? EditResult::more : EditResult::bell;
        // Rubout only: readline binds no Ctrl-X Ctrl-H.
        if (k.byte == 0x7f) {
            if (e.cursor == 0) return EditResult::bell;
            kill(e, 0, e.cursor, true, killingBefore);
            return EditResult::more;
        }
    }
    return EditResult::bell; // nothing else is bound after Ctrl-X
}

// The last word of history line at (blanks end words), or false.
bool lastWordOf(const Editor& e, int at, const char** word, std::size_t* length)
{
    if (e.history == nullptr || at < 0 || at >= e.history->count) return false;
    const char* line = e.history->lines[at];
    std::size_t end = std::strlen(line);
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    std::size_t start = end;
    while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t')
        --start;
    *word = line + start;
    *length = end - start;
    return end > start;
}

// Alt-Y: the yank just put in (before the cursor) gives way to the kill
// before it in the ring, as one step of undo.
EditResult yankPop(Editor& e, bool yankingBefore)
{
    if (!yankingBefore || e.killCount == 0) return EditResult::bell;
    const std::size_t n = e.killedLength[e.yankAt];
    if (n > e.cursor || std::memcmp(e.line + e.cursor - n, e.killed[e.yankAt], n) != 0)
        return EditResult::bell;
    const int before = (e.yankAt + e.killCount - 1) % e.killCount;
    if (!replace(e, e.cursor - n, e.cursor, e.killed[before], e.killedLength[before]))
        return EditResult::bell;
    e.yankAt = before;
    e.yanking = true;
    return EditResult::more;
}

// Alt-. and Alt-_: the last word of the line before the one shown; again
// right after, the word put in gives way to that of the line before that,
// as readline's yank-last-arg (whose undo of the word before this does).
EditResult yankLastArg(Editor& e, bool lastArgBefore)
{
    int skip = 0;
    if (lastArgBefore) {
        if (e.lastArgIn) (void)undoStep(e);
        skip = e.lastArgSkip < kHistoryLength ? e.lastArgSkip + 1 : e.lastArgSkip;
    }
    e.lastArg = true;
    e.lastArgSkip = skip;
    e.lastArgIn = false;
    const char* word = nullptr;
    std::size_t n = 0;
    if (!lastWordOf(e, e.at - 1 - skip, &word, &n)) return EditResult::bell;
    if (!replace(e, e.cursor, e.cursor, word, n)) return EditResult::bell;
    e.lastArgIn = true;
    return EditResult::more;
}

// Alt-T: the word before the cursor (or under it) and the one before that
// change places, what lies between them staying; the cursor goes after
// both. As readline, but that a blank after the last word stays where it is.
EditResult transposeWords(Editor& e)
{
    std::size_t secondEnd = wordForwardFrom(e, e.cursor);
    const std::size_t secondStart = wordBackFrom(e, secondEnd);
    const std::size_t firstStart = wordBackFrom(e, secondStart);
    const std::size_t firstEnd = wordForwardFrom(e, firstStart);
    if (firstStart == secondStart || secondStart < firstEnd) return EditResult::bell;
    secondEnd = secondStart;
    while (secondEnd < e.length && isWordAt(e, secondEnd))
        secondEnd = nextAt(e, secondEnd);
    char swapped[kLineCapacity];
    const std::size_t second = secondEnd - secondStart;
    const std::size_t between = secondStart - firstEnd;
    const std::size_t first = firstEnd - firstStart;
    std::memcpy(swapped, e.line + secondStart, second);
    std::memcpy(swapped + second, e.line + firstEnd, between);
    std::memcpy(swapped + second + between, e.line + firstStart, first);
    (void)replace(e, firstStart, secondEnd, swapped, second + between + first, false, false, secondEnd);
    return EditResult::more;
}

// What the keys before this one left for it.
struct Before {
    bool tab = false;
    bool killing = false;
    bool refusing = false;
    bool yanking = false;
    bool lastArg = false;
};

EditResult act(Editor& e, const KeyEvent& k, const Before& before)
{
    const bool tabBefore = before.tab;
    const bool killingBefore = before.killing;
    const bool refusingBefore = before.refusing;
    if (k.quoted) {
        // A byte of the key after Ctrl-V (Ctrl-C, Esc and an arrow's bytes
        // too): put in as it is, whatever was pending.
        e.afterCtrlX = false;
        e.literalNext = false;
        e.lastEndedWithCr = false;
        if (e.searching) endSearch(e);
        return insertByte(e, k.byte, refusingBefore);
    }
    if (k.pasted) {
        // A paste ends a prefix typed before it (Ctrl-X, Ctrl-V) and goes in
        // whole: none of its bytes is taken for the prefix's key (after
        // Ctrl-X its first byte was lost).
        e.afterCtrlX = false;
        e.literalNext = false;
    }
    if (e.afterCtrlX) {
        e.afterCtrlX = false;
        return afterCtrlX(e, k, killingBefore);
    }
    if (e.literalNext) {
        e.literalNext = false;
        return k.key == Key::byte ? insertByte(e, k.byte, refusingBefore) : EditResult::bell;
    }
    if (k.pasted) {
        // Pasted text during a search gives the search up and goes into the
        // line as it was: a pasted line never runs merged with a line found.
        if (e.searching) abandonSearch(e);
        // Pasted bytes go in as they are, Tab included; a line feed still
        // ends a line, and CR LF ends one line, not two.
        if (k.byte == '\r' || k.byte == '\n') {
            if (k.byte == '\n' && e.lastEndedWithCr && e.length == 0) {
                e.lastEndedWithCr = false;
                return EditResult::more;
            }
            e.lastEndedWithCr = k.byte == '\r';
            return EditResult::accept;
        }
        e.lastEndedWithCr = false;
        return insertByte(e, k.byte, refusingBefore, true);
    }
    if (e.searching) {
        bool handled = false;
        const EditResult r = searchKey(e, k, &handled);
        if (handled) return r;
    }
    const Action action = actionOf(k);
    // Typed CR LF (a terminal that sends both) ends one line too.
    if (action == Action::accept && k.byte == '\n' && e.lastEndedWithCr && e.length == 0) {
        e.lastEndedWithCr = false;
        return EditResult::more;
    }
    e.lastEndedWithCr = false;
    switch (action) {
    case Action::insert: return insertByte(e, k.byte, refusingBefore);
    case Action::accept: e.lastEndedWithCr = k.byte == '\r'; return EditResult::accept;
    case Action::endOrDeleteChar:
        if (e.length == 0) return EditResult::end;
        [[fallthrough]];
    case Action::deleteChar:
        if (e.cursor == e.length) return EditResult::bell;
        erase(e, e.cursor, nextAt(e, e.cursor));
        break;
    case Action::backwardDeleteChar:
        if (e.cursor == 0) return EditResult::bell;
        erase(e, previousAt(e, e.cursor), e.cursor);
        break;
    case Action::beginningOfLine: e.cursor = 0; break;
    case Action::endOfLine: e.cursor = e.length; break;
    case Action::backwardChar: e.cursor = previousAt(e, e.cursor); break;
    case Action::forwardChar: e.cursor = nextAt(e, e.cursor); break;
    case Action::backwardWord: e.cursor = wordBackFrom(e, e.cursor); break;
    case Action::forwardWord: e.cursor = wordForwardFrom(e, e.cursor); break;
    case Action::unixWordRubout: {
        std::size_t from = e.cursor;
        while (from > 0 && e.line[from - 1] == ' ')
            --from;
        while (from > 0 && e.line[from - 1] != ' ')
            --from;
        if (e.cursor == 0) return EditResult::bell;
        kill(e, from, e.cursor, true, killingBefore);
        break;
    }
    case Action::backwardKillWord: kill(e, wordBackFrom(e, e.cursor), e.cursor, true, killingBefore); break;
    case Action::killWord: kill(e, e.cursor, wordForwardFrom(e, e.cursor), false, killingBefore); break;
    case Action::killLine: kill(e, e.cursor, e.length, false, killingBefore); break;
    case Action::unixLineDiscard:
        if (e.cursor == 0) return EditResult::bell;
        kill(e, 0, e.cursor, true, killingBefore);
        break;
    case Action::yank:
        if (e.killCount == 0 || e.killedLength[e.yankAt] == 0) return EditResult::bell;
        if (!editorInsert(e, e.killed[e.yankAt], e.killedLength[e.yankAt])) return EditResult::bell;
        e.yanking = true;
        break;
    case Action::yankPop: return yankPop(e, before.yanking);
    case Action::yankLastArg: return yankLastArg(e, before.lastArg);
    case Action::transposeWords: return transposeWords(e);
    case Action::transposeChars: {
        if (e.length == 0 || e.cursor == 0) return EditResult::bell;
        const std::size_t second = e.cursor == e.length ? previousAt(e, e.cursor) : e.cursor;
        if (second == 0) return EditResult::bell;
        const std::size_t first = previousAt(e, second);
        const std::size_t end = nextAt(e, second);
        char swapped[kLineCapacity];
        const std::size_t a = second - first;
        const std::size_t b = end - second;
        std::memcpy(swapped, e.line + second, b);
        std::memcpy(swapped + b, e.line + first, a);
        // Undone, the cursor goes back between the two, as readline's
        // deletion and insertion leave it.
        (void)replace(e, first, end, swapped, a + b, false, false, first + a);
        break;
    }
    case Action::clearScreen: return EditResult::clearScreen;
    case Action::reverseSearch:
    case Action::forwardSearch:
        if (e.history == nullptr) return EditResult::bell;
        startSearch(e, action == Action::forwardSearch);
        break;
    case Action::previousHistory:
        if (!showOther(e, e.at - 1)) return EditResult::bell;
        break;
    case Action::nextHistory:
        if (!showOther(e, e.at + 1)) return EditResult::bell;
        break;
    case Action::beginningOfHistory:
        if (!showOther(e, 0)) return EditResult::bell;
        break;
    case Action::endOfHistory:
        // As readline: the new line again, no bell when it is shown already.
        if (e.history != nullptr) (void)showOther(e, e.history->count);
        break;
    case Action::complete:
        e.lastWasTab = true;
        e.listMatches = tabBefore;
        return EditResult::complete;
    case Action::quotedInsert: e.literalNext = true; break;
    case Action::abort: return EditResult::bell;
    case Action::undo:
        if (!undoStep(e)) return EditResult::bell;
        break;
    case Action::ctrlXPrefix:
        e.afterCtrlX = true;
        e.killing = killingBefore; // a prefix is no key of its own
        break;
    case Action::upcaseWord:
    case Action::downcaseWord:
    case Action::capitalizeWord: changeCase(e, action); break;
    case Action::ring: return EditResult::bell;
    case Action::nothing: break;
    }
    return EditResult::more;
}

} // namespace

Action actionOf(const KeyEvent& k)
{
    if (const Binding* b = find(k.key, k.byte, k.modifiers)) return b->action;
    // Esc and a key readline binds nothing to rings, and the key is not
    // put in (Alt-P, Alt-X typed by a slip of the finger).
    if (k.key == Key::byte && (k.modifiers & kAlt) != 0) return Action::ring;
    if (k.modifiers != 0) {
        if (const Binding* b = find(k.key, k.byte, 0)) return b->action;
    }
    if (k.key == Key::byte) return k.byte >= 0x20 && k.byte != 0x7f ? Action::insert : Action::nothing;
    return Action::nothing;
}

void editorStart(Editor& e, const History* history, Charset charset)
{
    e.length = 0;
    e.cursor = 0;
    e.charset = charset;
    e.killing = false;
    e.refusing = false;
    e.drawNeeded = true;
    e.afterCtrlX = false;
    e.literalNext = false;
    e.lastWasTab = false;
    e.listMatches = false;
    e.yanking = false;
    e.lastArg = false;
    e.lastArgIn = false;
    e.history = history;
    e.at = history != nullptr ? history->count : 0;
    e.draftLength = 0;
    e.editCount = 0;
    e.searching = false;
    forgetUndo(e);
}

bool editorInsert(Editor& e, const char* bytes, std::size_t length)
{
    // One byte goes with the typing before it, as readline's insertion of
    // one byte does.
    if (!replace(e, e.cursor, e.cursor, bytes, length, length == 1)) return false;
    e.cursor = clusterBoundaryAfter(e.line, e.length, e.cursor, e.charset);
    return true;
}

std::size_t editorWordStart(const Editor& e)
{
    std::size_t start = e.cursor;
    while (start > 0 && e.line[start - 1] != ' ')
        --start;
    return start;
}

const char* editorPrompt(const Editor& e, const char* base, char* out, std::size_t capacity)
{
    if (!e.searching) return base;
    (void)std::snprintf(out, capacity, "(%s%s-i-search)`%.*s': ", e.searchFailed ? "failed " : "",
                        e.searchForward ? "forward" : "reverse", static_cast<int>(e.queryLength), e.query);
    return out;
}

EditResult editorKey(Editor& e, const KeyEvent& k)
{
    Before before;
    before.tab = e.lastWasTab;
    before.killing = e.killing;
    before.refusing = e.refusing;
    before.yanking = e.yanking;
    before.lastArg = e.lastArg;
    e.lastWasTab = false;
    e.killing = false;
    e.refusing = false;
    e.yanking = false;
    e.lastArg = false;
    e.drawNeeded = true;
    const EditResult r = act(e, k, before);
    // Whatever the key did, the cursor stands at a character's start: an
    // edit next to a combining mark or a regional indicator can join bytes
    // into the character before them, and then the cursor goes past it.
    e.cursor = clusterBoundaryAfter(e.line, e.length, e.cursor, e.charset);
    return r;
}
