// The operator's side on Windows: the modal message box, the status line of
// a long transfer on the console, whether the run is interactive, and the
// monotonic clock.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

int consoleProbe = -1; // probed once

size_t statusWidth = 0; // characters of the status line on the console, 0 when none

// The console's width in columns (80 when it cannot be told).
size_t consoleColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : 80;
}

void overwriteStatus(const char* text, size_t length)
{
    std::fputc('\r', stderr);
    std::fwrite(text, 1, length, stderr);
    for (size_t i = length; i < statusWidth; ++i)
        std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    statusWidth = length;
}

} // namespace

bool platInteractive()
{
    if (consoleProbe < 0) {
        DWORD mode = 0;
        consoleProbe = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 ? 1 : 0;
    }
    return consoleProbe == 1;
}

void platShowStatus(const char* name, const char* figures)
{
    if (!platInteractive()) return;
    // One row that never wraps: the name shortened from the left.
    const size_t room = consoleColumns() - 1;
    const size_t nameLength = std::strlen(name);
    const size_t figuresLength = std::strlen(figures);
    char row[1024];
    size_t n = 0;
    if (nameLength + 2 + figuresLength <= room && nameLength < 512) {
        std::memcpy(row, name, nameLength);
        n = nameLength;
    } else if (figuresLength + 2 + 4 <= room) {
        size_t keep = room - figuresLength - 2 - 3;
        if (keep > 512) keep = 512;
        std::memcpy(row, "...", 3);
        std::memcpy(row + 3, name + nameLength - (keep < nameLength ? keep : nameLength),
                    keep < nameLength ? keep : nameLength);
        n = 3 + (keep < nameLength ? keep : nameLength);
    }
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(row[i]);
        if (c < 0x20 || c == 0x7f) row[i] = '?';
    }
    if (n > 0) {
        std::memcpy(row + n, ": ", 2);
        n += 2;
    }
    size_t shown = figuresLength < 256 ? figuresLength : 256;
    if (n + shown > room) shown = room > n ? room - n : 0;
    std::memcpy(row + n, figures, shown);
    overwriteStatus(row, n + shown);
}

void platClearStatus()
{
    if (statusWidth > 0) overwriteStatus("", 0);
}

long long platMonotonicMs() { return static_cast<long long>(GetTickCount64()); }

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    platClearStatus();
    std::fflush(stdout);
    (void)MessageBoxA(nullptr, text, "", MB_OK);
    errno = savedErrno;
}
