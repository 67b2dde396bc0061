// The operator's side on Windows: the console set up for src/terminal's
// editor (its key records turned into the bytes a terminal sends, drawing
// with VT sequences, the ANSI code page in and out) or left to edit lines
// itself where it cannot draw; the modal message box; the status row.
#include <windows.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/console-win32.h"
#include "platform/platform.h"
#include "platform/signals-win32.h"

namespace {

int probed = -1; // whether standard input is a console, probed once
bool drawing = false;
HANDLE input = INVALID_HANDLE_VALUE;   // the console's input buffer
HANDLE console = INVALID_HANDLE_VALUE; // the console's screen (CONOUT$)
DWORD inputMode = 0;
DWORD outputMode = 0;
UINT inputCodePage = 0;
UINT outputCodePage = 0;
volatile LONG restored = 0;

// What an interrupt writes before the process ends (the status line's erasure).
char interruptText[32];
volatile LONG interruptLength = 0;

// The modifier bits of xterm's key parameters (1 + the bits).
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;

int knownColumns = 0; // the size the editor was last told of
int knownRows = 0;
bool redrawAsked = false;

void writeDirect(const char* bytes, std::size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
        if (WriteFile(console, bytes, chunk, &written, nullptr) == 0 || written == 0) return;
        bytes += written;
        length -= written;
    }
}

// A console write can block for as long as the operator likes: a selection
// in QuickEdit mode holds every write until it ends. The editor's and the
// status line's writes go through a thread of their own, which this thread
// waits for only a moment: a write still blocked then stays queued (in
// order, behind it) and the transfer goes on. That is only while a status
// line is shown: rows that the console has not yet taken are then dropped
// for newer ones when the queue is full, and the end of the status line
// waits until all is written, so that what follows it comes after it.
// Every other write is waited for, as standard output's writes, which may
// follow it, are.
constexpr long long kWriteWaitMs = 100;
struct ConsoleWriter {
    HANDLE thread = nullptr;
    HANDLE wake = nullptr; // something is queued
    HANDLE idle = nullptr; // nothing queued or being written (manual reset)
    CRITICAL_SECTION lock;
    char queued[64 * 1024];
    std::size_t queuedLength = 0;
    char writing[64 * 1024];
};
ConsoleWriter writer;

// Whether a status line is shown (older rows may then be dropped).
bool statusShown();

DWORD WINAPI writeQueued(void*)
{
    for (;;) {
        if (WaitForSingleObject(writer.wake, INFINITE) != WAIT_OBJECT_0) return 0;
        EnterCriticalSection(&writer.lock);
        const std::size_t n = writer.queuedLength;
        std::memcpy(writer.writing, writer.queued, n);
        writer.queuedLength = 0;
        LeaveCriticalSection(&writer.lock);
        writeDirect(writer.writing, n);
        EnterCriticalSection(&writer.lock);
        if (writer.queuedLength == 0) (void)SetEvent(writer.idle);
        LeaveCriticalSection(&writer.lock);
    }
}

bool startWriter()
{
    if (writer.thread != nullptr) return true;
    static bool failed = false;
    if (failed) return false;
    InitializeCriticalSection(&writer.lock);
    writer.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writer.idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (writer.wake != nullptr && writer.idle != nullptr)
        writer.thread = CreateThread(nullptr, 0, writeQueued, nullptr, 0, nullptr);
    failed = writer.thread == nullptr;
    return !failed;
}

// Waits until everything queued is written, or (limit -1: no limit) the
// time is up; an interrupt ends the wait too. Whether all was written.
bool waitForWriter(long long limitMs)
{
    if (writer.thread == nullptr) return true;
    const long long start = platMonotonicMs();
    for (;;) {
        if (WaitForSingleObject(writer.idle, limitMs >= 0 && limitMs < 50 ? static_cast<DWORD>(limitMs)
                                                                          : 50) == WAIT_OBJECT_0)
            return true;
        if (interruptEndsWaits()) return false;
        if (limitMs >= 0 && platMonotonicMs() - start >= limitMs) return false;
    }
}

