// awg-sim's mass memory: a directory whose files are the stored names, the
// rules a name must follow, and uploads kept under temporary names (in a
// hidden folder no name can reach) until they are complete.
#pragma once

#include <cstddef>

// The largest block, kMaxBlockLength: nine length digits, the limit of IEEE
// 488.2's definite-length form, the same for the simulator as for awgterm.
#include "transfer/wire.h"
// Names up to 1023 bytes: any client may send them (pyvisa, a script), while
// awgterm's own names come from a 255-byte command line.
constexpr std::size_t kNameCapacity = 1024;

// An upload on its way in.
struct Store {
    int fd = -1; // -1: nothing is being stored (the block's data is dropped)
    char tmpPath[4096] = {};
    char path[4096] = {};
    long long size = 0;
};

// The longest path inside the mass memory, its NUL included.
constexpr std::size_t kMemoryPathCapacity = 4096;

// One directory as the instrument's mass memory.
class MassMemory {
public:
    MassMemory() = default;
    MassMemory(const MassMemory&) = delete;
    MassMemory& operator=(const MassMemory&) = delete;
    ~MassMemory() { close(); }

    // Sets the root: rootOption, or a new temporary directory seeded with
    // sample.wfm when it is null. 0, or -1 after printing why.
    [[nodiscard]] int open(const char* rootOption);
    // Removes the temporary folder, and the root too when it was made here.
    void close();
    [[nodiscard]] const char* root() const { return root_; }

    // Each returns 0 or the SCPI error code to queue: -257 for a name that
    // is refused, -256 for one that names nothing, -250 for a storage failure.

    // Opens the stored file name for reading: its descriptor in *fd and its size.
    [[nodiscard]] int openFile(const char* name, int* fd, long long* size) const;
    // Whether name is a stored file (0).
    [[nodiscard]] int findFile(const char* name) const;
    // The catalog of folder ("" for the root) as MMEM:CAT? answers it, without
    // the terminator: used bytes, free bytes, then one "name,BIN,size" or
    // "name,DIR,0" string per entry, a quote in a name doubled.
    [[nodiscard]] int catalog(const char* folder, char* out, std::size_t capacity) const;
    // Removes a stored file, or a folder that is empty.
    [[nodiscard]] int remove(const char* name) const;
    // Starts storing name under a temporary name.
    [[nodiscard]] int storeBegin(Store* store, const char* name, long long size);

private:
    char root_[kMemoryPathCapacity / 2] = {}; // leaves room for a name inside it
    bool rootIsOurs_ = false;
    unsigned storeCounter_ = 0;
};

[[nodiscard]] int memoryStoreWrite(Store* store, const char* bytes, std::size_t length);
// Moves the complete file to its name.
[[nodiscard]] int memoryStoreFinish(Store* store);
// Drops what was stored so far.
void memoryStoreAbandon(Store* store);
