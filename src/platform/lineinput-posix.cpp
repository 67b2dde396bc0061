// Line input on an interactive terminal: a small editor that keeps every
// typed byte as it is (any locale, invalid UTF-8 included), moves the cursor
// by whole UTF-8 characters in a UTF-8 locale, completes file names, and
// keeps the command history in ~/.awgterm_history (private, appended line by
// line, at most 500 lines, shared safely by sessions that run at once).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/tty-posix.h"

namespace {

constexpr std::size_t kLineCapacity = 4096; // more than a command holds: longer lines are refused whole
constexpr int kHistoryLength = 500;
constexpr std::size_t kHistoryLineCapacity = 256;
constexpr int kEscapeWaitMs = 50;

char line[kLineCapacity];
std::size_t lineLength = 0;
std::size_t cursor = 0;     // a byte offset at a character's start
std::size_t firstShown = 0; // the first byte of the line in view when it is wider than the terminal
const char* currentPrompt = "";

// --- the history ----------------------------------------------------------

char history[kHistoryLength][kHistoryLineCapacity];
int historyCount = 0;
bool historyLoaded = false;
char historyPath[4096];
char historyFileBuffer[kHistoryLength * (kHistoryLineCapacity + 1) * 2];

const char* historyFile()
{
    if (historyPath[0] == '\0') {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return nullptr;
        const int n = std::snprintf(historyPath, sizeof historyPath, "%s/.awgterm_history", home);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof historyPath) {
            historyPath[0] = '\0';
            return nullptr;
        }
    }
    return historyPath;
}

void addToMemory(const char* text, std::size_t length)
{
    if (length == 0 || length >= kHistoryLineCapacity) return;
    if (historyCount == kHistoryLength) {
        std::memmove(history[0], history[1], sizeof history[0] * (kHistoryLength - 1));
        --historyCount;
    }
    std::memcpy(history[historyCount], text, length);
    history[historyCount][length] = '\0';
    ++historyCount;
}

// Reads up to capacity bytes of the file's end; the count, or -1.
long readTail(int fd, char* out, std::size_t capacity)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return -1;
    const off_t start = size > static_cast<off_t>(capacity) ? size - static_cast<off_t>(capacity) : 0;
    std::size_t done = 0;
    while (start + static_cast<off_t>(done) < size) {
        const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(size - start) - done,
                                  start + static_cast<off_t>(done));
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    // A line cut by the start of the tail is dropped.
    if (start > 0) {
        const void* lf = std::memchr(out, '\n', done);
        if (lf == nullptr) return 0;
        const std::size_t skip = static_cast<std::size_t>(static_cast<const char*>(lf) - out) + 1;
        std::memmove(out, out + skip, done - skip);
        done -= skip;
    }
    return static_cast<long>(done);
}

// Where the last kHistoryLength lines of text begin.
std::size_t lastLinesStart(const char* text, std::size_t length)
{
    int lines = 0;
    for (std::size_t i = length; i-- > 0;) {
        if (text[i] == '\n' && i + 1 < length && ++lines == kHistoryLength) return i + 1;
    }
    return 0;
}

void loadHistory()
{
    historyLoaded = true;
    const char* path = historyFile();
    if (path == nullptr) return;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::flock(fd, LOCK_SH);
    const long got = readTail(fd, historyFileBuffer, sizeof historyFileBuffer);
    ::close(fd);
    if (got <= 0) return;
    const std::size_t length = static_cast<std::size_t>(got);
    std::size_t at = lastLinesStart(historyFileBuffer, length);
    while (at < length) {
        const char* end = static_cast<const char*>(std::memchr(historyFileBuffer + at, '\n', length - at));
        const std::size_t n =
            end != nullptr ? static_cast<std::size_t>(end - historyFileBuffer) - at : length - at;
        addToMemory(historyFileBuffer + at, n);
        at += n + 1;
    }
}

