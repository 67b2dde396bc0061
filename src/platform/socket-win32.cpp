// Windows Sockets behind the platform interface. The codes that
// WSAGetLastError gives are the ones the error names are keyed on; each is
// read once, right after the call that failed.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace {

int lastError = 0;

void recordError() { lastError = WSAGetLastError(); }

SOCKET asSocket(int s) { return static_cast<SOCKET>(s); }

} // namespace

int platSocketStartup()
{
    WSADATA details;
    const int rc = WSAStartup(MAKEWORD(2, 0), &details);
    if (rc != 0) lastError = rc; // WSAStartup gives its error as its result
    return rc;
}

int platSocketCleanup()
{
    if (WSACleanup() != 0) {
        recordError();
        return -1;
    }
    return 0;
}

int platSocket()
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        recordError();
        return -1;
    }
    // Socket handles are small numbers in practice; the connection handle is an int.
    return static_cast<int>(s);
}

int platBindAny(int s)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(asSocket(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        recordError();
        return -1;
    }
    return 0;
}

int platResolveHost(const char* name, unsigned char addr[4])
{
    const hostent* host = gethostbyname(name);
    if (host == nullptr) {
        recordError();
        return -1;
    }
    std::memcpy(addr, host->h_addr_list[0], 4);
    return 0;
}

int platConnect(int s, const unsigned char addr[4], unsigned short port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, addr, 4);
    if (connect(asSocket(s), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        recordError();
        return -1;
    }
    return 0;
}

int platSend(int s, const char* bytes, int length)
{
    // A blocking send takes everything or fails; should one return early,
    // the rest goes on as on POSIX systems.
    int done = 0;
    while (done < length) {
        const int n = send(asSocket(s), bytes + done, length - done, 0);
        if (n < 0) {
            recordError();
            return -1;
        }
        done += n;
    }
    return done;
}

int platWaitReadable(int s, int seconds, int microseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(asSocket(s), &readable);
    timeval wait{seconds, microseconds};
    const int rc = select(64, &readable, nullptr, nullptr, &wait);
    if (rc < 0) {
        recordError();
        return -1;
    }
    return rc == 0 ? 0 : 1;
}

int platReceive(int s, char* buffer, int capacity)
{
    const int n = recv(asSocket(s), buffer, capacity, 0);
    if (n < 0) recordError();
    return n < 0 ? -1 : n;
}

int platShutdownSend(int s)
{
    if (shutdown(asSocket(s), SD_SEND) != 0) {
        recordError();
        return -1;
    }
    return 0;
}

void platCloseSocket(int s) { (void)closesocket(asSocket(s)); }

int platLastSocketError() { return lastError; }
