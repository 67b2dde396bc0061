// Runs a program the way an operator's shell would, but in a new session so
// that it has no controlling terminal, feeding its standard input and
// collecting standard output, standard error and the exit status, within a
// bound on the time it may take.
#pragma once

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
};

struct RunOptions {
    int timeoutSeconds = 30;
    std::string workingDirectory;         // empty: the caller's
    std::function<void(int pid)> started; // called with the process id once it runs
};

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                     const RunOptions& options = {});

// runProgram of the awgterm under test.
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

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Deterministic pseudo-random bytes, every value from 0 to 255 among them.
std::string randomBytes(size_t size, unsigned seed = 1);

} // namespace test
