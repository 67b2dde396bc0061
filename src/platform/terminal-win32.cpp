// The operator's side on Windows: the modal message box.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

int consoleProbe = -1; // probed once

} // namespace

bool platHasTerminal()
{
    if (consoleProbe < 0) {
        DWORD mode = 0;
        consoleProbe = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 ? 1 : 0;
    }
    return consoleProbe == 1;
}

namespace {

size_t statusWidth = 0; // characters of the status line on the console, 0 when none

void overwriteStatus(const char* text)
{
    const size_t length = std::strlen(text);
    std::fputc('\r', stderr);
    std::fputs(text, stderr);
    for (size_t i = length; i < statusWidth; ++i)
        std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    if (length > 0) std::fputs(text, stderr);
    std::fflush(stderr);
    statusWidth = length;
}

} // namespace

void platShowStatus(const char* text)
{
    if (platHasTerminal()) overwriteStatus(text);
}

void platClearStatus()
{
    if (statusWidth > 0) overwriteStatus("");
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
