// A test helper for the Windows build under Wine: drives the platform's
// history file and directory listing directly, with the profile folder
// given as its first argument.
//   history-probe PROFILE append LINE   platAppendHistory (500 lines kept)
//   history-probe PROFILE read          platReadHistory, to standard output
//   history-probe PROFILE list DIR      platListDirectory: a name a line, '/' after a directory
//   history-probe PROFILE hold SECONDS  holds the history's lock as another session would,
//                                       says "held" on standard error
//   history-probe PROFILE race LINE     platAppendHistory of a line that trims the file, with
//                                       another session making a new history file (and
//                                       keeping it open) between the trim's two renames
//   history-probe PROFILE access        "private" when the history file's access list lets
//                                       nobody in but the user (and the system itself, which
//                                       Wine adds to every file)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/history-file.h"
#include "platform/platform.h"

namespace {

void show(void*, const char* name, bool isDirectory) { std::printf("%s%s\n", name, isDirectory ? "/" : ""); }

std::wstring widened(const char* text)
{
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 1024);
    return n > 0 ? std::wstring(wide) : std::wstring();
}

std::wstring historyOf(const char* profile) { return widened(profile) + L"\\.awgterm_history"; }

// The lock's byte, as the history code takes it.
int hold(const char* profile, int seconds)
{
    const HANDLE file = CreateFileW(historyOf(profile).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    OVERLAPPED at{};
    at.OffsetHigh = 0x7fffffff;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) == 0) return 1;
    std::fputs("held\n", stderr);
    std::fflush(stderr);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}

int access(const char* profile)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring path = historyOf(profile);
    if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return 1;
    HANDLE token = nullptr;
    alignas(8) unsigned char user[256];
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0 ||
        GetTokenInformation(token, TokenUser, user, sizeof user, &size) == 0)
        return 1;
    const PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    if (CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) == 0) return 1;
    int others = 0;
    int own = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) == 0) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, self) != 0) {
            ++own;
        } else if (EqualSid(sid, system) == 0) {
            ++others;
        }
    }
    std::printf("%s\n", dacl != nullptr && own > 0 && others == 0 ? "private" : "shared");
    LocalFree(descriptor);
    return 0;
}

// The profile whose history another session makes anew, and its handle.
std::wstring racedHistory;
HANDLE newcomer = INVALID_HANDLE_VALUE;

void makeNewcomer()
{
    newcomer = CreateFileW(racedHistory.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    _setmode(_fileno(stdout), _O_BINARY);
    // The profile folder the history code reads, as Windows sets it.
    if (SetEnvironmentVariableW(L"USERPROFILE", widened(argv[1]).c_str()) == 0) return 2;
    const std::string command = argv[2];
    if (command == "append" && argc == 4) {
        platAppendHistory(argv[3], std::strlen(argv[3]), 500);
        return 0;
    }
    if (command == "read") {
        static char text[1 << 20];
        const std::size_t n = platReadHistory(text, sizeof text);
        std::fwrite(text, 1, n, stdout);
        return 0;
    }
    if (command == "list" && argc == 4) return platListDirectory(argv[3], show, nullptr) ? 0 : 1;
    if (command == "hold" && argc == 4) return hold(argv[1], std::atoi(argv[3]));
    if (command == "access") return access(argv[1]);
    if (command == "race" && argc == 4) {
        racedHistory = historyOf(argv[1]);
        historyBetweenRenames = makeNewcomer;
        platAppendHistory(argv[3], std::strlen(argv[3]), 500);
        std::printf("%s\n", newcomer != INVALID_HANDLE_VALUE ? "raced" : "not raced");
        return 0;
    }
    return 2;
}
