// File name completion's matching and listing: which directory entries
// match the word being completed, what they share (over every match), and
// the sorted listing in columns fitted to the width. A name with a blank or
// a control byte cannot be typed as an argument: it is listed, never put
// in. Pure logic: the platform reads the directory.
#pragma once

#include <cstddef>

#include "terminal/text.h"

constexpr int kMaxListed = 2048;
constexpr std::size_t kListArena = std::size_t{128} * 1024;
constexpr std::size_t kCompletionNameCapacity = 256;

struct Completion {
    char base[kCompletionNameCapacity] = {}; // what a name must start with
    std::size_t baseLength = 0;
    int total = 0;    // every match
    int typeable = 0; // the matches that can be put in
    char common[kCompletionNameCapacity] = {};
    std::size_t commonLength = 0; // what every typeable match shares
    bool firstIsDirectory = false;
    // The matches kept for the listing (more than kMaxListed are counted only).
    char arena[kListArena] = {};
    std::size_t arenaUsed = 0;
    struct Name {
        std::size_t offset;
        bool directory;
    };
    Name names[kMaxListed] = {};
    int listed = 0;
};

// Starts matching names against base.
// The word before the cursor as a directory (".", or the word up to its last
// '/', into directory) and the start of the name in it; false when the
// directory's name does not fit capacity.
[[nodiscard]] bool completionSplit(const char* word, std::size_t length, char* directory,
                                   std::size_t capacity, std::size_t* nameAt);

void completionBegin(Completion& c, const char* base, std::size_t length);
// One directory entry; hidden ones match only a base that starts with '.'.
// Whether it matched.
bool completionOffer(Completion& c, const char* name, bool isDirectory, Charset charset);
// What completing puts into the line: the rest of the one match and '/' or
// ' ', or what all matches share beyond the base; its length (0: nothing).
std::size_t completionInsertion(const Completion& c, char* out, std::size_t capacity);
// The sorted listing in columns fitted to width, each row ended by "\r\n";
// its bytes into out, its count; *rows gets the number of rows.
std::size_t completionListing(Completion& c, int width, Charset charset, char* out, std::size_t capacity,
                              int* rows);
