// A scripted stand-in for the socket calls and the message box, linked into
// the unit tests in place of the real ones: receives play a script of pieces
// and faults, sends and shown messages are recorded.
#pragma once

#include <string>
#include <vector>

namespace fake {

struct Event {
    enum class Kind { data, timeout, waitFailure, receiveFailure, close };
    Kind kind;
    std::string bytes; // data
    int error = 0;     // failures: the Windows Sockets code recorded
};

Event data(std::string bytes);
Event timeout();
Event waitFailure(int error);
Event receiveFailure(int error);
Event closed();

struct State {
    std::vector<Event> script; // consumed from the front
    std::string sent;          // every byte accepted by a send
    std::vector<int> sendSizes;
    std::vector<int> receiveRequests; // the capacity of every receive call
    std::vector<int> receiveResults;  // and what it returned
    int waits = 0;
    std::vector<long long> waitLimitsMs; // the bound of every wait
    std::vector<std::string> messages;   // every message box's text
    // Send faults: the send call with this index (0-based) returns
    // sendResult instead of taking the bytes (-1: fails with sendError).
    int failSendAt = -1;
    int sendResult = -1;
    int sendError = 10054;
    int lastError = 0;
    bool resolveFails = false;
    int connectError = 0;  // non-zero: connect fails with this code
    bool shutDown = false; // the sending side was ended
    bool closed = false;   // the socket was closed
    long long nowMs = 0;   // the monotonic clock, advanced by every wait
    int waitCostMs = 0;
};

// The state the fake calls work on; reset() clears it.
State& state();
void reset();

} // namespace fake
