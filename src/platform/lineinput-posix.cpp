// Line input on a terminal through libedit: cursor keys, editing, and the
// command history kept in ~/.awgterm_history (mode 0600, bounded). Where
// standard input is not a terminal nothing here is used.
#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kHistoryLength = 500;

char* lastLine = nullptr;
bool historyLoaded = false;
char historyPath[4096];
int stdinIsTerminal = -1; // probed once

// The history file's path, or nullptr without a home directory.
const char* historyFile()
{
    if (historyPath[0] == '\0') {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return nullptr;
        const int n = std::snprintf(historyPath, sizeof historyPath, "%s/.awgterm_history", home);
        if (n < 0 || static_cast<size_t>(n) >= sizeof historyPath) {
            historyPath[0] = '\0';
            return nullptr;
        }
    }
    return historyPath;
}

} // namespace

bool platLineEditing()
{
    if (stdinIsTerminal < 0) stdinIsTerminal = ::isatty(STDIN_FILENO) == 1 ? 1 : 0;
    return stdinIsTerminal == 1;
}

const char* platEditLine(const char* prompt, bool withHistory)
{
    if (withHistory && !historyLoaded) {
        historyLoaded = true;
        stifle_history(kHistoryLength);
        if (const char* path = historyFile()) (void)read_history(path); // unreadable: no history
    }
    std::free(lastLine);
    lastLine = readline(prompt);
    return lastLine;
}

void platRememberLine(const char* line)
{
    if (line[0] == '\0') return;
    (void)add_history(line);
    const char* path = historyFile();
    if (path == nullptr) return;
    // Created private before anything is written to it; failures are ignored.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    ::close(fd);
    (void)write_history(path);
}
