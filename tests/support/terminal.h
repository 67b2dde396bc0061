// awgterm on a pseudo-terminal of a chosen size and locale, as an operator
// runs it: keys typed, every byte written to the terminal kept, signals and
// resizes sent. Every wait is bounded. Under Windows (see underWindows) it is
// awgterm.exe, with the terminal as its console.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <utmp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"
#include "screen.h"

namespace test {

struct TerminalOptions {
    std::string home = "/nonexistent";
    std::string directory; // empty: the caller's
    std::string locale;    // LANG; empty: none set
    unsigned short columns = 80;
    unsigned short rows = 24;
    std::string term = "xterm";     // empty: TERM unset
    std::string wineDebug = "-all"; // WINEDEBUG of awgterm.exe: +relay shows its message boxes here
    // A script for /bin/sh -c to run in awgterm's place, with AWGTERM (the
    // program) and HOST (the address) in its environment (Linux only).
    std::string shell;
    // A command that runs awgterm (unshare and a shell that sets the mount
    // namespace up, say): awgterm and its argument follow its own.
    std::vector<std::string> wrapper;
};

class Terminal {
public:
    explicit Terminal(const std::string& address, const TerminalOptions& options = {})
        : shown_(options.rows, options.columns)
    {
        winsize size{};
        size.ws_col = options.columns;
        size.ws_row = options.rows;
        // The slave side stays open here too, so that the terminal's
        // settings can be read after awgterm is gone.
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            if (::login_tty(slave_) != 0) _exit(125);
            ::setenv("HOME", options.home.c_str(), 1);
            if (options.term.empty()) {
                ::unsetenv("TERM");
            } else {
                ::setenv("TERM", options.term.c_str(), 1);
            }
            ::unsetenv("LC_ALL");
            ::unsetenv("LC_CTYPE");
            if (options.locale.empty()) {
                ::unsetenv("LANG");
            } else {
                ::setenv("LANG", options.locale.c_str(), 1);
            }
            if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) _exit(126);
            // An empty address: none given, so that awgterm asks for it.
            std::vector<std::string> command = options.wrapper;
            if (underWindows()) {
                // Wine attaches awgterm.exe to the terminal as its console.
                const char* wine = std::getenv("WINE");
                const char* exe = std::getenv("AWGTERM_WINDOWS_EXE");
                ::setenv("WINEDEBUG", options.wineDebug.c_str(), 1);
                command.push_back(wine != nullptr ? wine : "");
                command.push_back(exe != nullptr ? exe : "");
            } else {
                command.push_back(AWGTERM_PATH);
            }
            if (!options.shell.empty()) {
                ::setenv("AWGTERM", AWGTERM_PATH, 1);
                ::setenv("HOST", address.c_str(), 1);
                ::execl("/bin/sh", "sh", "-c", options.shell.c_str(), static_cast<char*>(nullptr));
            }
            if (!address.empty()) command.push_back(address);
            std::vector<char*> argv;
            for (std::string& word : command)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    Terminal(const std::string& address, const std::string& home, const std::string& directory = "")
        : Terminal(address, withPlaces(home, directory))
    {
    }
    ~Terminal()
    {
        if (pid_ > 0) {
            // The session's whole group: a script's other processes too.
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
    // Types keys too many for the terminal's buffer (a large paste) while
    // reading what awgterm writes meanwhile, so that neither side stops the
    // other. Whether all were taken within the time.
    bool typeAll(const std::string& keys, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        size_t done = 0;
        const int flags = ::fcntl(master_, F_GETFL);
        (void)::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        while (done < keys.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if ((p.revents & POLLIN) != 0) {
                char buffer[65536];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) took(buffer, static_cast<size_t>(n));
            }
            if ((p.revents & POLLOUT) != 0) {
                const size_t piece = std::min<size_t>(keys.size() - done, 4096);
                const ssize_t n = ::write(master_, keys.data() + done, piece);
                if (n > 0) done += static_cast<size_t>(n);
            }
        }
        (void)::fcntl(master_, F_SETFL, flags);
        return done == keys.size();
    }
    void resize(unsigned short columns, unsigned short rows = 24)
    {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        (void)::ioctl(master_, TIOCSWINSZ, &size);
        shown_.resize(rows, columns);
    }
    void signal(int number) { ::kill(pid_, number); }
    // Stops (or starts again) the terminal's output, as a terminal that no
    // longer reads what the program writes: its writes then block.
    void stopOutput(bool stopped) { (void)::tcflow(slave_, stopped ? TCOOFF : TCOON); }
    // The terminal's settings as they are now.
    termios settings() const
    {
        termios now{};
        (void)::tcgetattr(slave_, &now);
        return now;
    }
    // Reads the screen until it holds text (after what was already seen), or
    // the time is up. Returns whether it appeared.
    bool waitFor(const std::string& text, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            took(buffer, static_cast<size_t>(n));
        }
    }
    // waitFor of text as it shows, the escape sequences of the drawing left
    // out (Wine's console wraps every character in some).
    bool waitForShown(const std::string& text, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const std::string shown = withoutSequences();
            const size_t at = shown.find(text, shownSeen_);
            if (at != std::string::npos) {
                shownSeen_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            settle(50);
        }
    }
    // Everything written so far, the control sequences of the drawing left out.
    std::string withoutSequences() const
    {
        std::string shown;
        for (size_t i = 0; i < screen_.size(); ++i) {
            if (screen_[i] != '\x1b' || i + 1 >= screen_.size() || screen_[i + 1] != '[') {
                shown += screen_[i];
                continue;
            }
            i += 2;
            while (i < screen_.size() && (screen_[i] < 0x40 || screen_[i] > 0x7e))
                ++i;
        }
        return shown;
    }
    // Reads what comes for the given time.
    void settle(int milliseconds) { (void)waitFor("\x01never", milliseconds); }
    int exitStatus(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                settle(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            settle(50);
        }
        return -2;
    }
    // Everything written to the terminal so far.
    const std::string& screen() const { return screen_; }
    // The screen as a terminal emulator shows what was written so far.
    const Screen& shown() const { return shown_; }
    // The signal that ended the program, once exitStatus saw it end.
    int endedBySignal() const { return signal_; }

