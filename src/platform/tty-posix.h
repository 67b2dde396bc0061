// Inside the POSIX platform layer: the operator's terminal, probed once and
// shared by the terminal primitives and the plain message of a dumb
// terminal.
#pragma once

#include <cstddef>

// Probed once; the first call of an interactive run sets the terminal up.
[[nodiscard]] bool ttyInteractive();
// Whether TERM names a terminal that takes cursor sequences.
[[nodiscard]] bool ttyDraws();
// Writes all of bytes to the terminal; gives up silently on an error.
void ttyWrite(const char* bytes, std::size_t length);
// Reads one line (up to its Enter) typed on a terminal that is not drawn on;
// false when it is gone.
bool ttyReadPlainLine();
