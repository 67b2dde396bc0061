// Every signal handler of awgterm on POSIX systems, and the interrupt they
// record. A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) is only
// recorded and wakes the waits through a pipe of our own; the program then
// unwinds where it stands (closes the connection, removes a download's new
// file) and ends by platEndByInterrupt. A second one ends the process at
// once, from the handler, with the terminal put back by writes that cannot
// block. A stop gives the shell its terminal back; a continue or a resize
// asks for a redraw. No handler at all for a signal the caller ignored.
// Everything the handlers use is set up beforehand, so they only make
// async-signal-safe calls.
#include "platform/signals-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

static_assert(kPlatSigInt == SIGINT && kPlatSigQuit == SIGQUIT, "the typed keys' signals");

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The fatal signals after which the connection is closed as q closes it;
// the others close it at once.
constexpr int kInOrder[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

bool fatalInstalled = false;
bool terminalSignalsInstalled = false;

// The recorded interrupt, and whether the program is closing (the waits
// then go on through it).
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t closing = 0;
// Written by the handler, watched by every wait.
int wakeUp[2] = {-1, -1};
volatile sig_atomic_t localWrite = 0;

char guardedPath[kGuardedPathCapacity];
volatile sig_atomic_t fileGuarded = 0;

termios terminalSettings;
termios editingSettings;
volatile sig_atomic_t terminalFd = -1;
// The same terminal opened a second time, without blocking: what the
// handlers and the end of the process write through.
int quickFd = -1;
volatile sig_atomic_t redrawWanted = 0;
char interruptText[32];
volatile sig_atomic_t interruptLength = 0;
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

void (*takeTyped)(const char* bytes, std::size_t length) = nullptr;
bool terminalReadable = true; // false once a read of it failed

// Which signals were ignored when awgterm started: probed once, before any
// handler of ours exists. The caller meant them to stay ignored.
bool ignoredAtStart(int signal)
{
    constexpr std::size_t kWatched = std::size(kFatalSignals) + std::size(kTerminalSignals);
    static bool probed = false;
    static bool ignored[kWatched];
    auto slot = [](int s) -> int {
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            if (kFatalSignals[i] == s) return static_cast<int>(i);
        }
        for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
            if (kTerminalSignals[i] == s) return static_cast<int>(std::size(kFatalSignals) + i);
        }
        return -1;
    };
    if (!probed) {
        probed = true;
        for (const int s : kFatalSignals) {
            struct sigaction current {};
            ignored[slot(s)] = ::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
        for (const int s : kTerminalSignals) {
            struct sigaction current {};
            ignored[slot(s)] = ::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
    }
    const int at = slot(signal);
    return at >= 0 && ignored[at];
}

bool closesInOrder(int signal)
{
    for (const int s : kInOrder) {
        if (s == signal) return true;
    }
    return false;
}

// Writes to the terminal what it takes within waitMs; the rest is skipped.
void writeQuick(const char* bytes, std::size_t length, int waitMs)
{
    if (quickFd < 0) return;
    while (length > 0) {
        pollfd out{quickFd, POLLOUT, 0};
        if (::poll(&out, 1, waitMs) <= 0) return;
        const ssize_t n = ::write(quickFd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The one routine that gives the terminal its settings back, bracketed
// paste off with them.
void restoreSettings(int waitMs)
{
    if (terminalFd < 0) return;
    writeQuick(kPasteOff, sizeof kPasteOff - 1, waitMs);
    (void)::tcsetattr(terminalFd, TCSANOW, &terminalSettings);
}

void setUp(int waitMs)
{
    if (terminalFd < 0) return;
    (void)::tcsetattr(terminalFd, TCSANOW, &editingSettings);
    writeQuick(kPasteOn, sizeof kPasteOn - 1, waitMs);
}

// Ends the process as the signal does by default.
[[noreturn]] void endBy(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    (void)::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

// What an interrupt that cannot wait for the unwinding does: the new file
// goes, the terminal is put back without blocking, and the process ends.
[[noreturn]] void endAtOnce(int signal)
{
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    putTerminalBack(0);
    endBy(signal);
}

void record(int signal)
{
    if (pendingSignal != 0 || (closing != 0 && !closesInOrder(signal))) endAtOnce(signal);
    pendingSignal = signal;
    if (wakeUp[1] >= 0) (void)!::write(wakeUp[1], "!", 1);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    // Our own write to a local file whose reader has gone: the write fails
    // with EPIPE, which the download reports.
    const bool ownWrite = signal == SIGPIPE && localWrite != 0 && info != nullptr &&
                          info->si_code == SI_USER && info->si_pid == ::getpid();
    if (!ownWrite) record(signal);
    errno = saved;
}

// A stop (Ctrl-Z): the shell gets its terminal back as it was. Once the stop
// is over, ours is set again, also where no shell has job control and the
// system discards the stop without a continue. A typed Ctrl-Z stops the
// whole process group, as the terminal's own Ctrl-Z does: the shell sees
// the job stopped only once every process of it is (awgterm HOST | tee log).
void stopProcess(int waitMs, bool wholeGroup)
{
    restoreSettings(waitMs);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction ours {};
    (void)::sigaction(SIGTSTP, &fallback, &ours);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, SIGTSTP);
    sigset_t old;
    (void)::sigprocmask(SIG_UNBLOCK, &self, &old);
    if (!wholeGroup || ::kill(0, SIGTSTP) != 0) (void)::raise(SIGTSTP);
    // Stopped until continued.
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
    (void)::sigaction(SIGTSTP, &ours, nullptr);
    setUp(waitMs);
    redrawWanted = 1;
}

void onStop(int)
{
    const int saved = errno;
    stopProcess(0, false);
    errno = saved;
}

void onContinue(int)
{
    const int saved = errno;
    setUp(0);
    redrawWanted = 1;
    errno = saved;
}

void onResize(int) { redrawWanted = 1; }

void sigactionFor(int signal, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int other : kFatalSignals)
        sigaddset(&action.sa_mask, other);
    (void)::sigaction(signal, &action, nullptr);
}

void installTerminalSignals()
{
    if (terminalSignalsInstalled) return;
    terminalSignalsInstalled = true;
    void (*const handlers[])(int) = {onStop, onContinue, onResize};
    for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
        if (!ignoredAtStart(kTerminalSignals[i])) sigactionFor(kTerminalSignals[i], handlers[i], SA_RESTART);
    }
}

long long nowMs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void drainWakeUp()
{
    char bytes[64];
    while (wakeUp[0] >= 0 && ::read(wakeUp[0], bytes, sizeof bytes) > 0) {
    }
}

// Reads what was typed and hands it to the terminal's consumer.
void takeFromTerminal()
{
    char bytes[4096];
    const ssize_t n = ::read(terminalFd, bytes, sizeof bytes);
    if (n > 0) {
        takeTyped(bytes, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        terminalReadable = false; // gone: the editor's own read tells
    }
}

// waitFor, told whether a caught signal (a resize) ends it.
int waitOn(int fd, short events, int milliseconds, bool signalEnds)
{
    const long long deadline = milliseconds >= 0 ? nowMs() + milliseconds : -1;
    for (;;) {
        if (interruptEndsWaits()) return kWaitInterrupted;
        pollfd watched[3];
        nfds_t count = 0;
        if (fd >= 0) watched[count++] = pollfd{fd, events, 0};
        const nfds_t wakeAt = count;
        if (wakeUp[0] >= 0) watched[count++] = pollfd{wakeUp[0], POLLIN, 0};
        const nfds_t typedAt = count;
        const bool typed = takeTyped != nullptr && terminalFd >= 0 && fd != terminalFd && terminalReadable;
        if (typed) watched[count++] = pollfd{static_cast<int>(terminalFd), POLLIN, 0};
        long long left = -1;
        if (deadline >= 0) {
            left = deadline - nowMs();
            if (left < 0) left = 0;
        }
        const int rc = ::poll(watched, count, static_cast<int>(left));
        if (rc < 0) {
            if (errno == EINTR && !signalEnds) continue;
            return -1;
        }
        if (rc == 0) return 0;
        if (typed && watched[typedAt].revents != 0) takeFromTerminal();
        if (wakeAt < count && watched[wakeAt].fd == wakeUp[0] && watched[wakeAt].revents != 0 &&
            !interruptEndsWaits())
            drainWakeUp(); // an interrupt while closing: the close goes on
        if (fd >= 0 && watched[0].revents != 0) return 1;
    }
}

} // namespace

void holdFatalSignals(sigset_t* old)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kFatalSignals)
        sigaddset(&held, signal);
    (void)::sigprocmask(SIG_BLOCK, &held, old);
}

