// Mass memory in a directory. Names are resolved inside the root only:
// absolute names, "." and ".." elements, backslashes and control bytes are
// refused, and so is the temporary folder's own name.
#include "memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scpi.h"

namespace {

// Lies directly under the root, so that the rename which completes an upload normally stays within
// one file system, as rename() requires.
constexpr char kPartialFolder[] = ".awg-sim-partial";
constexpr std::size_t kPathCapacity = kMemoryPathCapacity;

// Makes name a path inside the root; 0 or -257.
int resolve(const char* root, const char* name, char* path, std::size_t capacity, bool allowRoot = false)
{
    // An empty name stands for the root itself, which only catalog() allows.
    if (name[0] == '\0') {
        if (!allowRoot) return -257;
        const int n = std::snprintf(path, capacity, "%s", root);
        return (n < 0 || static_cast<std::size_t>(n) >= capacity) ? -257 : 0;
    }
    if (name[0] == '/') return -257;
    const char* element = name;
    bool first = true;
    // Runs up to and including the NUL, so that the last element passes the same checks as those
    // before a '/'.
    for (const char* p = name;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != '\0' && (c < 0x20 || c == '\\' || c == 0x7f)) return -257;
        if (c == '\0' || c == '/') {
            const std::size_t length = static_cast<std::size_t>(p - element);
            // A length of 0 catches a doubled slash as in a//b and a slash at the end as in a/.
            if (length == 0 || (length == 1 && element[0] == '.') ||
                (length == 2 && element[0] == '.' && element[1] == '.'))
                return -257;
            // Only the first element is compared, because the temporary folder exists only at the
            // top: the same name deeper down is an ordinary one.
            if (first && length == sizeof kPartialFolder - 1 &&
                std::memcmp(element, kPartialFolder, length) == 0)
                return -257;
            first = false;
            element = p + 1;
        }
        if (c == '\0') break;
    }
    // A path that does not fit is refused, since a shortened one would name another file.
    const int n = std::snprintf(path, capacity, "%s/%s", root, name);
    return (n < 0 || static_cast<std::size_t>(n) >= capacity) ? -257 : 0;
}

// Creates the folders of a path inside the root.
void makeParents(const char* root, char* path)
{
    const std::size_t rootLength = std::strlen(root);
    // Starts after the root and its slash, then cuts the path at each later slash in turn. With
    // root /m, /m/a/b/c.wfm creates /m/a and /m/a/b. A failed mkdir is passed over: the folder may
    // exist already, and if it is really lacking the rename in memoryStoreFinish() fails.
    for (char* p = path + rootLength + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        (void)::mkdir(path, 0777);
        *p = '/';
    }
}

// Deletes depth first, as rmdir() takes only empty folders. lstat() makes a symbolic link count as
// itself, so the link goes and its target stays. A child that cannot be removed shows up as the
// failure of its parent's rmdir().
int removeTree(const char* path)
{
    struct stat st {};
    if (::lstat(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path)) {
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                char child[kPathCapacity + 256];
                std::snprintf(child, sizeof child, "%s/%s", path, e->d_name);
                (void)removeTree(child);
            }
            ::closedir(dir);
        }
        return ::rmdir(path);
    }
    return ::unlink(path);
}

// The sample waveform: one period of a sine as 1000 comma-separated values.
int seedSample(const char* root)
{
    char path[kPathCapacity];
    std::snprintf(path, sizeof path, "%s/sample.wfm", root);
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return -1;
    // The point i = 1000 is left out because it would repeat the first: value 250 is the peak
    // 1.0000, and value 999 leads straight back into value 0.
    for (int i = 0; i < 1000; ++i)
        std::fprintf(out, "%s%.4f", i == 0 ? "" : ",", std::sin(2.0 * 3.14159265358979 * i / 1000.0));
    std::fputc('\n', out);
    // Buffered output may fail only when it is flushed, so the result of fclose() counts.
    return std::fclose(out) == 0 ? 0 : -1;
}

