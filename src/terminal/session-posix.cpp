// The operator's terminal where src/terminal draws on it: the line editor's
// loop (bytes from the platform through the key decoder into the editor,
// the line drawn again after every batch of keys), the type-ahead kept
// across message boxes, the box that waits for a typed Enter, and the
// status line. Everything the terminal is asked goes through the platform.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "terminal/box.h"
#include "terminal/completion.h"
#include "terminal/editor.h"
#include "terminal/history.h"
#include "terminal/keys.h"
#include "terminal/render.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "terminal/text.h"

namespace {

Charset charset()
{
    static int probed = -1;
    if (probed < 0) {
        const char* lcAll = nullptr;
        const char* lcCtype = nullptr;
        const char* lang = nullptr;
        platLocale(&lcAll, &lcCtype, &lang);
        probed = static_cast<int>(charsetOf(lcAll, lcCtype, lang));
    }
    return static_cast<Charset>(probed);
}

Cluster measure(const char* text, std::size_t length, std::size_t at)
{
    return clusterAt(text, length, at, charset());
}

void write(const char* bytes, std::size_t length) { platWriteTerminal(bytes, length); }
void write(const char* text) { platWriteTerminal(text, std::strlen(text)); }

int columns()
{
    int width = 0;
    int rows = 0;
    platTerminalSize(&width, &rows);
    return width;
}

int screenRows()
{
    int width = 0;
    int rows = 0;
    platTerminalSize(&width, &rows);
    return rows;
}

// --- the type-ahead: typed bytes read from the terminal, not yet used ------

constexpr std::size_t kTypeAheadCapacity = std::size_t{64} * 1024;
char typeAhead[kTypeAheadCapacity];
std::size_t typeAheadStart = 0;
std::size_t typeAheadCount = 0;

void keep(const char* bytes, std::size_t length)
{
    if (typeAheadStart > 0) {
        std::memmove(typeAhead, typeAhead + typeAheadStart, typeAheadCount);
        typeAheadStart = 0;
    }
    const std::size_t room = kTypeAheadCapacity - typeAheadCount;
    if (length > room) length = room; // only while a box waits: see awaitEnter
    std::memcpy(typeAhead + typeAheadCount, bytes, length);
    typeAheadCount += length;
}

// Reads what is typed now, without waiting, while there is room; when the
// type-ahead is full the terminal keeps the rest.
void keepTypeAhead()
{
    for (;;) {
        if (typeAheadStart > 0) keep("", 0);
        const std::size_t room = kTypeAheadCapacity - typeAheadCount;
        if (room == 0) return;
        const int n = platReadTerminal(typeAhead + typeAheadCount, static_cast<int>(room), 0);
        if (n <= 0) return;
        typeAheadCount += static_cast<std::size_t>(n);
    }
}

// The next typed byte: the type-ahead first. 1, 0 on time-out, -1 on a
// signal, -2 when the terminal is gone.
int nextByte(char* c, int milliseconds)
{
    if (typeAheadCount == 0) {
        typeAheadStart = 0;
        const int n = platReadTerminal(typeAhead, static_cast<int>(kTypeAheadCapacity), milliseconds);
        if (n <= 0) return n;
        typeAheadCount = static_cast<std::size_t>(n);
    }
    *c = typeAhead[typeAheadStart++];
    --typeAheadCount;
    return 1;
}

// --- the history ------------------------------------------------------------

History history;
bool historyLoaded = false;
char historyText[kHistoryLength * (kHistoryLineCapacity + 1)];

void loadHistory()
{
    historyLoaded = true;
    const std::size_t length = platReadHistory(historyText, sizeof historyText);
    // Only the last kHistoryLength lines are kept: start at the first of them.
    std::size_t first = 0;
    int lines = 0;
    for (std::size_t i = length; i-- > 0;) {
        if (historyText[i] == '\n' && i + 1 < length && ++lines == kHistoryLength) {
            first = i + 1;
            break;
        }
    }
    for (std::size_t at = first; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(historyText + at, '\n', length - at));
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - historyText) - at : length - at;
        (void)historyAdd(history, historyText + at, n);
        at += n + 1;
    }
}

// --- the editor's loop --------------------------------------------------------

Editor editor;
KeyDecoder decoder;
RenderState render;
char drawn[64 * 1024];
bool lineOpen = false;
const char* currentPrompt = "";
// Events decoded but not yet used: a line ended among them.
KeyEvent pending[kMaxEventsPerByte];
int pendingCount = 0;
int pendingAt = 0;

void draw()
{
    char searchPrompt[kSearchCapacity + 64];
    const char* prompt = editorPrompt(editor, currentPrompt, searchPrompt, sizeof searchPrompt);
    const std::size_t n = renderLine(render, prompt, editor.line, editor.length, editor.cursor, columns(),
                                     charset(), drawn, sizeof drawn);
    write(drawn, n);
}

