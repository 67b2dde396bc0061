// The scripted socket calls and recorded message boxes of the unit tests.
#include "fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/platform.h"
#include "platform/wait-posix.h"

namespace fake {

// Plays scripted sockets, a terminal and standard input against one shared State. Tests queue
// events built by the small makers here, then run the code under test, whose plat calls consume
// the scripts from the front and record what they were given. Time is the counter nowMs: waits,
// slow sends and terminal reads move it forward, and the socket waits run waitTick so that timers
// come due without real delay. The state outlives a test, so reset has to run before the next one.
Event data(std::string bytes) { return {Event::Kind::data, std::move(bytes), 0}; }
Event timeout() { return {Event::Kind::timeout, {}, 0}; }
Event waitFailure(int error) { return {Event::Kind::waitFailure, {}, error}; }
Event receiveFailure(int error) { return {Event::Kind::receiveFailure, {}, error}; }
Event closed() { return {Event::Kind::close, {}, 0}; }
Event silence(long long ms) { return {Event::Kind::silence, {}, 0, ms}; }

TerminalEvent typed(std::string bytes, long long afterMs)
{
    TerminalEvent e;
    e.bytes = std::move(bytes);
    e.afterMs = afterMs;
    return e;
}

TerminalEvent resized(int columns, int rows)
{
    TerminalEvent e;
    e.kind = TerminalEvent::Kind::resize;
    e.columns = columns;
    e.rows = rows;
    return e;
}

TerminalEvent gone()
{
    TerminalEvent e;
    e.kind = TerminalEvent::Kind::gone;
    return e;
}

State& state()
{
    static State s;
    return s;
}

// Assigns over the same object, so a reference from state() stays valid, but one to an element,
// such as a script event or the screen, does not.
void reset() { state() = State{}; }

} // namespace fake

using fake::Event;
using fake::state;

int platSocketStartup() { return 0; }
int platSocketCleanup() { return 0; }
int platSocket() { return 3; }
int platBindAny(int) { return 0; }

int platResolveHost(const char*, unsigned char addr[4])
{
    if (state().resolveFails) {
        state().lastError = 11001;
        return -1;
    }
    // Whatever the host name, the answer is 127.0.0.1. The length is given because the address
    // holds zero bytes.
    std::memcpy(addr, "\x7f\x00\x00\x01", 4);
    return 0;
}

int platConnect(int, const unsigned char*, unsigned short port)
{
    // Recorded before the fault is applied, so a refused connect shows its port too.
    state().connectPort = port;
    if (state().connectError != 0) {
        state().lastError = state().connectError;
        return -1;
    }
    return 0;
}

namespace {

// The wait of a send for room: the tick runs before it and whenever it is due.
void waitForRoom(long long ms)
{
    auto& s = state();
    for (long long waited = 0; waited < ms;) {
        const long long due = waitTick();
        // A negative due means no tick is pending. With ms 50 and a tick due in 20, the first step
        // is 20; if none is due after that, the second is the remaining 30.
        long long step = due >= 0 && due < ms - waited ? due : ms - waited;
        if (step < 1) step = 1; // a tick due at once passes no time: the clock still moves
        s.nowMs += step;
        waited += step;
    }
}

} // namespace

long long platSentBytes(int) { return static_cast<long long>(state().sent.size()); }

int platSend(int, const char* bytes, int length)
{
    auto& s = state();
    // Taken before the push, so the first send has index 0, as failSendAt counts.
    const int index = static_cast<int>(s.sendSizes.size());
    s.sendSizes.push_back(length);
    if (index == s.failSendAt) {
        if (s.sendResult < 0) {
            s.lastError = s.sendError;
            return -1;
        }
        // A short send: only the first sendResult bytes count as accepted. sendResult must not
        // exceed length, since that many bytes are read from the buffer.
        s.sent.append(bytes, static_cast<size_t>(s.sendResult));
        return s.sendResult;
    }
    // Models a send that blocks, not a short one: with slowSendBytes 4 and length 10 the pieces
    // are 4, 4 and 2, with two waits between them, and the call still returns 10. Each piece is
    // appended before its wait, so a tick run there sees platSentBytes grow.
    for (int done = 0; s.slowSendBytes > 0 && done < length;) {
        const int piece = std::min(s.slowSendBytes, length - done);
        s.sent.append(bytes + done, static_cast<size_t>(piece));
        done += piece;
        if (done < length) waitForRoom(s.slowSendMs);
    }
    if (s.slowSendBytes <= 0) s.sent.append(bytes, static_cast<size_t>(length));
    return length;
}

