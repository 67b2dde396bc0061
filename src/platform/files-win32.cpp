// File calls beyond <cstdio> on Windows: the 64-bit size, what stands at a
// path, and the new file beside a download's target that replaces it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

int platFileSize(const char* path, long long* size)
{
    struct _stat64 st {};
    if (_stat64(path, &st) != 0) return -1;
    *size = static_cast<long long>(st.st_size);
    return 0;
}

bool platIsSpecialFile(const char* path)
{
    struct _stat64 st {};
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}

std::FILE* platCreateSibling(const char* target, char* tmpPath, std::size_t capacity)
{
    struct _stat64 existing {};
    const bool exists = _stat64(target, &existing) == 0;
    // Refuse what an ordinary "wb" open of the target would refuse.
    if (exists && _access(target, 2) != 0) return nullptr;

    const char* slash = std::strrchr(target, '/');
    const char* backslash = std::strrchr(target, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    const int dirLength = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    const char* base = target + dirLength;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned tag = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^
                             static_cast<unsigned>(std::time(nullptr)) ^ (++counter * 40503u);
        const int n = std::snprintf(tmpPath, capacity, "%.*s.%s.%08x.part", dirLength, target, base, tag);
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        const int fd = _open(tmpPath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* stream = _fdopen(fd, "wb");
        if (stream == nullptr) {
            const int saved = errno;
            _close(fd);
            _unlink(tmpPath);
            errno = saved;
        }
        return stream;
    }
    errno = EEXIST;
    return nullptr;
}

const char* platFinalPath(const char* path, char*, std::size_t) { return path; }

int platReplaceFile(const char* from, const char* to)
{
    // A plain rename does not replace an existing file on Windows.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return 0;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO; break;
    }
    return -1;
}
