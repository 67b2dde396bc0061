// The history file's calls on POSIX systems (its rules are history-file.cpp's).
// The history is ~/.awgterm_history (the home directory from HOME, or from
// the password database without it). It is used only when what opens there
// is the user's own regular file with one link, reached through no link that
// another user could have planted; its lock is flock's.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/history-file.h"
#include "platform/platform.h"
#include "platform/newfile.h"
#include "platform/walk-posix.h"

namespace {

constexpr char kHistoryName[] = ".awgterm_history";
constexpr long kLockRetryNs = 10'000'000;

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

// The history's path walked name by name from the root or the working
// directory, the home directory's own names included, each directory
// opened as it is reached and each link judged where it stands: only the
// user's own links and root's, and in a sticky world-writable directory
// only the user's or the directory owner's among them (the kernel's
// protected links). A link of another user elsewhere, in a home that user
// owns, is not followed either: it could lead to any file of ours. False
// when a link is refused or the place cannot be told; one of the
// process's own descriptors is no place for it either.
bool locate(Place& place)
{
    const char* home = homeDirectory();
    if (home == nullptr) return false;
    char path[PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/%s", home, kHistoryName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
    WalkEnd end;
    if (walkPath(path, LinkRule::ownOrRoot, &end) != 0) return false;
    if (end.descriptor >= 0) {
        ::close(end.directory);
        return false;
    }
    place.dir = end.directory;
    std::memcpy(place.name, end.name, sizeof place.name);
    return true;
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

// Where the file was found, from historyFind to historyForget.
Place found;

int fdOf(HistoryHandle file) { return static_cast<int>(file); }

} // namespace

bool historyFind()
{
    historyForget();
    return locate(found);
}

void historyForget() { closePlace(found); }

HistoryHandle historyOpen(bool forWriting, bool create)
{
    if (found.dir < 0) return kNoHistory;
    const int fd = openAt(found, forWriting ? O_RDWR : O_RDONLY, create);
    return fd >= 0 ? fd : kNoHistory;
}

int historyTryLock(HistoryHandle file, bool exclusive)
{
    if (::flock(fdOf(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 1;
    return errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void historyPause()
{
    timespec pause{0, kLockRetryNs};
    (void)::nanosleep(&pause, nullptr);
}

bool historyStillThere(HistoryHandle file)
{
    struct stat opened {};
    struct stat named {};
    return found.dir >= 0 && ::fstat(fdOf(file), &opened) == 0 &&
           ::fstatat(found.dir, found.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool historyFactsOf(HistoryHandle file, HistoryFacts* facts)
{
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return false;
    facts->volume = static_cast<std::uint64_t>(st.st_dev);
    facts->index = static_cast<std::uint64_t>(st.st_ino);
    facts->size = static_cast<long long>(st.st_size);
    return true;
}

bool historyRead(HistoryHandle file, char* out, std::size_t length, long long at)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fdOf(file), out + done, length - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool historyWrite(HistoryHandle file, const char* bytes, std::size_t length, long long at)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fdOf(file), bytes + done, length - done,
                                   static_cast<off_t>(at) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file beside the old one under a name nobody can foresee, private
// until it is whole, then given the old one's mode and group and moved over
// it.
bool historyReplace(HistoryHandle old, const char* bytes, std::size_t length, HistoryFacts* made)
{
    struct stat st {};
    if (found.dir < 0 || ::fstat(fdOf(old), &st) != 0) return false;
    char name[NAME_MAX + 1];
    const int fd = createNewFile(found.dir, "", kHistoryName, ".new", nullptr, name);
    if (fd < 0) return false;
    bool done = historyWrite(fd, bytes, length, 0);
    (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    done = done && ::fchmod(fd, st.st_mode & 0777) == 0;
    done = done && historyFactsOf(fd, made);
    done = ::close(fd) == 0 && done;
    if (!done || ::renameat(found.dir, name, found.dir, found.name) != 0) {
        (void)::unlinkat(found.dir, name, 0);
        return false;
    }
    return true;
}

void historyClose(HistoryHandle file) { (void)::close(fdOf(file)); }