void writeConsole(const char* bytes, std::size_t length)
{
    if (length == 0) return;
    if (!startWriter() || length > sizeof writer.queued) {
        (void)waitForWriter(-1);
        writeDirect(bytes, length);
        return;
    }
    for (;;) {
        EnterCriticalSection(&writer.lock);
        if (writer.queuedLength + length > sizeof writer.queued && statusShown()) writer.queuedLength = 0;
        if (writer.queuedLength + length <= sizeof writer.queued) {
            std::memcpy(writer.queued + writer.queuedLength, bytes, length);
            writer.queuedLength += length;
            (void)ResetEvent(writer.idle);
            LeaveCriticalSection(&writer.lock);
            (void)SetEvent(writer.wake);
            break;
        }
        LeaveCriticalSection(&writer.lock);
        // Full, and no status row to drop: the editor waits for room.
        if (!waitForWriter(50) && interruptEndsWaits()) return;
    }
    // Outside a status line every write is waited for: what the program
    // writes next to standard output must come after it.
    (void)waitForWriter(statusShown() ? kWriteWaitMs : -1);
}

// Where the console edits lines itself, the status row is blanked over (no
// VT sequences there): as wide as it was drawn.
std::size_t statusWidth = 0;

void eraseCookedStatus()
{
    if (drawing || statusWidth == 0 || console == INVALID_HANDLE_VALUE) return;
    char blank[3 * 1024 + 4];
    std::size_t n = 0;
    blank[n++] = '\r';
    for (std::size_t i = 0; i < statusWidth && n + 1 < sizeof blank; ++i)
        blank[n++] = ' ';
    blank[n++] = '\r';
    writeDirect(blank, n);
}

// The console as it was before awgterm: modes and code pages (the code
// pages are the console window's, shared with the shell that started us).
void restoreConsole()
{
    if (InterlockedExchange(&restored, 1) != 0) return;
    if (drawing) {
        (void)SetConsoleMode(input, inputMode);
        (void)SetConsoleMode(console, outputMode);
    }
    if (inputCodePage != 0) (void)SetConsoleCP(inputCodePage);
    if (outputCodePage != 0) (void)SetConsoleOutputCP(outputCodePage);
}

void consolePutBack();

// The bytes of the command line are the ANSI code page's, typed or piped:
// the console reads and shows that code page too. The editor measures one
// byte as one character, so it draws only where the code page is a
// single-byte one and VT output can be turned on.
void setUp()
{
    input = GetStdHandle(STD_INPUT_HANDLE);
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    const UINT ansi = GetACP();
    inputCodePage = GetConsoleCP();
    outputCodePage = GetConsoleOutputCP();
    if (SetConsoleCP(ansi) == 0) inputCodePage = 0;
    if (SetConsoleOutputCP(ansi) == 0) outputCodePage = 0;
    (void)std::atexit(restoreConsole);
    setPutBackAtEnd(consolePutBack);
    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) == 0 || info.MaxCharSize != 1) return;
    if (GetConsoleMode(input, &inputMode) == 0 || GetConsoleMode(console, &outputMode) == 0) return;
    if (SetConsoleMode(console, outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ==
        0)
        return;
    // Key records, not lines; Ctrl-C stays the console's interrupt.
    DWORD raw = inputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT |
                                                ENABLE_VIRTUAL_TERMINAL_INPUT);
    raw |= ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
    if (SetConsoleMode(input, raw) == 0) {
        (void)SetConsoleMode(console, outputMode);
        return;
    }
    drawing = true;
}

// What the end by an interrupt puts back.
void consolePutBack()
{
    const LONG n = interruptLength;
    if (n > 0 && console != INVALID_HANDLE_VALUE) writeDirect(interruptText, static_cast<std::size_t>(n));
    eraseCookedStatus();
    restoreConsole();
}

bool probe()
{
    if (probed < 0) {
        DWORD mode = 0;
        // The control handler before the console is changed: an interrupt
        // from here on puts it back.
        watchInterrupts();
        probed = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 ? 1 : 0;
        if (probed == 1) setUp();
    }
    return probed == 1;
}

