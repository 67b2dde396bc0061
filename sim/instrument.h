// awg-sim's instrument: the commands it answers, its one error queue shared
// by every client, and each client's replies, one response message per
// program message, queued for the connection to send.
#pragma once

#include <deque>
#include <string>

#include "memory.h"
#include "scpi.h"
#include "settings.h"

// A piece of output: text, or the rest of an open file.
struct OutSegment {
    std::string text;
    int fd = -1;
    long long remaining = 0;
};

constexpr int kErrorQueueDepth = 10;

// The instrument that every client talks to: its mass memory, its settings,
// its one error queue, how it ends a response message, and its log. The server makes one
// and hands it to each client; a test can make its own.
class Instrument {
public:
    explicit Instrument(MassMemory& memory) : memory_(memory) { settingsReset(settings_); }
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    MassMemory& memory() { return memory_; }
    Settings& settings() { return settings_; }
    // How every response message ends: "\n", or "\r\n" with --crlf.
    void setTerminator(const char* terminator) { terminator_ = terminator; }
    [[nodiscard]] const char* terminator() const { return terminator_; }
    void setVerbose(bool verbose) { verbose_ = verbose; }
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Queues an error with its text, and the detail after a ';' when there
    // is one; a full queue keeps its place for -350.
    void pushError(int code, const char* detail = nullptr);
    // The oldest error as SYSTem:ERRor? answers it, taken off the queue.
    [[nodiscard]] std::string popError();
    void clearErrors() { errorCount_ = 0; }

private:
    struct ErrorEntry {
        int code;
        char text[300];
    };
    MassMemory& memory_;
    Settings settings_{};
    const char* terminator_ = "\n";
    bool verbose_ = false;
    ErrorEntry errors_[kErrorQueueDepth] = {};
    int errorCount_ = 0;
};

// One client: its parser, its upload, the response being built for the
// current program message and the output not yet sent.
class Client : public ScpiSink {
public:
    explicit Client(Instrument& instrument) : instrument_(instrument) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    void feed(const char* bytes, std::size_t length) { scpiFeed(parser_, *this, bytes, length); }
    std::deque<OutSegment>& output() { return output_; }

    void unit(const char* text) override;
    void blockStart(const char* unitSoFar, long long length) override;
    void blockData(const char* bytes, std::size_t length) override;
    void blockEnd() override;
    void messageEnd() override;
    void syntaxError(int code, const char* text) override;

    // One response message unit of the current program message.
    void reply(const std::string& text);
    void replyFile(const std::string& head, int fd, long long size);

private:
    // Reads the one string parameter of params (with nothing after it): 0, or
    // the error queued (-109 missing, -108 surplus, -151 bad string).
    int oneName(const char* params, char* name, std::size_t capacity, bool optional = false);
    // Queues the error of a mass-memory call; a name that names nothing is told.
    void memoryError(int code, const char* name);

    Instrument& instrument_;
    ScpiParser parser_;
    Store store_;
    bool storing_ = false;
    std::deque<OutSegment> building_;
    int replies_ = 0;
    std::deque<OutSegment> output_;
};
