// The operator's terminal where src/terminal draws on it: one key decoder
// and one queue of key events for the whole session, which the line
// editor, the message box and the completion question all take from; the
// status line; the message on a dumb terminal. Everything the terminal is
// asked goes through the platform; the rules are the pure core's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "terminal/box.h"
#include "terminal/completion.h"
#include "terminal/editor.h"
#include "terminal/history.h"
#include "terminal/keys.h"
#include "terminal/queue.h"
#include "terminal/render.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "terminal/text.h"

namespace {

// What the session itself says on the terminal.
constexpr char kQuestion[] = "Display all %d possibilities? (y or n)";
// How long the prompt waits for a pipe's reader to write what was received.
constexpr int kPipeSettleMs = 200;
// How long the terminal is given to answer where its cursor is; one that
// does not answer in time is not asked again (its late answer is dropped).
constexpr int kReportWaitMs = 1000;
constexpr char kAskCursor[] = "\x1b[6n";
// How long the end of a run waits for answers the terminal still owes.
constexpr int kOwedAnswersWaitMs = 300;
// How often, and how far apart, a terminal whose answer is from before its
// resize is asked again.
constexpr int kStaleAnswerRetries = 5;
constexpr int kStaleAnswerPauseMs = 50;
constexpr char kAskKind[] = "\x1b[>c";
constexpr int kTmuxKind = 84; // 'T'

constexpr char kPasteNotTaken[] = "awgterm: %llu bytes of input were not taken (more than 4 MiB waited)\r\n";

// The fields go largest first, so that the structure holds no padding.
struct Session {
    // Input: every byte the terminal sends goes through the one decoder
    // into the one queue, whoever reads it.
    KeyDecoder decoder;
    KeyQueue queue;

    History history;
    char historyText[kHistoryLength * (kHistoryLineCapacity + 1)] = {};

    Editor editor;
    RenderState render;
    const char* prompt = nullptr;
    Completion completion;

    char statusRow[2048] = {}; // the status row shown, as drawn
    std::size_t statusRowLength = 0;

    // The widths the terminal drew disputed characters (emoji sequences)
    // at, measured once each for the run.
    struct Measured {
        char bytes[32];
        unsigned char length;
        unsigned char columns;
    };
    Measured measured[64] = {};
    std::size_t measuredCount = 0;
    std::size_t measuredNext = 0; // the slot the next one takes once all are used

    // All zero at the start, and initialized at compile time (constinit
    // below), so that the session's storage takes no room in the program's
    // file and no page of it is touched until it is used.
    char drawn[64 * 1024] = {};
    char boxDrawn[32 * 1024] = {};
    std::size_t boxLength = 0; // of the box drawn last
    char listing[kListArena + 4 * static_cast<std::size_t>(kMaxListed) + 256] = {};

    // The terminal's answers to where its cursor is. After a drawing it is
    // asked (without waiting) where the drawing left the cursor, so that a
    // resize can be told from where the cursor was; after a resize it is
    // asked, waiting, where the cursor went.
    CursorPlace anchor;
    CursorPlace report;         // the answer to the question awaited
    unsigned drawings = 0;      // every drawing (line, box, status) counts
    unsigned askedAfter = 0;    // the drawing whose question is out (0: none)
    unsigned anchoredAfter = 0; // the drawing the anchor is the answer for (0: none)
    int askedAtWidth = 0;       // the width when it was asked
    int statusWidth = 0;        // the width the status row was drawn at
    int boxWidth = 0;           // the width the box was drawn at
    Charset charset = Charset::utf8;