void consoleSize(int* columns, int* rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(console, &info) == 0) {
        *columns = 80;
        *rows = 24;
        return;
    }
    *columns = info.srWindow.Right - info.srWindow.Left + 1;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (*columns <= 0) *columns = 80;
    if (*rows <= 0) *rows = 24;
}

// --- key records into the bytes a terminal sends -----------------------------

// The keys without a character, as xterm sends them: CSI or SS3 and a final
// letter, or CSI number ~; with modifiers CSI 1;m letter or CSI number;m ~.
struct NamedKey {
    WORD vk;
    char final;
    int number; // 0: a letter key
    bool ss3;   // SS3 without modifiers (F1-F4)
};
constexpr NamedKey kNamedKeys[] = {
    {VK_UP, 'A', 0, false},     {VK_DOWN, 'B', 0, false},   {VK_RIGHT, 'C', 0, false},
    {VK_LEFT, 'D', 0, false},   {VK_HOME, 'H', 0, false},   {VK_END, 'F', 0, false},
    {VK_INSERT, '~', 2, false}, {VK_DELETE, '~', 3, false}, {VK_PRIOR, '~', 5, false},
    {VK_NEXT, '~', 6, false},   {VK_F1, 'P', 0, true},      {VK_F2, 'Q', 0, true},
    {VK_F3, 'R', 0, true},      {VK_F4, 'S', 0, true},      {VK_F5, '~', 15, false},
    {VK_F6, '~', 17, false},    {VK_F7, '~', 18, false},    {VK_F8, '~', 19, false},
    {VK_F9, '~', 20, false},    {VK_F10, '~', 21, false},   {VK_F11, '~', 23, false},
    {VK_F12, '~', 24, false},
};
constexpr bool namedKeysAreDistinct()
{
    for (std::size_t i = 0; i < std::size(kNamedKeys); ++i)
        for (std::size_t j = i + 1; j < std::size(kNamedKeys); ++j)
            if (kNamedKeys[i].vk == kNamedKeys[j].vk) return false;
    return true;
}
static_assert(namedKeysAreDistinct(), "one row per key");

// The translated bytes not yet handed out. One batch of records fits: each
// gives at most kMostPerRecord bytes.
constexpr DWORD kBatch = 128;
constexpr int kMostRepeats = 16;
constexpr std::size_t kMostPerRecord = 16 * kMostRepeats;
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";
char pending[kBatch * kMostPerRecord + 2 * sizeof kPasteStart];
std::size_t pendingStart = 0;
std::size_t pendingCount = 0;

void put(const char* bytes, std::size_t length)
{
    if (pendingStart + pendingCount + length > sizeof pending) return; // cannot happen: see kMostPerRecord
    std::memcpy(pending + pendingStart + pendingCount, bytes, length);
    pendingCount += length;
}

bool altOnly(DWORD state)
{
    return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
           (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
}

int modifierParameter(DWORD state)
{
    int bits = 0;
    if ((state & SHIFT_PRESSED) != 0) bits |= kShiftBit;
    if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) bits |= kAltBit;
    if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) bits |= kCtrlBit;
    return bits == 0 ? 0 : bits + 1;
}

enum class Kind { none, text, key };

// A digit of the numeric keypad, NumLock on or off.
bool isKeypadDigit(const KEY_EVENT_RECORD& k)
{
    const WORD vk = k.wVirtualKeyCode;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return true;
    if ((k.dwControlKeyState & ENHANCED_KEY) != 0) return false;
    switch (vk) {
    case VK_INSERT:
    case VK_END:
    case VK_DOWN:
    case VK_NEXT:
    case VK_LEFT:
    case VK_CLEAR:
    case VK_RIGHT:
    case VK_HOME:
    case VK_UP:
    case VK_PRIOR: return true;
    default: return false;
    }
}

