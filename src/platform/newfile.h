// Inside the platform layer: a new file beside another, that only the
// process's user may open, under a name nobody can foresee: the download's
// new file and the history's replacement (newfile-posix.cpp,
// newfile-win32.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#else
#include <climits>
#endif

// Names tried before the create gives up with "exists": a clash is two
// draws of 64 random bits alike, or a name someone foresaw.
constexpr int kNewNameAttempts = 100;

#ifdef _WIN32

// A security descriptor whose access list lets the process's user alone in,
// inherited from nothing.
struct PrivateAccess {
    alignas(8) unsigned char user[512];
    alignas(8) unsigned char acl[512];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};
// Builds it for the process's user; false when it cannot be built, and then
// no private file is made.
[[nodiscard]] bool makePrivateAccess(PrivateAccess* access);

// Creates a new file beside the file at beside: in its folder, named lead,
// beside's last name (shortened so that the name fits 255 characters), ".",
// sixteen hex digits drawn afresh for each try, and suffix. It is private
// (makePrivateAccess), opened with access and share, and never an existing
// file. made(file, path), when given, runs at once with the interrupt held
// (holdInterrupts): the end of the process by an interrupt comes before the
// file is made or after made is done. The handle, path holding its path;
// INVALID_HANDLE_VALUE with the last error set otherwise.
[[nodiscard]] HANDLE createNewFile(const wchar_t* beside, const wchar_t* lead, const wchar_t* suffix,
                                   DWORD access, DWORD share, void (*made)(HANDLE file, const wchar_t* path),
                                   wchar_t* path, std::size_t capacity);

#else

// A name for a new file in directory, grown from stem: lead, stem (shortened
// so that the name fits the directory's name limit), ".", sixteen hex digits
// drawn afresh for each call, and suffix. 0, or -1 with errno
// (ENAMETOOLONG).
[[nodiscard]] int chooseNewName(int directory, const char* lead, const char* stem, const char* suffix,
                                char (&name)[NAME_MAX + 1]);

// Creates a new file in directory under a name from chooseNewName, tried
// afresh while the name stands already: opened for writing, following no
// link, never an existing file, mode 0600 whatever the umask. made(name),
// when given, runs at once with the fatal signals held: an interrupt comes
// before the file is made or after made is done. The descriptor, name
// holding its name; -1 with errno otherwise.
[[nodiscard]] int createNewFile(int directory, const char* lead, const char* stem, const char* suffix,
                                void (*made)(const char* name), char (&name)[NAME_MAX + 1]);

#endif