void releaseFatalSignals(const sigset_t* old) { (void)::sigprocmask(SIG_SETMASK, old, nullptr); }

void watchInterrupts()
{
    if (fatalInstalled) return;
    fatalInstalled = true;
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
    for (const int signal : kFatalSignals) {
        if (ignoredAtStart(signal)) continue;
        // No SA_RESTART: a blocking call that a signal interrupts returns,
        // and its caller sees the recorded interrupt.
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO;
        // One at a time: a second one then finds the first recorded.
        sigemptyset(&action.sa_mask);
        for (const int other : kFatalSignals)
            sigaddset(&action.sa_mask, other);
        (void)::sigaction(signal, &action, nullptr);
    }
}

void guardFile(const char* path)
{
    watchInterrupts();
    (void)std::snprintf(guardedPath, sizeof guardedPath, "%s", path);
    fileGuarded = 1;
}

void unguardFile() { fileGuarded = 0; }

void guardTerminal(int fd, const termios* original, const termios* editing)
{
    sigset_t old;
    holdFatalSignals(&old);
    if (original != nullptr) {
        terminalSettings = *original;
        editingSettings = *editing;
        if (quickFd < 0) quickFd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    terminalFd = original != nullptr ? fd : -1;
    if (original != nullptr) {
        watchInterrupts();
        installTerminalSignals();
    }
    releaseFatalSignals(&old);
}

void setTerminalUp() { setUp(1000); }

void putTerminalBack(int waitMs)
{
    writeQuick(interruptText, static_cast<std::size_t>(interruptLength), waitMs);
    restoreSettings(waitMs);
}

void setInterruptText(const char* text)
{
    sigset_t old;
    holdFatalSignals(&old);
    interruptLength = 0;
    const std::size_t length = std::strlen(text);
    if (length < sizeof interruptText) {
        std::memcpy(interruptText, text, length + 1);
        interruptLength = static_cast<sig_atomic_t>(length);
    }
    releaseFatalSignals(&old);
}

bool takeRedraw()
{
    const bool wanted = redrawWanted != 0;
    redrawWanted = 0;
    return wanted;
}

bool interruptEndsWaits() { return pendingSignal != 0 && closing == 0; }

int waitFor(int fd, short events, int milliseconds) { return waitOn(fd, events, milliseconds, false); }

int waitForTerminal(int fd, int milliseconds) { return waitOn(fd, POLLIN, milliseconds, true); }

void platRecordInterrupt(int signal)
{
    if (ignoredAtStart(signal)) return;
    watchInterrupts();
    sigset_t old;
    holdFatalSignals(&old);
    record(signal);
    releaseFatalSignals(&old);
}

int platInterruptPending() { return pendingSignal; }

bool platBeginClosing()
{
    sigset_t old;
    holdFatalSignals(&old);
    closing = 1;
    drainWakeUp();
    const int signal = pendingSignal;
    releaseFatalSignals(&old);
    return signal == 0 || closesInOrder(signal);
}

void platEndByInterrupt()
{
    sigset_t old;
    holdFatalSignals(&old);
    const int signal = pendingSignal != 0 ? pendingSignal : SIGTERM;
    if (fileGuarded != 0) (void)::unlink(guardedPath);
    fileGuarded = 0;
    putTerminalBack(1000);
    endBy(signal);
}

void platStopProcess()
{
    if (ignoredAtStart(SIGTSTP)) return;
    const int saved = errno;
    stopProcess(1000, true);
    errno = saved;
}

void platSetTerminalInput(void (*take)(const char* bytes, std::size_t length)) { takeTyped = take; }

bool platAwaitStandardInput()
{
    if (!fatalInstalled) return true;
    return waitFor(STDIN_FILENO, POLLIN, -1) != kWaitInterrupted;
}

namespace {

// A FIFO, pipe, socket or terminal can keep a write waiting as long as its
// reader likes: what fits goes at once and the rest waits where an
// interrupt or a typed Ctrl-C is seen. The descriptor is the download's own
// opening, so that its not blocking concerns no other process.
int writeWithoutBlocking(int fd, const char* bytes, std::size_t length)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    while (length > 0) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitFor(fd, POLLOUT, -1);
            if (ready == kWaitInterrupted) return kPlatInterrupted;
            if (ready < 0) return -1;
            continue;
        }
        if (n == 0) errno = EIO;
        return -1;
    }
    return 0;
}

