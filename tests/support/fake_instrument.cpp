// The scripted fake instrument.
#include "fake_instrument.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace test {

namespace {

// Bounds on the client's silence, not on the whole wait: a client still
// sending, however slowly a loaded machine lets it, is waited for.
constexpr int kAcceptTimeoutMs = 30000;
// Applies to one expecting step at a time, counted from its start or from the latest arrival,
// whichever is later.
constexpr int kExpectTimeoutMs = 8000;
constexpr int kDrainTimeoutMs = 30000;

// Uses the steady clock, so setting the system time cannot shorten or stretch a wait.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished client into an
// error return; otherwise SIGPIPE would by default end the whole test program. An error drops the
// remaining bytes without recording a failure.
void sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

Step expect(std::string bytes) { return {Step::Kind::expect, std::move(bytes), 0, 0, {}}; }
// The count is the total since the connection was made, not what arrives after this step begins.
Step expectCount(size_t count)
{
    Step step{Step::Kind::expectCount, {}, 0, 0, {}};
    step.count = count;
    return step;
}
Step expectEndOfData() { return {Step::Kind::expectEndOfData, {}, 0, 0, {}}; }
// The action runs on the instrument's thread, so what it refers to must outlive that thread, and
// an exception leaving it would end the program.
Step call(std::function<void()> action)
{
    Step step{Step::Kind::call, {}, 0, 0, {}};
    step.action = std::move(action);
    return step;
}
Step send(std::string bytes) { return {Step::Kind::send, std::move(bytes), 0, 0, {}}; }
Step pause(int milliseconds) { return {Step::Kind::pause, {}, milliseconds, 0, {}}; }
// The limit holds for the steps that follow and for the final drain, until another throttle step
// changes it; 0 lifts it.
Step throttle(size_t bytesPerSecond)
{
    Step step{Step::Kind::throttle, {}, 0, 0, {}};
    step.count = bytesPerSecond;
    return step;
}
// Ends only the sending half, so later steps can still read what the client sends.
Step shutdownSend() { return {Step::Kind::shutdown, {}, 0, 0, {}}; }
Step closeSocket() { return {Step::Kind::close, {}, 0, 0, {}}; }
Step resetConnection() { return {Step::Kind::reset, {}, 0, 0, {}}; }

// Pauses stand between pieces, not before the first or after the last: ten bytes in pieces of 4
// give 4, pause, 4, pause, 2. The piece size must be above 0, or the loop would not advance.
std::vector<Step> sendInPieces(const std::string& bytes, size_t piece, int pauseMs)
{
    std::vector<Step> steps;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0) steps.push_back(pause(pauseMs));
        steps.push_back(send(bytes.substr(at, piece)));
    }
    return steps;
}

// The declared length and the bytes sent are independent, so a block can be made to stop short of
// its promise. A declared 1024 gives the header "#41024": four digits, then the length.
std::vector<Step> slowBlock(size_t declared, const std::string& sent, size_t piece, int pauseMs)
{
    const std::string length = std::to_string(declared);
    std::vector<Step> steps{expect("mmem:data?"), send("#" + std::to_string(length.size()) + length)};
    for (const Step& step : sendInPieces(sent, piece, pauseMs))
        steps.push_back(step);
    return steps;
}

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

int listenOnRandomLoopback(std::string& address, int port)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> octet(1, 254);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        const int one = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        const std::string text = "127." + std::to_string(octet(random)) + "." +
                                 std::to_string(octet(random)) + "." + std::to_string(octet(random));
        (void)::inet_pton(AF_INET, text.c_str(), &at.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0) {
            address = text;
            return fd;
        }
        // Saved before close, which may overwrite errno. Only an address in use is worth another
        // attempt; other errors are thrown at once.
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    throw std::runtime_error("no free loopback address");
}

// Listens before the thread starts, so a client may connect as soon as the constructor returns;
// the system queues the connection until run accepts it.
FakeInstrument::FakeInstrument(std::vector<Step> script, int port) : script_(std::move(script))
{
    listener_ = listenOnRandomLoopback(address_, port);
    thread_ = std::thread([this] { run(); });
}