    bool afterCtrlX = false; // the last key typed was Ctrl-X: the next is its prefix's
    bool historyLoaded = false;
    bool lineOpen = false; // received data did not end its line
    // A typed Ctrl-Z stopped the process and it was continued: the shell
    // wrote its rows under the drawing, which starts afresh.
    bool continued = false;
    bool statusShown = false;
    bool unanswered = false; // a question went unanswered: none is asked again
    bool askAgain = false;   // a question about the latest drawing is due
    // TMUX is set, which a terminal started in a tmux pane inherits: the
    // terminal is asked what it is, and believed to rewrap as tmux only
    // when it answers as tmux.
    bool kindAsked = false;
    bool isTmux = false;
    bool reported = false; // an answer came (to the question awaited)
    bool charsetProbed = false;
};

constinit Session session;

Charset charset()
{
    if (!session.charsetProbed) {
        const char* lcAll = nullptr;
        const char* lcCtype = nullptr;
        const char* lang = nullptr;
        platLocale(&lcAll, &lcCtype, &lang);
        session.charset = charsetOf(lcAll, lcCtype, lang);
        session.charsetProbed = true;
    }
    return session.charset;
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

// --- input: the decoder and the queue ----------------------------------------

// A key typed: the three that signal keys were are handled at once,
// wherever awgterm is (the terminal sends them as bytes: see tty-posix.cpp);
// inside a paste they never come here, they are text, and neither do they
// as the key after Ctrl-V, which the editor puts in. Which Ctrl-V quotes is
// known here, as the keys are decoded, before the editor reads them: one
// not read as the key of a Ctrl-X prefix.
void typed(const KeyEvent& key)
{
    if (key.key == Key::terminalKind) {
        session.isTmux = key.row == kTmuxKind;
        return;
    }
    if (key.key == Key::cursorReport) {
        const CursorPlace place{key.row - 1, key.column - 1};
        if (session.askedAfter != 0) {
            // Where the drawing left the cursor, unless the window changed
            // meanwhile (then the answer may be from after the change).
            if (session.askedAtWidth == columns() && session.askedAfter == session.drawings) {
                session.anchor = place;
                session.anchoredAfter = session.askedAfter;
            } else {
                session.askAgain = true;
            }
            session.askedAfter = 0;
            return;
        }
        session.reported = true;
        session.report = place;
        return;
    }
    if (key.quoted) {
        queueTyped(session.queue, key);
        return;
    }
    if (key.key == Key::byte) {
        switch (key.byte) {
        case 0x03: platTypedSignal(kPlatSigInt); return;
        case 0x1c: platTypedSignal(kPlatSigQuit); return;
        case 0x1a:
            // A stop that no shell took (no job control) draws nothing anew.
            if (platStopProcess()) session.continued = true;
            return;
        default: break;
        }
    }
    const bool control = key.key == Key::byte && key.modifiers == 0;
    const bool prefixed = session.afterCtrlX;
    session.afterCtrlX = control && key.byte == 0x18 && !prefixed;
    session.decoder.quoteNext = control && key.byte == 0x16 && !prefixed;
    queueTyped(session.queue, key);
}

// Decodes bytes from the terminal into the queue.
void take(const char* bytes, std::size_t length)
{
    KeyDecoder& d = session.decoder;
    KeyEvent events[kMaxEventsPerByte]; // set up once: a quoted key's bytes make it long
    for (std::size_t i = 0; i < length; ++i) {
        const bool wasPaste = d.state == KeyDecoder::State::paste;
        const int n = keyFeed(d, static_cast<unsigned char>(bytes[i]), events);
        if (!wasPaste && d.state == KeyDecoder::State::paste) {
            queuePasteBegin(session.queue);
            session.afterCtrlX = false; // a paste ends a pending prefix
        }
        for (int k = 0; k < n; ++k) {
            if (events[k].pasted) {
                queuePasted(session.queue, events[k].byte);
            } else {
                typed(events[k]);
            }
        }
        if (wasPaste && d.state != KeyDecoder::State::paste) queuePasteEnd(session.queue);
    }
}

// How much of the terminal's input the waits may read while awgterm is busy:
// what the queue surely holds, a quoted key's or a paste marker's bytes that
// come at once left over. None while it is full: nothing is read then and
// so nothing lost, however large the paste.
std::size_t room()
{
    const std::size_t free = queueRoom(session.queue);
    const auto spare = static_cast<std::size_t>(kMaxEventsPerByte);
    return free > spare ? free - spare : 0;
}

void askWhereDrawingEnded();

// Reads what the terminal sends, waiting at most milliseconds (-1: no
// limit), into the queue: 1 when something came, 0 on time-out,
// kPlatInterrupted when a signal came first (or a typed Ctrl-C, Ctrl-\ or
// Ctrl-Z), kPlatTerminalGone when the terminal is gone. An unfinished sequence waits at most kSequenceWaitMs
// for its rest.
int pump(int milliseconds)
{
    const bool sequenceWait =
        keyPending(session.decoder) && (milliseconds < 0 || milliseconds >= kSequenceWaitMs);
    const int wait = sequenceWait ? kSequenceWaitMs : milliseconds;
    char bytes[4096];
    const int got = platReadTerminal(bytes, static_cast<int>(sizeof bytes), wait);
    if (got < 0) return got;
    if (got == 0) {
        if (!sequenceWait) return 0;
        KeyEvent events[kMaxEventsPerByte];
        const int n = keyTimeout(session.decoder, events);
        for (int k = 0; k < n; ++k)
            typed(events[k]);
        return n > 0 ? 1 : 0;
    }
    take(bytes, static_cast<std::size_t>(got));
    return platInterruptPending() != 0 || session.continued ? kPlatInterrupted : 1;
}

// Whether the drawing starts afresh (after a stop and continue): once.
bool afresh()
{
    const bool was = session.continued;
    session.continued = false;
    return was;
}

// What has been typed by now, without waiting.
void pumpWaiting()
{
    while (pump(0) == 1) {
    }
}

// Asks the terminal where its cursor is, reading what is typed meanwhile
// into the queue: true with its place once it answered within
// kReportWaitMs. An earlier question still out is answered first.
bool askCursor(CursorPlace* place)
{
    if (session.unanswered || !platTerminalAnswers() || session.decoder.state == KeyDecoder::State::paste ||
        keyPending(session.decoder))
        return false;
    session.reported = false;
    keyAwaitReport(session.decoder);
    write(kAskCursor);
    const long long start = platMonotonicMs();
    for (;;) {
        if (session.reported && session.askedAfter == 0) {
            *place = session.report;
            return true;
        }
        const long long left = kReportWaitMs - (platMonotonicMs() - start);
        if (left <= 0) break;
        const int got = pump(static_cast<int>(left));
        if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0))
            return false;
    }
    session.unanswered = true;
    return false;
}

