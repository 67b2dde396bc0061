// awg-sim's connections: one listening socket, every client served at once
// from one poll loop with non-blocking sockets, so that a client that stops
// reading holds up nobody else, and SIGINT or SIGTERM that end it at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "instrument.h"
#include "memory.h"

namespace {

constexpr char kUsage[] = "usage: awg-sim [--address A] [--port P] [--root DIR] [--crlf] [--verbose]\n"
                          "\n"
                          "A simulated arbitrary waveform generator for awgterm. It listens on TCP\n"
                          "port P (default 4000) of the IPv4 address A (default 127.0.0.1), serves\n"
                          "every connection at once, and answers SCPI program messages ending in a\n"
                          "line feed (units joined with ';' get one response message):\n"
                          "  *IDN?  *RST  *CLS  *OPC?  SYSTem:ERRor?\n"
                          "  MMEMory:DATA \"name\",#<definite-length block>   store a file\n"
                          "  MMEMory:DATA? \"name\"                           answer a file as a block\n"
                          "  MMEMory:CATalog? [\"folder\"]   MMEMory:DELete \"name\"\n"
                          "Settings of channels n = 1, 2 (each with its query; *RST sets them back):\n"
                          "  [SOURce[n]:]FREQuency 1e-6..2e7 Hz   [SOURce[n]:]VOLTage 1e-3..10 Vpp\n"
                          "  [SOURce[n]:]VOLTage:OFFSet -5..5 V   (a number with a suffix, MIN or MAX)\n"
                          "  [SOURce[n]:]FUNCtion SIN|SQU|RAMP|PULS|NOIS|DC|USER\n"
                          "  [SOURce[n]:]FUNCtion:USER \"name\"    OUTPut[n][:STATe] ON|OFF|1|0\n"
                          "Mass memory is the directory DIR; without --root a new temporary directory,\n"
                          "seeded with sample.wfm and removed at exit. Names are IEEE 488.2 strings\n"
                          "(a doubled quote stands for one); the error queue is shared by all clients.\n"
                          "--crlf ends every answer with CR LF, as some instruments do. --verbose logs\n"
                          "each command and transfer to standard error. SIGINT or SIGTERM ends it.\n";

// Reaching this many connections only stops the polling for new ones; the clients already
// connected are served as before.
constexpr int kMaxClients = 64;
// The most one read, file read or file send moves, 262144 bytes. Since serve calls receive at most
// once per client and round, a client sending a large block gives way to the others after each
// piece.
constexpr std::size_t kChunk = std::size_t{256} * 1024;

// The type a signal handler may portably write; volatile makes the loop in serve read it afresh
// each time.
volatile sig_atomic_t stopRequested = 0;

// Only sets the flag, as little else is allowed in a handler. serve tests it before and after each
// poll, then returns to main in the ordinary way.
void onSignal(int) { stopRequested = 1; }

// One client's socket and its parsing state. Nothing here closes fd: serve does so before it drops
// the connection.
struct Connection {
    explicit Connection(Instrument& instrument) : client(instrument) {}
    int fd = -1;
    bool inputEnded = false;  // the client ended its sending side
    // Lets a text answer resume where the socket stopped taking it. It goes back to 0 before the
    // segment is popped, so that the next text starts at its first byte.
    std::size_t textSent = 0; // of the front text segment
    Client client;
};

// One buffer for every connection and both directions. That works because there is a single
// thread, and flush and receive each fill it anew before using it.
char chunk[kChunk];

// Sends what the socket takes of the connection's output. false once the
// connection is gone.
bool flush(Connection& c)
{
    auto& out = c.client.output();
    while (!out.empty()) {
        OutSegment& s = out.front();
        // A segment without a file descriptor carries text; the others are sent from their open
        // file.
        if (s.fd < 0) {
            while (c.textSent < s.text.size()) {
                const ssize_t n =
                    ::send(c.fd, s.text.data() + c.textSent, s.text.size() - c.textSent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                // The socket is full: the segment stays at the front, and the output left over
                // makes serve wait for POLLOUT.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
                if (n <= 0) return false;
                c.textSent += static_cast<std::size_t>(n);
            }
            c.textSent = 0;
            out.pop_front();
            continue;
        }
        while (s.remaining > 0) {
            const std::size_t want =
                s.remaining < static_cast<long long>(kChunk) ? static_cast<std::size_t>(s.remaining) : kChunk;
            // Remembers where this piece starts, since the read moves the file position past bytes
            // the socket may not take.
            const off_t at = ::lseek(s.fd, 0, SEEK_CUR);
            const ssize_t got = ::read(s.fd, chunk, want);
            if (got <= 0) {
                s.remaining = 0; // the file shrank: the block stays short, as on a real instrument
                break;
            }
            const ssize_t n = ::send(c.fd, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            // Covers both a short send and a failed one (-1). If 262144 bytes were read and 100000
            // sent, the file goes back to at + 100000 and remaining drops by 100000; on a failure
            // it goes back to at and remaining is unchanged.
            if (n < got) {
                // Give back what the socket did not take.
                (void)::lseek(s.fd, at + (n > 0 ? n : 0), SEEK_SET);
                if (n > 0) s.remaining -= n;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
                return true;
            }
            s.remaining -= n;
        }
        ::close(s.fd);
        out.pop_front();
    }
    return true;
}

// Reads what arrived and runs it. false once the connection is gone.
bool receive(Connection& c)
{
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
        // The peer may have closed only its sending half and still be waiting for answers, so the
        // connection counts as alive here and serve decides when to close it.
        c.inputEnded = true;
        return true;
    }
    c.client.feed(chunk, static_cast<std::size_t>(n));
    return true;
}

// Runs until a signal asks for the end (0) or poll fails (1). Each round polls, serves the
// existing clients, then accepts at most one new one.
int serve(int listener, Instrument& instrument)
{
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> watched;
    while (!stopRequested) {
        watched.clear();
        // Entry 0 is the listener, so connection i is at watched[i + 1]. With 64 connections its
        // events are 0, and further clients wait in the listen queue.
        watched.push_back({listener, static_cast<short>(connections.size() < kMaxClients ? POLLIN : 0), 0});
        for (const auto& c : connections) {
            short events = 0;
            // A client with output waiting is read again only once it has
            // taken it: a client that does not read holds up only itself.
            if (c->client.output().empty()) {
                if (!c->inputEnded) events |= POLLIN;
            } else {
                events |= POLLOUT;
            }
            watched.push_back({c->fd, events, 0});
        }
        // The timeout bounds the delay when a signal lands between the loop's test and the poll:
        // the flag is seen within about 200 ms. After EINTR the revents are still the zeros set
        // above, so the round goes on harmlessly.
        if (::poll(watched.data(), watched.size(), 200) < 0 && errno != EINTR) return 1;
        if (stopRequested) break;
        // Goes backwards so that erasing entry i shifts only connections already handled, and the
        // rest still match their watched entries.
        for (std::size_t i = connections.size(); i-- > 0;) {
            Connection& c = *connections[i];
            const short revents = watched[i + 1].revents;
            bool up = true;
            if ((revents & POLLOUT) != 0) up = flush(c);
            // POLLHUP and POLLERR are reported even when not asked for; the recv then finds out
            // whether it is an end or an error.
            if (up && (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && c.client.output().empty() &&
                !c.inputEnded)
                up = receive(c);
            // Answers just produced go out at once, without waiting for another poll.
            if (up && !c.client.output().empty()) up = flush(c);
            // A client that has ended its input is closed once it has its answers.
            if (up && c.inputEnded && c.client.output().empty()) up = false;
            if (!up) {
                instrument.log("connection closed");
                ::close(c.fd);
                connections.erase(connections.begin() + static_cast<long>(i));
            }
        }
        // Accepting comes after the clients' loop because a new connection has no entry in watched
        // until the next round.
        if ((watched[0].revents & POLLIN) != 0) {
            // The non-blocking flag is what lets flush stop at a full socket instead of stalling
            // every client.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Short answers are sent at once rather than held back to be joined with later
                // data.
                const int one = 1;
                (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>(instrument);
                c->fd = fd;
                connections.push_back(std::move(c));
                instrument.log("connection accepted");
            }
        }
    }
    for (const auto& c : connections)
        ::close(c->fd);
    return 0;
}

} // namespace

// Returns 2 for a bad command line, 1 when the mass memory or the socket cannot be set up, and
// otherwise what serve returns.
int main(int argc, char** argv)
{
    const char* address = "127.0.0.1";
    long port = 4000;
    const char* rootOption = nullptr;
    bool verbose = false;
    const char* terminator = "\n";
    // An option that needs a value but comes last fails its i + 1 < argc test and ends up as an
    // unknown option.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(a, "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(a, "--crlf") == 0) {
            terminator = "\r\n";
        } else if (std::strcmp(a, "--address") == 0 && i + 1 < argc) {
            address = argv[++i];
        } else if (std::strcmp(a, "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // Trailing characters as in "80x" stop at the x and are refused; an empty argument
            // reads as 0 and fails the range.
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "awg-sim: bad port %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(a, "--root") == 0 && i + 1 < argc) {
            rootOption = argv[++i];
        } else {
            std::fprintf(stderr, "awg-sim: unknown option %s\n%s", a, kUsage);
            return 2;
        }
    }

    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 addresses pass; a host name such as localhost is refused, as nothing is
    // looked up.
    if (::inet_pton(AF_INET, address, &at.sin_addr) != 1) {
        std::fprintf(stderr, "awg-sim: not an IPv4 address: %s\n", address);
        return 2;
    }
    // Declared before the instrument that is built on it, and so destroyed after it.
    MassMemory memory;
    if (memory.open(rootOption) != 0) return 1;
    Instrument instrument(memory);
    instrument.setVerbose(verbose);
    instrument.setTerminator(terminator);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGINT, &action, nullptr);
    (void)::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind while old connections on the port are still in
    // TIME_WAIT. The chain stops at the first failing call, so errno below belongs to that call.
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "awg-sim: listen: %s\n", std::strerror(errno));
        return 1;
    }
    instrument.log("mass memory in %s", memory.root());
    // Printed once listen has succeeded, so a client started after this line appears can connect.
    std::fprintf(stderr, "awg-sim: listening on %s port %ld\n", address, port);
    const int status = serve(listener, instrument);
    ::close(listener);
    return status;
}
