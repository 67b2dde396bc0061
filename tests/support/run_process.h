// Runs a program the way an operator's shell would, but in a new session so
// that it has no controlling terminal, feeding its standard input and
// collecting standard output, standard error and the exit status, within a
// bound on the time it may take.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct RunResult {
    int exitStatus = -1; // the exit status, or -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string rawOut; // standard output as written (runAwgterm folds CR LF in out)
    std::string rawErr; // standard error as written (under Wine, amid Wine's trace; err: its boxes)
    std::chrono::steady_clock::time_point endedAt; // when the process was seen to end
};

struct RunOptions {
    int timeoutSeconds = 30;
    std::string workingDirectory;         // empty: the caller's
    std::function<void(int pid)> started; // called with the process id once it runs
    std::vector<std::string> environment; // NAME=value settings for the program
    bool keepInputOpen = false;           // standard input stays open (no end of input) until it ends
    bool brokenStandardError = false;     // standard error is a pipe whose reader has gone
    int umask = -1;                       // the program's umask; -1: the caller's
    // Called with all of standard output so far, each time more arrives.
    std::function<void(const std::string& out)> onOutput;
    // The same for standard error.
    std::function<void(const std::string& err)> onErrorOutput;
    // A command that runs the program: the program and its arguments follow
    // its own (unshare and a shell that sets the mount namespace up, say).
    std::vector<std::string> wrapper;
};

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                     const RunOptions& options = {});

// Which awgterm the end-to-end tests drive: the Linux build, or with
// AWGTERM_UNDER_TEST=windows awgterm.exe under Wine (AWGTERM_WINDOWS_EXE, WINE).
[[nodiscard]] bool underWindows();

// Under Windows: a Wine server for the prefix that outlives each test by
// half a minute, its standard streams on /dev/null, unless one runs already
// (tools/wine-session.sh starts one for the whole run), so that the tests
// do not start and end the session over and over.
void keepWineServerUp();

// runProgram of the awgterm under test. For awgterm.exe the result reads as
// the Linux build's would: standard output with its CR LF folded back to LF,
// and standard error holding the text of every message box (from Wine's
// relay trace of MessageBoxA), each ended with a line feed as the Linux
// build ends what it writes there. A box with another caption or style than
// "" and MB_OK in front of every window (MB_SETFOREGROUND | MB_TOPMOST)
// shows up there as a complaint.
RunResult runAwgterm(const std::vector<std::string>& args, const std::string& input,
                     const RunOptions& options = {});

// A new empty directory below the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// A process that runs (a zombie, which a machine whose first process reaps
// nothing may keep, does not): its number, group and session.
struct RunningProcess {
    int pid = 0;
    int group = 0;
    int session = 0;
};
std::vector<RunningProcess> runningProcesses();
// A file of /proc/PID, read plainly: a process that ends meanwhile fails
// the read (ESRCH), which a stream would throw for. Empty then.
std::string procFile(int pid, const char* name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Deterministic pseudo-random bytes, every value from 0 to 255 among them.
std::string randomBytes(size_t size, unsigned seed = 1);

} // namespace test
