// File calls beyond <cstdio> on Windows: the 64-bit size, what stands at a
// path, and the new file beside a download's target that replaces it,
// deleted when its last handle closes, so that no end of the process leaves it.
#include <stdlib.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/platform.h"
#include "platform/newfile.h"
#include "platform/signals-win32.h"

int platFileSize(const char* path, long long* size)
{
    struct _stat64 st {};
    if (_stat64(path, &st) != 0) return -1;
    *size = static_cast<long long>(st.st_size);
    return 0;
}

bool platIsDirectory(const char* path)
{
    struct _stat64 st {};
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// A folder does not open as a stream here: that is told by the caller.
std::FILE* platOpenSource(const char* path, long long* size, bool* isDirectory)
{
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) return nullptr;
    struct _stat64 st {};
    if (_fstat64(_fileno(stream), &st) != 0) {
        const int saved = errno;
        (void)std::fclose(stream);
        errno = saved;
        return nullptr;
    }
    *size = static_cast<long long>(st.st_size);
    *isDirectory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    return stream;
}

namespace {

// Whether path names a pipe (\\.\pipe\... or \\?\pipe\..., either slash).
// Told by the name alone: opening a pipe to look at it would take the
// server's instance, and a server with one would then refuse the download.
bool namesAPipe(const char* path)
{
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (!slash(path[0]) || !slash(path[1]) || (path[2] != '.' && path[2] != '?') || !slash(path[3]))
        return false;
    const char* p = path + 4;
    return (p[0] | 0x20) == 'p' && (p[1] | 0x20) == 'i' && (p[2] | 0x20) == 'p' && (p[3] | 0x20) == 'e' &&
           slash(p[4]);
}

// What the last name of path is to the system's device names (CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, wherever the folder):
// 0 none; 1 the bare name (trailing dots and blanks aside), which is the
// device; 2 the name with an extension (aux.wfm, com1.txt), which the
// system also takes for the device, though nobody names a file so to
// reach one.
int deviceNameKind(const char* path)
{
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at)
        if (*at == '\\' || *at == '/' || (at == path + 1 && *at == ':')) name = at + 1;
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        --length;
    std::size_t base = 0;
    while (base < length && name[base] != '.' && name[base] != ':')
        ++base;
    const std::size_t dot = base;
    while (base > 0 && name[base - 1] == ' ')
        --base;
    auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    char word[5] = {};
    if (base < 3 || base > 4) return 0;
    for (std::size_t i = 0; i < base; ++i)
        word[i] = upper(name[i]);
    const bool numbered = base == 4 && word[3] >= '1' && word[3] <= '9';
    if (numbered) word[3] = '\0';
    const bool reserved =
        numbered ? std::strcmp(word, "COM") == 0 || std::strcmp(word, "LPT") == 0
                 : base == 3 && (std::strcmp(word, "CON") == 0 || std::strcmp(word, "PRN") == 0 ||
                                 std::strcmp(word, "AUX") == 0 || std::strcmp(word, "NUL") == 0);
    if (!reserved) return 0;
    return dot == length ? 1 : 2;
}

} // namespace

