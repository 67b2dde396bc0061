// awgterm in a tmux window, for what only a terminal that rewraps its rows
// on a resize shows (as tmux and most emulators do; libvterm does not): the
// pane's text is read with capture-pane. Every wait is bounded; the server
// is private to the object and goes with it, and so does every process the
// pane started, whatever state it is in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"

namespace test {

class Tmux {
public:
    // Starts command in a detached window of the given size.
    Tmux(const std::string& command, int columns, int rows)
        : socket_("awgterm-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))
    {
        // The pane's processes carry a mark of this object's own, so that
        // the end below never takes another test's process whose number is
        // one the pane's session had.
        (void)run({"-f", "/dev/null", "new-session", "-d", "-e", mark(), "-x", std::to_string(columns), "-y",
                   std::to_string(rows), command});
        panePid_ = std::atoi(run({"display-message", "-p", "#{pane_pid}"}).out.c_str());
    }
    // The server goes, and with it the pane's session: what kill-server's
    // hang-up did not end within a few seconds is killed.
    ~Tmux()
    {
        (void)run({"kill-server"});
        if (panePid_ <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const std::vector<int> left = inSession(panePid_, mark());
            if (left.empty()) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                for (const int pid : left)
                    (void)::kill(pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    void keys(const std::string& literal) { (void)run({"send-keys", "-l", literal}); }
    void key(const std::string& name) { (void)run({"send-keys", name}); }
    void resize(int columns, int rows)
    {
        (void)run({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }
    // Waits (bounded) until the pane's terminal has the width: tmux rewraps
    // its rows at once but gives the terminal its new size, and the program
    // its signal, only a moment later (up to about 250 ms). Whether it has.
    bool waitForTerminalWidth(int columns, int milliseconds)
    {
        const std::string tty = trimmed(run({"display-message", "-p", "#{pane_tty}"}).out);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            winsize size{};
            const bool got = fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0;
            if (fd >= 0) ::close(fd);
            if (got && size.ws_col == columns) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The pane's rows as shown, trailing blanks left out.
    std::string pane() { return run({"capture-pane", "-p"}).out; }
    // Every line the pane holds, its history included, each as one line
    // however the pane wrapped it.
    std::string lines() { return run({"capture-pane", "-p", "-J", "-S", "-"}).out; }
    // The pane's rows joined, as a line wrapped over rows reads.
    std::string joined()
    {
        std::string all;
        for (const char c : pane())
            if (c != '\n') all += c;
        return all;
    }
    // Waits (bounded) until the pane shows text (also across wrapped rows).
    bool waitFor(const std::string& text, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pane().find(text) != std::string::npos || joined().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits (bounded) until the pane no longer shows text.
    bool waitForGone(const std::string& text, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pane().find(text) == std::string::npos && joined().find(text) == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits (bounded) until the pane's lines, its history included, hold
    // text after the last place marker stands.
    bool waitForAfter(const std::string& marker, const std::string& text, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string all = lines();
            const std::size_t at = all.rfind(marker);
            if (at != std::string::npos && all.find(text, at + marker.size()) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // What the pane's processes carry in their environment.
    std::string mark() const { return "AWGTEST_TMUX_PANE=" + socket_; }
    // Whether the process's environment holds the mark.
    static bool marked(int pid, const std::string& mark)
    {
        const std::string text = procFile(pid, "environ");
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, mark) == 0) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    }
    static std::vector<int> inSession(int sid, const std::string& mark)
    {
        std::vector<int> found;
        for (const RunningProcess& p : runningProcesses())
            if (p.session == sid && marked(p.pid, mark)) found.push_back(p.pid);
        return found;
    }
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    RunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-L", socket_});
        RunOptions options;
        options.timeoutSeconds = 10;
        return runProgram("/usr/bin/tmux", args, "", options);
    }
    std::string socket_;
    int panePid_ = 0;
};

} // namespace test
