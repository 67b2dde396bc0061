// File calls beyond <cstdio> on POSIX systems: the 64-bit size, what stands
// at a path, and the new file beside a download's target that replaces it,
// guarded so that an interrupt never leaves it behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/signals-posix.h"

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

bool platIsDirectory(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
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
        holdFatalSignals(&old);
        const int fd = ::open(tmpPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int saved = errno;
            releaseFatalSignals(&old);
            if (saved == EEXIST) continue;
            errno = saved;
            return nullptr;
        }
        guardFile(tmpPath);
        releaseFatalSignals(&old);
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
    holdFatalSignals(&old);
    const int rc = ::rename(from, to);
    const int saved = errno;
    if (rc == 0) unguardFile();
    releaseFatalSignals(&old);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

void platDiscardSibling(const char* path)
{
    const int saved = errno;
    sigset_t old;
    holdFatalSignals(&old);
    (void)::unlink(path);
    unguardFile();
    releaseFatalSignals(&old);
    errno = saved;
}
