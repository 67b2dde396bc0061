// awg-sim's instrument: the commands it answers, its one error queue shared
// by every client, and each client's replies, one response message per
// program message, queued for the connection to send.
#pragma once

#include <deque>
#include <string>

#include "memory.h"
#include "scpi.h"

// A piece of output: text, or the rest of an open file.
struct OutSegment {
    std::string text;
    int fd = -1;
    long long remaining = 0;
};

// One client: its parser, its upload, the response being built for the
// current program message and the output not yet sent.
class Client : public ScpiSink {
public:
    Client() = default;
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
    ScpiParser parser_;
    Store store_;
    bool storing_ = false;
    std::deque<OutSegment> building_;
    int replies_ = 0;
    std::deque<OutSegment> output_;
};

// How every response message ends: "\n", or "\r\n" with --crlf.
void instrumentSetTerminator(const char* terminator);
// Queues an error; the oldest is answered first.
void instrumentPushError(int code, const char* text, const char* detail = nullptr);
void instrumentSetVerbose(bool verbose);
void instrumentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
