// The history file's calls on Windows (its rules are history-file.cpp's).
// The history is .awgterm_history in the user's profile folder
// (USERPROFILE): used only when it opens as a regular file of the user's with
// one link (no link or junction is followed), created with an owner-only
// access list; its lock is LockFileEx's on a byte past any history's end.
#include <windows.h>

#include <aclapi.h>

#include <cstring>
#include <cwchar>

#include "platform/history-file.h"
#include "platform/platform.h"
#include "platform/newfile.h"

namespace {

constexpr wchar_t kHistoryName[] = L"\\.awgterm_history";
constexpr DWORD kLockRetryMs = 10;
// The lock is a byte far past any history's end: it guards the protocol,
// not the bytes, so that a reader past the bound still reads.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

wchar_t historyPath[MAX_PATH + 32];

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
        if (!makePrivateAccess(&privateAccess)) return INVALID_HANDLE_VALUE;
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

// The names of a replace's files: the new one, "<path>.<hex>.new", and the
// old one's names beside it ("<path>.<hex>.old", ".gone") share its hex part.
constexpr std::size_t kBesideCapacity = sizeof historyPath / sizeof(wchar_t) + 32;
void besideFresh(wchar_t (&name)[kBesideCapacity], const wchar_t* fresh, const wchar_t* suffix)
{
    const int stem = static_cast<int>(std::wcslen(fresh)) - 3; // without "new"
    (void)std::swprintf(name, kBesideCapacity, L"%.*ls%ls", stem, fresh, suffix);
}

// Another session made a new history file under the name while the old one
// stood aside (it found none there): it goes aside too, to be deleted once
// its last handle closes, and file takes the name, so that the history is
// never left under the old one's aside name. What that session wrote into
// its new file in between (a line at most) is lost; it finds its file gone
// and opens this one.
bool takeNameFromNewcomer(const wchar_t* path, HANDLE file, const wchar_t* fresh)
{
    wchar_t gone[kBesideCapacity];
    besideFresh(gone, fresh, L"gone");
    const HANDLE newcomer =
        CreateFileW(path, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (newcomer == INVALID_HANDLE_VALUE) return false;
    bool taken = false;
    if (isOwnRegularFile(newcomer) && renameOpen(newcomer, gone, false)) {
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        (void)SetFileInformationByHandle(newcomer, FileDispositionInfo, &remove, sizeof remove);
        taken = renameOpen(file, path, false);
    }
    CloseHandle(newcomer);
    return taken;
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
    wchar_t fresh[kBesideCapacity];
    wchar_t aside[kBesideCapacity];
    const HANDLE file =
        createNewFile(path, L"", L".new", GENERIC_WRITE | DELETE, 0, nullptr, fresh, kBesideCapacity);
    if (file == INVALID_HANDLE_VALUE) return false;
    besideFresh(aside, fresh, L"old");
    bool done = writeAt(file, bytes, length, 0) && GetFileInformationByHandle(file, &made) != 0;
    if (done && renameOpen(old, aside, false)) {
        if (historyBetweenRenames != nullptr) historyBetweenRenames();
        done = renameOpen(file, path, false) || takeNameFromNewcomer(path, file, fresh);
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

HANDLE handleOf(HistoryHandle file) { return reinterpret_cast<HANDLE>(file); }

void factsOf(const BY_HANDLE_FILE_INFORMATION& info, HistoryFacts* facts)
{
    facts->volume = info.dwVolumeSerialNumber;
    facts->index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    facts->size = static_cast<long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

} // namespace

void (*historyBetweenRenames)() = nullptr;

bool historyFind() { return historyFile() != nullptr; }

void historyForget() {}

HistoryHandle historyOpen(bool forWriting, bool create)
{
    const wchar_t* path = historyFile();
    if (path == nullptr) return kNoHistory;
    const HANDLE file = openHistory(path, GENERIC_READ | (forWriting ? GENERIC_WRITE : 0), create);
    return file == INVALID_HANDLE_VALUE ? kNoHistory : reinterpret_cast<HistoryHandle>(file);
}

int historyTryLock(HistoryHandle file, bool exclusive)
{
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handleOf(file), flags, 0, 1, 0, &at) != 0) return 1;
    return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

void historyPause() { Sleep(kLockRetryMs); }

bool historyStillThere(HistoryHandle file)
{
    const wchar_t* path = historyFile();
    return path != nullptr && stillThere(path, handleOf(file));
}

bool historyFactsOf(HistoryHandle file, HistoryFacts* facts)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handleOf(file), &info) == 0) return false;
    factsOf(info, facts);
    return true;
}

bool historyRead(HistoryHandle file, char* out, std::size_t length, long long at)
{
    return readAt(handleOf(file), out, static_cast<DWORD>(length), at);
}

bool historyWrite(HistoryHandle file, const char* bytes, std::size_t length, long long at)
{
    return writeAt(handleOf(file), bytes, length, at);
}

bool historyReplace(HistoryHandle old, const char* bytes, std::size_t length, HistoryFacts* made)
{
    const wchar_t* path = historyFile();
    BY_HANDLE_FILE_INFORMATION info{};
    if (path == nullptr || !replaceWith(path, handleOf(old), bytes, length, info)) return false;
    factsOf(info, made);
    return true;
}

void historyClose(HistoryHandle file) { (void)CloseHandle(handleOf(file)); }
