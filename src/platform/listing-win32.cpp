// A folder's entries on Windows, for the completion of file names: in the ANSI
// code page, as the rest of the program's names.
#include <windows.h>

#include "platform/platform.h"

bool platListDirectory(const char* path, void (*found)(void* context, const char* name, bool isDirectory),
                       void* context)
{
    // The path's bytes are in the ANSI code page; so must the names be. A
    // name that the code page cannot hold is left out: no best fit, which
    // would offer a name that opens another file.
    const UINT codePage = GetACP();
    const DWORD toWide = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
    wchar_t pattern[MAX_PATH + 4];
    const int n = MultiByteToWideChar(codePage, toWide, path, -1, pattern, MAX_PATH);
    if (n <= 0) return false;
    std::size_t at = static_cast<std::size_t>(n) - 1;
    if (at > 0 && pattern[at - 1] != L'\\' && pattern[at - 1] != L'/') pattern[at++] = L'\\';
    pattern[at++] = L'*';
    pattern[at] = L'\0';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        char name[MAX_PATH * 4];
        BOOL lossy = FALSE;
        const bool utf8 = codePage == CP_UTF8;
        const int length = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, entry.cFileName, -1,
                                               name, sizeof name, nullptr, utf8 ? nullptr : &lossy);
        if (length <= 0 || lossy != FALSE) continue;
        found(context, name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
    return true;
}