void partialFolder(const char* root, char* path, std::size_t capacity)
{
    std::snprintf(path, capacity, "%s/%s", root, kPartialFolder);
}

} // namespace

int MassMemory::open(const char* rootOption)
{
    if (rootOption != nullptr) {
        // realpath may write PATH_MAX bytes: resolved apart, then copied if it fits.
        char resolved[PATH_MAX];
        if (::realpath(rootOption, resolved) == nullptr) {
            std::fprintf(stderr, "awg-sim: %s: %s\n", rootOption, std::strerror(errno));
            return -1;
        }
        const int n = std::snprintf(root_, sizeof root_, "%s", resolved);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof root_) {
            std::fprintf(stderr, "awg-sim: %s: %s\n", rootOption, std::strerror(ENAMETOOLONG));
            // An empty root_ tells close() that there is nothing to remove.
            root_[0] = '\0';
            return -1;
        }
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(root_, sizeof root_, "%s/awg-sim-XXXXXX",
                      tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
        if (::mkdtemp(root_) == nullptr) {
            std::fprintf(stderr, "awg-sim: mkdtemp: %s\n", std::strerror(errno));
            return -1;
        }
        // Set before seeding, so that close() also deletes the new directory when the sample
        // cannot be written.
        rootIsOurs_ = true;
        if (seedSample(root_) != 0) {
            std::fprintf(stderr, "awg-sim: sample.wfm: %s\n", std::strerror(errno));
            close();
            return -1;
        }
    }
    char partial[kPathCapacity];
    partialFolder(root_, partial, sizeof partial);
    // A given root may already hold the folder, so EEXIST is no error.
    if (::mkdir(partial, 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "awg-sim: %s: %s\n", partial, std::strerror(errno));
        close();
        return -1;
    }
    return 0;
}

void MassMemory::close()
{
    // With an empty root the path built below would start at the file system's own root.
    if (root_[0] == '\0') return;
    char partial[kPathCapacity];
    partialFolder(root_, partial, sizeof partial);
    (void)removeTree(partial);
    // A directory given by the user keeps its files; only the temporary folder is taken out of it.
    if (rootIsOurs_) (void)removeTree(root_);
}

int MassMemory::openFile(const char* name, int* fd, long long* size) const
{
    char path[kPathCapacity];
    if (resolve(root_, name, path, sizeof path) != 0) return -257;
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // fstat() looks at the file just opened, so type and size belong to the very file that will be
    // sent. The type has to be checked because a folder can be opened for reading too.
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) ::close(file);
        return -256;
    }
    if (st.st_size > kMaxBlockLength) {
        ::close(file);
        return -223;
    }
    *fd = file;
    *size = static_cast<long long>(st.st_size);
    // The descriptor now belongs to the caller. On an error neither fd nor size has been written.
    return 0;
}

int MassMemory::findFile(const char* name) const
{
    char path[kPathCapacity];
    if (resolve(root_, name, path, sizeof path) != 0) return -257;
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 0 : -256;
}