// The line as it stands, and a new row under it.
void finishLine()
{
    char searchPrompt[kSearchCapacity + 64];
    const char* prompt = editorPrompt(editor, currentPrompt, searchPrompt, sizeof searchPrompt);
    const std::size_t n =
        renderDone(render, prompt, editor.line, editor.length, columns(), charset(), drawn, sizeof drawn);
    write(drawn, n);
}

Completion completion;

void offer(void*, const char* name, bool isDirectory)
{
    (void)completionOffer(completion, name, isDirectory, charset());
}

// Waits for one key: whether it was y.
bool confirmed()
{
    for (;;) {
        char c = 0;
        const int got = nextByte(&c, -1);
        if (got == -1) continue;
        return got == 1 && (c == 'y' || c == 'Y');
    }
}

// Completes the word before the cursor as a file name; a second Tab lists
// the matches.
void complete()
{
    const std::size_t wordStart = editorWordStart(editor);
    if (wordStart == 0) return; // the command letter
    const char* word = editor.line + wordStart;
    const std::size_t wordLength = editor.cursor - wordStart;
    std::size_t baseAt = wordLength;
    while (baseAt > 0 && word[baseAt - 1] != '/')
        --baseAt;
    char directory[4096];
    if (baseAt == 0) {
        std::memcpy(directory, ".", 2);
    } else {
        if (baseAt >= sizeof directory) return;
        std::memcpy(directory, word, baseAt);
        directory[baseAt] = '\0';
    }
    completionBegin(completion, word + baseAt, wordLength - baseAt);
    (void)platListDirectory(directory, offer, nullptr);
    char insertion[kCompletionNameCapacity + 2];
    const std::size_t n = completionInsertion(completion, insertion, sizeof insertion);
    if (n > 0) {
        if (!editorInsert(editor, insertion, n)) write("\a");
        return;
    }
    if (completion.total == 0 || !editor.listMatches) {
        write("\a");
        return;
    }
    int rows = 0;
    static char listing[kListArena + 4 * static_cast<std::size_t>(kMaxListed) + 256];
    const std::size_t length =
        completionListing(completion, columns(), charset(), listing, sizeof listing, &rows);
    finishLine();
    if (rows > screenRows() - 1) {
        char ask[96];
        (void)std::snprintf(ask, sizeof ask, "Display all %d possibilities? (y or n)", completion.total);
        write(ask);
        const bool show = confirmed();
        write("\r\n");
        if (!show) return;
    }
    write(listing, length);
}

// Takes the next key event: the ones left over first, then typed bytes.
// 1 with the event, -1 to redraw, -2 when the terminal is gone.
int nextEvent(KeyEvent* event)
{
    for (;;) {
        if (pendingAt < pendingCount) {
            *event = pending[pendingAt++];
            return 1;
        }
        pendingAt = pendingCount = 0;
        char c = 0;
        const int got = nextByte(&c, keyPending(decoder) ? kSequenceWaitMs : -1);
        if (got == -1) return -1;
        if (got == -2) return -2;
        pendingCount = got == 0 ? keyTimeout(decoder, pending)
                                : keyFeed(decoder, static_cast<unsigned char>(c), pending);
    }
}

} // namespace

const char* termEditLine(const char* prompt, bool withHistory)
{
    std::fflush(stdout);
    if (withHistory && !historyLoaded) loadHistory();
    editorStart(editor, withHistory ? &history : nullptr, charset());
    currentPrompt = prompt;
    render = RenderState{};
    // Received data that did not end its line stays visible above the prompt.
    if (lineOpen && platOutputIsTerminal()) write("\r\n");
    lineOpen = false;
    draw();
    for (;;) {
        KeyEvent event;
        const int got = nextEvent(&event);
        if (got == -2) {
            finishLine();
            return nullptr;
        }
        if (got == -1) {
            if (platTakeRedraw()) renderResized(render, columns());
            draw();
            continue;
        }
        switch (editorKey(editor, event)) {
        case EditResult::accept:
            finishLine();
            editor.line[editor.length] = '\0';
            return editor.line;
        case EditResult::end: finishLine(); return nullptr;
        case EditResult::bell: write("\a"); break;
        case EditResult::clearScreen:
            write("\x1b[H\x1b[2J");
            render = RenderState{};
            break;
        case EditResult::complete: complete(); break;
        case EditResult::more: break;
        }
        // One drawing for a batch of keys (a paste): draw once none is left.
        if (pendingAt >= pendingCount && typeAheadCount == 0) draw();
    }
}

void termRememberLine(const char* line)
{
    if (!historyLoaded) loadHistory();
    const std::size_t length = std::strlen(line);
    if (historyAdd(history, line, length)) platAppendHistory(line, length, kHistoryLength);
}

void termOutputEnded(bool withLineFeed) { lineOpen = !withLineFeed; }

