// The operator's side on Windows: the modal message box.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

bool platHasTerminal()
{
    static const bool console = [] {
        DWORD mode = 0;
        return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }();
    return console;
}

void platShowMessageBox(const char* text)
{
    const int savedErrno = errno;
    std::fflush(stdout);
    (void)MessageBoxA(nullptr, text, "", MB_OK);
    errno = savedErrno;
}