int MassMemory::catalog(const char* folder, char* out, std::size_t capacity) const
{
    char path[kPathCapacity];
    if (resolve(root_, folder, path, sizeof path, true) != 0) return -257;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return -256;
    // In name order, so that a listing is the same on every system.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The temporary folder is hidden only in the root's listing, the one place where it lies.
        if (folder[0] == '\0' && std::strcmp(e->d_name, kPartialFolder) == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    long long used = 0;
    char entries[8192] = "";
    std::size_t at = 0;
    for (const std::string& name : names) {
        char child[kPathCapacity + 256];
        std::snprintf(child, sizeof child, "%s/%s", path, name.c_str());
        struct stat st {};
        // An entry that cannot be examined, such as a link to nothing, is left out and the listing
        // goes on.
        if (::stat(child, &st) != 0) continue;
        // Each entry is one string: a quote in the name is doubled in it.
        char entry[kNameCapacity + 64];
        if (S_ISREG(st.st_mode)) {
            used += st.st_size;
            std::snprintf(entry, sizeof entry, "%s,BIN,%lld", name.c_str(),
                          static_cast<long long>(st.st_size));
        } else if (S_ISDIR(st.st_mode)) {
            std::snprintf(entry, sizeof entry, "%s,DIR,0", name.c_str());
        } else {
            continue;
        }
        if (at + 1 >= sizeof entries) break;
        // The string goes one byte further on, and its comma is set only once it has fitted, so a
        // full buffer ends the list after a whole entry. For a.wfm of 5 bytes the quoted string
        // has 13 characters and at moves on by 14.
        const std::size_t w = scpiQuoteString(entry, entries + at + 1, sizeof entries - at - 1);
        if (w == 0) break;
        entries[at] = ',';
        at += w + 1;
    }
    entries[at] = '\0';
    // Each entry brings its own leading comma, so an empty folder gives just 0,1000000000. The
    // free figure is fixed, and the used one adds up regular files of this folder, not of its
    // subfolders.
    std::snprintf(out, capacity, "%lld,%lld%s", used, 1000000000LL, entries);
    return 0;
}

int MassMemory::remove(const char* name) const
{
    char path[kPathCapacity];
    if (resolve(root_, name, path, sizeof path) != 0) return -257;
    struct stat st {};
    // lstat() again, so that removing a link does not depend on its target.
    if (::lstat(path, &st) != 0) return -256;
    if (S_ISDIR(st.st_mode)) return ::rmdir(path) == 0 ? 0 : -250; // only an empty folder goes
    return ::unlink(path) == 0 ? 0 : -250;
}

int MassMemory::storeBegin(Store* store, const char* name, long long size)
{
    // Set before anything can fail: with fd at -1, writing, finishing and abandoning this store do
    // nothing.
    store->fd = -1;
    store->size = size;
    if (resolve(root_, name, store->path, sizeof store->path) != 0) return -257;
    makeParents(root_, store->path);
    // Process id and counter keep uploads apart, also between simulators on one root; O_EXCL below
    // fails rather than write into a file that exists.
    std::snprintf(store->tmpPath, sizeof store->tmpPath, "%s/%s/%ld-%u", root_, kPartialFolder,
                  static_cast<long>(::getpid()), ++storeCounter_);
    store->fd = ::open(store->tmpPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return store->fd < 0 ? -250 : 0;
}

int memoryStoreWrite(Store* store, const char* bytes, std::size_t length)
{
    if (store->fd < 0) return 0;
    while (length > 0) {
        // write() may take only part of the bytes, so the loop goes on with the rest; an
        // interrupted call is repeated.
        const ssize_t w = ::write(store->fd, bytes, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // Deletes the partial file and sets fd to -1, so later calls for this store find
            // nothing to do.
            memoryStoreAbandon(store);
            return -250;
        }
        bytes += w;
        length -= static_cast<std::size_t>(w);
    }
    return 0;
}

int memoryStoreFinish(Store* store)
{
    if (store->fd < 0) return 0;
    // close() can report a late write error, which must keep the file from getting its final name.
    // The descriptor is given up either way.
    const bool closed = ::close(store->fd) == 0;
    store->fd = -1;
    // rename() replaces an older file of that name in one step, and a client still being sent the
    // old one keeps reading it through its open descriptor.
    if (!closed || ::rename(store->tmpPath, store->path) != 0) {
        (void)::unlink(store->tmpPath);
        return -250;
    }
    return 0;
}

void memoryStoreAbandon(Store* store)
{
    // Makes a second call harmless, as when ~Client() follows a failed write.
    if (store->fd < 0) return;
    ::close(store->fd);
    (void)::unlink(store->tmpPath);
    store->fd = -1;
}
