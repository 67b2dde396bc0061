// Windows Sockets behind the platform interface. The codes that
// WSAGetLastError gives are the ones the error names are keyed on; each is
// read once, right after the call that failed, on the one thread that makes
// socket calls. The socket does not block once connected: every wait is
// the event loop's (wait-win32.cpp).
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/signals-win32.h"
#include "platform/wait-win32.h"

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
    watchInterrupts();
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, addr, 4);
    if (connect(asSocket(s), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        recordError();
        return -1;
    }
    // From now on the socket does not block: the waits are the selects.
    u_long nonBlocking = 1;
    // FIONBIO's value does not fit a long: the header's own conversion.
    if (ioctlsocket(asSocket(s), static_cast<long>(static_cast<int>(FIONBIO)), &nonBlocking) != 0) {
        recordError();
        return -1;
    }
    return 0;
}

int platSend(int s, const char* bytes, int length)
{
    // Tried at once; only a socket that takes nothing more is waited for.
    int done = 0;
    while (done < length) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const int n = send(asSocket(s), bytes + done, length - done, 0);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            recordError();
            return -1;
        }
        const int ready = waitForSocket(s, true, -1);
        if (ready == -1) recordError();
        if (ready != 1) return ready;
    }
    return done;
}

int platWaitReadable(int s, int seconds, int microseconds)
{
    const int ready = waitForSocket(s, false, seconds * 1000LL + microseconds / 1000);
    if (ready == -1) recordError();
    return ready;
}

int platReceive(int s, char* buffer, int capacity)
{
    // It follows the wait that found the socket readable: tried at once.
    for (;;) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const int n = recv(asSocket(s), buffer, capacity, 0);
        if (n >= 0) return n;
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            recordError();
            return -1;
        }
        const int ready = waitForSocket(s, false, -1);
        if (ready == -1) recordError();
        if (ready != 1) return ready;
    }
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
