// The history file and directory listing on Windows. The history is
// .awgterm_history in the user's profile folder (USERPROFILE), shared by the
// sessions that run at once, under the same rules as on POSIX systems: used
// only when it opens as a regular file of the user's with one link (no link
// or junction is followed), created with an owner-only access list, appended
// to under a lock taken with a bound, and, once it holds twice the lines
// kept, cut back to its last lines by a new file that takes its place, never
// by cutting it in place. Names of the
// listing are in the ANSI code page, as the rest of the program's names.
// rand_s, the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <aclapi.h>

#include <cstring>
#include <cwchar>

#include "platform/history-lines.h"
#include "platform/platform.h"

namespace {

constexpr wchar_t kHistoryName[] = L"\\.awgterm_history";
// How long another holder of the lock may keep a line waiting: then the line
// is not stored and editing goes on.
constexpr long long kLockBoundMs = 1000;
constexpr DWORD kLockRetryMs = 10;
// The lock is a byte far past any history's end: it guards the protocol,
// not the bytes, so that a reader past the bound still reads.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

wchar_t historyPath[MAX_PATH + 32];
// The file's tail while it is read and the new file written.
char fileBuffer[1 << 20];

const wchar_t* historyFile()
{
    if (historyPath[0] == L'\0') {
        constexpr DWORD room = MAX_PATH;
        const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", historyPath, room);
        if (n == 0 || n >= room) {
            historyPath[0] = L'\0';
            return nullptr;
        }
        std::memcpy(historyPath + n, kHistoryName, sizeof kHistoryName);
    }
    return historyPath;
}

// The user's SID and the owner the process gives new objects (the
// Administrators group for an elevated administrator), in buffers of their
// own; false when the token cannot be read.
struct Identity {
    alignas(8) unsigned char user[256];
    alignas(8) unsigned char owner[256];
};

bool readIdentity(Identity& id)
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, id.user, sizeof id.user, &size) != 0 &&
                    GetTokenInformation(token, TokenOwner, id.owner, sizeof id.owner, &size) != 0;
    CloseHandle(token);
    return ok;
}

PSID userSid(Identity& id) { return reinterpret_cast<TOKEN_USER*>(id.user)->User.Sid; }
PSID ownerSid(Identity& id) { return reinterpret_cast<TOKEN_OWNER*>(id.owner)->Owner; }

// Whether the open file is the user's own regular file with one link.
bool isOwnRegularFile(HANDLE file)
{
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) return false;
    constexpr DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks != 1) return false;
    Identity id{};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!readIdentity(id) || GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool own =
        owner != nullptr && (EqualSid(owner, userSid(id)) != 0 || EqualSid(owner, ownerSid(id)) != 0);
    LocalFree(descriptor);
    return own;
}