Kind kindOf(const INPUT_RECORD& r)
{
    if (r.EventType != KEY_EVENT) return Kind::none;
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    const WCHAR ch = k.uChar.UnicodeChar;
    // A character typed as Alt and digits comes with the Alt key's release.
    if (k.bKeyDown == 0) return k.wVirtualKeyCode == VK_MENU && ch >= 0x20 ? Kind::text : Kind::none;
    if (ch >= 0x20 && ch != 0x7f && !altOnly(k.dwControlKeyState)) return Kind::text;
    switch (k.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN: return Kind::none;
    default: break;
    }
    // Under Wine a sequence its console does not know comes as neither.
    if (k.wVirtualKeyCode == 0 && ch == 0) return Kind::none;
    // Alt with the numeric keypad's digits composes a character, which comes
    // with Alt's release: the digits themselves are no keys (with NumLock
    // off they come as the keypad's Insert, End, Down..., told from the
    // keys of their own by the missing ENHANCED_KEY).
    if (altOnly(k.dwControlKeyState) && isKeypadDigit(k)) return Kind::none;
    return Kind::key;
}

int repeats(const KEY_EVENT_RECORD& k)
{
    const int n = k.wRepeatCount;
    return n < 1 ? 1 : n > kMostRepeats ? kMostRepeats : n;
}

// What a typed character that the command line's bytes cannot carry gets.
constexpr char kNotInCodePage[] =
    "U+%04lX cannot be typed: the ANSI code page %u, in which commands and file names are read, has no "
    "such character\n";

// The first typed character the ANSI code page has not, for the message.
unsigned long refused = 0;
WCHAR highSurrogate = 0;

// The character's bytes in the ANSI code page, without best fit: 0 for one
// the code page has not (then it is noted as refused).
std::size_t ansiBytes(WCHAR ch, char out[8])
{
    WCHAR units[2] = {ch, 0};
    int count = 1;
    if (ch >= 0xd800 && ch < 0xdc00) {
        highSurrogate = ch;
        return 0; // its low half follows
    }
    if (ch >= 0xdc00 && ch < 0xe000) {
        if (highSurrogate == 0) return 0;
        units[0] = highSurrogate;
        units[1] = ch;
        count = 2;
    }
    const WCHAR high = highSurrogate;
    highSurrogate = 0;
    BOOL defaulted = FALSE;
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, out, 8, nullptr, &defaulted);
    if (n > 0 && defaulted == FALSE) return static_cast<std::size_t>(n);
    if (refused == 0) {
        refused = count == 2 ? 0x10000 + ((static_cast<unsigned long>(high) - 0xd800) << 10) + (ch - 0xdc00)
                             : static_cast<unsigned long>(ch);
    }
    return 0;
}

void putText(const KEY_EVENT_RECORD& k, bool withAlt)
{
    char bytes[8];
    const std::size_t n = ansiBytes(k.uChar.UnicodeChar, bytes);
    if (n == 0) return;
    for (int i = repeats(k); i > 0; --i) {
        if (withAlt) put("\x1b", 1);
        put(bytes, n);
    }
}

void putKey(const KEY_EVENT_RECORD& k)
{
    const DWORD state = k.dwControlKeyState;
    const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    for (const NamedKey& named : kNamedKeys) {
        if (named.vk != k.wVirtualKeyCode) continue;
        const int m = modifierParameter(state);
        char sequence[16];
        int n = 0;
        if (named.number != 0)
            n = m == 0 ? std::snprintf(sequence, sizeof sequence, "\x1b[%d~", named.number)
                       : std::snprintf(sequence, sizeof sequence, "\x1b[%d;%d~", named.number, m);
        else if (m != 0)
            n = std::snprintf(sequence, sizeof sequence, "\x1b[1;%d%c", m, named.final);
        else
            n = std::snprintf(sequence, sizeof sequence, named.ss3 ? "\x1bO%c" : "\x1b[%c", named.final);
        for (int i = repeats(k); i > 0 && n > 0; --i)
            put(sequence, static_cast<std::size_t>(n));
        return;
    }
    const WCHAR ch = k.uChar.UnicodeChar;
    char byte = 0;
    switch (k.wVirtualKeyCode) {
    case VK_BACK: byte = ctrl ? '\b' : '\x7f'; break; // as terminals send Backspace
    case VK_TAB:
        if ((state & SHIFT_PRESSED) != 0) {
            put("\x1b[Z", 3);
            return;
        }
        byte = '\t';
        break;
    case VK_RETURN: byte = ctrl || ch == '\n' ? '\n' : '\r'; break;
    case VK_ESCAPE: byte = '\x1b'; break;
    default:
        if (ch >= 0x20 && ch != 0x7f) { // Alt and a character
            putText(k, true);
            return;
        }
        if (ch != 0) {
            byte = static_cast<char>(ch);
        } else if (ctrl && k.wVirtualKeyCode >= 'A' && k.wVirtualKeyCode <= 'Z') {
            byte = static_cast<char>(k.wVirtualKeyCode - 'A' + 1);
        } else if (ctrl && k.wVirtualKeyCode == VK_SPACE) {
            byte = '\0';
        } else {
            return; // a key no terminal sends anything for
        }
        break;
    }
    for (int i = repeats(k); i > 0; --i) {
        if (alt) put("\x1b", 1);
        put(&byte, 1);
    }
}

