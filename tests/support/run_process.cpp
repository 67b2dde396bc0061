// Running the program under test with bounded waits.
#include "run_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                     const RunOptions& options)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argvStore = options.wrapper;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    const std::string program = argvStore.front();
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // A write to a child that stopped reading fails instead of ending the tests.
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid(); // no controlling terminal
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        for (const std::string& setting : options.environment)
            ::putenv(const_cast<char*>(setting.c_str()));
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (options.brokenStandardError) {
        ::close(err[0]);
        err[0] = -1;
    }
    if (options.started) options.started(pid);

    RunResult result;
    // The writer gives up once the program has ended: a process it left
    // behind (Wine's server) may hold the read end open without reading.
    std::atomic<bool> ended{false};
    (void)::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::thread writer([fd = in[1], &input, &ended, keep = options.keepInputOpen] {
        size_t done = 0;
        while (done < input.size() && !ended) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 20);
        }
        if (!keep) ::close(fd);
    });

    // The end is the program's own, seen by waitpid: its pipes may stay
    // open long after it, held by a process it started (Wine's server and
    // services inherit them). A pidfd wakes the loop when it ends; without
    // one the loop looks every few milliseconds.
    const int ends = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {ends, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int status = 0;
    bool exited = false;
    // Reads what one pipe holds; false once it is at its end.
    auto take = [&](int i) {
        char buffer[65536];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            ::close(fds[i].fd);
            fds[i].fd = -1;
            return false;
        }
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 0 && options.onOutput) options.onOutput(result.out);
        if (i == 1 && options.onErrorOutput) options.onErrorOutput(result.err);
        return true;
    };
    while (!exited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result.endedAt = std::chrono::steady_clock::now();
            exited = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int wait = static_cast<int>(ends >= 0 ? left : std::min<long long>(left, 10));
        if (::poll(fds, 3, wait) < 0) continue;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && fds[i].revents != 0) (void)take(i);
    }
    if (!exited) {
        ::waitpid(pid, &status, 0);
        result.endedAt = std::chrono::steady_clock::now();
    }
    ended = true;
    // Everything the program wrote is in its pipes by now: read what they
    // hold without waiting for an end of file that may never come.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        (void)::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
        for (;;) {
            const ssize_t before = static_cast<ssize_t>(sinks[i]->size());
            if (!take(i) || static_cast<ssize_t>(sinks[i]->size()) == before) break;
        }
    }
    for (int i = 0; i < 3; ++i)
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    writer.join();
    if (options.keepInputOpen) ::close(in[1]);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status) && !result.timedOut) result.signal = WTERMSIG(status);
    return result;
}

namespace {

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Undoes the C escapes of Wine's debug strings (\n, \r, \t, \", \\, \xHH)
// from text[at] (just after the opening quote) up to the closing quote.
// Returns the position after it, or npos.
size_t unescape(const std::string& text, size_t at, std::string* out)
{
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') return at;
        if (c != '\\' || at >= text.size()) {
            *out += c;
            continue;
        }
        const char e = text[at++];
        switch (e) {
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'x':
            *out += static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16));
            at += 2;
            break;
        default: *out += e; break;
        }
    }
    return std::string::npos;
}

// The message boxes of a relay trace, as the Linux build writes them to
// standard error.
std::string messagesOfTrace(const std::string& trace)
{
    static const std::string kCall = "Call user32.MessageBoxA(";
    std::string messages;
    for (size_t at = trace.find(kCall); at != std::string::npos; at = trace.find(kCall, at + 1)) {
        const size_t open = trace.find('"', at);
        std::string text;
        const size_t after = open == std::string::npos ? open : unescape(trace, open + 1, &text);
        if (after == std::string::npos) {
            messages += "<unreadable MessageBoxA trace>\n";
            continue;
        }
        // The caption and the style: "" and MB_OK, in front of every
        // window (MB_SETFOREGROUND | MB_TOPMOST: 0x00050000).
        const size_t captionAt = trace.find(' ', after);
        const size_t lineEnd = trace.find('\n', after);
        if (captionAt == std::string::npos || trace.compare(captionAt, 13, " \"\",00050000)") != 0 ||
            captionAt > lineEnd) {
            messages +=
                "<MessageBoxA with another caption or style: " + trace.substr(after, lineEnd - after) + ">\n";
        }
        messages += text;
        if (text.empty() || text.back() != '\n') messages += '\n';
    }
    return messages;
}

} // namespace

bool underWindows()
{
    static const bool windows = environmentValue("AWGTERM_UNDER_TEST") == "windows";
    return windows;
}

void keepWineServerUp()
{
    if (!underWindows()) return;
    const std::string wine = environmentValue("WINE");
    const std::string server = wine.substr(0, wine.rfind('/') + 1) + "wineserver";
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(server.c_str(), server.c_str(), "-p30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // It forks its server off and returns; one already running makes it end at once.
    for (int i = 0; i < 1000 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

RunResult runAwgterm(const std::vector<std::string>& args, const std::string& input,
                     const RunOptions& options)
{
    if (!underWindows()) {
        RunResult r = runProgram(AWGTERM_PATH, args, input, options);
        r.rawOut = r.out;
        r.rawErr = r.err;
        return r;
    }
    std::vector<std::string> all{environmentValue("AWGTERM_WINDOWS_EXE")};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions traced = options;
    traced.environment.push_back("WINEDEBUG=-all,+relay");
    RunResult r = runProgram(environmentValue("WINE"), all, input, traced);
    r.rawOut = r.out;
    std::string out;
    for (size_t i = 0; i < r.out.size(); ++i) {
        if (r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n') continue;
        out += r.out[i];
    }
    r.out = out;
    r.rawErr = r.err;
    r.err = messagesOfTrace(r.err);
    return r;
}

std::string procFile(int pid, const char* name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

std::vector<RunningProcess> runningProcesses()
{
    std::vector<RunningProcess> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string text = procFile(pid, "stat");
        // pid (comm) state ppid pgrp session ...: the name may hold anything but its last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        RunningProcess p;
        p.pid = pid;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &p.group, &p.session) == 4 &&
            state != 'Z')
            found.push_back(p);
    }
    ::closedir(proc);
    return found;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "awgterm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i < 256 ? i : random() & 0xff);
    return bytes;
}

} // namespace test
