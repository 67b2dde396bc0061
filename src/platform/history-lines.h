// The history file's text as lines, the same on every system: counting them,
// finding where the last ones begin, and leaving out the line that a read of
// the file's tail cut at its start.
#pragma once

#include <cstddef>

// The line feeds in text.
[[nodiscard]] int linesIn(const char* text, std::size_t length);
// Where the last keep lines of text (which ends a line) begin.
[[nodiscard]] std::size_t lastLinesStart(const char* text, std::size_t length, int keep);
// Drops the line cut by the start of a tail read from the middle of the file
// (everything up to its first line feed, or all of it without one); the
// length left.
[[nodiscard]] std::size_t dropCutLine(char* text, std::size_t length);