// Asks, without waiting, where the latest drawing left the cursor (one
// question out at a time).
void askWhereDrawingEnded()
{
    session.askAgain = false;
    if (session.unanswered || session.askedAfter != 0 || !platTerminalAnswers()) return;
    // An answer among a paste's bytes would be pasted text, and one amid a
    // key's sequence would break it: asked after them.
    if (session.decoder.state == KeyDecoder::State::paste || keyPending(session.decoder)) {
        session.askAgain = true;
        return;
    }
    if (!session.kindAsked && platTerminalRewraps()) {
        session.kindAsked = true;
        keyAwaitKind(session.decoder);
        write(kAskKind);
    }
    session.askedAfter = session.drawings;
    session.askedAtWidth = columns();
    keyAwaitReport(session.decoder);
    write(kAskCursor);
}

// A drawing was written: the terminal is to be asked where it left the
// cursor once nothing more is typed (pumpForKeys), the answer read
// whenever it comes.
void drawingDone()
{
    ++session.drawings;
    if (session.drawings == 0) session.drawings = 1;
    session.anchoredAfter = 0;
    session.askAgain = true;
}

// pump(-1) for a reader waiting for keys: a question due about the latest
// drawing is asked first, once nothing more is waiting (a paste, keys
// typed ahead), so that it costs nothing while keys come.
int pumpForKeys()
{
    if (session.askAgain) {
        const int got = pump(0);
        if (got != 0) return got;
        askWhereDrawingEnded();
    }
    return pump(-1);
}

