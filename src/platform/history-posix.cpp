// The history file and directory listing on POSIX systems. The history is
// ~/.awgterm_history (the home directory from HOME, or from the password
// database without it), read and written under a lock so that sessions
// that run at once keep each other's lines.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

char historyPath[4096];
// The file's tail while it is cut back to its last lines.
char fileBuffer[1 << 20];

const char* historyFile()
{
    if (historyPath[0] == '\0') {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] == '\0') return nullptr;
        const int n = std::snprintf(historyPath, sizeof historyPath, "%s/.awgterm_history", home);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof historyPath) {
            historyPath[0] = '\0';
            return nullptr;
        }
    }
    return historyPath;
}

// Opens the history file without blocking (a FIFO there would hang) and
// only when it is, or its link leads to, a regular file; -1 otherwise.
int openHistory(int flags)
{
    const char* path = historyFile();
    if (path == nullptr) return -1;
    int fd = -1;
    if ((flags & O_CREAT) != 0) {
        // Only a file made here is made private; an existing one keeps its mode.
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) fd = ::open(path, (flags & ~O_CREAT) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to capacity bytes of the file's end, a line cut by the start
// left out; the count, or -1.
long readTail(int fd, char* out, std::size_t capacity)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return -1;
    const off_t start = size > static_cast<off_t>(capacity) ? size - static_cast<off_t>(capacity) : 0;
    std::size_t done = 0;
    while (start + static_cast<off_t>(done) < size) {
        const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(size - start) - done,
                                  start + static_cast<off_t>(done));
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    if (start > 0) {
        const void* lf = std::memchr(out, '\n', done);
        if (lf == nullptr) return 0;
        const std::size_t skip = static_cast<std::size_t>(static_cast<const char*>(lf) - out) + 1;
        std::memmove(out, out + skip, done - skip);
        done -= skip;
    }
    return static_cast<long>(done);
}

// Where the last keep lines of text begin.
std::size_t lastLinesStart(const char* text, std::size_t length, int keep)
{
    int lines = 0;
    for (std::size_t i = length; i-- > 0;) {
        if (text[i] == '\n' && i + 1 < length && ++lines == keep) return i + 1;
    }
    return 0;
}

} // namespace

std::size_t platReadHistory(char* out, std::size_t capacity)
{
    const int fd = openHistory(O_RDONLY);
    if (fd < 0) return 0;
    (void)::flock(fd, LOCK_SH);
    const long got = readTail(fd, out, capacity);
    ::close(fd);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void platAppendHistory(const char* line, std::size_t length, int keepLines)
{
    if (length + 1 > sizeof fileBuffer) return;
    // Not O_APPEND: pwrite would append too. Every writer appends under the lock.
    const int fd = openHistory(O_RDWR | O_CREAT);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) == 0) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        std::memcpy(fileBuffer, line, length);
        fileBuffer[length] = '\n';
        if (end >= 0 && ::pwrite(fd, fileBuffer, length + 1, end) == static_cast<ssize_t>(length + 1)) {
            const long got = readTail(fd, fileBuffer, sizeof fileBuffer);
            const off_t size = ::lseek(fd, 0, SEEK_END);
            if (got > 0) {
                const std::size_t total = static_cast<std::size_t>(got);
                const std::size_t start = lastLinesStart(fileBuffer, total, keepLines);
                if (start > 0 || static_cast<off_t>(total) < size) {
                    // Rewritten in place: every writer holds the same lock.
                    if (::pwrite(fd, fileBuffer + start, total - start, 0) ==
                        static_cast<ssize_t>(total - start))
                        (void)::ftruncate(fd, static_cast<off_t>(total - start));
                }
            }
        }
    }
    ::close(fd);
}

bool platListDirectory(const char* path, void (*found)(void* context, const char* name, bool isDirectory),
                       void* context)
{
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    while (const dirent* e = ::readdir(dir)) {
        char full[4096 + 256];
        const int n = std::snprintf(full, sizeof full, "%s/%s", path, e->d_name);
        struct stat st {};
        const bool isDirectory = n > 0 && static_cast<std::size_t>(n) < sizeof full &&
                                 ::stat(full, &st) == 0 && S_ISDIR(st.st_mode);
        found(context, e->d_name, isDirectory);
    }
    ::closedir(dir);
    return true;
}
