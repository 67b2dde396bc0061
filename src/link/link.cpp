// The instrument connection: connect, disconnect and the send and receive
// primitives. Nothing here keeps state between calls.
#include "link/link.h"

#include <cctype>
#include <cstring>

#include "diag/diag.h"
#include "diag/texts.h"
#include "platform/platform.h"

namespace {

unsigned short awgPort = kAwgPort;
long long receiveWaitUs = kReceiveWaitSeconds * 1'000'000LL;

// One "%d" conversion: white space, an optional sign, decimal digits. The
// value wraps modulo 2^32, which keeps its low eight bits exact.
const char* readDecimal(const char* p, unsigned* value)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    unsigned v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        v = v * 10u + static_cast<unsigned>(*p++ - '0');
    *value = negative ? 0u - v : v;
    return p;
}

// Closing a socket whose receive queue holds unread bytes resets the
// connection, and the system then drops what is still on its way to the
// instrument (the end of an upload, say). So end the sending side first and
// read what the instrument still sends until it closes its side, goes quiet
// for one receive wait, or the drain's own bound runs out; then close.
void drainAndClose(int handle)
{
    if (platShutdownSend(handle) == 0) {
        char discarded[4096];
        const long long start = platMonotonicMs();
        for (;;) {
            const long long left = kDrainLimitMs - (platMonotonicMs() - start);
            if (left <= 0) break;
            const long long waitUs = left * 1000 < receiveWaitUs ? left * 1000 : receiveWaitUs;
            if (platWaitReadable(handle, static_cast<int>(waitUs / 1'000'000),
                                 static_cast<int>(waitUs % 1'000'000)) != 1)
                break;
            if (platReceive(handle, discarded, static_cast<int>(sizeof discarded)) <= 0) break;
        }
    }
    platCloseSocket(handle);
}

// Whether the close that an interrupt asks for is the orderly one; off
// while a transfer runs, and kept off once an interrupt came meanwhile.
bool closeInOrder = true;

void closeAndCleanup(int s)
{
    platCloseSocket(s);
    (void)platSocketCleanup();
}

} // namespace

void AwgSetPort(unsigned short port) { awgPort = port; }

void AwgSetReceiveWait(long long microseconds)
{
    if (microseconds < 1) microseconds = 1;
    if (microseconds > kLongestReceiveWaitUs) microseconds = kLongestReceiveWaitUs;
    receiveWaitUs = microseconds;
}

long long AwgReceiveWaitUs() { return receiveWaitUs; }

int parseDottedAddress(const char* text, unsigned char addr[4])
{
    std::memset(addr, 0, 4);
    const char* p = text;
    int fields = 0;
    while (fields < 4) {
        if (fields > 0) {
            if (*p != '.') break;
            ++p;
        }
        unsigned value = 0;
        p = readDecimal(p, &value);
        if (p == nullptr) break;
        addr[fields++] = static_cast<unsigned char>(value & 0xffu);
    }
    return fields;
}

int AwgConnect(const char* hostText)
{
    if (platSocketStartup() != 0) {
        reportSocketError(text::kStartupFailed);
        return -1;
    }
    const int s = platSocket();
    if (s < 0) {
        reportSocketError(text::kSocketFailed);
        (void)platSocketCleanup();
        return -1;
    }
    if (platBindAny(s) != 0) {
        reportSocketError(text::kBindFailed);
        closeAndCleanup(s);
        return -1;
    }
    unsigned char addr[4] = {};
    if (hostText[0] >= '0' && hostText[0] <= '9') {
        (void)parseDottedAddress(hostText, addr);
    } else if (platResolveHost(hostText, addr) != 0) {
        reportSocketError(text::kResolveFailed);
        closeAndCleanup(s);
        return -1;
    }
    if (platConnect(s, addr, awgPort) != 0) {
        reportSocketError(text::kConnectFailed);
        closeAndCleanup(s);
        return -1;
    }
    AwgCloseOnInterrupt(true);
    return s;
}

int AwgDisconnect(int handle)
{
    // Nothing of ours is in flight during a transfer that an interrupt cut
    // short, and SIGQUIT asks for no drain: those close at once.
    const bool inOrder = platBeginClosing();
    if (inOrder && closeInOrder) {
        drainAndClose(handle);
    } else {
        platCloseSocket(handle);
    }
    return platSocketCleanup();
}

void AwgCloseOnInterrupt(bool graceful)
{
    if (!graceful || platInterruptPending() == 0) closeInOrder = graceful;
}

int AwgSend(int handle, const char* bytes, int length)
{
    const int sent = platSend(handle, bytes, length);
    if (sent == length) return 0;
    if (sent == kPlatInterrupted) return -1;
    showMessage(text::kSendError, sent);
    if (sent < 0) reportSocketError(text::kWriteFailed);
    return -1;
}

int AwgSendString(int handle, const char* text)
{
    return AwgSend(handle, text, static_cast<int>(std::strlen(text)));
}

int AwgReceive(int handle, char* buffer, int capacity)
{
    const int ready = platWaitReadable(handle, static_cast<int>(receiveWaitUs / 1'000'000),
                                       static_cast<int>(receiveWaitUs % 1'000'000));
    if (ready == kPlatInterrupted) return -1;
    if (ready < 0) {
        reportSocketError(text::kWaitFailed);
        return -1;
    }
    if (ready == 0) {
        showMessage(text::kTimedOut);
        return -1;
    }
    const int n = platReceive(handle, buffer, capacity);
    if (n == kPlatInterrupted) return -1;
    if (n < 0) {
        reportSocketError(text::kReceiveFailed);
        return -1;
    }
    if (n == 0) {
        showMessage(text::kClosedByServer);
        return -1;
    }
    return n;
}