namespace {

// The download's local file from platOpenTarget to platCloseTarget.
struct Target {
    char path[4096 + 64] = {};
    wchar_t widePath[4096 + 64] = {}; // path as the file calls take it
    wchar_t partPath[4096 + 64] = {};
    HANDLE file = INVALID_HANDLE_VALUE; // what stands at the path, opened for writing
    bool inPlace = false;               // the data goes into file: a device, a pipe, or
    bool regular = false;               // a regular file where no new file can be made
    HANDLE part = INVALID_HANDLE_VALUE; // the new file until the stream takes it
    bool partMade = false;
    bool console = false; // file is a console
    std::FILE* out = nullptr;
};
Target target;

// errno for a failed file call (GetLastError's error).
int errnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return EINVAL; // told as an invalid name
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

int refuse(int error)
{
    platCloseTarget();
    errno = error;
    return -1;
}

// Marks the open file to go (or no longer go) when its last handle closes.
bool setDeleteOnClose(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The new file just made: deleted when its last handle closes, however the
// process ends (TerminateProcess, a crash), until just before the replace,
// and guarded against an interrupt meanwhile.
void armPartGuard(HANDLE file, const wchar_t* path)
{
    (void)setDeleteOnClose(file, true);
    guardFile(path);
    target.partMade = true;
}

// Creates the new file beside the target: ".", the target's name, ".",
// sixteen hex digits and ".part", private and shared with nobody (delete
// sharing only, for the interrupt's removal), guarded. The handle, or
// INVALID_HANDLE_VALUE with errno set.
HANDLE createPart()
{
    watchInterrupts();
    const HANDLE file =
        createNewFile(target.widePath, L".", L".part", GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                      armPartGuard, target.partPath, sizeof target.partPath / sizeof(wchar_t));
    if (file == INVALID_HANDLE_VALUE) errno = errnoFor(GetLastError());
    return file;
}

void discardPart()
{
    if (!target.partMade) return;
    holdInterrupts();
    (void)DeleteFileW(target.partPath);
    unguardFile();
    releaseInterrupts();
    target.partMade = false;
}

// The old file's access list, kept until the new file has replaced it.
alignas(8) unsigned char oldAccess[8192];

// The new file for a regular or absent target, made now so that a
// directory that refuses it is told before anything is asked. Where the
// directory takes no new file, a writable file there is written in place
// instead, as an ordinary "wb" open would. 0, or -1 with errno set.
int makePart()
{
    target.part = createPart();
    if (target.part != INVALID_HANDLE_VALUE) {
        if (target.file != INVALID_HANDLE_VALUE) CloseHandle(target.file); // replaced, not written
        target.file = INVALID_HANDLE_VALUE;
        return 0;
    }
    if (errno != EACCES || target.file == INVALID_HANDLE_VALUE) return refuse(errno);
    target.inPlace = true;
    target.regular = true;
    return 0;
}

} // namespace

int platOpenTarget(const char* path)
{
    platCloseTarget();
    const int n = std::snprintf(target.path, sizeof target.path, "%s", path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target.path) return refuse(ENAMETOOLONG);
    // As the ANSI file calls take it: by the ANSI code page.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, target.widePath, sizeof target.widePath / sizeof(wchar_t)) <=
        0)
        return refuse(ENAMETOOLONG);
    // A directory opens for writing on no system ("wb" says EACCES here).
    if (platIsDirectory(path)) return refuse(EACCES);
    // A device's name with an extension would send the data to the device:
    // told as a name the system cannot take as a file's.
    if (deviceNameKind(path) == 2) return refuse(EINVAL);
    // Opened for writing once, before anything is asked: an access list
    // that denies it, or a read-only file, is refused now, not after the
    // transfer. A pipe is told by its name: opening it takes one of the
    // server's instances, which the data then goes through.
    const bool pipe = namesAPipe(path);
    // The read-only attribute refuses a write as the access list does
    // (Wine, run as root, would open the file all the same).
    const DWORD attributes = pipe ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return refuse(EACCES);
    target.file =
        CreateFileA(path, GENERIC_WRITE, pipe ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target.file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!pipe && error == ERROR_FILE_NOT_FOUND) return makePart(); // a new file
        return refuse(errnoFor(error));
    }
    // The file-status call sees no device in NUL, CON or COM1: what the
    // path opened to tells.
    const DWORD type = GetFileType(target.file);
    if (pipe || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        target.inPlace = true;
        DWORD mode = 0;
        target.console = type == FILE_TYPE_CHAR && GetConsoleMode(target.file, &mode) != 0;
        return 0;
    }
    // The replace deletes the old file: a file that may not be deleted, or
    // that another process holds open without delete sharing, would fail
    // it after the whole transfer. Such a file, open for writing now, is
    // written in place, as where the folder takes no new file.
    const HANDLE deletable = CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
        target.inPlace = true;
        target.regular = true;
        return 0;
    }
    CloseHandle(deletable);
    return makePart();
}