FakeInstrument::~FakeInstrument()
{
    // Ends the wait for a connection and the final drain, but does not cut the script short. The
    // listener is closed after the join because the thread polls it.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

// Makes the thread skip the remaining steps and leave a pause, the wait for a connection or the
// drain. An expecting step already under way still runs to its own end.
void FakeInstrument::release() { released_ = true; }

// Joins first, so the result covers the whole run and the call blocks until the script and the
// drain are over. It must not be called from a call step, where the thread would wait for itself.
std::string FakeInstrument::received()
{
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::chrono::steady_clock::time_point FakeInstrument::endOfDataAt()
{
    // The join alone makes the thread's writes visible here, so no lock is taken. The time means
    // something only if endOfDataSeen gives true.
    if (thread_.joinable()) thread_.join();
    return endOfDataAt_;
}

bool FakeInstrument::endOfDataSeen()
{
    if (thread_.joinable()) thread_.join();
    return endOfDataSeen_;
}

// A failed step does not stop the script, so when several fail this holds the message of the last
// one.
std::string FakeInstrument::failure()
{
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void FakeInstrument::run()
{
    pollfd waitAccept{listener_, POLLIN, 0};
    const long long acceptBy = nowMs() + kAcceptTimeoutMs;
    int ready = 0;
    // Polls in slices of 50 ms so that done_ and released_ are noticed soon.
    while (ready == 0 && !done_ && !released_ && nowMs() < acceptBy)
        ready = ::poll(&waitAccept, 1, 50);
    // A connection made before a release still counts.
    if (ready == 0) ready = ::poll(&waitAccept, 1, 0);
    if (ready <= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = "no connection";
        return;
    }
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;

    // Each expect step searches from the end of the previous match, so two equal steps need the
    // bytes to arrive twice. expectCount leaves this position alone.
    size_t matchedUpTo = 0;
    bool open = true;     // the client's side still sends
    bool socketUp = true; // our socket is not closed
    // Reads what is there (waiting at most waitMs); false once the client closed.
    size_t bytesPerSecond = 0; // 0: no limit
    long long lastArrivalMs = nowMs();
    // Whether the client has been quiet for longer than limitMs since from.
    auto quietLonger = [&](long long from, int limitMs) {
        // With a step begun at 1000, bytes at 7000 and a limit of 8000, the wait gives up after
        // 15000, not after 9000.
        return nowMs() - std::max(from, lastArrivalMs) > limitMs;
    };
    auto readSome = [&](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return true;
        char buffer[65536];
        // Under a limit, reads about a hundredth of a second's worth: 1001 bytes at 100000 a
        // second. The added 1 matters below 100 a second, where a request for 0 bytes would return
        // 0 and look like a closed connection.
        const size_t want =
            bytesPerSecond > 0 ? std::min(sizeof buffer, bytesPerSecond / 100 + 1) : sizeof buffer;
        const ssize_t n = ::recv(fd, buffer, want, 0);
        // A receive error counts as the end of data too. The time is kept from the first sighting,
        // since later reads would report the end again.
        if (n <= 0) {
            if (!endOfDataSeen_) endOfDataAt_ = std::chrono::steady_clock::now();
            endOfDataSeen_ = true;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(n));
        }
        lastArrivalMs = nowMs();
        // Sleeps as long as these bytes should have taken, 10010 microseconds for 1001 bytes at
        // 100000 a second. Meanwhile the socket buffers can fill, which is what slows the client.
        if (bytesPerSecond > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(n) * 1000000 /
                                                                  static_cast<long long>(bytesPerSecond)));
        return true;
    };

    for (const Step& step : script_) {
        if (!socketUp || released_) break;
        switch (step.kind) {
        case Step::Kind::expect: {
            const long long from = nowMs();
            // Searches before reading, because an earlier step may already have taken in the
            // bytes. Once the client has closed, nothing more can come and the step fails without
            // waiting out its limit.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    const size_t at = received_.find(step.bytes, matchedUpTo);
                    if (at != std::string::npos) {
                        matchedUpTo = at + step.bytes.size();
                        break;
                    }
                }
                if (!open || quietLonger(from, kExpectTimeoutMs)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    failure_ = "expected bytes did not arrive: " + step.bytes;
                    break;
                }
                open = readSome(50);
            }
            break;
        }
        case Step::Kind::expectCount: {
            const long long from = nowMs();
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (received_.size() >= step.count) break;
                }
                if (!open || quietLonger(from, kExpectTimeoutMs)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    failure_ = "fewer bytes arrived than " + std::to_string(step.count);
                    break;
                }
                open = readSome(50);
            }
            break;
        }
        case Step::Kind::expectEndOfData: {
            const long long from = nowMs();
            while (open && !quietLonger(from, kExpectTimeoutMs))
                open = readSome(50);
            if (open) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = "the end of data did not arrive";
            }
            break;
        }
        case Step::Kind::call: step.action(); break;
        case Step::Kind::throttle: bytesPerSecond = step.count; break;
        case Step::Kind::send: sendAll(fd, step.bytes); break;
        // Keeps reading during the pause so that the client's own sending is not held up. After
        // the client closes, readSome would return at once, so the second loop sleeps out the
        // remaining time. The clamp keeps the wait at 1 ms or more, as a negative poll timeout
        // would wait without end.
        case Step::Kind::pause: {
            const long long until = nowMs() + step.milliseconds;
            while (open && !released_ && nowMs() < until)
                open = readSome(static_cast<int>(std::clamp(until - nowMs(), 1LL, 50LL)));
            while (!released_ && nowMs() < until)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::clamp(until - nowMs(), 1LL, 50LL)));
            break;
        }
        case Step::Kind::shutdown: (void)::shutdown(fd, SHUT_WR); break;
        case Step::Kind::close:
            ::close(fd);
            socketUp = false;
            break;
        case Step::Kind::reset: {
            // Lingering switched on with a time of zero makes close reset the connection and
            // discard unsent data, instead of ending it in the normal way.
            linger abort{1, 0};
            (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
            socketUp = false;
            break;
        }
        }
    }
    // The descriptor is already closed here. Closing it again could hit an unrelated one that has
    // since received the same number.
    if (!socketUp) return;
    // Reads on after the script so that received includes what the client sends late. Closing with
    // unread bytes could also reset the connection and cost the client the end of an answer.
    const long long from = nowMs();
    while (open && !done_ && !released_ && !quietLonger(from, kDrainTimeoutMs))
        open = readSome(50);
    ::close(fd);
}

} // namespace test