// Whether a key record is one a paste carries between its characters: a
// Tab or an Enter, pressed with no modifier.
bool pastable(const INPUT_RECORD& r)
{
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    constexpr DWORD kModifiers =
        SHIFT_PRESSED | LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
    return r.EventType == KEY_EVENT && k.bKeyDown != 0 && (k.dwControlKeyState & kModifiers) == 0 &&
           (k.wVirtualKeyCode == VK_TAB || k.wVirtualKeyCode == VK_RETURN);
}

// Turns a batch of records into pending bytes. A run of two or more
// characters that arrived at once is a paste (the console marks none): it
// goes in as one, between the markers of a bracketed paste, as a terminal
// sends it, with the Tabs and line ends it holds, which the editor takes
// as text and line ends, not as keys (no completion). Any other key ends
// the run and keeps its meaning; a lone character is typed.
void translate(const INPUT_RECORD* records, DWORD count)
{
    DWORD i = 0;
    while (i < count) {
        const Kind kind = kindOf(records[i]);
        if (kind == Kind::none) {
            ++i;
            continue;
        }
        if (kind == Kind::key) {
            putKey(records[i].Event.KeyEvent);
            ++i;
            continue;
        }
        DWORD end = i;
        DWORD typedEnd = i; // the run up to its first Tab or Enter
        bool keySeen = false;
        int characters = 0;
        for (DWORD j = i; j < count; ++j) {
            const Kind next = kindOf(records[j]);
            if (next == Kind::key) {
                if (!pastable(records[j])) break;
                keySeen = true;
                end = j + 1;
            } else if (next == Kind::text) {
                ++characters;
                end = j + 1;
                if (!keySeen) typedEnd = j + 1;
            }
        }
        if (characters <= 1) {
            // Typed, not pasted: up to the key, which keeps its meaning.
            for (DWORD j = i; j < typedEnd; ++j) {
                if (kindOf(records[j]) == Kind::text) putText(records[j].Event.KeyEvent, false);
            }
            i = typedEnd;
            continue;
        }
        put(kPasteStart, sizeof kPasteStart - 1);
        for (DWORD j = i; j < end; ++j) {
            const Kind next = kindOf(records[j]);
            if (next == Kind::text) {
                putText(records[j].Event.KeyEvent, false);
            } else if (next == Kind::key) {
                const char byte = records[j].Event.KeyEvent.wVirtualKeyCode == VK_TAB ? '\t' : '\r';
                for (int n = repeats(records[j].Event.KeyEvent); n > 0; --n)
                    put(&byte, 1);
            }
        }
        put(kPasteEnd, sizeof kPasteEnd - 1);
        i = end;
    }
}

