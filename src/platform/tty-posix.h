// Inside the POSIX platform layer: the operator's terminal, probed once and
// shared by the terminal primitives.
#pragma once

#include <cstddef>

// Probed once; the first call of an interactive run sets the terminal up.
[[nodiscard]] bool ttyInteractive();
// Whether TERM names a terminal that takes cursor sequences.
[[nodiscard]] bool ttyDraws();
// Writes all of bytes to the terminal; gives up silently on an error.
void ttyWrite(const char* bytes, std::size_t length);
