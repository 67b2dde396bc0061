// A new file that only the process's user may open, under a name nobody can
// foresee, on Windows.
// rand_s, the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cwchar>

#include "platform/newfile.h"
#include "platform/signals-win32.h"

namespace {

// Eight bytes from the system's random source; without it, the process, the
// clock and a count of the draws, which the exclusive create and its
// retries still keep safe.
unsigned long long randomTag()
{
    static unsigned draws = 0;
    ++draws;
    unsigned int high = 0;
    unsigned int low = 0;
    // One failed draw replaces both halves, so a tag never mixes a random half with a fallback
    // one. The count changes low even when two draws fall within the same clock tick.
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        high = GetCurrentProcessId();
        low = GetTickCount() ^ draws * 40503u;
    }
    // The cast comes before the shift so that high keeps its bits: high 1 and low 2 print as
    // 0000000100000002.
    return static_cast<unsigned long long>(high) << 32 | low;
}

} // namespace

// Links the parts of access by pointer: attributes to descriptor, descriptor to acl. The struct
// must therefore stay in place, uncopied, for as long as attributes is used.
bool makePrivateAccess(PrivateAccess* access)
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
    DWORD length = 0;
    const bool haveUser =
        GetTokenInformation(token, TokenUser, access->user, sizeof access->user, &length) != 0;
    CloseHandle(token);
    if (!haveUser) return false;
    PSID const sid = reinterpret_cast<TOKEN_USER*>(access->user)->User.Sid;
    auto* const acl = reinterpret_cast<PACL>(access->acl);
    // The list holds a single entry, for the user's SID. SE_DACL_PROTECTED keeps the folder's
    // inheritable entries from being added to it.
    if (InitializeAcl(acl, sizeof access->acl, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) == 0 ||
        InitializeSecurityDescriptor(&access->descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&access->descriptor, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&access->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
        return false;
    access->attributes.nLength = sizeof access->attributes;
    access->attributes.lpSecurityDescriptor = &access->descriptor;
    access->attributes.bInheritHandle = FALSE;
    return true;
}

HANDLE createNewFile(const wchar_t* beside, const wchar_t* lead, const wchar_t* suffix, DWORD access,
                     DWORD share, void (*made)(HANDLE file, const wchar_t* path), wchar_t* path,
                     std::size_t capacity)
{
    const wchar_t* slash = std::wcsrchr(beside, L'/');
    const wchar_t* backslash = std::wcsrchr(beside, L'\\');
    // The later separator wins, as a path may mix both: C:\a/b.wfm gives a folderLength of 5 and
    // the base b.wfm. With neither, folderLength is 0 and the new name is relative, as beside is.
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    const int folderLength = slash != nullptr ? static_cast<int>(slash - beside + 1) : 0;
    const wchar_t* base = beside + folderLength;
    constexpr int kNameMax = 255;
    // With lead "." and suffix ".tmp", added is 1 + 1 + 16 + 4 = 22, which leaves the base 233
    // characters; a longer one loses its end, never the tag or suffix.
    const int added = static_cast<int>(std::wcslen(lead) + 1 + 16 + std::wcslen(suffix));
    const int baseLength = static_cast<int>(std::wcslen(base));
    const int baseRoom = kNameMax - added;
    static PrivateAccess privateAccess;
    if (!makePrivateAccess(&privateAccess)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
        const int n = std::swprintf(path, capacity, L"%.*ls%ls%.*ls.%016llx%ls", folderLength, beside, lead,
                                    baseLength < baseRoom ? baseLength : baseRoom, base, randomTag(), suffix);
        // The 255 limit covers the last name only; here the whole path must fit the caller's
        // buffer.
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        holdInterrupts();
        const HANDLE file = CreateFileW(path, access, share, &privateAccess.attributes, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // Read before made and releaseInterrupts run, since either may change the last error.
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE && made != nullptr) made(file, path);
        releaseInterrupts();
        if (file != INVALID_HANDLE_VALUE) return file;
        // Only a name clash is worth another tag; other errors go to the caller at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}
