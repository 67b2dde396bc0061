// awg-sim's mass memory: a directory whose files are the stored names, the
// rules a name must follow, and uploads kept under temporary names (in a
// hidden folder no name can reach) until they are complete.
#pragma once

#include <cstddef>

constexpr long long kMaxBlock = 999'999'999;
constexpr std::size_t kNameCapacity = 1024;

// Sets the root: rootOption, or a new temporary directory seeded with
// sample.wfm when it is null. 0, or -1 after printing why.
[[nodiscard]] int memoryOpen(const char* rootOption);
// Removes the temporary folder, and the root too when it was made here.
void memoryClose();
[[nodiscard]] const char* memoryRoot();

// Each returns 0 or the SCPI error code to queue: -257 for a name that
// is refused, -256 for one that names nothing, -250 for a storage failure.

// Opens the stored file name for reading: its descriptor in *fd and its size.
[[nodiscard]] int memoryOpenFile(const char* name, int* fd, long long* size);
// The catalog of folder ("" for the root) as MMEM:CAT? answers it, without
// the terminator: used bytes, free bytes, then one "name,BIN,size" or
// "name,DIR,0" string per entry.
[[nodiscard]] int memoryCatalog(const char* folder, char* out, std::size_t capacity);
// Removes a stored file, or a folder that is empty.
[[nodiscard]] int memoryDelete(const char* name);

// An upload on its way in.
struct Store {
    int fd = -1; // -1: nothing is being stored (the block's data is dropped)
    char tmpPath[4096] = {};
    char path[4096] = {};
    long long size = 0;
};
// Starts storing name under a temporary name.
[[nodiscard]] int memoryStoreBegin(Store* store, const char* name, long long size);
[[nodiscard]] int memoryStoreWrite(Store* store, const char* bytes, std::size_t length);
// Moves the complete file to its name.
[[nodiscard]] int memoryStoreFinish(Store* store);
// Drops what was stored so far.
void memoryStoreAbandon(Store* store);
