// BSD sockets behind the platform interface, with POSIX errno values and
// resolver codes translated into the Windows Sockets numbers that the
// operator-facing error names are keyed on.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/signals-posix.h"

namespace {

struct ErrnoCode {
    int errnoValue;
    int wsaCode;
};

// By meaning; EPIPE is what Windows calls WSAECONNRESET: a send on a
// connection the peer has closed.
constexpr std::array<ErrnoCode, 48> kErrnoCodes{{
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},          {EPERM, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},
    {EWOULDBLOCK, 10035},  {EAGAIN, 10035},          {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},         {ENOTSUP, 10045},
}};

int lastError = 0;

// Records the error of the call that just failed; errno values without a
// Windows counterpart are kept as they are and get the fallback name.
void recordErrno()
{
    const int e = errno;
    for (const ErrnoCode& row : kErrnoCodes) {
        if (row.errnoValue == e) {
            lastError = row.wsaCode;
            return;
        }
    }
    lastError = e;
}

void recordResolverError(int eai)
{
    switch (eai) {
    case EAI_NONAME: lastError = 11001; break;
    case EAI_AGAIN: lastError = 11002; break;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: lastError = 11004; break;
    case EAI_MEMORY: lastError = 10055; break;
    case EAI_SYSTEM: recordErrno(); break;
    default: lastError = 11003; break;
    }
}

} // namespace

int platSocketStartup() { return 0; }

int platSocketCleanup() { return 0; }

int platSocket()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) recordErrno();
    return s < 0 ? -1 : s;
}

int platBindAny(int s)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        recordErrno();
        return -1;
    }
    return 0;
}

int platResolveHost(const char* name, unsigned char addr[4])
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        recordResolverError(rc != 0 ? rc : EAI_NODATA);
        return -1;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(addr, &in->sin_addr.s_addr, 4);
    ::freeaddrinfo(found);
    return 0;
}

int platConnect(int s, const unsigned char addr[4], unsigned short port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, addr, 4);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        recordErrno();
        return -1;
    }
    return 0;
}

int platSend(int s, const char* bytes, int length)
{
    // A blocking send that a caught signal interrupts (a resize, a stop and
    // continue) returns what it took so far, or EINTR before the first byte:
    // neither is a failure, so the rest goes on until all is taken.
    int done = 0;
    while (done < length) {
        const ssize_t n = ::send(s, bytes + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            recordErrno();
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int platWaitReadable(int s, int seconds, int microseconds)
{
    // poll in place of select: the same wait, without select's limit on
    // descriptor numbers.
    pollfd watched{};
    watched.fd = s;
    watched.events = POLLIN;
    // A signal that interrupts the wait (a terminal resize, say) is no
    // failure: wait again for what is left of the time.
    timespec start{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &start);
    const long long limitMs = seconds * 1000LL + microseconds / 1000;
    for (;;) {
        timespec now{};
        (void)::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long long leftMs = limitMs > elapsedMs ? limitMs - elapsedMs : 0;
        const int rc = ::poll(&watched, 1, static_cast<int>(leftMs));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            recordErrno();
            return -1;
        }
        return rc == 0 ? 0 : 1;
    }
}

int platReceive(int s, char* buffer, int capacity)
{
    ssize_t n = 0;
    do {
        n = ::recv(s, buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        recordErrno();
        return -1;
    }
    return static_cast<int>(n);
}

int platShutdownSend(int s)
{
    if (::shutdown(s, SHUT_WR) != 0) {
        recordErrno();
        return -1;
    }
    return 0;
}

void platCloseSocket(int s) { (void)::close(s); }

void platCloseOnInterrupt(int s, void (*close)(int)) { guardConnection(s, close); }

int platLastSocketError() { return lastError; }
