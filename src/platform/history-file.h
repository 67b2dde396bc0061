// Inside the platform layer: the few calls a system gives the history file
// (history-posix.cpp, history-win32.cpp); its rules are written once, over
// them, in history-file.cpp. Each call fails rather than block or follow a
// link another user could have made.
#pragma once

#include <cstddef>
#include <cstdint>

// An open history file: a descriptor, or a handle's bits.
using HistoryHandle = std::intptr_t;
constexpr HistoryHandle kNoHistory = -1;

// Which file an open one is, and its length.
struct HistoryFacts {
    std::uint64_t volume = 0; // the device or volume
    std::uint64_t index = 0;  // the inode or file index
    long long size = 0;
};

// Finds where the history file stands (the user's home or profile folder,
// along the links the rules allow), kept until historyForget; false when
// there is no history to be had.
[[nodiscard]] bool historyFind();
void historyForget();
// Opens the file found, never through a link and without waiting, and keeps
// it only when it is the user's own regular file with one link; with create,
// a missing one is made private to the user. kNoHistory otherwise.
[[nodiscard]] HistoryHandle historyOpen(bool forWriting, bool create);
// Tries the file's lock (shared or exclusive) once, without waiting: 1 taken,
// 0 held by another, -1 failed.
[[nodiscard]] int historyTryLock(HistoryHandle file, bool exclusive);
// A pause between two tries of the lock.
void historyPause();
// Whether the open file is still the one at its name: another session may
// have replaced it while this one waited for the lock.
[[nodiscard]] bool historyStillThere(HistoryHandle file);
[[nodiscard]] bool historyFactsOf(HistoryHandle file, HistoryFacts* facts);
// Reads or writes exactly length bytes at offset at.
[[nodiscard]] bool historyRead(HistoryHandle file, char* out, std::size_t length, long long at);
[[nodiscard]] bool historyWrite(HistoryHandle file, const char* bytes, std::size_t length, long long at);
// Puts a new file holding bytes in the place of old (open and locked):
// private to the user until whole, then given what the old one had (its
// mode and group, or its access list's place), never cutting the old one in
// place. Whether it took the name; made holds its facts then.
[[nodiscard]] bool historyReplace(HistoryHandle old, const char* bytes, std::size_t length,
                                  HistoryFacts* made);
void historyClose(HistoryHandle file);

// For the tests of the Windows build: called, where set, at the moment
// another session may make a new history file under the name (the old one
// moved aside, the new one not yet in its place).
extern void (*historyBetweenRenames)();
