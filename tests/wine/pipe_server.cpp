// A test helper for the Windows build under Wine: serves the named pipe
// given as its argument, and writes to standard output what the first
// client that sends anything sent (clients that only look at the pipe and
// close are served and forgotten). Ends after 30 s without such a client.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    _setmode(_fileno(stdout), _O_BINARY);
    const ULONGLONG deadline = GetTickCount64() + 30000;
    auto listen = [&] {
        return CreateNamedPipeA(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0, 65536, 0, nullptr);
    };
    // One instance always listens: the next is made as soon as one is taken,
    // so that a client right after a look finds the pipe there.
    HANDLE next = listen();
    while (next != INVALID_HANDLE_VALUE && GetTickCount64() < deadline) {
        const HANDLE pipe = next;
        if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            next = listen();
            continue;
        }
        next = listen();
        std::string data;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
            data.append(buffer, got);
        CloseHandle(pipe);
        if (data.empty()) continue;
        std::fwrite(data.data(), 1, data.size(), stdout);
        return 0;
    }
    return 1;
}