std::FILE* platWriteTarget()
{
    // A file written in place is emptied only now that the data comes.
    if (target.inPlace && target.regular &&
        (SetFilePointer(target.file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
         SetEndOfFile(target.file) == 0)) {
        errno = errnoFor(GetLastError());
        return nullptr;
    }
    // The stream owns a file written in place; the new file's own handle
    // stays for clearing its deletion at the end, the stream gets another.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (target.inPlace) {
        file = target.file;
        target.file = INVALID_HANDLE_VALUE;
    } else if (target.part == INVALID_HANDLE_VALUE ||
               DuplicateHandle(GetCurrentProcess(), target.part, GetCurrentProcess(), &file, 0, FALSE,
                               DUPLICATE_SAME_ACCESS) == 0) {
        file = INVALID_HANDLE_VALUE;
    }
    const int fd = file != INVALID_HANDLE_VALUE
                       ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY)
                       : -1;
    target.out = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (target.out == nullptr) {
        const int saved = file != INVALID_HANDLE_VALUE ? errno : EBADF;
        if (fd >= 0) {
            _close(fd);
        } else if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        errno = saved;
    }
    return target.out;
}

namespace {

// The access list that a new file of the target's folder gets from the
// system: the folder's entries that files inherit, where it has some;
// else the process's default one (a folder that hands nothing down). Set
// on the new target with inheritance on, as a new file has it.
void giveNewFilesAccess()
{
    const char* slash = std::strrchr(target.path, '/');
    const char* backslash = std::strrchr(target.path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    char folder[sizeof target.path];
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target.path + 1) : 0;
    (void)std::snprintf(folder, sizeof folder, "%.*s", dirLength, dirLength > 0 ? target.path : ".");
    if (dirLength == 0) std::memcpy(folder, ".", 2);
    PACL folderAccess = nullptr;
    PSECURITY_DESCRIPTOR folderDescriptor = nullptr;
    bool handsDown = false;
    if (GetNamedSecurityInfoA(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &folderAccess, nullptr, &folderDescriptor) == ERROR_SUCCESS) {
        for (DWORD i = 0; folderAccess != nullptr && i < folderAccess->AceCount && !handsDown; ++i) {
            void* entry = nullptr;
            if (GetAce(folderAccess, i, &entry) != 0)
                handsDown = (static_cast<ACE_HEADER*>(entry)->AceFlags & OBJECT_INHERIT_ACE) != 0;
        }
        LocalFree(folderDescriptor);
    }
    ACL empty{};
    PACL access = nullptr;
    alignas(8) static unsigned char fallback[4096];
    HANDLE token = nullptr;
    DWORD length = 0;
    if (handsDown) {
        if (InitializeAcl(&empty, sizeof empty, ACL_REVISION) == 0) return;
        access = &empty;
    } else if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
        if (GetTokenInformation(token, TokenDefaultDacl, fallback, sizeof fallback, &length) != 0)
            access = reinterpret_cast<TOKEN_DEFAULT_DACL*>(fallback)->DefaultDacl;
        CloseHandle(token);
        if (access == nullptr) return;
    } else {
        return;
    }
    (void)SetNamedSecurityInfoA(target.path, SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, access, nullptr);
}

// One of the old file's named streams (":name:$DATA"), copied into the
// same stream of the new file. False when it could not be.
bool copyStream(const wchar_t* from, const wchar_t* to)
{
    const HANDLE source =
        CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return false;
    const HANDLE copy =
        CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool done = copy != INVALID_HANDLE_VALUE;
    static char piece[65536];
    for (DWORD got = 0; done;) {
        done = ReadFile(source, piece, sizeof piece, &got, nullptr) != 0;
        if (!done || got == 0) break;
        DWORD put = 0;
        done = WriteFile(copy, piece, got, &put, nullptr) != 0 && put == got;
    }
    if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
    CloseHandle(source);
    return done;
}

