// The one TCP connection to the instrument and the primitives on it: connect,
// disconnect, send whole or fail, receive once within 2 seconds, and the line
// reader. Every -1 has already been reported to the operator.
#pragma once

constexpr unsigned short kAwgPort = 4000;
constexpr int kReceiveWaitSeconds = 2;
// The longest receive wait the command line may choose: an hour.
constexpr long long kLongestReceiveWaitUs = 3'600'000'000;
constexpr int kLineCarrySize = 8192;
// The longest AwgDisconnect goes on reading what an instrument still sends.
constexpr long long kDrainLimitMs = 10'000;

// The instrument's TCP port (4000 unless the command line chose another)
// and the wait of each receive in microseconds (2 s unless chosen; 1 to
// kLongestReceiveWaitUs). Set before AwgConnect.
void AwgSetPort(unsigned short port);
void AwgSetReceiveWait(long long microseconds);
[[nodiscard]] long long AwgReceiveWaitUs();

// Connects to the chosen port (4000) of the host (a dotted IPv4 address when the text
// starts with a digit, a host name otherwise). Returns the connection
// handle, or -1 after reporting why.
[[nodiscard]] int AwgConnect(const char* hostText);

// Ends the connection gracefully: the sending side first, then whatever the
// instrument still sends is read and dropped until it closes its side, one
// receive wait (2 s) passes without a byte, or 10 s in all; then the socket is closed and the
// socket library shut down. After an interrupt (platInterruptPending) that
// came during a transfer, or SIGQUIT, the socket is closed at once. A
// first interrupt during the drain lets it finish; a second ends the
// process. Shows nothing; the shut-down's result (0 on success).
[[nodiscard]] int AwgDisconnect(int handle);

// Whether an interrupt (Ctrl-C, SIGTERM, a closed terminal) closes the
// connection in order, as AwgDisconnect does: from AwgConnect on it does; a
// transfer turns it off while it runs, since nothing of ours is in flight
// during a download and the instrument cannot make sense of an unfinished
// upload block either way. An interrupt that came while it was off keeps it
// off.
void AwgCloseOnInterrupt(bool graceful);

// One send of all length bytes: 0 when all were accepted, -1 after reporting
// (-1 without a report when an interrupt came first).
[[nodiscard]] int AwgSend(int handle, const char* bytes, int length);

// AwgSend of the text's bytes before its NUL.
[[nodiscard]] int AwgSendString(int handle, const char* text);

// Waits at most one receive wait (2 s) for data, then receives once: 1 to capacity bytes stored
// (not NUL-terminated), or -1 after reporting the time-out, the instrument's
// close, or the socket failure (-1 without a report when an interrupt came
// first).
[[nodiscard]] int AwgReceive(int handle, char* buffer, int capacity);

// One line: the bytes up to and including the line feed, or capacity bytes
// (at least 1), whichever comes first; what the receives brought beyond is
// kept for the next call. -1 after a failed receive, with the partial line
// given up.
[[nodiscard]] int AwgReceiveLine(int handle, char* buffer, int capacity);

// Reads a dotted address the way "%d.%d.%d.%d" reads it, keeping each
// field's low eight bits; fields that are not there are 0. Returns the
// number of fields read.
int parseDottedAddress(const char* text, unsigned char addr[4]);
