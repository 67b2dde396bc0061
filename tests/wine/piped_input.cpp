// A test helper for the Windows build under Wine: given a Unix path to read
// standard input from (a FIFO, say) and the command that would run
// awgterm.exe (Wine's loader, not used; awgterm.exe's Unix path; its
// arguments), runs awgterm.exe in this console but with standard input that
// file, and ends with its exit status. A Ctrl-C typed in the console reaches
// awgterm.exe; this helper ignores it.
#include <windows.h>

#include <string>

namespace {

// A Unix path as Wine's drive Z: shows it.
std::string onDriveZ(const char* path)
{
    std::string name = "Z:" + std::string(path);
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return 125;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE input = CreateFileA(onDriveZ(argv[1]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherited, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return 124;
    std::string command = "\"" + onDriveZ(argv[3]) + "\"";
    for (int i = 4; i < argc; ++i)
        command += " \"" + std::string(argv[i]) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &started) == 0)
        return 126;
    // Set after the start: the child would inherit it.
    (void)SetConsoleCtrlHandler(nullptr, TRUE);
    (void)WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 127;
    (void)GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
