// The command history as the editor sees it: the last 500 lines, oldest
// first. Blank lines and a line equal to the one before are not stored.
// Reading and writing the history file is the platform's.
#pragma once

#include <cstddef>

constexpr int kHistoryLength = 500;
// Longer lines are not kept (a command holds 255 bytes; a refused longer one
// is kept for shortening).
constexpr std::size_t kHistoryLineCapacity = 1024;

struct History {
    char lines[kHistoryLength][kHistoryLineCapacity] = {};
    int count = 0;
};

// Adds a line; false when it is not stored (blank, the same as the last
// one, too long, or holding a line feed or a zero byte).
bool historyAdd(History& history, const char* text, std::size_t length);
// Adds the lines of a history file's text (lines end in a line feed; the
// last may not), only its last kHistoryLength lines.
void historyLoad(History& history, const char* text, std::size_t length);