    // Whether the terminal answers a cursor position query, as terminals do
    // (on by default).
    void answerQueries(bool on) { answers_ = on; }

private:
    // What awgterm wrote: kept, shown, and a query in it answered as the
    // terminal shown would (Wine's console asks and answers on its own).
    void took(const char* buffer, size_t n)
    {
        screen_.append(buffer, n);
        shown_.feed(std::string(buffer, n));
        const std::string answers = shown_.takeAnswers();
        if (answers_ && !answers.empty() && !underWindows())
            (void)!::write(master_, answers.data(), answers.size());
    }

    static TerminalOptions withPlaces(const std::string& home, const std::string& directory)
    {
        TerminalOptions options;
        options.home = home;
        options.directory = directory;
        return options;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int signal_ = 0;
    std::string screen_;
    Screen shown_;
    size_t seen_ = 0;
    size_t shownSeen_ = 0;
    bool answers_ = true;
};

// awgterm on a terminal (a home of its own unless options name one) against
// a fake instrument playing script: keys typed at the first prompt, a pause
// of settleMs, then q. What the instrument received; a failure is recorded
// when a wait ran out or awgterm did not end by itself.
inline std::string typedAtThePrompt(std::vector<Step> script, const std::string& keys,
                                    TerminalOptions options = {}, int settleMs = 500)
{
    ScratchDir home;
    if (options.home == TerminalOptions{}.home) options.home = home.path();
    FakeInstrument instrument(std::move(script));
    Terminal terminal(instrument.address(), options);
    EXPECT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type(keys);
    if (underWindows()) {
        // Wine's console draws in forms of its own: its time to take the keys.
        terminal.settle(settleMs);
    } else {
        // Every line typed (or pasted) ends in a fresh prompt, drawn empty:
        // once the last one stands, every key has been taken.
        const auto lines = std::count(keys.begin(), keys.end(), '\r');
        for (long i = 0; i < lines; ++i)
            if (!terminal.waitFor("command: \x1b[J", 5000)) break;
    }
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0) << terminal.screen();
    return instrument.received();
}

} // namespace test
