// A long session against awg-sim: queries read with l, uploads and downloads
// of small and large files, deliberate failures among them. Every transfer
// must be exact, and awgterm's peak memory and open descriptors must be the
// same at the end as after the first hundred commands. AWGTERM_SOAK_COMMANDS
// sets the length (10,000 for the full soak; the test run uses a shorter one).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "run_process.h"
#include "simulator.h"

namespace {

using namespace test;

// awgterm driven one command at a time, as an operator would.
class Operator {
public:
    // Starts awgterm as a child with directory as its working directory and pipes on its three
    // standard streams, then waits up to ten seconds for the first prompt, so that the first
    // command finds awgterm ready.
    Operator(const std::string& address, const std::string& directory)
    {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The originals must go once they are duplicated. A child still holding in[1] would
            // keep its own input open, and closing in_ in quit() would never reach it as an end of
            // input.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                ::close(fd);
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the test process.
            if (::chdir(directory.c_str()) != 0) _exit(126);
            ::execl(AWGTERM_PATH, AWGTERM_PATH, address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends are closed on this side, so a read here sees the end of the stream once
        // awgterm is gone.
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        (void)readUntilPrompt(10000);
    }
    ~Operator()
    {
        // Still positive unless quit() has collected the child, so a failed assertion leaves no
        // process behind. SIGKILL cannot be caught, so the wait ends.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            ::close(fd);
    }
    // Types one line and returns what awgterm printed before its next prompt.
    std::string command(const std::string& line, int milliseconds = 20000)
    {
        // The markers for a failed write and a missing prompt match no output the test expects, so
        // its assertions fail on them.
        const std::string typed = line + "\n";
        if (::write(in_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            return "<write failed>";
        return readUntilPrompt(milliseconds);
    }
    // Returns what came on the error stream since the last call, including what readUntilPrompt
    // set aside, without waiting for more.
    std::string takeErrors()
    {
        drain(err_, errors_, 0);
        std::string e;
        e.swap(errors_);
        return e;
    }
    // Ends the session by closing awgterm's input. Returns its exit code, -1 if it did not exit
    // normally, or -2 if it still runs after 500 waits of 10 ms, about five seconds.
    int quit()
    {
        ::close(in_);
        in_ = -1;
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The number may be given to another process once the child is collected, so the
                // destructor must not signal it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -2;
    }
    // Peak resident memory (kB) and open descriptors of the awgterm process.
    long peakKb() const { return statusField("VmHWM:"); }
    // Counts the entries of /proc/<pid>/fd except "." and "..". The directory is opened by the
    // test process, so looking does not add to awgterm's count.
    int openDescriptors() const
    {
        int n = 0;
        if (DIR* d = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
            while (dirent* e = ::readdir(d))
                n += e->d_name[0] != '.';
            ::closedir(d);
        }
        return n;
    }

private:
    long statusField(const std::string& name) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind from position 0 matches at the start of the line alone. atol skips the blanks
            // after the name and stops before "kB".
            if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
        }
        return -1;
    }
    void drain(int fd, std::string& sink, int milliseconds)
    {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, milliseconds) > 0) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // At the end of the stream poll keeps reporting it readable, so going on would loop
            // forever.
            if (n <= 0) return;
            sink.append(buffer, static_cast<size_t>(n));
            // The wait applies to the first bytes only; after them the loop takes just what is
            // already there.
            milliseconds = 0;
        }
    }
    // Returns the output before the next prompt and removes both from pending_. Anything after the
    // prompt stays for the next call.
    std::string readUntilPrompt(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (pending_.find("command: ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            // The error stream is read during the wait as well: a full pipe would block awgterm
            // before it could print its prompt.
            if (p[1].revents != 0) drain(err_, errors_, 0);
            if (p[0].revents != 0) {
                char buffer[65536];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0) break;
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
        const size_t at = pending_.find("command: ");
        if (at == std::string::npos) return "<no prompt>";
        std::string before = pending_.substr(0, at);
        // The prompt is nine characters long, its blank included.
        pending_.erase(0, at + 9);
        return before;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
    std::string errors_;
};

int soakLength()
{
    const char* text = std::getenv("AWGTERM_SOAK_COMMANDS");
    return text != nullptr ? std::atoi(text) : 1000;
}

TEST(Soak, LongSessionStaysExactAndBounded)
{
    Simulator sim;
    ScratchDir work;
    const std::string small = randomBytes(1500, 1);
    // 8,388,625 bytes: an odd size, so a transfer in buffers of any even size ends with a partly
    // filled one.
    const std::string large = randomBytes(8 * 1024 * 1024 + 17, 2);
    writeFile(work.file("small.bin"), small);
    writeFile(work.file("large.bin"), large);
    Operator op(sim.address(), work.path());
    const std::string idn = "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION "\n";

    const int total = soakLength();
    int commands = 0;
    long peakAfter100 = -1;
    int fdsAfter100 = -1;
    int transfers = 0;
    int failures = 0;
    // One round of the cycle; each command counts.
    auto run = [&](const std::string& line) {
        ++commands;
        return op.command(line);
    };
    // The total is checked between rounds, so the last round is finished and the count may end a
    // little above it.
    for (int round = 0; commands < total; ++round) {
        ASSERT_EQ(run("s *idn?"), "");
        ASSERT_EQ(run("l"), idn);
        // The remote names run from s0 to s6 and come round again, so later uploads reuse names
        // already stored.
        if (round % 10 == 0) {
            ASSERT_EQ(run("S small.bin s" + std::to_string(round % 7)), "");
            ASSERT_EQ(run("R s" + std::to_string(round % 7) + " back.bin"), "");
            ASSERT_TRUE(readFile(work.file("back.bin")) == small) << "round " << round;
            transfers += 2;
        }
        // Rounds 3, 28, 53 and so on end in 3 or 8 and the large transfers fall on rounds ending
        // in 5, so neither shares a round with the small ones.
        if (round % 25 == 3) {
            // Deliberate failures that report at once.
            ASSERT_EQ(run("S missing.bin"), "");
            ASSERT_EQ(run("R " + std::string(86, 'n')), "");
            // Sending a bad header prints nothing here; the failure is found by asking for the
            // instrument's error and reading the answer with l.
            ASSERT_EQ(run("s bogus"), "");
            ASSERT_EQ(run("s syst:err?"), "");
            ASSERT_EQ(run("l"), "-113,\"Undefined header\"\n");
            ASSERT_EQ(run("x"), "unknown command x\n");
            // Taken in the same round, so the check for an empty error stream at the end covers
            // all but the deliberate failures.
            const std::string errors = op.takeErrors();
            ASSERT_NE(errors.find("stat missing.bin failed\n"), std::string::npos) << errors;
            ASSERT_NE(errors.find("remote name too long"), std::string::npos) << errors;
            failures += 4;
        }
        // First due in round 5, when 22 commands have run, so the memory peak taken after 100
        // already includes a large transfer.
        if (round % 250 == 5) {
            ASSERT_EQ(run("S large.bin big.bin"), "");
            ASSERT_EQ(run("R big.bin large-back.bin"), "");
            ASSERT_TRUE(readFile(work.file("large-back.bin")) == large) << "round " << round;
            transfers += 2;
        }
        if (peakAfter100 < 0 && commands >= 100) {
            peakAfter100 = op.peakKb();
            fdsAfter100 = op.openDescriptors();
        }
    }
    // Read before quit(), while the process still has its entries in /proc. VmHWM is a high-water
    // mark, so growth at any time since the first reading shows here.
    const long peakAtEnd = op.peakKb();
    const int fdsAtEnd = op.openDescriptors();
    EXPECT_EQ(op.takeErrors(), "");
    EXPECT_EQ(op.quit(), 0);
    std::printf(
        "soak: %d commands, %d transfers, %d deliberate failures; peak RSS %ld kB after 100, %ld kB at end; "
        "%d descriptors after 100, %d at end\n",
        commands, transfers, failures, peakAfter100, peakAtEnd, fdsAfter100, fdsAtEnd);
    EXPECT_EQ(fdsAtEnd, fdsAfter100);
#ifndef AWGTERM_SANITIZED
    // Sanitizers keep memory of their own; the plain build must not grow.
    EXPECT_LE(peakAtEnd - peakAfter100, 64) << "kB";
#endif
}

} // namespace
