// File calls beyond <cstdio> on POSIX systems: the 64-bit size, what stands
// at a path, and the new file beside a download's target that replaces it,
// guarded so that an interrupt never leaves it behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/platform.h"

namespace {

// The guard of a download's new file. The path is copied here before the
// guard is armed, so the handler only unlinks, restores the terminal and
// re-raises: all of it async-signal-safe.
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kGuardedPathCapacity = 4096 + 64;
char guardedPath[kGuardedPathCapacity];
volatile sig_atomic_t guardArmed = 0;
termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;
struct sigaction previousActions[3];

void onInterrupt(int signal)
{
    if (guardArmed != 0) (void)::unlink(guardedPath);
    if (terminalSaved != 0) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    (void)::raise(signal);
}

// Holds the guarded signals while the guard changes; the old mask goes into
// *old for releaseSignals.
void holdSignals(sigset_t* old)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kGuardedSignals)
        sigaddset(&held, signal);
    (void)::sigprocmask(SIG_BLOCK, &held, old);
}

void releaseSignals(const sigset_t* old) { (void)::sigprocmask(SIG_SETMASK, old, nullptr); }

// Arms the guard for path; signals are held by the caller.
void armGuard(const char* path)
{
    (void)std::snprintf(guardedPath, sizeof guardedPath, "%s", path);
    terminalSaved = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0 ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
        (void)::sigaction(kGuardedSignals[i], &action, &previousActions[i]);
    guardArmed = 1;
}

// Ends the guard, putting back what handled the signals before; signals are
// held by the caller.
void disarmGuard()
{
    if (guardArmed == 0) return;
    guardArmed = 0;
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
        (void)::sigaction(kGuardedSignals[i], &previousActions[i], nullptr);
}

} // namespace

int platFileSize(const char* path, long long* size)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return -1;
    *size = static_cast<long long>(st.st_size);
    return 0;
}

bool platIsSpecialFile(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool platFileIsWritable(const char* path) { return ::access(path, W_OK) == 0; }

std::FILE* platCreateSibling(const char* target, char* tmpPath, std::size_t capacity)
{
    struct stat existing {};
    const bool exists = ::stat(target, &existing) == 0;
    // Refuse what an ordinary "wb" open of the target would refuse.
    if (exists && ::access(target, W_OK) != 0) return nullptr;

    const char* slash = std::strrchr(target, '/');
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    const char* base = target + dirLength;
    // Longer than the guard holds: cannot be guarded, so not made.
    if (std::strlen(target) + 32 >= kGuardedPathCapacity) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned tag = static_cast<unsigned>(::getpid()) * 2654435761u ^
                             static_cast<unsigned>(std::time(nullptr)) ^ (++counter * 40503u);
        const int n = std::snprintf(tmpPath, capacity, "%.*s.%s.%08x.part", dirLength, target, base, tag);
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        // An interrupt between creating the file and arming its guard
        // waits until the guard stands, and then removes it.
        sigset_t old;
        holdSignals(&old);
        const int fd = ::open(tmpPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int saved = errno;
            releaseSignals(&old);
            if (saved == EEXIST) continue;
            errno = saved;
            return nullptr;
        }
        armGuard(tmpPath);
        releaseSignals(&old);
        if (exists) {
            // Owner and group first: a change of owner may clear set-id bits.
            // Only root may give a file away; others keep their own.
            (void)!::fchown(fd, existing.st_uid, existing.st_gid);
            (void)::fchmod(fd, existing.st_mode & 07777);
        }
        std::FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr) {
            const int saved = errno;
            ::close(fd);
            platDiscardSibling(tmpPath);
            errno = saved;
        }
        return stream;
    }
    errno = EEXIST;
    return nullptr;
}

const char* platFinalPath(const char* path, char* out, std::size_t capacity)
{
    struct stat st {};
    char resolved[PATH_MAX];
    const bool link = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    const char* chosen = (link && ::realpath(path, resolved) != nullptr) ? resolved : path;
    const int n = std::snprintf(out, capacity, "%s", chosen);
    if (n < 0 || static_cast<std::size_t>(n) >= capacity) (void)std::snprintf(out, capacity, "%s", path);
    return out;
}

int platReplaceFile(const char* from, const char* to)
{
    sigset_t old;
    holdSignals(&old);
    const int rc = ::rename(from, to);
    const int saved = errno;
    if (rc == 0) disarmGuard();
    releaseSignals(&old);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

void platDiscardSibling(const char* path)
{
    const int saved = errno;
    sigset_t old;
    holdSignals(&old);
    (void)::unlink(path);
    disarmGuard();
    releaseSignals(&old);
    errno = saved;
}