int platWaitReadable(int, int seconds, int microseconds)
{
    auto& s = state();
    ++s.waits;
    // Microseconds are rounded down to whole milliseconds: 1 s and 250999 µs give 1250.
    const long long limit = seconds * 1000LL + microseconds / 1000;
    s.waitLimitsMs.push_back(limit);
    s.nowMs += s.waitCostMs;
    // A silence passes on the clock, the tick run whenever it is due.
    for (long long waited = 0;;) {
        // Runs at least once in each wait, even when data is ready, and again after each step of a
        // silence.
        const long long due = waitTick();
        if (s.script.empty() || s.script.front().kind != Event::Kind::silence) break;
        Event& quiet = s.script.front();
        // With 500 ms of silence, a limit of 200 and a tick due every 50, three steps end in
        // ticks. The fourth reaches the bound, because a tick due exactly then does not count as
        // earlier, and the wait times out with 300 ms left for the next one.
        long long step = std::min(quiet.silenceMs, limit - waited);
        const bool ticks = due >= 0 && due < step;
        if (ticks) step = due;
        s.nowMs += step;
        waited += step;
        quiet.silenceMs -= step;
        if (quiet.silenceMs == 0) {
            // A silence that ends exactly at the bound is dropped and the loop goes on, so data
            // queued behind it is still reported as readable by this wait.
            s.script.erase(s.script.begin());
        } else if (!ticks) {
            return 0; // the bound came first
        }
    }
    if (s.script.empty()) return 0;
    const Event& next = s.script.front();
    // Times out at once: unlike a silence, this leaves the clock where it is, apart from
    // waitCostMs.
    if (next.kind == Event::Kind::timeout) {
        s.script.erase(s.script.begin());
        return 0;
    }
    if (next.kind == Event::Kind::waitFailure) {
        s.lastError = next.error;
        s.script.erase(s.script.begin());
        return -1;
    }
    // Data, a close and a receive failure all make the socket readable. The event stays in the
    // script for the receive that follows.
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
        // Data beyond the capacity stays at the front: 10 bytes read with capacity 4 come as 4, 4
        // and 2.
        const size_t n = std::min(next.bytes.size(), static_cast<size_t>(capacity));
        std::memcpy(buffer, next.bytes.data(), n);
        next.bytes.erase(0, n);
        if (next.bytes.empty()) s.script.erase(s.script.begin());
        return static_cast<int>(n);
    }
    // Events meant for a wait are not consumed here, and lastError keeps its value.
    default: return -1;
    }
}

} // namespace

int platReceive(int, char* buffer, int capacity)
{
    state().receiveRequests.push_back(capacity);
    const int n = receive(buffer, capacity);
    // One result for each request, so the two lists match index by index.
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
    // Storing the text may allocate and change errno; the caller gets back the value it had.
    const int saved = errno;
    state().messages.emplace_back(text);
    errno = saved;
}

bool platInteractive() { return state().terminal.draws; }
bool platShowsMessageBoxes() { return false; }
long long platMonotonicMs() { return state().nowMs; }

// Without a drawn terminal src/terminal hands every message to
// platShowMessageBox.
bool platDrawsOnTerminal() { return state().terminal.draws; }

int platReadTerminal(char* bytes, int capacity, int milliseconds)
{
    auto& s = state();
    fake::Terminal& t = s.terminal;
    // An answer comes after what the terminal was already sending (and is
    // no read the fuzz target's checks count).
    if (!t.answersPending.empty() &&
        (t.script.empty() || !t.script.front().started || t.script.front().afterMs > 0)) {
        // Reached unless a typed event is partly delivered: after "a" of "abc" has been read, "bc"
        // still goes ahead of the answer. An answer takes no time on the clock.
        const std::size_t n = std::min(t.answersPending.size(), static_cast<std::size_t>(capacity));
        std::memcpy(bytes, t.answersPending.data(), n);
        t.answersPending.erase(0, n);
        return static_cast<int>(n);
    }
    if (t.onRead != nullptr) t.onRead();
    if (!t.draws) return kPlatTerminalGone;
    if (t.script.empty()) {
        // Set only when the script runs out; a gone event does not set it.
        t.wentAway = true;
        return kPlatTerminalGone;
    }
    fake::TerminalEvent& next = t.script.front();
    if (!next.started) {
        // An event may take several reads; the flag keeps writtenBefore at one entry for each
        // event.
        next.started = true;
        t.writtenBefore.push_back(t.written.size());
    }
    switch (next.kind) {
    // Never popped, so each later read finds the terminal gone as well.
    case fake::TerminalEvent::Kind::gone: return kPlatTerminalGone;
    case fake::TerminalEvent::Kind::resize:
        t.columns = next.columns;
        t.rows = next.rows;
        if (t.screen) t.screen->resize(t.rows, t.columns);
        t.redraw = true;
        t.script.pop_front();
        return kPlatInterrupted; // as the signal ends the wait
    case fake::TerminalEvent::Kind::typed: break;
    }
    // A silence of 300 read with a limit of 100 times out twice; the third read delivers the
    // bytes, with the clock 300 further on. A negative limit waits as long as the silence lasts.
    if (milliseconds >= 0 && next.afterMs > milliseconds) {
        next.afterMs -= milliseconds;
        s.nowMs += milliseconds;
        return 0;
    }
    s.nowMs += next.afterMs;
    // Cleared so that the rest of a partly read event follows without a second delay.
    next.afterMs = 0;
    const std::size_t n = std::min(next.bytes.size(), static_cast<std::size_t>(capacity));
    std::memcpy(bytes, next.bytes.data(), n);
    next.bytes.erase(0, n);
    if (next.bytes.empty()) t.script.pop_front();
    return static_cast<int>(n);
}