// Appends one line under the file's lock, and cuts the file back to its
// last kHistoryLength lines when it has grown past them. Failures are
// ignored: the history is a comfort.
void appendToFile(const char* text, std::size_t length)
{
    const char* path = historyFile();
    if (path == nullptr || length >= kHistoryLineCapacity) return;
    // Not O_APPEND: pwrite would append too. Every writer appends under the lock.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX) == 0) {
        char record[kHistoryLineCapacity + 1];
        std::memcpy(record, text, length);
        record[length] = '\n';
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0 && ::pwrite(fd, record, length + 1, end) == static_cast<ssize_t>(length + 1)) {
            const long got = readTail(fd, historyFileBuffer, sizeof historyFileBuffer);
            const off_t size = ::lseek(fd, 0, SEEK_END);
            if (got > 0) {
                const std::size_t total = static_cast<std::size_t>(got);
                const std::size_t start = lastLinesStart(historyFileBuffer, total);
                if (start > 0 || static_cast<off_t>(total) < size) {
                    // Rewritten in place: every writer holds the same lock.
                    if (::pwrite(fd, historyFileBuffer + start, total - start, 0) ==
                        static_cast<ssize_t>(total - start))
                        (void)::ftruncate(fd, static_cast<off_t>(total - start));
                }
            }
        }
    }
    ::close(fd);
}

// --- drawing ----------------------------------------------------------------

// The length of the character at line[at].
std::size_t charAt(std::size_t at)
{
    bool shown = false;
    return ttyCharLength(line + at, lineLength - at, &shown);
}

// The start of the character before line[at].
std::size_t charBefore(std::size_t at)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < at; i += charAt(i))
        start = i;
    return start;
}

std::size_t columnsBetween(std::size_t from, std::size_t to)
{
    std::size_t columns = 0;
    for (std::size_t i = from; i < to; i += charAt(i))
        ++columns;
    return columns;
}

// Draws the prompt and the part of the line in view, and puts the cursor in
// place. A line wider than the terminal scrolls sideways in one row.
void redraw()
{
    const std::size_t promptColumns = std::strlen(currentPrompt);
    const std::size_t terminal = static_cast<std::size_t>(ttyColumns());
    const std::size_t room = terminal > promptColumns + 2 ? terminal - promptColumns - 2 : 1;
    if (cursor < firstShown) firstShown = cursor;
    while (columnsBetween(firstShown, cursor) > room)
        firstShown += charAt(firstShown);
    char out[kLineCapacity * 4];
    std::size_t n = 0;
    std::size_t columns = 0;
    std::size_t cursorColumns = 0;
    for (std::size_t i = firstShown; i < lineLength && columns <= room; ++columns) {
        if (i == cursor) cursorColumns = columns;
        bool shown = false;
        const std::size_t length = ttyCharLength(line + i, lineLength - i, &shown);
        if (shown) {
            std::memcpy(out + n, line + i, length);
            n += length;
        } else {
            out[n++] = '?';
        }
        i += length;
    }
    if (cursor >= lineLength) cursorColumns = columnsBetween(firstShown, lineLength);
    ttyWriteText("\r");
    ttyWriteText(currentPrompt);
    ttyWrite(out, n);
    ttyWriteText("\x1b[K");
    if (columns > cursorColumns) {
        char back[16];
        const int m = std::snprintf(back, sizeof back, "\x1b[%zuD", columns - cursorColumns);
        ttyWrite(back, static_cast<std::size_t>(m));
    }
}

// --- editing ----------------------------------------------------------------

void insert(const char* bytes, std::size_t length)
{
    if (lineLength + length >= kLineCapacity) return;
    std::memmove(line + cursor + length, line + cursor, lineLength - cursor);
    std::memcpy(line + cursor, bytes, length);
    lineLength += length;
    cursor += length;
}

void erase(std::size_t from, std::size_t to)
{
    std::memmove(line + from, line + to, lineLength - to);
    lineLength -= to - from;
    cursor = from;
}

