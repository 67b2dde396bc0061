// The operator's side on Windows: the modal message box, the status row of a
// long transfer written over itself on the console (its layout is
// src/terminal's), whether the run is interactive, and the monotonic clock.
// The console edits lines itself: the terminal primitives are empty here.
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

void platWriteStatus(const char* row, std::size_t length)
{
    if (!platInteractive()) return;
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
}

// src/terminal draws on no console here: the console edits lines itself.
bool platDrawsOnTerminal() { return false; }
int platReadTerminal(char*, int, int) { return -2; }
void platWriteTerminal(const char*, std::size_t) {}
void platTerminalSize(int* columns, int* rows)
{
    *columns = static_cast<int>(consoleColumns());
    *rows = 24;
}
bool platTakeRedraw() { return false; }
// Consoles differ in it (a setting of conhost's): not known.
bool platTerminalRewraps() { return false; }
void platSetInterruptText(const char*) {}
bool platOutputIsTerminal() { return false; }
void platLocale(const char** lcAll, const char** lcCtype, const char** lang)
{
    *lcAll = *lcCtype = *lang = nullptr;
}

long long platMonotonicMs() { return static_cast<long long>(GetTickCount64()); }

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    std::fflush(stdout);
    (void)MessageBoxA(nullptr, text, "", MB_OK);
    errno = savedErrno;
}
