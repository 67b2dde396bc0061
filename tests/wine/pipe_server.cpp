// A test helper for the Windows build under Wine: serves the named pipe
// given as its argument with one instance, as many servers do, says "ready"
// on standard error once the pipe is there, and writes to standard output
// what its one client sent. A client that only looks at
// the pipe and closes takes that instance: the helper then ends with 3.
// Ends with 1 when no client comes within 30 s.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE pipe = INVALID_HANDLE_VALUE;

DWORD WINAPI giveUp(void*)
{
    Sleep(30000);
    ExitProcess(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    _setmode(_fileno(stdout), _O_BINARY);
    pipe =
        CreateNamedPipeA(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    (void)CreateThread(nullptr, 0, giveUp, nullptr, 0, nullptr);
    if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    std::string data;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
        data.append(buffer, got);
    CloseHandle(pipe);
    if (data.empty()) return 3;
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
}
