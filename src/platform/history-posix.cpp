// The history file and directory listing on POSIX systems. The history is
// ~/.awgterm_history (the home directory from HOME, or from the password
// database without it), shared by the sessions that run at once. It is used
// only when what opens there is the user's own regular file with one link,
// reached through no link that another user could have planted; it is
// appended to under a lock taken with a bound, and, once it holds twice the
// lines kept, cut back to its last lines by writing a new file that replaces
// it, never by cutting it in place.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/history-lines.h"
#include "platform/platform.h"

namespace {

constexpr char kHistoryName[] = ".awgterm_history";
// How long another holder of the lock may keep a line waiting: then the line
// is not stored and editing goes on.
constexpr long long kLockBoundMs = 1000;
constexpr long kLockRetryNs = 10'000'000;
// Links followed to reach the file, at most.
constexpr int kMaxLinks = 8;

// The file's tail while it is read and the new file written.
char fileBuffer[1 << 20];

const char* homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}

// Where the history file stands once the links are followed: a directory
// (its descriptor) and a name in it.
struct Place {
    int dir = -1;
    char name[NAME_MAX + 1] = {};
};

void closePlace(Place& place)
{
    if (place.dir >= 0) ::close(place.dir);
    place.dir = -1;
}

// Whether the link (its own status) in the directory dir may be followed:
// it is the user's own or root's, and in a sticky world-writable directory
// the user's or the directory's owner's, as the download's rule has it (the
// kernel's protected symbolic links). A link of another user elsewhere, in
// a home that user owns, is not followed either: it could lead to any file
// of ours.
bool mayFollow(int dir, const struct stat& link)
{
    const uid_t self = ::geteuid();
    if (link.st_uid != self && link.st_uid != 0) return false;
    struct stat directory {};
    if (::fstat(dir, &directory) != 0) return false;
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == self || link.st_uid == directory.st_uid;
}

// Takes the place of the file at name in place.dir along the links there, each
// judged on the link itself as opened (O_PATH, O_NOFOLLOW), not on a name
// looked at before; the directories on a link's way are left to the kernel.
// False when a link is refused or the place cannot be told.
bool followLinks(Place& place)
{
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        const int at = ::openat(place.dir, place.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (at < 0) return errno == ENOENT; // a new file is made there
        struct stat st {};
        if (::fstat(at, &st) != 0) {
            ::close(at);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            ::close(at);
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length =
            mayFollow(place.dir, st) ? ::readlinkat(at, "", target, sizeof target - 1) : -1;
        ::close(at);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target - 1) return false;
        target[length] = '\0';
        // The target's directory part opened from the link's directory, its
        // last part the next name.
        char* slash = std::strrchr(target, '/');
        const char* base = slash != nullptr ? slash + 1 : target;
        if (base[0] == '\0' || std::strlen(base) >= sizeof place.name) return false;
        if (slash != nullptr) {
            if (slash == target) {
                slash[1] = '\0'; // "/name": the root directory
            } else {
                *slash = '\0';
            }
            const int next = ::openat(place.dir, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) return false;
            ::close(place.dir);
            place.dir = next;
        }
        std::memmove(place.name, base, std::strlen(base) + 1);
    }
    return false; // too many links: the system would refuse them too
}

bool locate(Place& place)
{
    const char* home = homeDirectory();
    if (home == nullptr) return false;
    place.dir = ::open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (place.dir < 0) return false;
    std::memcpy(place.name, kHistoryName, sizeof kHistoryName);
    if (followLinks(place)) return true;
    closePlace(place);
    return false;
}

// Opens the file at the place, never through a link and without blocking (a
// FIFO there would hang), and keeps it only when the descriptor shows the
// user's own regular file with one link; -1 otherwise. With create, a file
// missing there is made, private (0600).
int openAt(const Place& place, int flags, bool create)
{
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = create ? ::openat(place.dir, place.name, flags | O_CREAT | O_EXCL, 0600) : -1;
    if (fd < 0 && (!create || errno == EEXIST)) fd = ::openat(place.dir, place.name, flags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// flock, retried without blocking until deadline (or an interrupt); whether
// it was taken.
bool lockBy(int fd, int operation, long long deadline)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (platMonotonicMs() >= deadline || platInterruptPending() != 0) return false;
        timespec pause{0, kLockRetryNs};
        (void)::nanosleep(&pause, nullptr);
    }
}

// Whether fd is still the file at the place: another session may have
// replaced it while this one waited for the lock.
bool stillThere(const Place& place, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(place.dir, place.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens and locks the file at the place (the lock shared or not), by
// deadline; the descriptor, or -1.
int openLocked(const Place& place, int flags, bool create, int operation, long long deadline)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openAt(place, flags, create);
        if (fd < 0) return -1;
        if (!lockBy(fd, operation, deadline)) {
            ::close(fd);
            return -1;
        }
        if (stillThere(place, fd)) return fd;
        ::close(fd);
    }
    return -1;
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
    if (start > 0) done = dropCutLine(out, done);
    return static_cast<long>(done);
}

bool writeAll(int fd, const char* bytes, std::size_t length, off_t at)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, bytes + done, length - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// What this process last knew of the file after its own read, append or
// replace: which file it was, how long, and how many line feeds it held. The
// next append counts only what another session added since, so that storing a
// line costs the line, not the file.
struct Known {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long feeds = 0;
};
Known known;

void remember(const struct stat& st, long feeds)
{
    known.valid = true;
    known.device = st.st_dev;
    known.inode = st.st_ino;
    known.size = st.st_size;
    known.feeds = feeds;
}

