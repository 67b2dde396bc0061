// A directory's entries on POSIX systems, for the completion of file names.
#include <dirent.h>
#include <sys/stat.h>

#include "platform/platform.h"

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