// --- the status line ---------------------------------------------------------

namespace {

bool statusShown = false;
int statusColumns = 0; // of the row shown
int statusWidth = 0;   // the terminal's width when it was drawn

// From the cursor at the end of the status row to its start, after the
// terminal rewrapped it to a narrower width.
void backToStatusStart(char* out, std::size_t capacity, std::size_t* used, int width)
{
    int up = 0;
    if (statusShown && width < statusWidth && statusColumns > 0) up = (statusColumns - 1) / width;
    int n = 0;
    if (up > 0)
        n = std::snprintf(out, capacity, "\x1b[%dA\r\x1b[J", up);
    else
        n = std::snprintf(out, capacity, "\r");
    *used = n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace

void termShowStatus(const char* name, const char* figures)
{
    if (!platInteractive()) return;
    if (!platDrawsOnTerminal()) return;
    const int width = columns();
    char row[2048];
    std::size_t used = 0;
    backToStatusStart(row, sizeof row, &used, width);
    int shown = 0;
    used += layoutStatus(name, figures, width, measure, row + used, sizeof row - used - 8, &shown);
    std::memcpy(row + used, "\x1b[K", 4); // its NUL too: room was kept
    write(row, used + 3);
    statusShown = true;
    statusColumns = shown;
    statusWidth = width;
    platSetInterruptText("\r\x1b[K");
}

void termClearStatus()
{
    if (!statusShown) return;
    char row[64];
    std::size_t used = 0;
    backToStatusStart(row, sizeof row, &used, columns());
    std::memcpy(row + used, "\x1b[K", 4); // its NUL too: room was kept
    write(row, used + 3);
    statusShown = false;
    platSetInterruptText("");
}

// --- the message box -----------------------------------------------------------

namespace {

char boxDrawn[32 * 1024];

// Returns once an Enter has been typed while the box is shown (or the
// terminal has gone). What was typed before it was drawn stays for the
// prompt, and so does anything pasted while it is shown (a paste is never
// an acknowledgement); other keys typed meanwhile go with the Enter. After
// a stop and continue, or a resize, the box is drawn again in place.
void awaitEnter(const char* text, BoxShape& shape)
{
    KeyDecoder keys;
    char sequence[64];
    std::size_t sequenceLength = 0;
    for (;;) {
        char bytes[4096];
        const int got =
            platReadTerminal(bytes, static_cast<int>(sizeof bytes), keyPending(keys) ? kSequenceWaitMs : -1);
        if (got == -2) return;
        if (got == -1) {
            if (platTakeRedraw()) {
                const int width = columns();
                char up[32];
                const int n = std::snprintf(up, sizeof up, "\x1b[%dA\r\x1b[J", boxRowsAbove(shape, width));
                if (n > 0) write(up, static_cast<std::size_t>(n));
                write(boxDrawn, renderBox(text, width, charset(), &shape, boxDrawn, sizeof boxDrawn));
            }
            continue;
        }
        KeyEvent events[kMaxEventsPerByte];
        if (got == 0) {
            (void)keyTimeout(keys, events);
            sequenceLength = 0;
            continue;
        }
        for (int i = 0; i < got; ++i) {
            const bool wasPaste = keys.state == KeyDecoder::State::paste;
            const int n = keyFeed(keys, static_cast<unsigned char>(bytes[i]), events);
            const bool isPaste = keys.state == KeyDecoder::State::paste;
            if (wasPaste || isPaste) {
                // Pasted text, its markers with it, goes to the prompt.
                if (!wasPaste) keep(sequence, sequenceLength);
                keep(bytes + i, 1);
                sequenceLength = 0;
                continue;
            }
            if (keyPending(keys)) {
                if (sequenceLength < sizeof sequence) sequence[sequenceLength++] = bytes[i];
                continue;
            }
            sequenceLength = 0;
            for (int k = 0; k < n; ++k) {
                const KeyEvent& e = events[k];
                if (e.key == Key::byte && !e.pasted && e.modifiers == 0 &&
                    (e.byte == '\r' || e.byte == '\n')) {
                    // Typed after the Enter: for the prompt.
                    keep(bytes + i + 1, static_cast<std::size_t>(got - i - 1));
                    return;
                }
            }
        }
    }
}

} // namespace

void termShowMessage(const char* text)
{
    const int savedErrno = errno;
    termClearStatus();
    if (!platDrawsOnTerminal()) {
        platShowMessageBox(text);
        errno = savedErrno;
        return;
    }
    std::fflush(stdout); // what was printed before the failure stays above the box
    keepTypeAhead();
    write("\r\n");
    BoxShape shape;
    write(boxDrawn, renderBox(text, columns(), charset(), &shape, boxDrawn, sizeof boxDrawn));
    awaitEnter(text, shape);
    write("\r\n");
    lineOpen = false;
    errno = savedErrno;
}