// After a resize from oldWidth to *widthNow: how many rows above the cursor the
// first row of drawn (as drawnEnd) now stands, as the terminal says where
// its cursor went; -1 when that cannot be known (the drawing then starts
// afresh on a new row: a stale copy above is better than an erased row that
// was not ours). Where the terminal is not asked (the Windows console),
// the rows stayed as they were. *widthNow becomes the width the answer was
// taken at, when the window changed again while the terminal was asked.
int rowsAboveNow(const char* drawn, std::size_t length, int oldWidth, int* widthNow)
{
    int width = *widthNow;
    int narrowest = width < oldWidth ? width : oldWidth;
    if (oldWidth == width || !platTerminalAnswers()) return drawnEnd(drawn, length, charset(), oldWidth).row;
    const bool anchored = session.anchoredAfter != 0 && session.anchoredAfter == session.drawings;
    const CursorPlace before = session.anchor;
    CursorPlace now;
    // A column past the new width is an answer from before the terminal
    // took its new size (tmux gives the program the size and redraws its
    // rows apart, in either order): asked again a moment later.
    for (int attempt = 0;; ++attempt) {
        if (!askCursor(&now)) return -1;
        // The window may have changed again meanwhile: the answer is for
        // its width now.
        width = columns();
        *widthNow = width;
        if (width < narrowest) narrowest = width;
        if (now.column < width) break;
        if (attempt == kStaleAnswerRetries) return -1;
        const long long until = platMonotonicMs() + kStaleAnswerPauseMs;
        for (long long left = kStaleAnswerPauseMs; left > 0; left = until - platMonotonicMs()) {
            const int got = pump(static_cast<int>(left));
            if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0))
                return -1;
        }
    }
    return rowsAboveAfterResize(drawn, length, charset(), oldWidth, width, narrowest, now,
                                anchored ? &before : nullptr, session.isTmux);
}

int measuredWidth(const char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < session.measuredCount; ++i) {
        const Session::Measured& m = session.measured[i];
        if (m.length == length && std::memcmp(m.bytes, bytes, length) == 0) return m.columns;
    }
    return 0;
}

// How wide the terminal draws a disputed character: drawn at the start of
// the cursor's row, which is the drawing's own and drawn again right after,
// and the cursor's column asked. Remembered for the run; where the terminal
// does not say, the table's width stands.
void measureWidth(const char* bytes, std::size_t length)
{
    if (length > sizeof session.measured[0].bytes) return;
    char drawn[1 + sizeof session.measured[0].bytes];
    drawn[0] = '\r';
    std::memcpy(drawn + 1, bytes, length);
    write(drawn, length + 1);
    CursorPlace after;
    const bool told = askCursor(&after);
    write("\r");
    if (!told || after.column < 1 || after.column > 16) return;
    std::size_t slot = session.measuredCount;
    if (slot == std::size(session.measured)) {
        slot = session.measuredNext;
        session.measuredNext = (session.measuredNext + 1) % std::size(session.measured);
    } else {
        ++session.measuredCount;
    }
    Session::Measured& m = session.measured[slot];
    std::memcpy(m.bytes, bytes, length);
    m.length = static_cast<unsigned char>(length);
    m.columns = static_cast<unsigned char>(after.column);
}

// Before a drawing: the disputed characters of text that the terminal has
// not measured yet are measured (a few per drawing, so that a paste of many
// costs little at a time).
void measureDisputed(const char* text, std::size_t length)
{
    if (session.unanswered || !platTerminalAnswers() || charset() != Charset::utf8) return;
    // Every disputed character holds a code point from U+200D on, whose
    // UTF-8 starts with 0xE2 or above: a line without one is skipped whole.
    bool any = false;
    for (std::size_t i = 0; i < length && !any; ++i)
        any = static_cast<unsigned char>(text[i]) >= 0xe2;
    if (!any) return;
    int budget = 8;
    for (std::size_t i = 0; i < length && budget > 0;) {
        const Cluster c = clusterAt(text, length, i, Charset::utf8);
        if (c.disputed && measuredWidth(text + i, c.bytes) == 0) {
            measureWidth(text + i, c.bytes);
            --budget;
            if (session.unanswered) return;
        }
        i += c.bytes;
    }
}

// --- the history ------------------------------------------------------------

void loadHistory()
{
    session.historyLoaded = true;
    const std::size_t length = platReadHistory(session.historyText, sizeof session.historyText);
    historyLoad(session.history, session.historyText, length);
}

// --- the editor's loop --------------------------------------------------------