// Reads what the console holds now (it has signalled input); false when the
// console is gone.
bool readRecords()
{
    INPUT_RECORD records[kBatch];
    DWORD available = 0;
    if (GetNumberOfConsoleInputEvents(input, &available) == 0) return false;
    if (available == 0) return true;
    DWORD count = 0;
    if (ReadConsoleInputW(input, records, available < kBatch ? available : kBatch, &count) == 0) return false;
    pendingStart = 0;
    refused = 0;
    translate(records, count);
    if (refused != 0) {
        char message[256];
        (void)std::snprintf(message, sizeof message, kNotInCodePage, refused, GetACP());
        platShowMessageBox(message);
    }
    return true;
}

// Whether the console's size changed since the editor was last told.
bool sizeChanged()
{
    int columns = 0;
    int rows = 0;
    consoleSize(&columns, &rows);
    if (columns == knownColumns && rows == knownRows) return false;
    const bool first = knownColumns == 0;
    knownColumns = columns;
    knownRows = rows;
    return !first;
}

} // namespace

bool platInteractive() { return probe(); }

bool platDrawsOnTerminal() { return probe() && drawing; }

bool platShowsMessageBoxes() { return true; }

int platReadTerminal(char* bytes, int capacity, int milliseconds)
{
    if (!platDrawsOnTerminal()) return kPlatTerminalGone;
    const long long start = platMonotonicMs();
    for (;;) {
        if (pendingCount > 0) {
            const std::size_t n = pendingCount < static_cast<std::size_t>(capacity)
                                      ? pendingCount
                                      : static_cast<std::size_t>(capacity);
            std::memcpy(bytes, pending + pendingStart, n);
            pendingStart += n;
            pendingCount -= n;
            return static_cast<int>(n);
        }
        if (interruptEndsWaits()) return kPlatInterrupted;
        // Wine tells no resize: the size is looked at while waiting.
        if (sizeChanged()) {
            redrawAsked = true;
            return kPlatInterrupted;
        }
        // What is there already is read without waiting: the wait on the
        // handle is not relied on to tell of input that came before it.
        DWORD available = 0;
        if (GetNumberOfConsoleInputEvents(input, &available) == 0) return kPlatTerminalGone;
        if (available > 0) {
            if (!readRecords()) return kPlatTerminalGone;
            if (pendingCount > 0) continue;
        }
        DWORD slice = 100;
        if (milliseconds >= 0) {
            const long long left = start + milliseconds - platMonotonicMs();
            slice = left <= 0 ? 0 : left < 100 ? static_cast<DWORD>(left) : 100;
        }
        const DWORD woken = WaitForSingleObject(input, slice);
        if (woken == WAIT_OBJECT_0) {
            if (!readRecords()) return kPlatTerminalGone;
            continue;
        }
        if (woken != WAIT_TIMEOUT) return kPlatTerminalGone;
        if (milliseconds >= 0 && platMonotonicMs() - start >= milliseconds) return 0;
    }
}

void platWriteTerminal(const char* bytes, std::size_t length)
{
    if (platDrawsOnTerminal()) writeConsole(bytes, length);
}

// While a status line shows, its rows are fit to the size the console had
// when it began: asking the console again could wait as long as its writes.
void platTerminalSize(int* columns, int* rows)
{
    static int lastColumns = 0;
    static int lastRows = 0;
    (void)probe();
    if (statusShown() && lastColumns > 0) {
        *columns = lastColumns;
        *rows = lastRows;
        return;
    }
    consoleSize(columns, rows);
    lastColumns = *columns;
    lastRows = *rows;
}

// Consoles differ in it (a setting of conhost's): not known.
bool platTerminalAnswers() { return false; }
bool platTerminalRewraps() { return false; }

bool platTakeRedraw()
{
    const bool asked = redrawAsked;
    redrawAsked = false;
    return asked;
}

// The status line shows while its erasure is what an interrupt writes.
void platSetInterruptText(const char* text)
{
    std::size_t n = std::strlen(text);
    if (n >= sizeof interruptText) n = sizeof interruptText - 1;
    InterlockedExchange(&interruptLength, 0);
    std::memcpy(interruptText, text, n);
    InterlockedExchange(&interruptLength, static_cast<LONG>(n));
    // The status line is gone: what follows comes after its last write.
    if (n == 0) (void)waitForWriter(-1);
}

