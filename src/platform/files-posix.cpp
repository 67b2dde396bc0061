// File calls beyond <cstdio> on POSIX systems: the 64-bit size, what stands
// at a path, and the new file beside a download's target that replaces it,
// guarded so that an interrupt never leaves it behind.
#include <fcntl.h>
#include <sys/random.h>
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

namespace {

// What the new file gets once it is complete: the old file's mode, owner and
// group, or the mode a new file gets from the umask.
struct FinalAttributes {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};
FinalAttributes finalAttributes;

// Eight bytes from the system's random source, so that nobody can foresee
// the new file's name.
unsigned long long randomTag()
{
    unsigned long long tag = 0;
    if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
        // Without the random source (a very old kernel): the clock and the
        // process, which O_EXCL and the retries still keep safe.
        timespec now{};
        (void)::clock_gettime(CLOCK_REALTIME, &now);
        tag = static_cast<unsigned long long>(now.tv_nsec) * 2654435761ULL ^
              static_cast<unsigned long long>(now.tv_sec) ^ static_cast<unsigned long long>(::getpid()) << 32;
    }
    return tag;
}

// The directory part of path ("." for a bare name) into out; false when it
// does not fit.
bool directoryOf(const char* path, char* out, std::size_t capacity)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return std::snprintf(out, capacity, ".") == 1;
    const int length = slash == path ? 1 : static_cast<int>(slash - path);
    const int n = std::snprintf(out, capacity, "%.*s", length, path);
    return n >= 0 && static_cast<std::size_t>(n) < capacity;
}

// Whether the kernel, with protected symbolic links, would follow the link
// at path (lstat in link): the link is the process's own, or it does not
// stand in a sticky world-writable directory, or it has that directory's
// owner.
bool mayFollow(const char* path, const struct stat& link)
{
    if (link.st_uid == ::geteuid()) return true;
    char directory[kGuardedPathCapacity];
    struct stat dir {};
    if (!directoryOf(path, directory, sizeof directory) || ::stat(directory, &dir) != 0) return true;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == dir.st_uid;
}

} // namespace

std::FILE* platCreateSibling(const char* target, char* tmpPath, std::size_t capacity)
{
    struct stat existing {};
    const bool exists = ::stat(target, &existing) == 0;
    // Refuse what an ordinary "wb" open of the target would refuse.
    if (exists && ::access(target, W_OK) != 0) return nullptr;
    finalAttributes = FinalAttributes{};
    finalAttributes.exists = exists;
    if (exists) {
        finalAttributes.uid = existing.st_uid;
        finalAttributes.gid = existing.st_gid;
        finalAttributes.mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        (void)::umask(mask);
        finalAttributes.mode = 0666 & ~mask;
    }

    const char* slash = std::strrchr(target, '/');
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    const char* base = target + dirLength;
    // Longer than the guard holds: cannot be guarded, so not made.
    if (std::strlen(target) + 32 >= kGuardedPathCapacity) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // ".", the base name, ".", sixteen hex digits and ".part": the base name
    // is shortened so that the new name fits the directory's name limit.
    char directory[kGuardedPathCapacity];
    long nameMax =
        directoryOf(target, directory, sizeof directory) ? ::pathconf(directory, _PC_NAME_MAX) : -1;
    if (nameMax <= 0) nameMax = NAME_MAX;
    constexpr int kAdded = 1 + 1 + 16 + 5;
    const int baseRoom = nameMax > kAdded ? static_cast<int>(nameMax) - kAdded : 1;
    const int baseLength =
        static_cast<int>(std::strlen(base)) < baseRoom ? static_cast<int>(std::strlen(base)) : baseRoom;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int n = std::snprintf(tmpPath, capacity, "%.*s.%.*s.%016llx.part", dirLength, target,
                                    baseLength, base, randomTag());
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        // An interrupt between creating the file and arming its guard
        // waits until the guard stands, and then removes it. Private to the
        // process's user until it is complete (platSealSibling).
        sigset_t old;
        holdFatalSignals(&old);
        const int fd = ::open(tmpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int saved = errno;
            releaseFatalSignals(&old);
            if (saved == EEXIST) continue;
            errno = saved;
            return nullptr;
        }
        guardFile(tmpPath);
        releaseFatalSignals(&old);
        // The umask may have taken more than group and others' bits.
        (void)::fchmod(fd, 0600);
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

void platSealSibling(std::FILE* out)
{
    const int fd = ::fileno(out);
    if (finalAttributes.exists) {
        // Owner and group first: a change of owner may clear set-id bits.
        // Only root may give a file away; others keep their own.
        (void)!::fchown(fd, finalAttributes.uid, finalAttributes.gid);
    }
    (void)::fchmod(fd, finalAttributes.mode);
}

const char* platFinalPath(const char* path, char* out, std::size_t capacity)
{
    // The chain of links at the path's end, followed only where the kernel
    // would follow it; the directories on the way are left to the kernel.
    char current[kGuardedPathCapacity];
    int n = std::snprintf(current, sizeof current, "%s", path);
    bool resolved = n >= 0 && static_cast<std::size_t>(n) < sizeof current;
    for (int hops = 0; resolved; ++hops) {
        struct stat st {};
        if (::lstat(current, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (!mayFollow(current, st)) {
            errno = EACCES;
            return nullptr;
        }
        char destination[kGuardedPathCapacity];
        const ssize_t length = ::readlink(current, destination, sizeof destination - 1);
        if (hops == 40 || length <= 0 || static_cast<std::size_t>(length) >= sizeof destination - 1) {
            resolved = false; // a loop, or too long: the open reports it
            break;
        }
        destination[length] = '\0';
        char next[kGuardedPathCapacity];
        const char* slash = std::strrchr(current, '/');
        if (destination[0] == '/' || slash == nullptr) {
            n = std::snprintf(next, sizeof next, "%s", destination);
        } else {
            n = std::snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - current), current,
                              destination);
        }
        resolved = n >= 0 && static_cast<std::size_t>(n) < sizeof next;
        if (resolved) std::memcpy(current, next, static_cast<std::size_t>(n) + 1);
    }
    n = std::snprintf(out, capacity, "%s", resolved ? current : path);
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
