// A scripted instrument for end-to-end tests: it listens on port 4000 of a
// random loopback address, accepts one connection and plays a script of
// expectations, answers in chosen pieces, pauses, closes and resets, while
// recording every byte it receives. Every wait is bounded.
#pragma once

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct Step {
    enum class Kind {
        expect,
        expectCount,
        expectEndOfData,
        send,
        pause,
        shutdown,
        close,
        reset,
        call,
        throttle
    };
    Kind kind;
    std::string bytes;
    int milliseconds = 0;
    size_t count = 0;
    std::function<void()> action;
};

// Waits until the bytes received since the last expectation contain bytes.
Step expect(std::string bytes);
// Waits until at least count bytes have arrived in all.
Step expectCount(size_t count);
// Waits until the client's end of data (its FIN) has arrived.
Step expectEndOfData();
// Runs action on the instrument's thread (to change the world mid-script).
Step call(std::function<void()> action);
// Sends bytes in one send call.
Step send(std::string bytes);
// Sends bytes in pieces of the given size with a pause between them.
std::vector<Step> sendInPieces(const std::string& bytes, size_t piece, int pauseMs);
// A download as a slow instrument answers it: once the query has come, the
// header of a block of `declared` bytes, then `sent` (the data, with or
// without its terminator, or less than declared for a stall) in pieces of
// the given size with a pause between them.
std::vector<Step> slowBlock(size_t declared, const std::string& sent, size_t piece, int pauseMs);
Step pause(int milliseconds);
// From now on reads at most bytesPerSecond (0: as fast as it can), so that
// the client's sends block.
Step throttle(size_t bytesPerSecond);
// Ends the instrument's side in order (a FIN) and goes on recording.
Step shutdownSend();
// Closes the socket outright; later sends of the client get a reset.
Step closeSocket();
// Aborts the connection with a reset.
Step resetConnection();

class FakeInstrument {
public:
    explicit FakeInstrument(std::vector<Step> script, int port = 4000);
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    // The dotted loopback address it listens on, port 4000 unless chosen.
    const std::string& address() const { return address_; }
    // Ends the script where it stands (a pause is cut short) and closes the
    // connection: a silence longer than any bound a test checks then costs
    // nothing once the program under test has ended.
    void release();
    // Waits (bounded) for the script and the connection to end, and returns
    // every byte received.
    std::string received();
    // What went wrong with the script (an expectation not met), or empty.
    std::string failure();
    // When the client's end of data (its FIN) arrived, once it has; after
    // received() or failure().
    std::chrono::steady_clock::time_point endOfDataAt();
    bool endOfDataSeen();

private:
    void run();

    std::string address_;
    int listener_ = -1;
    std::vector<Step> script_;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::string failure_;
    std::atomic<bool> done_{false};
    std::atomic<bool> released_{false};
    bool endOfDataSeen_ = false;
    std::chrono::steady_clock::time_point endOfDataAt_;
};

// Binds a listening socket on port 4000 of a random 127.x.y.z address,
// trying others while the address is in use. Returns the socket and sets
// address, or throws.
int listenOnRandomLoopback(std::string& address, int port = 4000);

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts);

} // namespace test