bool platOutputIsTerminal()
{
    DWORD mode = 0;
    return probe() && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The editor's charset: the ANSI code page, named as the C runtime names it
// (".1252"), which src/terminal reads as a single-byte one.
void platLocale(const char** lcAll, const char** lcCtype, const char** lang)
{
    static char name[16];
    (void)std::snprintf(name, sizeof name, ".%u", GetACP());
    *lcAll = *lcCtype = nullptr;
    *lang = name;
    static bool set = false;
    if (!set) (void)std::setlocale(LC_CTYPE, name); // the ANSI code page's letters and case
    set = true;
}

// --- lines the console edits itself ---------------------------------------

namespace {

// What the reader thread's conversion keeps between reads.
WCHAR cookedHigh = 0;            // a high surrogate whose low half is still to come
volatile LONG cookedRefused = 0; // the first character left out, for the message
bool cookedEnded = false;        // a Ctrl-Z ended the input

// The bytes of one character (a code point as one or two UTF-16 units) in
// the ANSI code page, without best fit: 0 when the code page lacks it.
int cookedBytes(const WCHAR* units, int count, char* out, int room)
{
    BOOL defaulted = FALSE;
    // UTF-8 (65001) takes no default character: its conversion refuses none.
    const bool utf8 = GetACP() == CP_UTF8;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units, count, out, room,
                                      nullptr, utf8 ? nullptr : &defaulted);
    return n > 0 && defaulted == FALSE ? n : 0;
}

} // namespace

bool inputIsCookedConsole() { return probe() && !drawing; }

int readCookedConsole(char* bytes, int capacity)
{
    if (cookedEnded) return 0;
    // Each unit gives at most 3 bytes (a pair 4 for its two).
    WCHAR units[1024];
    const DWORD most = static_cast<DWORD>(capacity / 4 < 1024 ? capacity / 4 : 1024);
    DWORD count = 0;
    if (ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), units, most, &count, nullptr) == 0) {
        errno = EIO;
        return -1;
    }
    int n = 0;
    for (DWORD i = 0; i < count; ++i) {
        const WCHAR unit = units[i];
        WCHAR pair[2] = {unit, 0};
        int length = 1;
        if (unit >= 0xd800 && unit < 0xdc00) {
            cookedHigh = unit;
            continue;
        }
        if (unit >= 0xdc00 && unit < 0xe000) {
            if (cookedHigh == 0) continue;
            pair[0] = cookedHigh;
            pair[1] = unit;
            length = 2;
        }
        cookedHigh = 0;
        // The end of input as the C runtime reads it from a console.
        if (unit == 0x1a) {
            cookedEnded = true;
            break;
        }
        const int m = cookedBytes(pair, length, bytes + n, capacity - n);
        if (m == 0) {
            const LONG codePoint =
                length == 2 ? 0x10000 + ((pair[0] - 0xd800) << 10) + (pair[1] - 0xdc00) : unit;
            (void)InterlockedCompareExchange(&cookedRefused, codePoint, 0);
            continue;
        }
        n += m;
    }
    // A line of nothing the code page holds still ends: its line end is kept.
    return n;
}

void showCookedRefusal()
{
    const LONG codePoint = InterlockedExchange(&cookedRefused, 0);
    if (codePoint == 0) return;
    char message[256];
    (void)std::snprintf(message, sizeof message, kNotInCodePage, static_cast<unsigned long>(codePoint),
                        GetACP());
    platShowMessageBox(message);
}

namespace {

bool statusShown() { return interruptLength > 0 || statusWidth > 0; }

} // namespace

// --- the command line ------------------------------------------------------

