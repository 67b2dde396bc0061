// The status line's layout, the same on every platform: name, ": " and the
// figures in one row that never wraps. When the row is too narrow the name
// is shortened from the left ("..." and its end, which tells files apart),
// then whole figures are dropped from the end (time left first, then the
// rate), then the name whole, and only then is anything cut. Pure logic: the row's text out.
#pragma once

#include <cstddef>

#include "terminal/text.h"

// How wide a character is; the POSIX build measures grapheme clusters in
// the operator's locale, the Windows build one byte as one column.
using Measure = Cluster (*)(const char* text, std::size_t length, std::size_t at);

// Lays out the row for a terminal of width columns (it fills width - 1 at
// most, so that it never wraps). figures is ", "-separated. The row's bytes
// go into out (capacity bytes, at least 4); their count, and the columns in
// *columns.
std::size_t layoutStatus(const char* name, const char* figures, int width, Measure measure, char* out,
                         std::size_t capacity, int* columns);

// One byte, one column; control bytes shown as '?'.
[[nodiscard]] Cluster measureBytes(const char* text, std::size_t length, std::size_t at);
