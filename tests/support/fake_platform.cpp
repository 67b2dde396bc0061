// The scripted socket calls and recorded message boxes of the unit tests.
#include "fake_platform.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace fake {

// The error number is used by the two failure events alone; it becomes the last socket error when
// the event is played.
Event data(std::string bytes) { return {Event::Kind::data, std::move(bytes), 0}; }
Event timeout() { return {Event::Kind::timeout, {}, 0}; }
Event waitFailure(int error) { return {Event::Kind::waitFailure, {}, error}; }
Event receiveFailure(int error) { return {Event::Kind::receiveFailure, {}, error}; }
Event closed() { return {Event::Kind::close, {}, 0}; }

// One state for the whole test program, shared by the calls below and the tests. Whatever a test
// sets stays until reset() replaces it with a fresh one.
State& state()
{
    static State s;
    return s;
}

void reset() { state() = State{}; }

} // namespace fake

using fake::Event;
using fake::state;

int platSocketStartup() { return 0; }
int platSocketCleanup() { return 0; }
// No socket is opened; the other calls ignore the number.
int platSocket() { return 3; }
int platBindAny(int) { return 0; }

int platResolveHost(const char*, unsigned char addr[4])
{
    if (state().resolveFails) {
        state().lastError = 11001;
        return -1;
    }
    std::memcpy(addr, "\x7f\x00\x00\x01", 4);
    return 0;
}

int platConnect(int, const unsigned char*, unsigned short)
{
    if (state().connectError != 0) {
        state().lastError = state().connectError;
        return -1;
    }
    return 0;
}

int platSend(int, const char* bytes, int length)
{
    auto& s = state();
    // Sends are counted from 0, so failSendAt 0 picks the first. A negative sendResult makes that
    // send fail; otherwise it is a short send: with 10 bytes offered and sendResult 4, four are
    // recorded and 4 is returned. sendResult must not exceed the length offered.
    const int index = static_cast<int>(s.sendSizes.size());
    s.sendSizes.push_back(length);
    if (index == s.failSendAt) {
        if (s.sendResult < 0) {
            s.lastError = s.sendError;
            return -1;
        }
        s.sent.append(bytes, static_cast<size_t>(s.sendResult));
        return s.sendResult;
    }
    s.sent.append(bytes, static_cast<size_t>(length));
    return length;
}

// Plays the front of the script without really waiting. Timeouts and wait failures are used up
// here; data, closes and receive failures stay in place for platReceive.
int platWaitReadable(int, int seconds, int microseconds)
{
    auto& s = state();
    ++s.waits;
    // In whole milliseconds: 1 second and 500,000 microseconds are kept as 1500.
    s.waitLimitsMs.push_back(seconds * 1000LL + microseconds / 1000);
    // The fake clock moves by a set cost per wait, whatever limit was asked for, so deadlines can
    // pass in no real time.
    s.nowMs += s.waitCostMs;
    // A script that has run out behaves as a silent peer: each further wait times out.
    if (s.script.empty()) return 0;
    const Event& next = s.script.front();
    if (next.kind == Event::Kind::timeout) {
        s.script.erase(s.script.begin());
        return 0;
    }
    if (next.kind == Event::Kind::waitFailure) {
        s.lastError = next.error;
        s.script.erase(s.script.begin());
        return -1;
    }
    return 1;
}

namespace {

int receive(char* buffer, int capacity)
{
    auto& s = state();
    if (s.script.empty()) return 0;
    Event& next = s.script.front();
    switch (next.kind) {
    case Event::Kind::close: return 0; // stays closed
    case Event::Kind::receiveFailure:
        s.lastError = next.error;
        s.script.erase(s.script.begin());
        return -1;
    case Event::Kind::data: {
        // Data longer than the buffer is handed out over several calls: 10 bytes with room for 4
        // come as 4, 4 and 2. The event stays in front until it is empty, so waits in between
        // still report readable.
        const size_t n = std::min(next.bytes.size(), static_cast<size_t>(capacity));
        std::memcpy(buffer, next.bytes.data(), n);
        next.bytes.erase(0, n);
        if (next.bytes.empty()) s.script.erase(s.script.begin());
        return static_cast<int>(n);
    }
    // Reached when a timeout or wait failure is in front, that is, on a receive without a wait
    // before it. The event is left in place.
    default: return -1;
    }
}

} // namespace

// Notes each capacity asked for and each result, at the same index in both lists.
int platReceive(int, char* buffer, int capacity)
{
    state().receiveRequests.push_back(capacity);
    const int n = receive(buffer, capacity);
    state().receiveResults.push_back(n);
    return n;
}

int platShutdownSend(int)
{
    state().shutDown = true;
    return 0;
}

void platCloseSocket(int) { state().closed = true; }

int platLastSocketError() { return state().lastError; }

void platShowMessageBox(const char* text)
{
    // Storing the text may allocate and change errno, so the caller's value is put back.
    const int saved = errno;
    state().messages.emplace_back(text);
    errno = saved;
}

bool platInteractive() { return false; }
bool platShowsMessageBoxes() { return false; }
long long platMonotonicMs() { return state().nowMs; }

// No terminal: src/terminal hands every message to platShowMessageBox.
bool platDrawsOnTerminal() { return false; }
int platReadTerminal(char*, int, int) { return -2; }
void platWriteTerminal(const char*, std::size_t) {}
void platTerminalSize(int* columns, int* rows)
{
    *columns = 80;
    *rows = 24;
}
bool platTakeRedraw() { return false; }
bool platTerminalRewraps() { return false; }
void platSetInterruptText(const char*) {}
bool platOutputIsTerminal() { return false; }
void platLocale(const char** lcAll, const char** lcCtype, const char** lang)
{
    *lcAll = *lcCtype = *lang = nullptr;
}
void platWriteStatus(const char*, std::size_t) {}
void platEraseStatus() {}
std::size_t platReadHistory(char*, std::size_t) { return 0; }
void platAppendHistory(const char*, std::size_t, int) {}
// Reports failure without calling the callback.
bool platListDirectory(const char*, void (*)(void*, const char*, bool), void*) { return false; }