namespace {

// What an argument that the command line's bytes cannot carry gets.
constexpr char kArgumentNotInCodePage[] =
    "U+%04lX cannot be given: the ANSI code page %u, in which commands and file names are read, has no such "
    "character\n";

// The C runtime's own split of the UTF-16 command line (msvcrt's export).
struct StartupInfo {
    int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                                      StartupInfo* startup);

// The arguments in the ANSI code page: a command line holds at most 32767
// UTF-16 units, each at most 3 bytes (a pair 4 for its two), and at most
// one argument for every two of them.
char argumentBytes[3 * 32768 + 16384];
char* arguments[16384 + 1];

// The first code point of text that the code page cannot hold, or 0.
unsigned long firstRefused(const wchar_t* text)
{
    for (const wchar_t* p = text; *p != 0; ++p) {
        const int count = p[0] >= 0xd800 && p[0] < 0xdc00 && p[1] >= 0xdc00 && p[1] < 0xe000 ? 2 : 1;
        char bytes[8];
        if (cookedBytes(p, count, bytes, sizeof bytes) == 0 ||
            (count == 1 && p[0] >= 0xd800 && p[0] < 0xe000))
            return count == 2
                       ? 0x10000 + ((static_cast<unsigned long>(p[0]) - 0xd800) << 10) + (p[1] - 0xdc00)
                       : static_cast<unsigned long>(p[0]);
        p += count - 1;
    }
    return 0;
}

} // namespace

int platArguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo startup{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) return 0;
    std::size_t used = 0;
    int kept = 0;
    for (int i = 0; i < count && kept < static_cast<int>(std::size(arguments)) - 1; ++i) {
        const unsigned long refusedHere = firstRefused(wide[i]);
        if (refusedHere != 0) {
            char message[256];
            (void)std::snprintf(message, sizeof message, kArgumentNotInCodePage, refusedHere, GetACP());
            platShowMessageBox(message);
            return -1;
        }
        const int room = static_cast<int>(sizeof argumentBytes - used);
        const int n =
            WideCharToMultiByte(CP_ACP, 0, wide[i], -1, argumentBytes + used, room, nullptr, nullptr);
        if (n <= 0) break;
        arguments[kept++] = argumentBytes + used;
        used += static_cast<std::size_t>(n);
    }
    arguments[kept] = nullptr;
    *argc = kept;
    *argv = arguments;
    return 0;
}

// --- the status row where the console edits lines itself ------------------

namespace {

// CR, the row, blanks over the rest of the last one, CR and the row again:
// one console write.
void overwriteStatus(const char* row, std::size_t length)
{
    char shown[3 * 1024 + 4];
    std::size_t n = 0;
    shown[n++] = '\r';
    std::memcpy(shown + n, row, length);
    n += length;
    for (std::size_t i = length; i < statusWidth; ++i)
        shown[n++] = ' ';
    shown[n++] = '\r';
    std::memcpy(shown + n, row, length);
    n += length;
    writeConsole(shown, n);
    statusWidth = length;
}

} // namespace

void platWriteStatus(const char* row, std::size_t length)
{
    if (!probe() || console == INVALID_HANDLE_VALUE) return;
    char shown[1024] = {};
    if (length > sizeof shown) length = sizeof shown;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(row[i]);
        shown[i] = c < 0x20 || c == 0x7f ? '?' : row[i];
    }
    overwriteStatus(shown, length);
}

void platEraseStatus()
{
    if (statusWidth > 0) overwriteStatus("", 0);
    // What follows comes after the status row's last write.
    (void)waitForWriter(-1);
}

// A message box in front of every window, owned by the console's. user32 is
// loaded for the first box only: a process that has it loaded gets no
// log-off or shut-down event in its console handler, and a download then
// has no chance to remove its new file.
void platShowMessageBox(const char* text)
{
    using MessageBoxCall = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
    static MessageBoxCall messageBox = nullptr;
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    std::fflush(stdout);
    if (messageBox == nullptr) {
        const HMODULE user32 = LoadLibraryW(L"user32.dll");
        if (user32 != nullptr)
            messageBox = reinterpret_cast<MessageBoxCall>(
                reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxA")));
    }
    // Brought to the front: under Windows Terminal the owner is the pseudo
    // console's hidden window, and a box would open behind the terminal.
    if (messageBox != nullptr)
        (void)messageBox(GetConsoleWindow(), text, "", MB_OK | MB_SETFOREGROUND | MB_TOPMOST);
    SetLastError(savedError);
    errno = savedErrno;
}
