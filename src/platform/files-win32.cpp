// File calls beyond <cstdio> on Windows: the 64-bit size, what stands at a
// path, and the new file beside a download's target that replaces it,
// guarded so that the end by an interrupt never leaves it.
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

#include "platform/platform.h"
#include "platform/random.h"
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

} // namespace

namespace {

// The download's local file from platOpenTarget to platCloseTarget.
struct Target {
    char path[4096 + 64] = {};
    char partPath[4096 + 64] = {};
    HANDLE file = INVALID_HANDLE_VALUE; // what stands at the path, opened for writing
    bool inPlace = false;               // the data goes into file: a device, a pipe, or
    bool regular = false;               // a regular file where no new file can be made
    HANDLE part = INVALID_HANDLE_VALUE; // the new file until the stream takes it
    bool partMade = false;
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

// A security descriptor whose access list lets the process's user alone in,
// inherited from nothing: the new file's until it replaces the target.
// False when it cannot be built; then no new file is made.
struct Private {
    alignas(8) unsigned char user[512];
    alignas(8) unsigned char acl[512];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};
Private privateAccess;

bool buildPrivateAccess()
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
    DWORD length = 0;
    const bool haveUser =
        GetTokenInformation(token, TokenUser, privateAccess.user, sizeof privateAccess.user, &length) != 0;
    CloseHandle(token);
    if (!haveUser) return false;
    PSID const sid = reinterpret_cast<TOKEN_USER*>(privateAccess.user)->User.Sid;
    auto* const acl = reinterpret_cast<PACL>(privateAccess.acl);
    if (InitializeAcl(acl, sizeof privateAccess.acl, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) == 0 ||
        InitializeSecurityDescriptor(&privateAccess.descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&privateAccess.descriptor, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&privateAccess.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
        return false;
    privateAccess.attributes.nLength = sizeof privateAccess.attributes;
    privateAccess.attributes.lpSecurityDescriptor = &privateAccess.descriptor;
    privateAccess.attributes.bInheritHandle = FALSE;
    return true;
}

// Creates the new file beside the target under a name nobody can foresee,
// private and shared with nobody (delete sharing only, for the interrupt's
// removal), guarded. The handle, or INVALID_HANDLE_VALUE with errno set.
HANDLE createPart()
{
    const char* slash = std::strrchr(target.path, '/');
    const char* backslash = std::strrchr(target.path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target.path + 1) : 0;
    const char* base = target.path + dirLength;
    // ".", the base name, ".", sixteen hex digits and ".part": the base name
    // is shortened so that the new name fits the 255 characters of a name.
    constexpr int kNameMax = 255;
    constexpr int kAdded = 1 + 1 + 16 + 5;
    const int baseLength = static_cast<int>(std::strlen(base)) < kNameMax - kAdded
                               ? static_cast<int>(std::strlen(base))
                               : kNameMax - kAdded;
    if (!buildPrivateAccess()) {
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // From the system's random source, so that nobody can foresee it.
        const int n = std::snprintf(target.partPath, sizeof target.partPath, "%.*s.%.*s.%016llx.part",
                                    dirLength, target.path, baseLength, base, randomTag(attempt));
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof target.partPath ||
            static_cast<std::size_t>(n) >= sizeof guardedPath) {
            errno = ENAMETOOLONG;
            return INVALID_HANDLE_VALUE;
        }
        watchInterrupts();
        AcquireSRWLockExclusive(&guardLock);
        const HANDLE file =
            CreateFileA(target.partPath, GENERIC_WRITE, FILE_SHARE_DELETE, &privateAccess.attributes,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) {
            std::memcpy(guardedPath, target.partPath, static_cast<std::size_t>(n) + 1);
            guardArmed = true;
            target.partMade = true;
        }
        ReleaseSRWLockExclusive(&guardLock);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        errno = errnoFor(error);
        return INVALID_HANDLE_VALUE;
    }
    errno = EEXIST;
    return INVALID_HANDLE_VALUE;
}

void discardPart()
{
    if (!target.partMade) return;
    (void)DeleteFileA(target.partPath);
    target.partMade = false;
    disarmGuard();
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
    // A directory opens for writing on no system ("wb" says EACCES here).
    if (platIsDirectory(path)) return refuse(EACCES);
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
        return 0;
    }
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
    HANDLE& owned = target.inPlace ? target.file : target.part;
    const HANDLE file = owned;
    owned = INVALID_HANDLE_VALUE; // the stream owns it now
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

int platFinishTarget()
{
    std::FILE* const out = target.out;
    target.out = nullptr;
    if (out == nullptr || platCloseFile(out) != 0) return -1;
    if (target.inPlace) return 0;
    // The old file's access list, read before it goes. ReplaceFile keeps
    // what the old file had (attributes, owner, access rights); where it
    // cannot, a move replaces it (a plain rename does not replace an
    // existing file on Windows). Either way the access list is then set
    // from the old file's, which the move alone would drop; a new target
    // takes what its directory hands down. Until then the file stays the
    // user's alone.
    DWORD needed = 0;
    const bool exists = GetFileAttributesA(target.path) != INVALID_FILE_ATTRIBUTES;
    const bool haveOld = exists && GetFileSecurityA(target.path, DACL_SECURITY_INFORMATION, oldAccess,
                                                    sizeof oldAccess, &needed) != 0;
    if (!((exists && ReplaceFileA(target.path, target.partPath, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                  nullptr, nullptr) != 0) ||
          MoveFileExA(target.partPath, target.path, MOVEFILE_REPLACE_EXISTING) != 0)) {
        errno = errnoFor(GetLastError());
        return -2;
    }
    target.partMade = false;
    disarmGuard();
    if (haveOld) {
        (void)SetFileSecurityA(target.path, DACL_SECURITY_INFORMATION, oldAccess);
    } else {
        ACL empty{};
        if (InitializeAcl(&empty, sizeof empty, ACL_REVISION) != 0)
            (void)SetNamedSecurityInfoA(target.path, SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &empty, nullptr);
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
    errno = saved;
}

void removeGuardedFile()
{
    AcquireSRWLockExclusive(&guardLock);
    if (guardArmed) (void)DeleteFileA(guardedPath);
    guardArmed = false;
    ReleaseSRWLockExclusive(&guardLock);
}
