// awgterm on a terminal: a failure appears as a box on the terminal, and the
// program goes on only once the operator has pressed Enter.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fake_instrument.h"

namespace {

using namespace test;

class Terminal {
public:
    explicit Terminal(const std::string& address)
    {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execl(AWGTERM_PATH, AWGTERM_PATH, address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
    }
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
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
            screen_.append(buffer, static_cast<size_t>(n));
        }
    }
    int exitStatus(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            waitFor("\x01never", 50);
        }
        return -2;
    }
    const std::string& screen() const { return screen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

TEST(TerminalMessageBox, FailureWaitsForEnterBeforeThePromptReturns)
{
    FakeInstrument instrument({});
    Terminal terminal(instrument.address());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("r\n");
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("[ OK ]  press Enter", 1000)) << terminal.screen();
    // Without Enter the program stays in the box.
    EXPECT_FALSE(terminal.waitFor("command: ", 700)) << terminal.screen();
    terminal.type("\n");
    ASSERT_TRUE(terminal.waitFor("command: ", 2000)) << terminal.screen();
    terminal.type("q\n");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

} // namespace