void draw()
{
    char searchPrompt[kSearchCapacity + 64];
    const char* prompt = editorPrompt(session.editor, session.prompt, searchPrompt, sizeof searchPrompt);
    measureDisputed(session.editor.line, session.editor.length);
    const std::size_t n =
        renderLine(session.render, prompt, session.editor.line, session.editor.length, session.editor.cursor,
                   columns(), charset(), session.drawn, sizeof session.drawn);
    write(session.drawn, n);
    drawingDone();
}

// The drawing is to be made again after a resize (or, fresh, from the
// cursor's row after a stop and continue).
void redrawn(bool fresh)
{
    RenderState& r = session.render;
    int width = columns();
    if (fresh) {
        renderAfresh(r);
        return;
    }
    if (width == r.width || r.width == 0) return;
    if (!platTerminalAnswers()) {
        renderResized(r, width, false);
        return;
    }
    const int up = r.beforeWhole ? rowsAboveNow(r.before, r.beforeLength, r.width, &width) : -1;
    if (up >= 0) {
        r.cursorRow = up;
        r.width = width;
        return;
    }
    write("\r\n");
    renderAfresh(r);
}

// The line as it stands, and a new row under it.
void finishLine()
{
    char searchPrompt[kSearchCapacity + 64];
    const char* prompt = editorPrompt(session.editor, session.prompt, searchPrompt, sizeof searchPrompt);
    const std::size_t n = renderDone(session.render, prompt, session.editor.line, session.editor.length,
                                     columns(), charset(), session.drawn, sizeof session.drawn);
    write(session.drawn, n);
}

// Input that did not fit the queue is said, on a row of its own.
void tellRefused()
{
    const std::uint64_t refused = queueTakeRefused(session.queue);
    if (refused == 0) return;
    char note[128];
    const int n = std::snprintf(note, sizeof note, kPasteNotTaken, static_cast<unsigned long long>(refused));
    if (n > 0) write(note, static_cast<std::size_t>(n));
}

void offer(void*, const char* name, bool isDirectory)
{
    (void)completionOffer(session.completion, name, isDirectory, charset());
}

// Waits for the question's answer: a key typed (pasted text stays for the
// line). After a stop and continue the shell's rows stand under it, so it
// is asked again on the row the cursor is then on.
bool confirmed(const char* ask)
{
    // Keys typed ahead of the question answer it too (Tab, Tab, y at once).
    std::uint64_t from = 0;
    for (;;) {
        KeyEvent key;
        if (queueTakeTyped(session.queue, &from, &key)) return questionAnswer(key);
        const int got = pumpForKeys();
        if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0))
            return false;
        const bool fresh = got == kPlatInterrupted && afresh();
        if (got == kPlatInterrupted && platTakeRedraw() && fresh) {
            write("\r\x1b[K");
            write(ask);
        }
    }
}

// Completes the word before the cursor as a file name; a second Tab lists
// the matches.
void complete()
{
    Editor& editor = session.editor;
    const std::size_t wordStart = editorWordStart(editor);
    if (wordStart == 0) return; // the command letter
    const char* word = editor.line + wordStart;
    const std::size_t wordLength = editor.cursor - wordStart;
    char directory[4096];
    std::size_t nameAt = 0;
    if (!completionSplit(word, wordLength, directory, sizeof directory, &nameAt)) return;
    completionBegin(session.completion, word + nameAt, wordLength - nameAt);
    (void)platListDirectory(directory, offer, nullptr);
    char insertion[kCompletionNameCapacity + 2];
    const std::size_t n = completionInsertion(session.completion, insertion, sizeof insertion);
    if (n > 0) {
        if (!editorInsert(editor, insertion, n)) write("\a");
        return;
    }
    if (session.completion.total == 0 || !editor.listMatches) {
        write("\a");
        return;
    }
    int rows = 0;
    const std::size_t length = completionListing(session.completion, columns(), charset(), session.listing,
                                                 sizeof session.listing, &rows);
    finishLine();
    if (rows > screenRows() - 1) {
        char ask[96];
        (void)std::snprintf(ask, sizeof ask, kQuestion, session.completion.total);
        write(ask);
        const bool show = confirmed(ask);
        write("\r\n");
        if (!show) return;
    }
    write(session.listing, length);
}

