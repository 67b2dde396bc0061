// awg-sim as a reference instrument: its answers, its mass memory, the names
// and blocks it refuses, and a whole awgterm session against it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_instrument.h"
#include "run_process.h"

namespace {

using namespace test;

// awg-sim running on a free loopback address with its mass memory in a
// scratch directory.
class Simulator {
public:
    Simulator()
    {
        // Find a free address, free it, and start the simulator there.
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
            const int probe = listenOnRandomLoopback(address_);
            ::close(probe);
            pid_ = ::fork();
            if (pid_ == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
                ::execl(AWGSIM_PATH, AWGSIM_PATH, "--address", address_.c_str(), "--root", root_.path().c_str(),
                        static_cast<char*>(nullptr));
                _exit(127);
            }
            if (!waitUntilListening()) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }
    ~Simulator() { stop(); }
    int stop()
    {
        if (pid_ < 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    const std::string& address() const { return address_; }
    std::string file(const std::string& name) const { return root_.file(name); }
    const ScratchDir& root() const { return root_; }

    // One connection: send bytes, then read until the answer holds `until`
    // (or a time-out), and return everything read.
    std::string exchange(const std::string& bytes, const std::string& until, int milliseconds = 5000)
    {
        if (fd_ < 0) fd_ = connectTo();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 20),
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (answer.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            static char buffer[1 << 20];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }
    void disconnect()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int connectTo() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(4000);
        ::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? fd : (::close(fd), -1);
    }
    bool waitUntilListening()
    {
        for (int i = 0; i < 100; ++i) {
            const int fd = connectTo();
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
    int fd_ = -1;
};

std::string block(const std::string& data)
{
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length + data;
}

struct Exchange {
    std::string send;
    std::string answer;
};

class SimAnswerTest : public testing::TestWithParam<Exchange> {};

TEST_P(SimAnswerTest, Answers)
{
    Simulator sim;
    writeFile(sim.file("w.wfm"), "abc");
    EXPECT_EQ(sim.exchange(GetParam().send, GetParam().answer.empty() ? "\x01" : GetParam().answer,
                           GetParam().answer.empty() ? 300 : 5000),
              GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SimAnswerTest,
    testing::Values(Exchange{"*idn?\n", "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION "\n"},
                    Exchange{"*IDN?\n", "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION "\n"},
                    Exchange{"*opc?\n", "1\n"},
                    Exchange{"syst:err?\n", "0,\"No error\"\n"},
                    Exchange{"SYSTem:ERRor?\n", "0,\"No error\"\n"},
                    Exchange{"bogus\nsyst:err?\n", "-113,\"Undefined header\"\n"},
                    Exchange{"bogus;syst:err?;syst:err?\n", "-113,\"Undefined header\"\n0,\"No error\"\n"},
                    Exchange{"bogus\n*cls\nsyst:err?\n", "0,\"No error\"\n"},
                    Exchange{"*rst;*opc?\n", "1\n"},
                    Exchange{"mmem:data? \"w.wfm\"\n", "#13abc\n"},
                    Exchange{"MMEMory:DATA? 'w.wfm'\n", "#13abc\n"},
                    Exchange{"mmem:data? \"none\"\nsyst:err?\n", "-256,\"File name not found\"\n"},
                    Exchange{"mmem:cat?\n", "3,1000000000,\"w.wfm,BIN,3\"\n"},
                    Exchange{"mmem:data \"n.wfm\",#14wxyz\nmmem:data? \"n.wfm\"\n", "#14wxyz\n"},
                    Exchange{"mmem:data \"e.wfm\",#10\nmmem:data? \"e.wfm\"\n", "#10\n"},
                    Exchange{"mmem:data \"a;b\",#13;\n;\nmmem:data? \"a;b\"\n", "#13;\n;\n"},
                    Exchange{"mmem:data \"x\",#0abc\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
                    Exchange{"mmem:data \"x\",#2a1\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
                    Exchange{"mmem:data \"/etc/x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
                    Exchange{"mmem:data \"../x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
                    Exchange{"mmem:data \"a/../../x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
                    Exchange{"mmem:data? \"..\"\nsyst:err?\n", "-257,\"File name error\"\n"},
                    Exchange{"mmem:del \"w.wfm\"\nmmem:data? \"w.wfm\"\nsyst:err?\n", "-256,\"File name not found\"\n"},
                    Exchange{"mmem:del \"w.wfm\"\n*opc?\n", "1\n"}));

TEST(Sim, RefusedNamesTouchNothingOutsideTheRoot)
{
    Simulator sim;
    const std::string outside = sim.root().path() + "-outside";
    const std::string name = std::filesystem::path(outside).filename().string();
    EXPECT_EQ(sim.exchange("mmem:data \"../" + name + "\",#13abc\n*opc?\n", "1\n"), "1\n");
    EXPECT_FALSE(fileExists(outside));
    EXPECT_EQ(sim.exchange("mmem:data \"sub/dir/f\",#13abc\n*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(readFile(sim.file("sub/dir/f")), "abc");
}

TEST(Sim, BlockSplitAcrossReceivesIsStoredWhole)
{
    Simulator sim;
    const std::string message = "mmem:data \"p.bin\"," + block(randomBytes(5000)) + "\n";
    for (size_t at = 0; at < message.size(); at += 7) {
        (void)sim.exchange(message.substr(at, 7), "\x01", 1);
    }
    EXPECT_EQ(sim.exchange("*opc?\n", "1\n"), "1\n");
    EXPECT_EQ(readFile(sim.file("p.bin")), randomBytes(5000));
}

TEST(Sim, LargeUploadAndDownloadRoundTrip)
{
    Simulator sim;
    const std::string data = randomBytes(100 * 1024 * 1024, 5);
    EXPECT_EQ(sim.exchange("mmem:data \"big.bin\"," + block(data) + "\n*opc?\n", "1\n", 60000), "1\n");
    EXPECT_TRUE(readFile(sim.file("big.bin")) == data);
    const std::string answer = sim.exchange("mmem:data? \"big.bin\"\n", block(data) + "\n", 60000);
    EXPECT_TRUE(answer == block(data) + "\n") << answer.size();
}

TEST(Sim, ConnectionDroppedInABlockLeavesNoFile)
{
    Simulator sim;
    (void)sim.exchange("mmem:data \"cut.bin\",#41000" + std::string(500, 'x'), "\x01", 200);
    sim.disconnect();
    EXPECT_EQ(sim.exchange("*opc?\n", "1\n"), "1\n"); // the next connection is served
    EXPECT_FALSE(fileExists(sim.file("cut.bin")));
    EXPECT_EQ(sim.root().entries(), std::vector<std::string>{});
}

TEST(Sim, EndsCleanlyOnTerm)
{
    Simulator sim;
    EXPECT_EQ(sim.stop(), 0);
}

TEST(Sim, WholeAwgtermSession)
{
    Simulator sim;
    ScratchDir work;
    const std::string data = randomBytes(5 * 1024 * 1024 + 3, 11);
    writeFile(work.file("wave.bin"), data);
    RunOptions options;
    options.workingDirectory = work.path();
    const RunResult r = runAwgterm({sim.address()},
                                   "s *idn?\nl\nS wave.bin stored.bin\nR stored.bin back.bin\ns syst:err?\nl\nq\n",
                                   options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "AwgConnect succeeded\ncommand: command: awgterm project,awg-sim,SIM0001," AWGSIM_VERSION
                     "\ncommand: command: command: command: 0,\"No error\"\ncommand: ");
    EXPECT_TRUE(readFile(work.file("back.bin")) == data);
    EXPECT_TRUE(readFile(sim.file("stored.bin")) == data);
}

} // namespace
