// File calls beyond <cstdio> on POSIX systems: the 64-bit size, what stands
// at a path, and a download's local file: looked at before the query,
// decided on what was opened, and replaced by a new file beside it that an
// interrupt never leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/newfile.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"
#include "platform/walk-posix.h"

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
    // Walked as the download's target is, by the same link rule: another
    // user's link in a shared directory is not followed to the operator's
    // file. The last name is opened following no link, except the
    // process's own descriptor's, which the system reopens (a regular file
    // then reads from its start, as a second open of it would).
    WalkEnd at;
    if (walkPath(path, LinkRule::protectedLinks, &at) != 0) return nullptr;
    const int follow = at.descriptor >= 0 ? 0 : O_NOFOLLOW;
    const int fd = ::openat(at.directory, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    const int opened = errno;
    (void)::close(at.directory);
    errno = opened;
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
    WalkEnd at;            // the directory holding the name, and the name
    int file = -1;         // what stands at the name, opened for writing
    bool inPlace = false;  // the data goes into file: a device, a FIFO, or
    bool regular = false;  // a regular file where no new file can be made
    bool waits = false;    // in place into a FIFO or character device, whose reader may take its time
    bool shared = false;   // file is the process's own descriptor: its position and flags are shared
    bool terminal = false; // file is the process's controlling terminal, the operator's
    int part = -1;         // the new file (its descriptor) until it is sealed
    bool unnamed = false;  // the new file has no name until it is complete
    bool partMade = false; // the new file stands in the directory under partName
    std::FILE* out = nullptr;
    char partName[NAME_MAX + 1] = {};
};
Target target;

// A named new file is ".", the target's name, ".", sixteen hex digits and ".part".
constexpr const char* kPartLead = ".";
constexpr const char* kPartSuffix = ".part";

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

// The regular file at the name written in place (emptied once the data
// comes): where no new file can replace it. 0.
int writeInPlace()
{
    target.inPlace = true;
    target.regular = true;
    return 0;
}

// Arms the interrupt's guard over the new file just made under name: the
// guard removes it by a path that reaches the directory itself.
void armPartGuard(const char* name)
{
    char path[kGuardedPathCapacity];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", target.at.directory, name);
    guardFile(path);
    target.partMade = true;
}

