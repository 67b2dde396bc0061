// Inside the POSIX platform layer: a local path walked one name at a time,
// each directory opened as it is reached and each link judged where it
// stands, so that what the download's target, the upload's source and the
// history file are decided on is what the names lead to.
#pragma once

#include <sys/stat.h>

#include <climits>

// A sticky directory that every user may write to (/tmp): there the
// kernel's protected rules keep one user from steering another's files.
[[nodiscard]] inline bool isShared(const struct stat& dir)
{
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// Which links a walk follows: those the kernel's protected links would
// follow (the link is the user's own, or the directory's owner's, or the
// directory is not sticky and world-writable), or, stricter, only the
// user's own and root's among those.
enum class LinkRule { protectedLinks, ownOrRoot };

// Where a walk ended: the directory holding the last name (O_PATH), what
// that directory was when opened, and the name, which is no link, or does
// not exist, or is one of the process's own descriptors
// (/proc/self/fd/N, /dev/stdout): then descriptor is N, and the name is its
// link in the process's descriptor directory.
struct WalkEnd {
    int directory = -1;
    struct stat dir {};
    char name[NAME_MAX + 1] = {};
    int descriptor = -1;
};

// Walks path from the working directory (or the root). A link, at the end
// or on the way, is followed only by the rule (EACCES otherwise), at most
// 40 of them (ELOOP); a last name that can only be a directory (".", "..",
// "dir/") is EISDIR. 0 with end->directory open for the caller to close, or
// -1 with errno set and nothing open.
[[nodiscard]] int walkPath(const char* path, LinkRule rule, WalkEnd* end);
