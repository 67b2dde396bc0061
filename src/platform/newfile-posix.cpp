// A new file that only the process's user may open, under a name nobody can
// foresee, on POSIX systems.
#include "platform/newfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/signals-posix.h"

namespace {

// Eight bytes from the system's random source; without one (a very old
// kernel), the clock, the process and a count of the draws, which the
// exclusive create and its retries still keep safe.
unsigned long long randomTag()
{
    static unsigned long long draws = 0;
    ++draws;
    unsigned long long tag = 0;
    if (::getrandom(&tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag)) return tag;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) * 2654435761ULL ^
           static_cast<unsigned long long>(now.tv_sec) ^ static_cast<unsigned long long>(::getpid()) << 32 ^
           draws * 40503ULL;
}

} // namespace

int chooseNewName(int directory, const char* lead, const char* stem, const char* suffix,
                  char (&name)[NAME_MAX + 1])
{
    long nameMax = ::fpathconf(directory, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    const int added = static_cast<int>(std::strlen(lead) + 1 + 16 + std::strlen(suffix));
    const int stemRoom = nameMax > added ? static_cast<int>(nameMax) - added : 1;
    const int stemLength = static_cast<int>(std::strlen(stem));
    const int n = std::snprintf(name, sizeof name, "%s%.*s.%016llx%s", lead,
                                stemLength < stemRoom ? stemLength : stemRoom, stem, randomTag(), suffix);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int createNewFile(int directory, const char* lead, const char* stem, const char* suffix,
                  void (*made)(const char* name), char (&name)[NAME_MAX + 1])
{
    for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
        if (chooseNewName(directory, lead, stem, suffix, name) != 0) return -1;
        sigset_t old;
        holdFatalSignals(&old);
        const int fd = ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int saved = errno;
        if (fd >= 0 && made != nullptr) made(name);
        releaseFatalSignals(&old);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600); // the umask may have taken more
            return fd;
        }
        if (saved != EEXIST) {
            errno = saved;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
