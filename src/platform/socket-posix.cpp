// BSD sockets behind the platform interface, with POSIX errno values and
// resolver codes translated into the Windows Sockets numbers that the
// operator-facing error names are keyed on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"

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
    // From the first socket on an interrupt is recorded and the waits watch it.
    watchInterrupts();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// The resolver blocks for as long as its name servers take (9 s and more
// with a silent one) and no signal cuts it short: it runs on a thread of its
// own, which tells its end through a pipe, and the caller waits for that in
// the wait that watches the interrupts. An interrupt ends the wait at once;
// the lookup is then left to itself (the process is ending). One lookup at
// a time: the state below is the thread's until it has written its end.
namespace {

struct Lookup {
    char name[256]; // the host text: at most 255 bytes
    int result = 0;
    int error = 0; // errno, for EAI_SYSTEM
    unsigned char addr[4] = {};
    int done[2] = {-1, -1};
};
Lookup lookup;
bool lookupBusy = false; // a lookup left running by an interrupt

void* lookUp(void*)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(lookup.name, nullptr, &hints, &found);
    lookup.error = errno;
    if (rc == 0 && found == nullptr) rc = EAI_NODATA;
    if (rc == 0) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        std::memcpy(lookup.addr, &in->sin_addr.s_addr, 4);
    }
    if (found != nullptr) ::freeaddrinfo(found);
    lookup.result = rc;
    (void)!::write(lookup.done[1], "!", 1);
    return nullptr;
}

} // namespace

int platResolveHost(const char* name, unsigned char addr[4])
{
    watchInterrupts();
    const std::size_t length = std::strlen(name);
    if (lookupBusy || length >= sizeof lookup.name) {
        recordResolverError(EAI_FAIL);
        return -1;
    }
    std::memcpy(lookup.name, name, length + 1);
    if (lookup.done[0] < 0 && ::pipe2(lookup.done, O_CLOEXEC) != 0) {
        recordErrno();
        return -1;
    }
    // The thread takes no signal: they reach the thread that waits.
    sigset_t old;
    holdFatalSignals(&old);
    pthread_attr_t attributes;
    pthread_t thread;
    int started = ::pthread_attr_init(&attributes);
    if (started == 0) {
        (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = ::pthread_create(&thread, &attributes, lookUp, nullptr);
        (void)::pthread_attr_destroy(&attributes);
    }
    releaseFatalSignals(&old);
    if (started != 0) {
        errno = started;
        recordErrno();
        return -1;
    }
    lookupBusy = true;
    const int ready = waitFor(lookup.done[0], POLLIN, -1);
    if (ready != 1) {
        if (ready == kWaitInterrupted) errno = EINTR;
        recordErrno();
        return -1;
    }
    char byte = 0;
    (void)!::read(lookup.done[0], &byte, 1);
    lookupBusy = false;
    if (lookup.result != 0) {
        errno = lookup.error;
        recordResolverError(lookup.result);
        return -1;
    }
    std::memcpy(addr, lookup.addr, 4);
    return 0;
}

int platConnect(int s, const unsigned char addr[4], unsigned short port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, addr, 4);
    // Connected without blocking, so that the wait for the answer watches
    // the interrupts too; the socket is blocking again afterwards.
    const int flags = ::fcntl(s, F_GETFL);
    (void)::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (rc != 0 && errno == EINPROGRESS) {
        const int ready = waitFor(s, POLLOUT, -1);
        if (ready == kWaitInterrupted) {
            (void)::fcntl(s, F_SETFL, flags);
            errno = EINTR;
            recordErrno();
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0) errno = error;
        rc = ready == 1 && error == 0 ? 0 : -1;
    }
    const int saved = errno;
    (void)::fcntl(s, F_SETFL, flags);
    if (rc != 0) {
        errno = saved;
        recordErrno();
        return -1;
    }
    return 0;
}

namespace {
long long sentBytes = 0;
} // namespace

long long platSentBytes(int s)
{
    // A large send buffer takes a slow peer's next seconds at once: what it
    // still holds is told apart.
    int queued = 0;
    if (::ioctl(s, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    return sentBytes - queued;
}

int platSend(int s, const char* bytes, int length)
{
    // Each piece goes as soon as the socket takes it; only a socket that
    // takes nothing more is waited for, in the wait that watches the
    // interrupts. A signal that only interrupts (a resize, a stop and
    // continue) never cuts the send short.
    int done = 0;
    while (done < length) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const ssize_t n =
            ::send(s, bytes + done, static_cast<size_t>(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<int>(n);
            sentBytes += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            recordErrno();
            return -1;
        }
        const int ready = waitFor(s, POLLOUT, -1);
        if (ready == kWaitInterrupted) return kPlatInterrupted;
        if (ready < 0) {
            recordErrno();
            return -1;
        }
    }
    return done;
}

int platWaitReadable(int s, int seconds, int microseconds)
{
    // poll in place of select: the same wait, without select's limit on
    // descriptor numbers. A signal that only interrupts it (a resize, say)
    // is no failure: the wait goes on for what is left of the time.
    const long long limitMs = seconds * 1000LL + microseconds / 1000;
    const int rc = waitFor(s, POLLIN, static_cast<int>(limitMs));
    if (rc == kWaitInterrupted) return kPlatInterrupted;
    if (rc < 0) {
        recordErrno();
        return -1;
    }
    return rc;
}

int platReceive(int s, char* buffer, int capacity)
{
    // The receive comes after the wait that found the socket readable: it
    // is tried at once, and waits only when nothing is there after all.
    for (;;) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const ssize_t n = ::recv(s, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            recordErrno();
            return -1;
        }
        const int ready = waitFor(s, POLLIN, -1);
        if (ready == kWaitInterrupted) return kPlatInterrupted;
        if (ready < 0) {
            recordErrno();
            return -1;
        }
    }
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

int platLastSocketError() { return lastError; }