void platWriteTerminal(const char* bytes, std::size_t length)
{
    fake::Terminal& t = state().terminal;
    if (!t.draws) return;
    t.writtenBytes += length;
    if (t.onWrite != nullptr) t.onWrite(bytes, length);
    if (length == 1 && bytes[0] == '\a') ++t.bells;
    if (t.keepWritten) t.written.append(bytes, length);
    if (!t.screen) {
        // No screen to ask (the bench): each question answered at once, as
        // a terminal would, from its first cell.
        const std::string_view written(bytes, length);
        for (std::size_t at = written.find("\x1b[6n"); at != std::string_view::npos;
             at = written.find("\x1b[6n", at + 1)) {
            ++t.queries;
            if (t.answers) t.answersPending += "\x1b[1;1R";
        }
        return;
    }
    t.screen->feed(std::string(bytes, length));
    std::string answers = t.screen->takeAnswers();
    if (answers.empty()) return;
    // Counts once for a write that drew answers, however many questions it held, while the path
    // without a screen counts each question.
    ++t.queries;
    if (!t.answers) return;
    if (t.answersLate) {
        // Queued as a typed event behind the rest of the script, so it also gets its own entry in
        // writtenBefore.
        t.script.push_back(fake::typed(t.answer ? t.answer(*t.screen) : answers));
        return;
    }
    t.answersPending += t.answer ? t.answer(*t.screen) : answers;
}

void platTerminalSize(int* columns, int* rows)
{
    *columns = state().terminal.columns;
    *rows = state().terminal.rows;
}

bool platTakeRedraw()
{
    const bool wanted = state().terminal.redraw;
    // Cleared as it is read, so a resize and a stop before the same call lead to one redraw.
    state().terminal.redraw = false;
    return wanted;
}

bool platStopProcess()
{
    fake::Terminal& t = state().terminal;
    ++t.stops;
    if (!t.jobControl) return false;
    // Fed straight to the screen: the shell's rows must not show up in written or writtenBytes,
    // which hold the program's own output.
    if (t.screen) t.screen->feed(t.shellRows);
    t.redraw = true;
    return true;
}

bool platTerminalRewraps() { return state().terminal.rewraps; }
bool platTerminalAnswers() { return state().terminal.asked; }

void platTypedSignal(int signal)
{
    state().terminal.typedSignals.push_back(signal);
    platRecordInterrupt(signal);
}
void platSetInterruptText(const char*) {}
bool platOutputIsTerminal() { return state().terminal.outputIsTerminal; }
void platLocale(const char** lcAll, const char** lcCtype, const char** lang)
{
    *lcAll = *lcCtype = nullptr;
    *lang = "C.UTF-8";
    (void)std::setlocale(LC_CTYPE, *lang); // as the real one sets it
}
void platWriteStatus(const char*, std::size_t) {}
void platEraseStatus() {}

void platTakeStandardOutput() {}

int platReadStandardInput(char* bytes, int capacity)
{
    auto& s = state();
    ++s.inputReads;
    if (s.input.empty()) return 0;
    std::string& next = s.input.front();
    const std::size_t n = std::min(next.size(), static_cast<std::size_t>(capacity));
    std::memcpy(bytes, next.data(), n);
    next.erase(0, n);
    // An empty piece returns 0 and is removed, so it reads as an end of input with later pieces
    // still to come.
    if (next.empty()) s.input.erase(s.input.begin());
    return static_cast<int>(n);
}
std::size_t platReadHistory(char* out, std::size_t capacity)
{
    // A history longer than the capacity loses its tail, and no terminating zero is added.
    const std::size_t n = std::min(state().history.size(), capacity);
    std::memcpy(out, state().history.data(), n);
    return n;
}
// Discards the line, so history stays as the test set it.
void platAppendHistory(const char*, std::size_t, int) {}
bool platListDirectory(const char*, void (*found)(void*, const char*, bool), void* context)
{
    for (const std::string& entry : state().listing) {
        const bool directory = !entry.empty() && entry.back() == '/';
        // "docs/" is reported as "docs" and a directory, "a.txt" unchanged and as a file. The name
        // is a temporary that lives only until found returns, so the callback has to copy what it
        // keeps.
        found(context, entry.substr(0, directory ? entry.size() - 1 : entry.size()).c_str(), directory);
    }
    return true;
}
