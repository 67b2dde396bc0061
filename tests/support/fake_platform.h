// A scripted stand-in for the socket calls, the operator's terminal,
// standard input and the message box, linked into the unit tests in place
// of the real ones: receives play a script of pieces and faults, the
// terminal plays typed bytes, silences and resizes on the fake clock, and
// sends, terminal writes, reads and shown messages are recorded.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen.h"

namespace fake {

struct Event {
    enum class Kind { data, timeout, waitFailure, receiveFailure, close, silence };
    Kind kind;
    std::string bytes;       // data
    int error = 0;           // failures: the Windows Sockets code recorded
    long long silenceMs = 0; // silence: how long nothing comes, on the fake clock
};

Event data(std::string bytes);
Event timeout();
Event waitFailure(int error);
Event receiveFailure(int error);
Event closed();
// Nothing comes for ms on the fake clock: a wait whose bound comes first
// times out, and the silence goes on into the next wait. The waits run the
// transfer's tick (platSetWaitTick) as the real ones do.
Event silence(long long ms);

// What the scripted terminal does next when awgterm reads it.
struct TerminalEvent {
    enum class Kind { typed, resize, gone };
    Kind kind = Kind::typed;
    std::string bytes;         // typed: what one read returns (less when asked for less)
    long long afterMs = 0;     // typed: the silence before it, on the fake clock
    int columns = 0, rows = 0; // resize
    bool started = false;
};

TerminalEvent typed(std::string bytes, long long afterMs = 0);
TerminalEvent resized(int columns, int rows);
TerminalEvent gone();

// The operator's terminal as the session sees it. Off unless draws is set:
// then the run is interactive, drawn on, and every write goes into screen
// (where there is one) as a terminal would show it.
struct Terminal {
    bool draws = false;
    int columns = 80;
    int rows = 24;
    bool rewraps = false; // TMUX is set
    bool outputIsTerminal = true;
    std::deque<TerminalEvent> script; // consumed from the front; at its end the terminal is gone
    bool keepWritten = true;          // false: writes are counted, not kept (the bench)
    std::string written;              // every byte written to it
    std::size_t writtenBytes = 0;
    int bells = 0;         // writes of the bell alone
    bool wentAway = false; // a read found the script's end
    // How much had been written when each event of the script began to be
    // read: what awgterm wrote for events a to b-1 is written between
    // writtenBefore[a] and writtenBefore[b].
    std::vector<std::size_t> writtenBefore;
    bool redraw = false; // a stop and continue or a resize asked for a redraw
    // A typed Ctrl-Z: with job control the process stops, the shell writes
    // shellRows, and it is continued; without, the stop is discarded.
    bool jobControl = true;
    std::string shellRows = "\r\n[1]+  Stopped   awgterm\r\n$ fg\r\nawgterm\r\n";
    int stops = 0;
    std::vector<int> typedSignals; // Ctrl-C, Ctrl-\ typed
    std::unique_ptr<test::Screen> screen;
    // Cursor position queries are answered as the screen's terminal does
    // (typed back before the script goes on), unless answers is off;
    // answer, where set, says instead what is answered (a model of another
    // terminal's reflow).
    bool answers = true;
    bool asked = true;        // false: the platform asks nothing (the Windows console)
    bool answersLate = false; // answers come after the whole script (a slow link)
    std::function<std::string(const test::Screen&)> answer;
    std::string answersPending;
    int queries = 0;
    // Called at every write, and at every read before it is answered (the
    // session reads only once what came before is drawn): the fuzz
    // target's checks.
    void (*onWrite)(const char* bytes, std::size_t length) = nullptr;
    void (*onRead)() = nullptr;
};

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
    // A peer that reads slowly: a send hands over at most slowSendBytes
    // (0: all at once), then waits slowSendMs for room, the tick run as the
    // wait runs it.
    int slowSendBytes = 0;
    long long slowSendMs = 0;
    int lastError = 0;
    bool resolveFails = false;
    int connectError = 0;  // non-zero: connect fails with this code
    int connectPort = 0;   // the port of the latest connect
    bool shutDown = false; // the sending side was ended
    bool closed = false;   // the socket was closed
    long long nowMs = 0;   // the monotonic clock, advanced by every wait
    int waitCostMs = 0;

    Terminal terminal;
    // Standard input: what each read returns (less when asked for less);
    // after the last piece, the end of input.
    std::vector<std::string> input;
    int inputReads = 0;
    // What every directory listing finds: names, with a '/' at a directory's end.
    std::vector<std::string> listing;
    // The history file's text.
    std::string history;
};

// The state the fake calls work on; reset() clears it.
State& state();
void reset();

} // namespace fake