// Takes the next key event from the queue, reading the terminal when it is
// empty. 1 with the event, kPlatInterrupted to redraw (or unwind),
// kPlatTerminalGone when the terminal is gone.
int nextEvent(KeyEvent* event)
{
    for (;;) {
        if (queuePop(session.queue, event)) return 1;
        const int got = pumpForKeys();
        if (got < 0) return got;
    }
}

} // namespace

void termStart()
{
    // Nothing is known of the terminal yet.
    session.decoder = KeyDecoder{};
    session.unanswered = false;
    session.askedAfter = 0;
    session.anchoredAfter = 0;
    session.askAgain = false;
    session.kindAsked = false;
    session.isTmux = false;
    session.measuredCount = 0;
    session.measuredNext = 0;
    textUseMeasuredWidths(measuredWidth);
    if (platDrawsOnTerminal()) platSetTerminalInput(take, room);
}

const char* termEditLine(const char* prompt, bool withHistory)
{
    std::fflush(stdout);
    if (withHistory && !session.historyLoaded) loadHistory();
    Editor& editor = session.editor;
    editorStart(editor, withHistory ? &session.history : nullptr, charset());
    session.prompt = prompt;
    session.render = RenderState{};
    session.continued = false; // drawn from the row the cursor is on anyway
    // Received data that did not end its line stays visible above the prompt.
    const bool outputElsewhere = !platOutputIsTerminal();
    if (session.lineOpen && !outputElsewhere) write("\r\n");
    const bool lineOpen = session.lineOpen;
    session.lineOpen = false;
    tellRefused();
    draw();
    // What the wait for a pipe's reader saw: a stop and continue or a resize
    // meanwhile is handled as in the loop, or the drawing would wait for a key.
    int settled = 1;
    if (outputElsewhere && queueEmpty(session.queue)) {
        // The terminal's answers to awgterm's questions are no key.
        const long long start = platMonotonicMs();
        for (;;) {
            const long long left = kPipeSettleMs - (platMonotonicMs() - start);
            settled = left > 0 ? pump(static_cast<int>(left)) : 0;
            if (settled != 1 || !queueEmpty(session.queue)) break;
        }
        if (settled == 0 && queueEmpty(session.queue)) {
            // Standard output may be a pipe whose reader (awgterm HOST | cat)
            // writes what awgterm printed to this terminal when it will, likely
            // after the prompt: draw it again on the row the cursor then is on.
            if (lineOpen) write("\r\n");
            session.render = RenderState{};
            draw();
        }
    }
    // Whether a key changed what is drawn since the last drawing: a refused
    // byte rings and draws nothing.
    bool stale = false;
    for (;;) {
        KeyEvent event;
        const int got = settled < 0 ? settled : nextEvent(&event);
        settled = 1;
        if (got == kPlatTerminalGone) {
            finishLine();
            return nullptr;
        }
        if (got == kPlatInterrupted && platInterruptPending() != 0) {
            finishLine();
            return nullptr;
        }
        if (got == kPlatInterrupted) {
            // A signal (a resize, a continue) or a stop: drawn again below.
            stale = true;
        } else {
            switch (editorKey(editor, event)) {
            case EditResult::accept:
                finishLine();
                editor.line[editor.length] = '\0';
                return editor.line;
            case EditResult::end: finishLine(); return nullptr;
            case EditResult::bell: write("\a"); break;
            case EditResult::clearScreen:
                write("\x1b[H\x1b[2J");
                session.render = RenderState{};
                break;
            case EditResult::complete: complete(); break;
            case EditResult::more: break;
            }
            stale = stale || editor.drawNeeded;
        }
        // One drawing for a batch of keys (a paste): draw once none is left,
        // as the terminal now is (a resize whose signal came while awgterm
        // was busy, not waiting, is drawn for too).
        if (!queueEmpty(session.queue)) continue;
        const bool fresh = afresh();
        if (platTakeRedraw()) {
            redrawn(fresh);
            stale = true;
        }
        if (stale) {
            draw();
            stale = false;
        }
    }
}

const Editor& termEditor() { return session.editor; }