// An access list that lets the user, and nobody else, do anything with a
// new file; not inherited from the folder.
struct PrivateAccess {
    Identity id{};
    alignas(8) unsigned char acl[512];
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

bool makePrivate(PrivateAccess& access)
{
    if (!readIdentity(access.id)) return false;
    PACL acl = reinterpret_cast<PACL>(access.acl);
    if (InitializeAcl(acl, sizeof access.acl, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, userSid(access.id)) == 0 ||
        InitializeSecurityDescriptor(&access.descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&access.descriptor, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&access.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
        return false;
    access.attributes.nLength = sizeof access.attributes;
    access.attributes.lpSecurityDescriptor = &access.descriptor;
    access.attributes.bInheritHandle = FALSE;
    return true;
}

// Opens the history file without following a link (the link itself opens,
// and is refused), and keeps it only when it is the user's own regular file
// with one link. With create, a missing file is made private. Every handle
// shares all, so that another session's replace can move the file away.
HANDLE openHistory(const wchar_t* path, DWORD access, bool create)
{
    constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    // The owner is read back; a writer may move the file aside (replaceWith).
    access |= READ_CONTROL | (create ? DELETE : 0);
    HANDLE file = CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE && create && GetLastError() == ERROR_FILE_NOT_FOUND) {
        PrivateAccess privateAccess;
        if (!makePrivate(privateAccess)) return INVALID_HANDLE_VALUE;
        file = CreateFileW(path, access, kShareAll, &privateAccess.attributes, CREATE_NEW, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
            file = CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return file;
    if (!isOwnRegularFile(file)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// LockFileEx that fails at once, retried until deadline (or an interrupt);
// whether it was taken.
bool lockBy(HANDLE file, bool exclusive, long long deadline)
{
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    for (;;) {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (LockFileEx(file, flags, 0, 1, 0, &at) != 0) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        if (platMonotonicMs() >= deadline || platInterruptPending() != 0) return false;
        Sleep(kLockRetryMs);
    }
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return GetFileInformationByHandle(a, &x) != 0 && GetFileInformationByHandle(b, &y) != 0 &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Whether the open file is still the one at path: another session may have
// replaced it while this one waited for the lock.
bool stillThere(const wchar_t* path, HANDLE file)
{
    const HANDLE named = CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = sameFile(named, file);
    CloseHandle(named);
    return same;
}

HANDLE openLocked(const wchar_t* path, DWORD access, bool create, bool exclusive, long long deadline)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const HANDLE file = openHistory(path, access, create);
        if (file == INVALID_HANDLE_VALUE) return file;
        if (!lockBy(file, exclusive, deadline)) {
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        if (stillThere(path, file)) return file;
        CloseHandle(file);
    }
    return INVALID_HANDLE_VALUE;
}

bool readAt(HANDLE file, char* out, DWORD length, long long at)
{
    DWORD done = 0;
    while (done < length) {
        OVERLAPPED where{};
        const long long offset = at + done;
        where.Offset = static_cast<DWORD>(offset & 0xffffffff);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (ReadFile(file, out + done, length - done, &n, &where) == 0 || n == 0) return false;
        done += n;
    }
    return true;
}

bool writeAt(HANDLE file, const char* bytes, std::size_t length, long long at)
{
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED where{};
        const long long offset = at + static_cast<long long>(done);
        where.Offset = static_cast<DWORD>(offset & 0xffffffff);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (WriteFile(file, bytes + done, static_cast<DWORD>(length - done), &n, &where) == 0 || n == 0)
            return false;
        done += n;
    }
    return true;
}

// Reads up to capacity bytes of the file's end, a line cut by the start left
// out, and the file's size; the count, or -1.
long readTail(HANDLE file, char* out, std::size_t capacity, long long* size)
{
    LARGE_INTEGER length{};
    if (GetFileSizeEx(file, &length) == 0) return -1;
    *size = length.QuadPart;
    const long long cap = static_cast<long long>(capacity);
    const long long start = *size > cap ? *size - cap : 0;
    const DWORD count = static_cast<DWORD>(*size - start);
    if (!readAt(file, out, count, start)) return -1;
    std::size_t done = count;
    if (start > 0) done = dropCutLine(out, done);
    return static_cast<long>(done);
}

// Renames the open file (a handle with DELETE access) to path.
bool renameOpen(HANDLE file, const wchar_t* path, bool replace)
{
    alignas(8) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof historyPath + 64];
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    const std::size_t length = std::wcslen(path);
    if ((length + 1) * sizeof(wchar_t) > sizeof buffer - sizeof(FILE_RENAME_INFO)) return false;
    std::memset(buffer, 0, sizeof buffer);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(info->FileName, path, (length + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, sizeof buffer) != 0;
}

// Replaces the history file (old, open and locked) with bytes: a new,
// private file beside it under a name nobody can foresee; once it is whole,
// the old file moves aside (a file that is open cannot be replaced), the new
// one takes its name, and the old one goes when its last handle closes. A
// session that waited for the old file's lock then finds it gone and opens
// the new one. Whether the new one took the name; made holds its
// identity then.
bool replaceWith(const wchar_t* path, HANDLE old, const char* bytes, std::size_t length,
                 BY_HANDLE_FILE_INFORMATION& made)
{
    wchar_t fresh[sizeof historyPath / sizeof(wchar_t) + 32];
    wchar_t aside[sizeof historyPath / sizeof(wchar_t) + 32];
    PrivateAccess privateAccess;
    if (!makePrivate(privateAccess)) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            high = GetCurrentProcessId();
            low = GetTickCount() ^ static_cast<unsigned>(attempt) * 40503u;
        }
        const unsigned long long tag = static_cast<unsigned long long>(high) << 32 | low;
        (void)std::swprintf(fresh, sizeof fresh / sizeof fresh[0], L"%ls.%016llx.new", path, tag);
        (void)std::swprintf(aside, sizeof aside / sizeof aside[0], L"%ls.%016llx.old", path, tag);
        const HANDLE file = CreateFileW(fresh, GENERIC_WRITE | DELETE, 0, &privateAccess.attributes,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        if (file == INVALID_HANDLE_VALUE) return false;
        bool done = writeAt(file, bytes, length, 0) && GetFileInformationByHandle(file, &made) != 0;
        if (done && renameOpen(old, aside, false)) {
            done = renameOpen(file, path, false);
            if (!done) (void)renameOpen(old, path, false); // the old file back in its place
        } else {
            done = false;
        }
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        (void)SetFileInformationByHandle(done ? old : file, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(file);
        return done;
    }
    return false;
}

// What this process last knew of the file after its own append or replace,
// so that the next append counts only what another session added since.
struct Known {
    bool valid = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    long long size = 0;
    long feeds = 0;
};
Known known;

void remember(const BY_HANDLE_FILE_INFORMATION& info, long feeds)
{
    known.valid = true;
    known.volume = info.dwVolumeSerialNumber;
    known.indexHigh = info.nFileIndexHigh;
    known.indexLow = info.nFileIndexLow;
    known.size = static_cast<long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    known.feeds = feeds;
}

// The line feeds in the file's bytes from..size, read in pieces; -1 when a
// read fails.
long feedsBetween(HANDLE file, long long from, long long size)
{
    long feeds = 0;
    while (from < size) {
        const long long left = size - from;
        const DWORD want = left > static_cast<long long>(sizeof fileBuffer)
                               ? static_cast<DWORD>(sizeof fileBuffer)
                               : static_cast<DWORD>(left);
        if (!readAt(file, fileBuffer, want, from)) return -1;
        feeds += linesIn(fileBuffer, want);
        from += want;
    }
    return feeds;
}

// Appends line to the locked file while it holds fewer than twice keepLines
// lines; the append that would reach that replaces it with its last
// keepLines lines, line the last: one replace per keepLines appends, however
// long a paste.
void appendLocked(const wchar_t* path, HANDLE file, const char* line, std::size_t length, int keepLines)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) return;
    const long long size = static_cast<long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // Room for a line feed that the file's last line lacks, the line and its own.
    const std::size_t room = sizeof fileBuffer - length - 2;
    // A file larger than the buffer is cut back at once, without counting
    // its lines: what an append costs is bounded by the buffer, whatever the
    // file's size.
    if (size <= static_cast<long long>(room)) {
        const bool same = known.valid && known.volume == info.dwVolumeSerialNumber &&
                          known.indexHigh == info.nFileIndexHigh && known.indexLow == info.nFileIndexLow &&
                          size >= known.size;
        // Another session's appends since, or the whole file when it is
        // another file, shorter, or not known yet.
        const long added = same ? feedsBetween(file, known.size, size) : feedsBetween(file, 0, size);
        known.valid = false;
        if (added < 0) return;
        long feeds = (same ? known.feeds : 0) + added;
        char last = '\n';
        if (size > 0 && !readAt(file, &last, 1, size - 1)) return;
        const bool unended = last != '\n';
        const long lines = feeds + (unended ? 1 : 0);
        if (lines + 1 < 2L * keepLines) {
            std::size_t at = 0;
            if (unended) fileBuffer[at++] = '\n';
            std::memcpy(fileBuffer + at, line, length);
            at += length;
            fileBuffer[at++] = '\n';
            if (!writeAt(file, fileBuffer, at, size)) return;
            feeds += unended ? 2 : 1;
            if (GetFileInformationByHandle(file, &info) != 0) remember(info, feeds);
            return;
        }
    }
    known.valid = false;
    long long now = 0;
    const long got = readTail(file, fileBuffer, room, &now);
    if (got < 0) return;
    std::size_t total = static_cast<std::size_t>(got);
    if (total > 0 && fileBuffer[total - 1] != '\n') fileBuffer[total++] = '\n';
    const std::size_t start = lastLinesStart(fileBuffer, total, keepLines - 1);
    std::memcpy(fileBuffer + total, line, length);
    fileBuffer[total + length] = '\n';
    const std::size_t kept = total + length + 1 - start;
    BY_HANDLE_FILE_INFORMATION made{};
    if (replaceWith(path, file, fileBuffer + start, kept, made))
        remember(made, linesIn(fileBuffer + start, kept));
}

} // namespace

std::size_t platReadHistory(char* out, std::size_t capacity)
{
    const wchar_t* path = historyFile();
    if (path == nullptr) return 0;
    HANDLE file = openLocked(path, GENERIC_READ, false, false, platMonotonicMs() + kLockBoundMs);
    // A lock held past the bound does not keep the history away: every
    // change is one write or one replace.
    if (file == INVALID_HANDLE_VALUE) file = openHistory(path, GENERIC_READ, false);
    if (file == INVALID_HANDLE_VALUE) return 0;
    long long size = 0;
    const long got = readTail(file, out, capacity, &size);
    CloseHandle(file);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void platAppendHistory(const char* line, std::size_t length, int keepLines)
{
    if (length + 2 > sizeof fileBuffer || keepLines <= 0) return;
    const wchar_t* path = historyFile();
    if (path == nullptr) return;
    const HANDLE file =
        openLocked(path, GENERIC_READ | GENERIC_WRITE, true, true, platMonotonicMs() + kLockBoundMs);
    if (file == INVALID_HANDLE_VALUE) return;
    appendLocked(path, file, line, length, keepLines);
    CloseHandle(file);
}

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