void setLine(const char* text)
{
    lineLength = std::strlen(text);
    if (lineLength >= kLineCapacity) lineLength = kLineCapacity - 1;
    std::memcpy(line, text, lineLength);
    cursor = lineLength;
    firstShown = 0;
}

// --- file name completion -----------------------------------------------------

constexpr int kMaxMatches = 256;
char matches[kMaxMatches][256];
bool matchIsDirectory[kMaxMatches];

// Completes the word before the cursor as a file name. One match is put in
// whole, a directory with '/' and a file with a blank; several put in what
// they share, and when that adds nothing they are listed. Names with a
// blank cannot be typed as arguments, so they are listed, never put in.
void complete()
{
    std::size_t wordStart = cursor;
    while (wordStart > 0 && line[wordStart - 1] != ' ')
        --wordStart;
    if (wordStart == 0) return; // the command letter
    const char* word = line + wordStart;
    const std::size_t wordLength = cursor - wordStart;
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
    const char* base = word + baseAt;
    const std::size_t baseLength = wordLength - baseAt;

    int count = 0;
    bool more = false;
    if (DIR* dir = ::opendir(directory)) {
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (name[0] == '.' && (baseLength == 0 || base[0] != '.')) continue;
            if (std::strncmp(name, base, baseLength) != 0) continue;
            if (count == kMaxMatches) {
                more = true;
                break;
            }
            (void)std::snprintf(matches[count], sizeof matches[count], "%s", name);
            char path[4096 + 256];
            (void)std::snprintf(path, sizeof path, "%s/%s", directory, name);
            struct stat st {};
            matchIsDirectory[count] = ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
            ++count;
        }
        ::closedir(dir);
    }
    if (count == 0) return;

    // What every match that can be typed shares beyond the word.
    int typeable = 0;
    std::size_t shared = 0;
    const char* first = nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strchr(matches[i], ' ') != nullptr) continue;
        if (first == nullptr) {
            first = matches[i];
            shared = std::strlen(first);
        } else {
            std::size_t k = 0;
            while (k < shared && matches[i][k] == first[k])
                ++k;
            shared = k;
        }
        ++typeable;
    }
    if (typeable == 1 && count == 1) {
        insert(first + baseLength, std::strlen(first) - baseLength);
        insert(matchIsDirectory[0] ? "/" : " ", 1);
        return;
    }
    if (first != nullptr && shared > baseLength) {
        insert(first + baseLength, shared - baseLength);
        return;
    }
    ttyWriteText("\r\n");
    for (int i = 0; i < count; ++i) {
        for (const char* p = matches[i]; *p != '\0';) {
            bool shown = false;
            const std::size_t n = ttyCharLength(p, std::strlen(p), &shown);
            ttyWrite(shown ? p : "?", shown ? n : 1);
            p += n;
        }
        ttyWriteText(matchIsDirectory[i] ? "/  " : "  ");
    }
    if (more) ttyWriteText("...");
    ttyWriteText("\r\n");
}

// --- keys -----------------------------------------------------------------------

bool lastEndedWithCr = false; // the last line ended with a carriage return
int historyAt = 0;            // the history entry in the line; historyCount: the new line
char draft[kLineCapacity];    // the new line while the history is shown

void showHistory(int at)
{
    if (at < 0 || at > historyCount || at == historyAt) return;
    if (historyAt == historyCount) {
        std::memcpy(draft, line, lineLength);
        draft[lineLength] = '\0';
    }
    historyAt = at;
    setLine(at == historyCount ? draft : history[at]);
}

