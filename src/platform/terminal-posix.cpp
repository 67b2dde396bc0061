// The operator's side on POSIX systems: the message box drawn on the
// terminal, fitted to its width and acknowledged by an Enter typed while it
// is shown, and the status line of a long transfer; plain text on standard
// error when the run is not interactive.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/tty-posix.h"

namespace {

constexpr char kAcknowledge[] = "[ OK ]  press Enter";
constexpr std::size_t kAcknowledgeWidth = sizeof kAcknowledge - 1;

void writeRepeated(char c, std::size_t count)
{
    char run[64];
    std::memset(run, c, sizeof run);
    while (count > 0) {
        const std::size_t n = count < sizeof run ? count : sizeof run;
        ttyWrite(run, n);
        count -= n;
    }
}

// One row of a message as it is shown: at most width columns of text, each
// character the terminal would not show as it is (control bytes, stray
// bytes of 0x80 and above) shown as '?'. Returns the bytes of text used.
std::size_t fitRow(const char* text, std::size_t length, std::size_t width, char* shown, std::size_t* used,
                   std::size_t* columns)
{
    std::size_t i = 0;
    *used = 0;
    *columns = 0;
    while (i < length && *columns < width) {
        bool visible = false;
        const std::size_t n = ttyCharLength(text + i, length - i, &visible);
        if (visible) {
            std::memcpy(shown + *used, text + i, n);
            *used += n;
        } else {
            shown[(*used)++] = '?';
        }
        ++*columns;
        i += n;
    }
    return i;
}

// Calls row(shown, used, columns) for every row of text cut at width
// columns: each line of it, longer ones going on in further rows.
template <typename RowFn> void eachRow(const char* text, std::size_t width, RowFn row)
{
    for (const char* line = text;;) {
        const char* end = std::strchr(line, '\n');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
        const char* p = line;
        do {
            char shown[1024];
            std::size_t used = 0;
            std::size_t columns = 0;
            const std::size_t taken = fitRow(p, length, width, shown, &used, &columns);
            row(shown, used, columns);
            p += taken;
            length -= taken;
        } while (length > 0);
        if (end == nullptr || end[1] == '\0') break;
        line = end + 1;
    }
}

// Draws the text in a frame as wide as the terminal allows; longer lines go
// on in the next row.
void drawBox(const char* text)
{
    const std::size_t columns = static_cast<std::size_t>(ttyColumns());
    std::size_t room = columns > 5 ? columns - 5 : 1; // "| ", " |" and a column that never wraps
    if (room > 250) room = 250;
    std::size_t width = 0;
    eachRow(text, room, [&](const char*, std::size_t, std::size_t rowColumns) {
        if (rowColumns > width) width = rowColumns;
    });
    if (width < kAcknowledgeWidth && kAcknowledgeWidth <= room) width = kAcknowledgeWidth;

    ttyWriteText("\r\n+");
    writeRepeated('-', width + 2);
    ttyWriteText("+\r\n");
    eachRow(text, width, [&](const char* shown, std::size_t used, std::size_t rowColumns) {
        ttyWriteText("| ");
        ttyWrite(shown, used);
        writeRepeated(' ', width - rowColumns);
        ttyWriteText(" |\r\n");
    });
    ttyWriteText("+");
    writeRepeated('-', width + 2);
    ttyWriteText("+\r\n");
    if (width + 4 > kAcknowledgeWidth) writeRepeated(' ', width + 4 - kAcknowledgeWidth);
    ttyWrite(kAcknowledge, kAcknowledgeWidth);
}

// Returns once an Enter has been typed while the box is shown (or the
// terminal has gone); everything typed before it was drawn stays for the
// prompt, everything typed while it is shown goes with the Enter. After a
// stop and continue, or a resize, the box is drawn again.
void awaitEnter(const char* text)
{
    for (;;) {
        char c = 0;
        const int got = ttyReadFreshByte(&c, -1);
        if (got == -1) {
            if (ttyTakeRedraw()) drawBox(text);
            continue;
        }
        if (got < 0 || c == '\r' || c == '\n') return;
    }
}

bool statusShown = false;

// The status line's row: name, ": " and figures in one row that never
// wraps, the name shortened from the left when it does not fit.
void drawStatus(const char* name, const char* figures)
{
    const std::size_t room = static_cast<std::size_t>(ttyColumns()) - 1;
    char shownName[1024];
    std::size_t nameUsed = 0;
    std::size_t nameColumns = 0;
    (void)fitRow(name, std::strlen(name), 250, shownName, &nameUsed, &nameColumns);
    const std::size_t figuresLength = std::strlen(figures);
    char row[2048];
    std::size_t n = 0;
    if (nameColumns + 2 + figuresLength <= room) {
        std::memcpy(row, shownName, nameUsed);
        n = nameUsed;
    } else if (figuresLength + 2 + 4 <= room) {
        // "..." and the end of the name: the end tells the file apart.
        const std::size_t keep = room - figuresLength - 2 - 3;
        std::size_t skip = nameColumns - keep; // columns to drop from the left
        std::size_t at = 0;
        while (skip > 0 && at < nameUsed) {
            bool visible = false;
            at += ttyCharLength(shownName + at, nameUsed - at, &visible);
            --skip;
        }
        row[0] = row[1] = row[2] = '.';
        std::memcpy(row + 3, shownName + at, nameUsed - at);
        n = 3 + nameUsed - at;
    }
    if (n > 0) {
        row[n++] = ':';
        row[n++] = ' ';
    }
    std::size_t figuresShown = figuresLength;
    if (n + figuresShown > room) figuresShown = room > n ? room - n : 0;
    std::memcpy(row + n, figures, figuresShown);
    n += figuresShown;
    ttyWriteText("\r");
    ttyWrite(row, n);
    ttyWriteText("\x1b[K"); // the rest of a longer earlier status goes
}

} // namespace

bool platInteractive() { return ttyInteractive(); }

void platShowStatus(const char* name, const char* figures)
{
    if (!ttyInteractive()) return;
    drawStatus(name, figures);
    statusShown = true;
}

void platClearStatus()
{
    if (!statusShown) return;
    ttyWriteText("\r\x1b[K");
    statusShown = false;
}

long long platMonotonicMs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    platClearStatus();
    std::fflush(stdout); // what was printed before the failure stays above the box
    if (ttyInteractive()) {
        ttyKeepTypeAhead();
        drawBox(text);
        awaitEnter(text);
        ttyWriteText("\r\n");
    } else {
        const std::size_t length = std::strlen(text);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (length == 0 || text[length - 1] != '\n') (void)!::write(STDERR_FILENO, "\n", 1);
    }
    errno = savedErrno;
}
