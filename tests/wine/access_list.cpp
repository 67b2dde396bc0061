// A test helper for the Windows build under Wine: prints the access list of
// a file, one "allow <SID> <mask>" line per entry (the process's own user
// shown as "user"), then whether another program may open it for reading.
// With --part DIRECTORY it first waits (at most 20 s) for a download's new
// file (*.part) to appear there and reports on that one. With --protect
// DIRECTORY it gives that folder an access list of the user alone that
// hands nothing down to new files. With --hold FILE MS it holds the file
// open for writing, shared for reading and writing but not for deleting,
// says "ready" and lets go after MS milliseconds. Ends with 1 when there is
// no such file, 2 on wrong use.
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string findPart(const std::string& directory)
{
    for (int i = 0; i < 200; ++i) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA((directory + "\\*.part").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return directory + "\\" + found.cFileName;
        }
        Sleep(100);
    }
    return "";
}

std::string sidText(PSID sid, PSID user)
{
    if (EqualSid(sid, user) != 0) return "user";
    char* text = nullptr;
    if (ConvertSidToStringSidA(sid, &text) == 0) return "?";
    std::string shown = text;
    LocalFree(text);
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) {
        const HANDLE held = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 1;
        std::fprintf(stderr, "ready\n");
        std::fflush(stderr);
        Sleep(static_cast<DWORD>(std::atoi(argv[3])));
        CloseHandle(held);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--protect") == 0) {
        HANDLE token = nullptr;
        unsigned char userBuffer[512];
        DWORD length = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0 ||
            GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &length) == 0)
            return 1;
        alignas(8) unsigned char aclBuffer[512];
        auto* const acl = reinterpret_cast<PACL>(aclBuffer);
        if (InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) == 0 ||
            AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS,
                                reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid) == 0)
            return 1;
        return SetNamedSecurityInfoA(argv[2], SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, acl, nullptr) == ERROR_SUCCESS
                   ? 0
                   : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--part") == 0) {
        path = findPart(argv[2]);
    } else if (argc == 2) {
        path = argv[1];
    } else {
        return 2;
    }
    if (path.empty()) return 1;
    HANDLE token = nullptr;
    unsigned char userBuffer[512];
    DWORD length = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0 ||
        GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &length) == 0)
        return 1;
    PSID const user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return 1;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) == 0) continue;
        auto* const ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        std::printf("%s %s %lx\n", ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other",
                    sidText(&ace->SidStart, user).c_str(), static_cast<unsigned long>(ace->Mask));
    }
    LocalFree(descriptor);
    const HANDLE reader =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("read: %s\n", reader != INVALID_HANDLE_VALUE ? "shared" : "refused");
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    return 0;
}
