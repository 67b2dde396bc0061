// awg-sim started for a test: on a free loopback address, with its mass
// memory in a scratch directory, stopped with SIGTERM at the end; and a
// client connection to it that sends bytes and reads answers, bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"

namespace test {

// A connection to port 4000 of address, or -1.
inline int connectToPort4000(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(4000);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? fd : (::close(fd), -1);
}

// One client of the simulator.
class SimClient {
public:
    explicit SimClient(const std::string& address) : fd_(connectToPort4000(address)) {}
    ~SimClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Reads until what arrived holds until, or the time is up; returns all of it.
    std::string readUntil(const std::string& until, int milliseconds = 5000)
    {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (answer.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            static char buffer[1 << 20];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }

private:
    int fd_;
};

// What awg-sim answers to *IDN?, without the line feed.
inline const std::string kIdn = "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION;

class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& options = {})
    {
        // Find a free address, free it, and start the simulator there.
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
            const int probe = listenOnRandomLoopback(address_);
            ::close(probe);
            pid_ = ::fork();
            if (pid_ == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
                std::vector<std::string> args{AWGSIM_PATH, "--address", address_, "--root", root_.path()};
                args.insert(args.end(), options.begin(), options.end());
                std::vector<char*> argv;
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                ::execv(AWGSIM_PATH, argv.data());
                _exit(127);
            }
            if (!waitUntilListening()) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }
    ~Simulator() { (void)stop(); }
    // Sends SIGTERM and waits for the end: the exit status, -1 for another
    // end, -2 when it was still running after the given time (then killed).
    int stop(int milliseconds = 30000)
    {
        if (pid_ < 0) return status_;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                status_ = -2;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    const std::string& address() const { return address_; }
    std::string file(const std::string& name) const { return root_.file(name); }
    const ScratchDir& root() const { return root_; }

    // One connection, kept from call to call: send bytes, then read until
    // the answer holds `until` (or a time-out), and return everything read.
    std::string exchange(const std::string& bytes, const std::string& until, int milliseconds = 5000)
    {
        if (!client_) client_ = std::make_unique<SimClient>(address_);
        client_->send(bytes);
        return client_->readUntil(until, milliseconds);
    }
    void disconnect() { client_.reset(); }

private:
    // Bounded well above a start on a loaded machine (under the sanitizers).
    bool waitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = connectToPort4000(address_);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    ScratchDir root_;
    std::string address_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::unique_ptr<SimClient> client_;
};

} // namespace test