const char* termEditorPrompt(char* out, std::size_t capacity)
{
    return editorPrompt(session.editor, session.prompt != nullptr ? session.prompt : "", out, capacity);
}

void termRememberLine(const char* line)
{
    if (!session.historyLoaded) loadHistory();
    const std::size_t length = std::strlen(line);
    if (historyAdd(session.history, line, length)) platAppendHistory(line, length, kHistoryLength);
}

void termOutputEnded(bool withLineFeed) { session.lineOpen = !withLineFeed; }

void termFinish()
{
    if (!platDrawsOnTerminal() || session.unanswered) return;
    const long long start = platMonotonicMs();
    while (session.decoder.reportsAwaited > 0 || session.decoder.kindsAwaited > 0) {
        const long long left = kOwedAnswersWaitMs - (platMonotonicMs() - start);
        if (left <= 0) return;
        const int got = pump(static_cast<int>(left));
        if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0)) return;
    }
}

// --- the status line ---------------------------------------------------------

namespace {

// From the cursor at the end of the status row to its start (a new row
// when, after a resize, where it went cannot be known).
std::size_t backToStatusStart(char* out, std::size_t capacity, int* width)
{
    int up = 0;
    if (session.statusShown && !afresh() && *width != session.statusWidth)
        up = rowsAboveNow(session.statusRow, session.statusRowLength, session.statusWidth, width);
    const int n = up > 0   ? std::snprintf(out, capacity, "\x1b[%dA\r\x1b[J", up)
                  : up < 0 ? std::snprintf(out, capacity, "\r\n")
                           : std::snprintf(out, capacity, "\r");
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace

void termShowStatus(const char* name, const char* figures)
{
    if (!platInteractive()) return;
    if (!platDrawsOnTerminal()) {
        // A console that edits lines itself (Windows) shows it as a row.
        char plain[1024];
        int plainColumns = 0;
        platWriteStatus(
            plain, layoutStatus(name, figures, columns(), measureBytes, plain, sizeof plain, &plainColumns));
        return;
    }
    int width = columns();
    char row[2048];
    std::size_t used = backToStatusStart(row, sizeof row, &width);
    int shown = 0;
    const std::size_t back = used;
    used += layoutStatus(name, figures, width, measure, row + used, sizeof row - used - 8, &shown);
    std::memcpy(row + used, "\x1b[K", 4); // its NUL too: room was kept
    write(row, used + 3);
    drawingDone();
    session.statusShown = true;
    session.statusWidth = width;
    session.statusRowLength = used - back;
    std::memcpy(session.statusRow, row + back, session.statusRowLength);
    platSetInterruptText("\r\x1b[K");
}

void termClearStatus()
{
    platEraseStatus();
    if (!session.statusShown) return;
    char row[64];
    int width = columns();
    const std::size_t used = backToStatusStart(row, sizeof row, &width);
    std::memcpy(row + used, "\x1b[K", 4); // its NUL too: room was kept
    write(row, used + 3);
    session.statusShown = false;
    platSetInterruptText("");
}

// --- the message box -----------------------------------------------------------

namespace {

// Returns once an Enter has been typed while the box is shown (or the
// terminal has gone). The box takes that Enter alone: what was typed before
// it was drawn, anything pasted while it is shown (a paste is never an
// acknowledgement), the other keys typed meanwhile and those after the Enter
// all stay for the prompt, where they are shown and edited, and a line typed
// during the box runs only with an Enter of its own. After a stop and
// continue, or a resize, the box is drawn again in place.
void awaitEnter(const char* text, BoxShape& shape, std::uint64_t mark)
{
    std::uint64_t from = mark;
    for (;;) {
        KeyEvent key;
        if (queueTakeTypedIf(session.queue, &from, boxAcknowledges, &key)) return;
        const int got = pumpForKeys();
        if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0)) return;
        // Also a resize whose signal came while awgterm was not waiting.
        const bool fresh = afresh();
        if (platTakeRedraw()) {
            int width = columns();
            char up[32];
            const int rows =
                fresh ? 0 : rowsAboveNow(session.boxDrawn, session.boxLength, session.boxWidth, &width);
            const int n = rows > 0   ? std::snprintf(up, sizeof up, "\x1b[%dA\r\x1b[J", rows)
                          : rows < 0 ? std::snprintf(up, sizeof up, "\r\n")
                                     : std::snprintf(up, sizeof up, "\r\x1b[J");
            if (n > 0) write(up, static_cast<std::size_t>(n));
            session.boxWidth = width;
            session.boxLength =
                renderBox(text, width, charset(), &shape, session.boxDrawn, sizeof session.boxDrawn);
            write(session.boxDrawn, session.boxLength);
            drawingDone();
        }
    }
}

} // namespace