// What such a stream's writes hold back, in the stream's stead: as much as
// the stream's own buffer would (one block of up to a mebibyte goes out at
// its close, so that a reader that goes fails it only there, after the
// whole answer was read), written past stdio, which would wait.
constexpr std::size_t kHeldCapacity = std::size_t{1} << 20;
char heldBytes[kHeldCapacity];
std::size_t heldLength = 0;
std::FILE* probedFor = nullptr; // the stream whose kind was told
bool holding = false;           // whether it is one that waits for its reader

bool waitsForItsReader(std::FILE* out)
{
    struct stat st {};
    return ::fstat(::fileno(out), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

int writeHeld(std::FILE* out)
{
    const std::size_t length = heldLength;
    heldLength = 0;
    if (length == 0) return 0;
    return writeWithoutBlocking(::fileno(out), heldBytes, length);
}

} // namespace

int platWriteFile(const void* bytes, std::size_t length, std::FILE* out)
{
    localWrite = 1;
    int rc = 0;
    if (probedFor != out) {
        probedFor = out;
        holding = waitsForItsReader(out);
        heldLength = 0;
    }
    if (!holding) {
        if (std::fwrite(bytes, 1, length, out) != length) rc = -1;
    } else {
        const char* next = static_cast<const char*>(bytes);
        while (rc == 0 && length > 0) {
            const std::size_t room = kHeldCapacity - heldLength;
            const std::size_t piece = length < room ? length : room;
            std::memcpy(heldBytes + heldLength, next, piece);
            heldLength += piece;
            next += piece;
            length -= piece;
            if (heldLength == kHeldCapacity) rc = writeHeld(out);
        }
    }
    localWrite = 0;
    return rc;
}

int platCloseFile(std::FILE* out)
{
    localWrite = 1;
    int rc = 0;
    if (probedFor == out && holding) {
        // After an interrupt nothing more is written.
        rc = writeHeld(out);
        if (rc == kPlatInterrupted) errno = EINTR;
    }
    if (probedFor == out) probedFor = nullptr;
    const int closed = std::fclose(out);
    localWrite = 0;
    return rc != 0 || closed != 0 ? -1 : 0;
}