// The line feeds in the file's bytes from..size, read in pieces; -1 when a
// read fails.
long feedsBetween(int fd, off_t from, off_t size)
{
    long feeds = 0;
    while (from < size) {
        const off_t left = size - from;
        const std::size_t want =
            left > static_cast<off_t>(sizeof fileBuffer) ? sizeof fileBuffer : static_cast<std::size_t>(left);
        const ssize_t n = ::pread(fd, fileBuffer, want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        feeds += linesIn(fileBuffer, static_cast<std::size_t>(n));
        from += n;
    }
    return feeds;
}

// Replaces the file at the place (old, locked) with bytes: a new file beside
// it under a name nobody can foresee, private until it is whole, then given
// the old one's mode and group and moved over it. Whether it took the old
// one's place; made holds the new file's status then.
bool replaceWith(const Place& place, int old, const char* bytes, std::size_t length, struct stat& made)
{
    struct stat st {};
    if (::fstat(old, &st) != 0) return false;
    char name[64];
    unsigned long long tag = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag))
            tag ^= static_cast<unsigned long long>(platMonotonicMs()) * 2654435761ULL ^
                   static_cast<unsigned long long>(::getpid());
        (void)std::snprintf(name, sizeof name, "%s.%016llx.new", kHistoryName, tag);
        const int fd = ::openat(place.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        bool done = writeAll(fd, bytes, length, 0);
        (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        done = done && ::fchmod(fd, st.st_mode & 0777) == 0;
        done = done && ::fstat(fd, &made) == 0;
        done = ::close(fd) == 0 && done;
        if (!done || ::renameat(place.dir, name, place.dir, place.name) != 0) {
            (void)::unlinkat(place.dir, name, 0);
            return false;
        }
        return true;
    }
    return false;
}

// Appends line to the locked file at the place while it holds fewer than
// twice keepLines lines; the append that would reach that replaces it with
// its last keepLines lines, line the last. The slack is what keeps a paste of
// many lines from writing a new file for each: one replace per keepLines
// appends, and loading takes only the last keepLines lines anyway.
void appendLocked(const Place& place, int fd, const char* line, std::size_t length, int keepLines)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const off_t size = st.st_size;
    // Room for a line feed that the file's last line lacks, the line and its own.
    const std::size_t room = sizeof fileBuffer - length - 2;
    // A file larger than the buffer is cut back at once, without counting
    // its lines: what an append costs is bounded by the buffer, whatever the
    // file's size.
    if (size <= static_cast<off_t>(room)) {
        const bool same =
            known.valid && known.device == st.st_dev && known.inode == st.st_ino && size >= known.size;
        // Another session's appends since, or the whole file when it is
        // another file, shorter, or not known yet.
        const long added = same ? feedsBetween(fd, known.size, size) : feedsBetween(fd, 0, size);
        known.valid = false;
        if (added < 0) return;
        long feeds = (same ? known.feeds : 0) + added;
        char last = '\n';
        if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) return;
        const bool unended = last != '\n';
        const long lines = feeds + (unended ? 1 : 0);
        if (lines + 1 < 2L * keepLines) {
            std::size_t at = 0;
            if (unended) fileBuffer[at++] = '\n';
            std::memcpy(fileBuffer + at, line, length);
            at += length;
            fileBuffer[at++] = '\n';
            if (!writeAll(fd, fileBuffer, at, size)) return;
            feeds += unended ? 2 : 1;
            if (::fstat(fd, &st) == 0 && st.st_size == size + static_cast<off_t>(at)) remember(st, feeds);
            return;
        }
    }
    known.valid = false;
    const long got = readTail(fd, fileBuffer, room);
    if (got < 0) return;
    std::size_t total = static_cast<std::size_t>(got);
    if (total > 0 && fileBuffer[total - 1] != '\n') fileBuffer[total++] = '\n';
    const std::size_t start = lastLinesStart(fileBuffer, total, keepLines - 1);
    std::memcpy(fileBuffer + total, line, length);
    fileBuffer[total + length] = '\n';
    const std::size_t kept = total + length + 1 - start;
    struct stat made {};
    if (replaceWith(place, fd, fileBuffer + start, kept, made))
        remember(made, linesIn(fileBuffer + start, kept));
}

} // namespace

std::size_t platReadHistory(char* out, std::size_t capacity)
{
    Place place;
    if (!locate(place)) return 0;
    const long long deadline = platMonotonicMs() + kLockBoundMs;
    int fd = openLocked(place, O_RDONLY, false, LOCK_SH, deadline);
    // A lock held past the bound does not keep the history away: every
    // change is one write or one replace, which a reader sees whole.
    if (fd < 0) fd = openAt(place, O_RDONLY, false);
    closePlace(place);
    if (fd < 0) return 0;
    const long got = readTail(fd, out, capacity);
    ::close(fd);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void platAppendHistory(const char* line, std::size_t length, int keepLines)
{
    if (length + 2 > sizeof fileBuffer || keepLines <= 0) return;
    Place place;
    if (!locate(place)) return;
    const long long deadline = platMonotonicMs() + kLockBoundMs;
    // Not O_APPEND: every writer appends or replaces under the lock.
    const int fd = openLocked(place, O_RDWR, true, LOCK_EX, deadline);
    if (fd >= 0) {
        appendLocked(place, fd, line, length, keepLines);
        ::close(fd);
    }
    closePlace(place);
}

bool platListDirectory(const char* path, void (*found)(void* context, const char* name, bool isDirectory),
                       void* context)
{
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    while (const dirent* e = ::readdir(dir)) {
        // Along a link too: a link to a directory completes as one.
        struct stat st {};
        const bool isDirectory = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        found(context, e->d_name, isDirectory);
    }
    ::closedir(dir);
    return true;
}
