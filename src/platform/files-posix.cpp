// File calls beyond <cstdio> on POSIX systems: the 64-bit size, what stands
// at a path, and a download's local file: looked at before the query,
// decided on what was opened, and replaced by a new file beside it that an
// interrupt never leaves behind.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/random.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"

int platFileSize(const char* path, long long* size)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return -1;
    *size = static_cast<long long>(st.st_size);
    return 0;
}

bool platIsDirectory(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* platOpenSource(const char* path, long long* size, bool* isDirectory)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    if (::fstat(fd, &st) == 0 && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        const int saved = errno;
        (void)::close(fd);
        errno = saved;
        return nullptr;
    }
    *size = static_cast<long long>(st.st_size);
    *isDirectory = S_ISDIR(st.st_mode);
    return stream;
}

namespace {

// The download's local file from platOpenTarget to platCloseTarget. The
// directory is looked up once; every later step names the file relative to
// it, so that the replace lands where the checks looked.
struct Target {
    int directory = -1;    // the directory holding the name (O_PATH)
    struct stat dir {};    // and what it was when opened
    int file = -1;         // what stands at the name, opened for writing
    bool inPlace = false;  // the data goes into file: a device, a FIFO, or
    bool regular = false;  // a regular file where no new file can be made
    bool waits = false;    // in place into a FIFO or character device, whose reader may take its time
    int part = -1;         // the new file (its descriptor) until it is sealed
    bool partMade = false; // the new file stands in the directory
    std::FILE* out = nullptr;
    char name[NAME_MAX + 1] = {};
    char partName[NAME_MAX + 1] = {};
    char partPath[kGuardedPathCapacity] = {}; // for the interrupt's guard
};
Target target;

// A sticky directory that every user may write to (/tmp): there the
// kernel's protected rules keep one user from steering another's writes.
bool isShared(const struct stat& dir) { return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0; }

// Whether the kernel, with protected symbolic links, would follow a link
// (its lstat in link) that stands in the directory dir: the link is the
// process's own, or the directory is not sticky and world-writable, or the
// link has the directory's owner. Its group plays no part.
bool mayFollow(const struct stat& link, const struct stat& dir)
{
    return link.st_uid == ::geteuid() || !isShared(dir) || link.st_uid == dir.st_uid;
}

// Whether the kernel's protected regular files and FIFOs would refuse to
// open this file (st) in the directory for writing: another user's regular
// file or FIFO in a sticky world-writable directory, not its owner's.
bool isPlanted(const struct stat& st, const struct stat& dir)
{
    return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && isShared(dir) && st.st_uid != ::geteuid() &&
           st.st_uid != dir.st_uid;
}

void closeDescriptor(int* fd)
{
    if (*fd >= 0) (void)::close(*fd);
    *fd = -1;
}

// Fails with error after closing what is open; -1.
int refuse(int error)
{
    platCloseTarget();
    errno = error;
    return -1;
}

// Walks path one name at a time from the working directory (or the root),
// each directory opened as it is reached, so that what the checks look at is
// what the new file goes into. A symbolic link, at the end or on the way,
// is followed only where the kernel's protected links would follow it
// (EACCES otherwise), and at most 40 of them (ELOOP). On success the
// directory that holds the last name is open in target.directory (its
// status in target.dir) and the name, which is no link, in target.name.
// 0, or -1 with errno set.
int walk(const char* path)
{
    char rest[kGuardedPathCapacity];
    int n = std::snprintf(rest, sizeof rest, "%s", path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof rest) return refuse(ENAMETOOLONG);
    if (rest[0] == '\0') return refuse(ENOENT);
    int links = 0;
    target.directory = ::open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target.directory < 0) return refuse(errno);
    for (;;) {
        if (::fstat(target.directory, &target.dir) != 0) return refuse(errno);
        // The next name, and what follows it.
        const char* start = rest;
        while (*start == '/')
            ++start;
        const char* end = start;
        while (*end != '\0' && *end != '/')
            ++end;
        const char* after = end;
        while (*after == '/')
            ++after;
        const bool last = *after == '\0';
        const std::size_t length = static_cast<std::size_t>(end - start);
        // "dir/", ".", "..", "/": the last name is a directory, not a file.
        if (length == 0) return refuse(EISDIR);
        if (length >= sizeof target.name) return refuse(ENAMETOOLONG);
        char name[NAME_MAX + 1];
        std::memcpy(name, start, length);
        name[length] = '\0';
        const bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
        if (last && (dots || *end == '/')) return refuse(EISDIR);

        struct stat st {};
        const bool exists = ::fstatat(target.directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && (errno != ENOENT || !last)) return refuse(errno);
        if (exists && S_ISLNK(st.st_mode)) {
            if (!mayFollow(st, target.dir)) return refuse(EACCES);
            if (++links > 40) return refuse(ELOOP);
            char destination[kGuardedPathCapacity];
            const ssize_t got = ::readlinkat(target.directory, name, destination, sizeof destination - 1);
            if (got <= 0) return refuse(got == 0 ? ENOENT : errno);
            destination[got] = '\0';
            // The link's text takes its place; a relative one is read from
            // the directory that holds the link.
            char next[kGuardedPathCapacity];
            n = std::snprintf(next, sizeof next, "%s%s%s", destination, last ? "" : "/", after);
            if (n < 0 || static_cast<std::size_t>(n) >= sizeof next) return refuse(ENAMETOOLONG);
            std::memcpy(rest, next, static_cast<std::size_t>(n) + 1);
            if (destination[0] == '/') {
                closeDescriptor(&target.directory);
                target.directory = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (target.directory < 0) return refuse(errno);
            }
            continue;
        }
        if (last) {
            std::memcpy(target.name, name, length + 1);
            return 0;
        }
        const int next = ::openat(target.directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return refuse(errno == ELOOP ? ENOTDIR : errno);
        closeDescriptor(&target.directory);
        target.directory = next;
        std::memmove(rest, after, std::strlen(after) + 1);
    }
}

// Creates the new file beside the target under a name nobody can foresee,
// private to the process's user, guarded. The descriptor, or -1 with errno.
int createPart()
{
    // ".", the base name, ".", sixteen hex digits and ".part": the base name
    // is shortened so that the new name fits the directory's name limit.
    long nameMax = ::fpathconf(target.directory, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    constexpr int kAdded = 1 + 1 + 16 + 5;
    const int baseRoom = nameMax > kAdded ? static_cast<int>(nameMax) - kAdded : 1;
    const int nameLength = static_cast<int>(std::strlen(target.name));
    const int baseLength = nameLength < baseRoom ? nameLength : baseRoom;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int n = std::snprintf(target.partName, sizeof target.partName, ".%.*s.%016llx.part", baseLength,
                                    target.name, randomTag(attempt));
        // The guard removes it by a name that reaches the directory itself.
        const int m = std::snprintf(target.partPath, sizeof target.partPath, "/proc/self/fd/%d/%s",
                                    target.directory, target.partName);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof target.partName || m < 0 ||
            static_cast<std::size_t>(m) >= sizeof target.partPath) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // An interrupt between creating the file and arming its guard
        // waits until the guard stands, and then removes it.
        sigset_t old;
        holdFatalSignals(&old);
        const int fd = ::openat(target.directory, target.partName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int saved = errno;
        if (fd >= 0) {
            guardFile(target.partPath);
            target.partMade = true;
        }
        releaseFatalSignals(&old);
        if (fd < 0 && saved == EEXIST) continue;
        if (fd >= 0) (void)::fchmod(fd, 0600); // the umask may have taken more
        errno = saved;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes the new file if it still stands; errno is kept.
void discardPart()
{
    const int saved = errno;
    sigset_t old;
    holdFatalSignals(&old);
    if (target.partMade) {
        (void)::unlinkat(target.directory, target.partName, 0);
        target.partMade = false;
        unguardFile();
    }
    releaseFatalSignals(&old);
    errno = saved;
}

// The new file for a regular or absent target, made now so that a
// directory that refuses it is told before anything is asked. Where the
// directory takes no new file, a writable file there is written in place
// instead, as an ordinary "wb" open would; its old content is then not kept
// when the download fails. 0, or -1 with errno set.
int makePart()
{
    target.part = createPart();
    if (target.part >= 0) {
        closeDescriptor(&target.file); // the old file is replaced, not written
        return 0;
    }
    if (errno != EACCES || target.file < 0) return refuse(errno);
    target.inPlace = true;
    target.regular = true;
    return 0;
}

} // namespace

int platOpenTarget(const char* path)
{
    platCloseTarget();
    if (walk(path) != 0) return -1;

    // The name opened as it stands, following no link (the links the kernel
    // would follow are behind us) and waiting for no reader; the rules are
    // then applied to what was opened. Nothing is emptied yet.
    target.file =
        ::openat(target.directory, target.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (target.file < 0) {
        const int error = errno;
        if (error == ENOENT) return makePart();
        // A FIFO nobody reads: refused at once, as another user's one would
        // be had it been open.
        struct stat st {};
        if (error == ENXIO && ::fstatat(target.directory, target.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            isPlanted(st, target.dir))
            return refuse(EACCES);
        return refuse(error);
    }
    struct stat st {};
    if (::fstat(target.file, &st) != 0) return refuse(errno);
    if (isPlanted(st, target.dir)) return refuse(EACCES);
    if (S_ISREG(st.st_mode)) return makePart();
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return refuse(EINVAL);
    // A device or FIFO is written in place. A FIFO's or character device's
    // writes wait for room where an interrupt is seen: the descriptor stays
    // non-blocking (it is the download's own opening, so that concerns no
    // other process); a block device takes its writes as a file does.
    target.inPlace = true;
    target.waits = !S_ISBLK(st.st_mode);
    if (target.waits) return 0;
    const int flags = ::fcntl(target.file, F_GETFL);
    if (flags < 0 || ::fcntl(target.file, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno);
    return 0;
}

std::FILE* platWriteTarget()
{
    // A regular file written in place is emptied only now that the data comes.
    if (target.inPlace && target.regular && ::ftruncate(target.file, 0) != 0) return nullptr;
    // The stream gets its own descriptor: the new file's stays for its seal.
    const int fd = target.inPlace ? target.file : target.part;
    const int streamFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    target.out = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (target.out == nullptr) {
        const int saved = fd >= 0 ? errno : EBADF;
        if (streamFd >= 0) (void)::close(streamFd);
        errno = saved;
    }
    return target.out;
}

int platFinishTarget()
{
    // Data still in the stdio buffer is written only now: a full disk shows here.
    std::FILE* const out = target.out;
    const int closed = out != nullptr ? platCloseFile(out) : -1;
    target.out = nullptr;
    if (closed != 0) return -1;
    if (target.inPlace) return 0;

    // What the new file takes from the file it replaces: that file's owner,
    // group and mode, or a new file's mode from the umask. Another user's
    // file planted in a shared directory meanwhile is not replaced (root
    // could), so the new file's data never reaches them.
    struct stat old {};
    const bool exists = ::fstatat(target.directory, target.name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && isPlanted(old, target.dir)) {
        errno = EACCES;
        return -2;
    }
    sigset_t held;
    holdFatalSignals(&held);
    const int rc = ::renameat(target.directory, target.partName, target.directory, target.name);
    const int saved = errno;
    if (rc == 0) {
        target.partMade = false;
        unguardFile();
    }
    releaseFatalSignals(&held);
    if (rc != 0) {
        errno = saved;
        return -2;
    }
    // The final mode only now that the data stands where the checks looked:
    // until the replace, the file was the user's alone. Owner and group
    // first: a change of owner may clear set-id bits. Only root may give a
    // file away; others keep their own.
    if (exists && S_ISREG(old.st_mode)) {
        (void)!::fchown(target.part, old.st_uid, old.st_gid);
        (void)::fchmod(target.part, old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        (void)::umask(mask);
        (void)::fchmod(target.part, 0666 & ~mask);
    }
    return 0;
}

void platCloseTarget()
{
    const int saved = errno;
    if (target.out != nullptr) (void)platCloseFile(target.out);
    target.out = nullptr;
    if (target.directory >= 0) discardPart();
    closeDescriptor(&target.part);
    closeDescriptor(&target.file);
    closeDescriptor(&target.directory);
    target.inPlace = false;
    target.regular = false;
    target.waits = false;
    errno = saved;
}

namespace {

// A FIFO, pipe or terminal can keep a write waiting as long as its reader
// likes: what fits goes at once and the rest waits where an interrupt or a
// typed Ctrl-C is seen.
int writeWithoutBlocking(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitFor(fd, POLLOUT, -1);
            if (ready == kWaitInterrupted) return kPlatInterrupted;
            if (ready < 0) return -1;
            continue;
        }
        if (n == 0) errno = EIO;
        return -1;
    }
    return 0;
}

// What such a target's writes hold back, in the stream's stead: as much as
// the stream's own buffer would (one block of up to a mebibyte goes out at
// its close, so that a reader that goes fails it only there, after the
// whole answer was read), written past stdio, which would wait.
constexpr std::size_t kHeldCapacity = std::size_t{1} << 20;
char heldBytes[kHeldCapacity];
std::size_t heldLength = 0;

int writeHeld(std::FILE* out)
{
    const std::size_t length = heldLength;
    heldLength = 0;
    if (length == 0) return 0;
    return writeWithoutBlocking(::fileno(out), heldBytes, length);
}

bool holds(std::FILE* out) { return out == target.out && target.waits; }

} // namespace

int platWriteFile(const void* bytes, std::size_t length, std::FILE* out)
{
    markOwnWrite(true);
    int rc = 0;
    if (!holds(out)) {
        if (std::fwrite(bytes, 1, length, out) != length) rc = -1;
    } else {
        const char* next = static_cast<const char*>(bytes);
        while (rc == 0 && length > 0) {
            const std::size_t room = kHeldCapacity - heldLength;
            const std::size_t piece = length < room ? length : room;
            std::memcpy(heldBytes + heldLength, next, piece);
            heldLength += piece;
            next += piece;
            length -= piece;
            if (heldLength == kHeldCapacity) rc = writeHeld(out);
        }
    }
    markOwnWrite(false);
    return rc;
}

int platCloseFile(std::FILE* out)
{
    markOwnWrite(true);
    int rc = 0;
    if (holds(out)) {
        // After an interrupt nothing more is written.
        rc = writeHeld(out);
        if (rc == kPlatInterrupted) errno = EINTR;
    }
    heldLength = 0;
    const int closed = std::fclose(out);
    markOwnWrite(false);
    return rc != 0 || closed != 0 ? -1 : 0;
}
