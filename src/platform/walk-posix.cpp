// The walk of a local path on POSIX systems, shared by the download's
// target, the upload's source and the history file: names one at a time
// from an opened directory, links followed by rule, the process's own
// descriptors taken for what they are rather than for the text of their
// links.
#include "platform/walk-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// What is left of the path, kept at the end of the buffer: each link's text
// goes in front of what follows it. A path and each link's text are each
// shorter than PATH_MAX, so the buffer holds the path and every link's
// text at once, however long their expansion, as the system's own walk does.
constexpr std::size_t kTextCapacity = std::size_t{kMaxLinks + 1} * PATH_MAX;
static_assert(kTextCapacity >= std::size_t{2} * PATH_MAX);
char text[kTextCapacity];

bool mayFollow(LinkRule rule, const struct stat& link, const struct stat& dir)
{
    const uid_t self = ::geteuid();
    if (rule == LinkRule::ownOrRoot && link.st_uid != self && link.st_uid != 0) return false;
    return link.st_uid == self || !isShared(dir) || link.st_uid == dir.st_uid;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether dir is the process's own descriptor directory: /proc/self/fd, or
// its thread's. Its links are open files, whose link text (pipe:[7],
// "/x (deleted)") is no path to them.
bool isOwnDescriptorDirectory(const struct stat& dir)
{
    struct stat own {};
    return (::stat("/proc/self/fd", &own) == 0 && sameFile(own, dir)) ||
           (::stat("/proc/thread-self/fd", &own) == 0 && sameFile(own, dir));
}

// The descriptor a name of digits stands for; -1 for any other name.
int descriptorNamed(const char* name)
{
    long n = 0;
    if (name[0] == '\0') return -1;
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return -1;
        n = n * 10 + (*at - '0');
        if (n > INT_MAX) return -1;
    }
    return static_cast<int>(n);
}

int fail(WalkEnd* end, int error)
{
    if (end->directory >= 0) (void)::close(end->directory);
    end->directory = -1;
    errno = error;
    return -1;
}

// Moves the walk into the directory next (an open descriptor, or -1 with
// errno): 0, or -1 after fail.
int enter(WalkEnd* end, int next)
{
    if (next < 0) return fail(end, errno);
    (void)::close(end->directory);
    end->directory = next;
    return 0;
}

} // namespace

int walkPath(const char* path, LinkRule rule, WalkEnd* end)
{
    *end = WalkEnd{};
    const std::size_t pathLength = std::strlen(path);
    if (pathLength == 0) return fail(end, ENOENT);
    if (pathLength >= PATH_MAX) return fail(end, ENAMETOOLONG);
    char* rest = text + kTextCapacity - (pathLength + 1);
    std::memcpy(rest, path, pathLength + 1);
    int links = 0;
    end->directory = ::open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (end->directory < 0) return fail(end, errno);
    for (;;) {
        if (::fstat(end->directory, &end->dir) != 0) return fail(end, errno);
        // The next name, and what follows it.
        const char* start = rest;
        while (*start == '/')
            ++start;
        const char* stop = start;
        while (*stop != '\0' && *stop != '/')
            ++stop;
        char* after = rest + (stop - rest);
        while (*after == '/')
            ++after;
        const bool last = *after == '\0';
        const std::size_t length = static_cast<std::size_t>(stop - start);
        // "dir/", ".", "..", "/": the last name is a directory, not a file.
        if (length == 0) return fail(end, EISDIR);
        if (length >= sizeof end->name) return fail(end, ENAMETOOLONG);
        char name[NAME_MAX + 1];
        std::memcpy(name, start, length);
        name[length] = '\0';
        const bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
        if (last && (dots || *stop == '/')) return fail(end, EISDIR);

        struct stat st {};
        const bool exists = ::fstatat(end->directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && (errno != ENOENT || !last)) return fail(end, errno);
        if (exists && S_ISLNK(st.st_mode)) {
            if (!mayFollow(rule, st, end->dir)) return fail(end, EACCES);
            if (++links > kMaxLinks) return fail(end, ELOOP);
            const int descriptor = descriptorNamed(name);
            if (descriptor >= 0 && isOwnDescriptorDirectory(end->dir)) {
                if (last) {
                    std::memcpy(end->name, name, length + 1);
                    end->descriptor = descriptor;
                    return 0;
                }
                // A directory held open: the system's own walk goes into it.
                if (enter(end, ::openat(end->directory, name, O_PATH | O_DIRECTORY | O_CLOEXEC)) != 0)
                    return -1;
                rest = after;
                continue;
            }
            char destination[PATH_MAX];
            const ssize_t got = ::readlinkat(end->directory, name, destination, sizeof destination);
            if (got <= 0) return fail(end, got == 0 ? ENOENT : errno);
            if (static_cast<std::size_t>(got) >= sizeof destination) return fail(end, ENAMETOOLONG);
            // The link's text takes its place; a relative one is read from
            // the directory that holds the link.
            const std::size_t joint = last ? 0 : 1;
            const std::size_t added = static_cast<std::size_t>(got) + joint;
            if (static_cast<std::size_t>(after - text) < added) return fail(end, ENAMETOOLONG);
            rest = after - added;
            std::memcpy(rest, destination, static_cast<std::size_t>(got));
            if (joint != 0) rest[got] = '/';
            if (destination[0] == '/' && enter(end, ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) != 0)
                return -1;
            continue;
        }
        if (last) {
            std::memcpy(end->name, name, length + 1);
            return 0;
        }
        const int next = ::openat(end->directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ELOOP) errno = ENOTDIR;
        if (enter(end, next) != 0) return -1;
        rest = after;
    }
}
