// Windows Sockets behind the platform interface. The codes that
// WSAGetLastError gives are the ones the error names are keyed on; each is
// read once, right after the call that failed, on the one thread that makes
// socket calls. The socket does not block: every wait, the connect's too,
// is the event loop's (wait-win32.cpp).
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/signals-win32.h"
#include "platform/wait-win32.h"

namespace {

int lastError = 0;

// How often a connect under way is asked whether it failed.
constexpr long long kConnectSliceMs = 200;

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

// The resolver blocks for as long as its name servers take (9 s with a
// silent one), and nothing cancels it: it runs on a thread of its own while
// this one waits for that thread or an interrupt. An interrupt ends the wait
// at once; the lookup is then left to itself (the process is ending). One
// lookup at a time: the state below is the thread's until it has ended.
namespace {

struct Lookup {
    char name[256]; // the host text: at most 255 bytes
    int error = 0;
    unsigned char addr[4] = {};
};
Lookup lookup;
HANDLE lookupThread = nullptr; // a lookup left running by an interrupt

DWORD WINAPI lookUp(void*)
{
    const hostent* host = gethostbyname(lookup.name);
    if (host == nullptr || host->h_addr_list[0] == nullptr) {
        lookup.error = host == nullptr ? WSAGetLastError() : WSANO_DATA;
        return 0;
    }
    std::memcpy(lookup.addr, host->h_addr_list[0], 4);
    lookup.error = 0;
    return 0;
}

} // namespace

int platResolveHost(const char* name, unsigned char addr[4])
{
    watchInterrupts();
    const std::size_t length = std::strlen(name);
    if (lookupThread != nullptr || length >= sizeof lookup.name) {
        lastError = WSANO_RECOVERY;
        return -1;
    }
    std::memcpy(lookup.name, name, length + 1);
    lookupThread = CreateThread(nullptr, 0, lookUp, nullptr, 0, nullptr);
    if (lookupThread == nullptr) {
        lastError = WSANO_RECOVERY;
        return -1;
    }
    for (;;) {
        if (interruptEndsWaits()) {
            lastError = WSAEINTR;
            return -1;
        }
        const DWORD woken = WaitForSingleObject(lookupThread, 50);
        if (woken == WAIT_OBJECT_0) break;
        if (woken != WAIT_TIMEOUT) {
            lastError = WSANO_RECOVERY;
            return -1;
        }
    }
    (void)CloseHandle(lookupThread);
    lookupThread = nullptr;
    if (lookup.error != 0) {
        lastError = lookup.error;
        return -1;
    }
    std::memcpy(addr, lookup.addr, 4);
    return 0;
}

int platConnect(int s, const unsigned char addr[4], unsigned short port)
{
    watchInterrupts();
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, addr, 4);
    // The socket does not block from here on: the connect is waited for in
    // the one wait of the one socket, which an interrupt ends, and so are
    // the sends and receives after it.
    u_long nonBlocking = 1;
    // FIONBIO's value does not fit a long: the header's own conversion.
    if (ioctlsocket(asSocket(s), static_cast<long>(static_cast<int>(FIONBIO)), &nonBlocking) != 0) {
        recordError();
        return -1;
    }
    if (connect(asSocket(s), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        recordError();
        return -1;
    }
    // The poll does not tell every failed connect (older Windows reports a
    // refused one never): the socket's error is looked at after each slice.
    for (;;) {
        const int ready = waitForSocket(s, true, kConnectSliceMs);
        if (ready == kPlatInterrupted) {
            lastError = WSAEINTR;
            return -1;
        }
        if (ready < 0) {
            recordError();
            return -1;
        }
        int error = 0;
        int size = sizeof error;
        if (getsockopt(asSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
            recordError();
            return -1;
        }
        if (error != 0) {
            lastError = error;
            return -1;
        }
        if (ready == 1) return 0;
    }
}

namespace {
long long sentBytes = 0;
} // namespace

long long platSentBytes(int) { return sentBytes; }

int platSend(int s, const char* bytes, int length)
{
    // Tried at once; only a socket that takes nothing more is waited for.
    int done = 0;
    while (done < length) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const int n = send(asSocket(s), bytes + done, length - done, 0);
        if (n >= 0) {
            done += n;
            sentBytes += n;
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