// The name by which the system links an unnamed file (its descriptor's
// link in /proc: a link by the descriptor itself needs a privilege).
void unnamedPath(int fd, char (&path)[32]) { (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

// The new file with no name in the target's directory, which nothing,
// not even a SIGKILL or a power loss, leaves behind: -1 where the system
// or the filesystem makes none, or where it could not be named later.
int createUnnamed()
{
    const int fd = ::openat(target.at.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char path[32];
    unnamedPath(fd, path);
    struct stat linked {};
    struct stat opened {};
    if (::stat(path, &linked) != 0 || ::fstat(fd, &opened) != 0 || linked.st_dev != opened.st_dev ||
        linked.st_ino != opened.st_ino) {
        (void)::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    (void)::fchmod(fd, 0600); // the umask may have taken more
    target.unnamed = true;
    return fd;
}

// Creates the new file beside the target, private to the process's user:
// unnamed until it is complete where the filesystem allows, else under a
// name nobody can foresee, guarded. The descriptor, or -1 with errno.
int createPart()
{
    int fd = createUnnamed();
    // The directory's own refusal stands; anything else is the system's or
    // the filesystem's lack, and the named form serves.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) return -1;
    // An interrupt between creating the file and arming its guard waits
    // until the guard stands, and then removes it.
    if (fd < 0)
        fd = createNewFile(target.at.directory, kPartLead, target.at.name, kPartSuffix, armPartGuard,
                           target.partName);
    return fd;
}

// Gives the complete unnamed file its name beside the target and moves it
// over the target at once: 0, or the error number.
int nameAndReplace()
{
    char path[32];
    unnamedPath(target.part, path);
    for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
        if (chooseNewName(target.at.directory, kPartLead, target.at.name, kPartSuffix, target.partName) != 0)
            return errno;
        if (::linkat(AT_FDCWD, path, target.at.directory, target.partName, AT_SYMLINK_FOLLOW) == 0) {
            if (::renameat(target.at.directory, target.partName, target.at.directory, target.at.name) == 0)
                return 0;
            const int error = errno;
            (void)::unlinkat(target.at.directory, target.partName, 0);
            return error;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// nameAndReplace in a child process of its own (call with the signals
// held): a SIGKILL of this one, which no handler sees, does not end it, so
// that once the new file has a name it also reaches the target's, and no
// name of it is ever left behind. Where no child can be made, here. 0, or
// -1 with errno.
int replaceByUnnamed()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(nameAndReplace());
    int error = 0;
    if (child < 0) {
        error = nameAndReplace();
    } else {
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(child, &status, 0);
        } while (ended < 0 && errno == EINTR);
        error = ended != child ? errno : !WIFEXITED(status) ? EIO : WEXITSTATUS(status);
    }
    errno = error;
    return error == 0 ? 0 : -1;
}

// Removes the new file if it still stands; errno is kept.
void discardPart()
{
    const int saved = errno;
    sigset_t old;
    holdFatalSignals(&old);
    if (target.partMade) {
        (void)::unlinkat(target.at.directory, target.partName, 0);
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
    return writeInPlace();
}

// Whether the opened file is the root of a mount (a file bind-mounted over
// the name), which no rename can replace.
bool isMountRoot(int fd)
{
    struct statx file {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &file) != 0) return false;
    if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx dir {};
    if (::statx(target.at.directory, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &dir) != 0)
        return false;
    if ((file.stx_mask & dir.stx_mask & STATX_MNT_ID) != 0) return file.stx_mnt_id != dir.stx_mnt_id;
    return file.stx_dev_major != dir.stx_dev_major || file.stx_dev_minor != dir.stx_dev_minor;
}

// Whether fd is the process's controlling terminal, on which the operator's
// terminal is drawn (only that one has a foreground process group to tell).
bool isControllingTerminal(int fd) { return ::isatty(fd) == 1 && ::tcgetpgrp(fd) >= 0; }

// One of the process's own descriptors (/dev/stdout, /proc/self/fd/N): the
// file already open, written in place at its position whatever it is, as a
// write of the process to that descriptor would be. Its file status (the
// position, non-blocking or not) is shared with whoever else holds it, so
// it is left as it is: a pipe's or terminal's writes wait for room first.
int openOwnDescriptor()
{
    target.file = ::fcntl(target.at.descriptor, F_DUPFD_CLOEXEC, 0);
    if (target.file < 0) return refuse(errno);
    struct stat st {};
    const int flags = ::fcntl(target.file, F_GETFL);
    if (flags < 0 || ::fstat(target.file, &st) != 0) return refuse(errno);
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
    if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return refuse(EBADF);
    target.inPlace = true;
    target.shared = true;
    target.waits = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    target.terminal = isControllingTerminal(target.file);
    return 0;
}

} // namespace

int platOpenTarget(const char* path)
{
    platCloseTarget();
    if (walkPath(path, LinkRule::protectedLinks, &target.at) != 0) return -1;
    if (target.at.descriptor >= 0) return openOwnDescriptor();

    // The name opened as it stands, following no link (the links the kernel
    // would follow are behind us) and waiting for no reader; the rules are
    // then applied to what was opened. Nothing is emptied yet.
    target.file = ::openat(target.at.directory, target.at.name,
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (target.file < 0) {
        const int error = errno;
        if (error == ENOENT) return makePart();
        // A FIFO nobody reads: refused at once, as another user's one would
        // be had it been open.
        struct stat st {};
        if (error == ENXIO && ::fstatat(target.at.directory, target.at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            isPlanted(st, target.at.dir))
            return refuse(EACCES);
        return refuse(error);
    }
    struct stat st {};
    if (::fstat(target.file, &st) != 0) return refuse(errno);
    if (isPlanted(st, target.at.dir)) return refuse(EACCES);
    // A file mounted over the name cannot be replaced: it is written in
    // place, as where the directory takes no new file.
    if (S_ISREG(st.st_mode)) return isMountRoot(target.file) ? writeInPlace() : makePart();
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return refuse(EINVAL);
    // A device or FIFO is written in place. A FIFO's or character device's
    // writes wait for room where an interrupt is seen: the descriptor stays
    // non-blocking (it is the download's own opening, so that concerns no
    // other process); a block device takes its writes as a file does.
    target.inPlace = true;
    target.waits = !S_ISBLK(st.st_mode);
    target.terminal = isControllingTerminal(target.file);
    if (target.waits) return 0;
    const int flags = ::fcntl(target.file, F_GETFL);
    if (flags < 0 || ::fcntl(target.file, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno);
    return 0;
}

std::FILE* platWriteTarget()
{
    // A regular file written in place is emptied only now that the data comes.
    if (target.inPlace && target.regular && ::ftruncate(target.file, 0) != 0) return nullptr;
    // One of the process's own descriptors may be its standard output or
    // error: what the session wrote there before comes first.
    if (target.shared) {
        (void)std::fflush(stdout);
        (void)std::fflush(stderr);
    }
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
    const bool exists = ::fstatat(target.at.directory, target.at.name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && isPlanted(old, target.at.dir)) {
        errno = EACCES;
        return -2;
    }
    // The unnamed file gets its name only now that it is complete, and
    // loses it to the target's at once.
    sigset_t held;
    holdFatalSignals(&held);
    const int rc = target.unnamed ? replaceByUnnamed()
                                  : ::renameat(target.at.directory, target.partName, target.at.directory,
                                               target.at.name);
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
    if (target.at.directory >= 0) discardPart();
    closeDescriptor(&target.part); // an unnamed new file goes with it
    closeDescriptor(&target.file);
    closeDescriptor(&target.at.directory);
    target.at.descriptor = -1;
    target.inPlace = false;
    target.regular = false;
    target.waits = false;
    target.shared = false;
    target.terminal = false;
    target.unnamed = false;
    errno = saved;
}

bool platTargetIsTerminal() { return target.terminal; }

namespace {

// A FIFO, pipe or terminal can keep a write waiting as long as its reader
// likes: what fits goes at once and the rest waits where an interrupt or a
// typed Ctrl-C is seen. A descriptor whose file status is shared (one of
// the process's own, which may block) is waited on first and then given at
// most what a pipe with room takes without blocking, as standard output is.
int writeWithoutBlocking(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        if (interruptEndsWaits()) return kPlatInterrupted;
        if (target.shared) {
            const int ready = waitFor(fd, POLLOUT, -1);
            if (ready == kWaitInterrupted) return kPlatInterrupted;
            if (ready < 0) return -1;
        }
        const std::size_t piece = target.shared && length > PIPE_BUF ? PIPE_BUF : length;
        const ssize_t n = ::write(fd, bytes, piece);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (target.shared) continue;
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
