// File calls beyond <cstdio> on Windows: the 64-bit size, what stands at a
// path, and the new file beside a download's target that replaces it,
// guarded so that the end by an interrupt never leaves it.
// rand_s, the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/signals-win32.h"

namespace {

// The guarded file's name. The end of the process by an interrupt may come
// from the console's control handler, on a thread of its own, while the
// download's thread still holds the file open, so the file is opened with
// delete sharing: it is marked for deletion and the system removes it when
// the handle closes. The lock makes creating and arming one step: an
// interrupt meanwhile waits, then deletes the file, and never someone
// else's.
char guardedPath[4096 + 64];
bool guardArmed = false;
SRWLOCK guardLock = SRWLOCK_INIT;

void disarmGuard()
{
    AcquireSRWLockExclusive(&guardLock);
    guardArmed = false;
    ReleaseSRWLockExclusive(&guardLock);
}

} // namespace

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

} // namespace

bool platIsSpecialFile(const char* path)
{
    if (namesAPipe(path)) return true;
    if (platIsDirectory(path)) return true;
    // The file-status call sees no device in NUL, CON or COM1: what the
    // path opens to tells.
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool platFileIsWritable(const char* path) { return _access(path, 2) == 0; }

std::FILE* platCreateSibling(const char* target, char* tmpPath, std::size_t capacity)
{
    struct _stat64 existing {};
    const bool exists = _stat64(target, &existing) == 0;
    // Refuse what an ordinary "wb" open of the target would refuse.
    if (exists && _access(target, 2) != 0) return nullptr;

    const char* slash = std::strrchr(target, '/');
    const char* backslash = std::strrchr(target, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    const char* base = target + dirLength;
    // ".", the base name, ".", sixteen hex digits and ".part": the base name
    // is shortened so that the new name fits the 255 characters of a name.
    constexpr int kNameMax = 255;
    constexpr int kAdded = 1 + 1 + 16 + 5;
    const int baseLength = static_cast<int>(std::strlen(base)) < kNameMax - kAdded
                               ? static_cast<int>(std::strlen(base))
                               : kNameMax - kAdded;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // From the system's random source, so that nobody can foresee it.
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            high = GetCurrentProcessId();
            low = GetTickCount() ^ static_cast<unsigned>(attempt) * 40503u;
        }
        const int n = std::snprintf(tmpPath, capacity, "%.*s.%.*s.%08x%08x.part", dirLength, target,
                                    baseLength, base, high, low);
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        if (std::strlen(tmpPath) >= sizeof guardedPath) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        watchInterrupts();
        AcquireSRWLockExclusive(&guardLock);
        const HANDLE file =
            CreateFileA(tmpPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) {
            std::memcpy(guardedPath, tmpPath, std::strlen(tmpPath) + 1);
            guardArmed = true;
        }
        ReleaseSRWLockExclusive(&guardLock);
        if (file == INVALID_HANDLE_VALUE) {
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            errno = (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) ? ENOENT
                    : error == ERROR_ACCESS_DENIED                                   ? EACCES
                                                                                     : EIO;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (stream == nullptr) {
            const int saved = errno;
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(file);
            }
            platDiscardSibling(tmpPath);
            errno = saved;
        }
        return stream;
    }
    errno = EEXIST;
    return nullptr;
}

const char* platFinalPath(const char* path, char*, std::size_t) { return path; }

// ReplaceFile gives the new file what the old one had.
void platSealSibling(std::FILE*) {}

int platReplaceFile(const char* from, const char* to)
{
    // ReplaceFile keeps what the old file had (attributes, owner, access
    // rights); where it cannot, a move replaces it (a plain rename does not
    // replace an existing file on Windows).
    if ((GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES &&
         ReplaceFileA(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) ||
        MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
        disarmGuard();
        return 0;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO; break;
    }
    return -1;
}

void platDiscardSibling(const char* path)
{
    const int saved = errno;
    (void)_unlink(path);
    disarmGuard();
    errno = saved;
}

void removeGuardedFile()
{
    AcquireSRWLockExclusive(&guardLock);
    if (guardArmed) (void)DeleteFileA(guardedPath);
    guardArmed = false;
    ReleaseSRWLockExclusive(&guardLock);
}