// The rest of an escape sequence (cursor and editing keys).
void escape()
{
    char c = 0;
    if (ttyReadByte(&c, kEscapeWaitMs) != 1 || (c != '[' && c != 'O')) return;
    char parameter = 0;
    for (;;) {
        if (ttyReadByte(&c, kEscapeWaitMs) != 1) return;
        if (c >= '0' && c <= '9') {
            if (parameter == 0) parameter = c;
            continue;
        }
        if (c == ';') continue;
        break;
    }
    switch (c) {
    case 'A': showHistory(historyAt - 1); break;
    case 'B': showHistory(historyAt + 1); break;
    case 'C':
        if (cursor < lineLength) cursor += charAt(cursor);
        break;
    case 'D':
        if (cursor > 0) cursor = charBefore(cursor);
        break;
    case 'H': cursor = 0; break;
    case 'F': cursor = lineLength; break;
    case '~':
        if (parameter == '1' || parameter == '7') cursor = 0;
        if (parameter == '4' || parameter == '8') cursor = lineLength;
        if (parameter == '3' && cursor < lineLength) erase(cursor, cursor + charAt(cursor));
        break;
    default: break;
    }
}

enum class Key { go, done, end };

Key handle(char c)
{
    switch (c) {
    case '\r':
    case '\n': return Key::done;
    case 0x04: // Ctrl-D: the end of input on an empty line
        if (lineLength == 0) return Key::end;
        if (cursor < lineLength) erase(cursor, cursor + charAt(cursor));
        break;
    case 0x7f:
    case 0x08:
        if (cursor > 0) erase(charBefore(cursor), cursor);
        break;
    case 0x01: cursor = 0; break;
    case 0x05: cursor = lineLength; break;
    case 0x02:
        if (cursor > 0) cursor = charBefore(cursor);
        break;
    case 0x06:
        if (cursor < lineLength) cursor += charAt(cursor);
        break;
    case 0x0b: lineLength = cursor; break;
    case 0x15: erase(0, cursor); break;
    case 0x17: {
        std::size_t from = cursor;
        while (from > 0 && line[from - 1] == ' ')
            --from;
        while (from > 0 && line[from - 1] != ' ')
            --from;
        erase(from, cursor);
        break;
    }
    case 0x10: showHistory(historyAt - 1); break;
    case 0x0e: showHistory(historyAt + 1); break;
    case 0x0c: ttyWriteText("\x1b[H\x1b[2J"); break;
    case '\t': complete(); break;
    case 0x1b: escape(); break;
    case 0x16: { // Ctrl-V: the next byte as it is
        char literal = 0;
        int got = 0;
        while ((got = ttyReadByte(&literal, -1)) == -1) {
        }
        if (got == 1) insert(&literal, 1);
        break;
    }
    default:
        if (static_cast<unsigned char>(c) >= 0x20) insert(&c, 1);
        break;
    }
    return Key::go;
}

} // namespace

bool platEditsLines() { return ttyInteractive(); }

const char* platEditLine(const char* prompt, bool withHistory)
{
    if (withHistory && !historyLoaded) loadHistory();
    std::fflush(stdout);
    currentPrompt = prompt;
    lineLength = 0;
    cursor = 0;
    firstShown = 0;
    historyAt = withHistory ? historyCount : 0;
    const int savedCount = historyCount;
    if (!withHistory) historyCount = 0; // the host prompt has no history
    redraw();
    Key key = Key::go;
    bool first = true;
    while (key == Key::go) {
        char c = 0;
        const int got = ttyReadByte(&c, -1);
        if (got == -1) {
            (void)ttyTakeRedraw();
            redraw();
            continue;
        }
        if (got < 0) {
            key = Key::end;
            break;
        }
        // Pasted CR LF ends one line, not two.
        if (first && c == '\n' && lastEndedWithCr) continue;
        first = false;
        key = handle(c);
        if (key == Key::done) lastEndedWithCr = c == '\r';
        redraw();
    }
    if (!withHistory) historyCount = savedCount;
    ttyWriteText("\r\n");
    if (key == Key::end) return nullptr;
    line[lineLength] = '\0';
    return line;
}

void platRememberLine(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length >= kHistoryLineCapacity || std::strchr(text, '\n') != nullptr) return;
    if (!historyLoaded) loadHistory();
    addToMemory(text, length);
    appendToFile(text, length);
}