// The old file's named streams, which a move over it would drop (a
// replace keeps them), copied into the new file first. Best effort, as the
// owner is: the data itself is in the new file's unnamed stream.
void copyNamedStreams()
{
    constexpr int kWide = 4096 + 64;
    static wchar_t oldName[kWide + 300];
    static wchar_t newName[kWide + 300];
    const int oldLength = std::swprintf(oldName, kWide, L"%ls", target.widePath) + 1;
    const int newLength = std::swprintf(newName, kWide, L"%ls", target.partPath) + 1;
    if (oldLength <= 0 || newLength <= 0) return;
    WIN32_FIND_STREAM_DATA found{};
    const HANDLE search = FindFirstStreamW(oldName, FindStreamInfoStandard, &found, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(found.cStreamName, L"::$DATA") == 0) continue;
        const std::size_t nameLength = wcslen(found.cStreamName);
        if (nameLength >= 300) continue;
        std::memcpy(oldName + oldLength - 1, found.cStreamName, (nameLength + 1) * sizeof(wchar_t));
        std::memcpy(newName + newLength - 1, found.cStreamName, (nameLength + 1) * sizeof(wchar_t));
        (void)copyStream(oldName, newName);
    } while (FindNextStreamW(search, &found) != 0);
    FindClose(search);
    oldName[oldLength - 1] = L'\0';
    newName[newLength - 1] = L'\0';
}

} // namespace

int platFinishTarget()
{
    std::FILE* const out = target.out;
    target.out = nullptr;
    if (out == nullptr || platCloseFile(out) != 0) return -1;
    if (target.inPlace) return 0;
    // What the old file had, read before it goes: its attributes, owner,
    // group, access list and named streams. ReplaceFile keeps them; where it cannot, a
    // move replaces it (a plain rename does not replace an existing file
    // on Windows), and they are then given to the new file here (the owner
    // only where the process may give a file away). The access list is set
    // from the old file's either way; a new target takes what any new file
    // of its folder gets. Until then the file stays the user's alone.
    DWORD needed = 0;
    const DWORD oldAttributes = GetFileAttributesA(target.path);
    const bool exists = oldAttributes != INVALID_FILE_ATTRIBUTES;
    const bool haveOld = exists && GetFileSecurityA(target.path,
                                                    DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                                        GROUP_SECURITY_INFORMATION,
                                                    oldAccess, sizeof oldAccess, &needed) != 0;
    // Only now is the new file no longer deleted at its close: a process
    // ended before this leaves nothing.
    if (!setDeleteOnClose(target.part, false)) {
        errno = errnoFor(GetLastError());
        return -2;
    }
    CloseHandle(target.part);
    target.part = INVALID_HANDLE_VALUE;
    const bool replaced = exists && ReplaceFileW(target.widePath, target.partPath, nullptr,
                                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    if (!replaced && exists && GetFileAttributesA(target.path) != INVALID_FILE_ATTRIBUTES) copyNamedStreams();
    if (!replaced && MoveFileExW(target.partPath, target.widePath, MOVEFILE_REPLACE_EXISTING) == 0) {
        const DWORD error = GetLastError();
        // A replace that removed the old file and then could not move the
        // new one in (ERROR_UNABLE_TO_MOVE_REPLACEMENT) leaves no file at
        // the target: the new file is then the only copy of the data, and
        // stays under its own name.
        if (exists && GetFileAttributesA(target.path) == INVALID_FILE_ATTRIBUTES) {
            target.partMade = false;
            holdInterrupts();
            unguardFile();
            releaseInterrupts();
        }
        errno = errnoFor(error);
        return -2;
    }
    target.partMade = false;
    holdInterrupts();
    unguardFile();
    releaseInterrupts();
    if (haveOld) {
        (void)SetFileSecurityA(target.path, DACL_SECURITY_INFORMATION, oldAccess);
        if (!replaced) {
            (void)SetFileSecurityA(target.path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                   oldAccess);
            constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
            if ((oldAttributes & kKept) != 0) (void)SetFileAttributesA(target.path, oldAttributes & kKept);
        }
    } else if (!exists) {
        giveNewFilesAccess();
    }
    return 0;
}

void platCloseTarget()
{
    const int saved = errno;
    if (target.out != nullptr) (void)platCloseFile(target.out);
    target.out = nullptr;
    if (target.part != INVALID_HANDLE_VALUE) CloseHandle(target.part);
    target.part = INVALID_HANDLE_VALUE;
    discardPart();
    if (target.file != INVALID_HANDLE_VALUE) CloseHandle(target.file);
    target.file = INVALID_HANDLE_VALUE;
    target.inPlace = false;
    target.regular = false;
    target.console = false;
    errno = saved;
}

bool platTargetIsTerminal() { return target.console; }