// --- the message on a dumb terminal ------------------------------------------

namespace {

KeyEvent typedByte(char c)
{
    KeyEvent key;
    key.byte = static_cast<unsigned char>(c);
    return key;
}

// The terminal edits its own lines: what was typed before the message, whole
// lines, stays for the prompt; the message waits for a line, whose Enter
// acknowledges it, and a command typed on that line stays for the prompt
// too, so that nothing typed is lost.
void showPlainMessage(const char* text)
{
    std::fflush(stdout); // what was printed before the failure stays above it
    char bytes[4096];
    int got = 0;
    while ((got = platReadTerminal(bytes, static_cast<int>(sizeof bytes), 0)) > 0)
        for (int i = 0; i < got; ++i)
            queueTyped(session.queue, typedByte(bytes[i]));
    write(session.boxDrawn, renderPlainMessage(text, charset(), session.boxDrawn, sizeof session.boxDrawn));
    const std::uint64_t mark = queueMark(session.queue);
    bool blank = true;
    for (;;) {
        got = platReadTerminal(bytes, static_cast<int>(sizeof bytes), -1);
        if (got == kPlatTerminalGone || (got == kPlatInterrupted && platInterruptPending() != 0)) return;
        for (int i = 0; i < got; ++i) {
            const char c = bytes[i];
            if (blank && (c == '\n' || c == '\r')) {
                // An Enter alone: nothing to keep of it.
                KeyEvent key;
                std::uint64_t from = mark;
                while (queueTakeTyped(session.queue, &from, &key)) {
                }
                for (int k = i + 1; k < got; ++k)
                    queueTyped(session.queue, typedByte(bytes[k]));
                return;
            }
            queueTyped(session.queue, typedByte(c));
            if (c == '\n' || c == '\r') {
                for (int k = i + 1; k < got; ++k)
                    queueTyped(session.queue, typedByte(bytes[k]));
                return;
            }
            if (c != ' ' && c != '\t') blank = false;
        }
    }
}

} // namespace

const char* termKeptLine()
{
    static char line[kLineCapacity + 1];
    if (queueEmpty(session.queue)) return nullptr;
    std::size_t length = 0;
    KeyEvent key;
    while (queuePop(session.queue, &key) && key.byte != '\n' && key.byte != '\r')
        if (length < kLineCapacity) line[length++] = static_cast<char>(key.byte);
    line[length] = '\0';
    // Shown after the prompt, as if typed there.
    write(line, length);
    write("\n");
    return line;
}

void termShowMessage(const char* text)
{
    const int savedErrno = errno;
    termClearStatus();
    if (platShowsMessageBoxes()) {
        platShowMessageBox(text);
        errno = savedErrno;
        return;
    }
    if (!platDrawsOnTerminal()) {
        // Standard error of a run that is not interactive takes the text
        // byte for byte; a dumb terminal is shown it as the box shows it.
        if (platInteractive()) {
            showPlainMessage(text);
        } else {
            platShowMessageBox(text);
        }
        errno = savedErrno;
        return;
    }
    std::fflush(stdout); // what was printed before the failure stays above the box
    pumpWaiting();
    const std::uint64_t mark = queueMark(session.queue);
    write("\r\n");
    BoxShape shape;
    session.boxWidth = columns();
    session.boxLength =
        renderBox(text, session.boxWidth, charset(), &shape, session.boxDrawn, sizeof session.boxDrawn);
    write(session.boxDrawn, session.boxLength);
    drawingDone();
    awaitEnter(text, shape, mark);
    write("\r\n");
    session.lineOpen = false;
    errno = savedErrno;
}
