// Inside the POSIX platform layer: the operator's terminal, shared by the
// message box, the status line and the line editor. A run is interactive
// when standard input is a terminal and the controlling terminal opens;
// then the terminal is read a byte at a time without echo for the whole run
// (signal keys still work), and put back as it was at exit, on a fatal
// signal and while the process is stopped.
#pragma once

#include <cstddef>

// Probed once; the first call of an interactive run sets the terminal up.
[[nodiscard]] bool ttyInteractive();
// Writes all of bytes to the terminal; gives up silently on an error.
void ttyWrite(const char* bytes, std::size_t length);
void ttyWriteText(const char* text);

// Waits at most milliseconds (-1: no limit) for a typed byte: 1 with the
// byte (the kept type-ahead first), 0 when none came in time, -1 when a
// signal came first (see ttyTakeRedraw) and -2 when the terminal is gone.
[[nodiscard]] int ttyReadByte(char* c, int milliseconds);
// The same, but only what is typed from now on: the kept type-ahead stays.
[[nodiscard]] int ttyReadFreshByte(char* c, int milliseconds);
// Keeps everything typed so far, for the next line to be edited.
void ttyKeepTypeAhead();
// Whether the screen must be drawn again (after a stop and continue, or a
// resize) since the last call.
[[nodiscard]] bool ttyTakeRedraw();

// The terminal's width in columns (80 when it cannot be told).
[[nodiscard]] int ttyColumns();

// The length of the character that starts at text[0] (at most length bytes)
// and whether the terminal shows it as it is (one column), by how the
// operator's locale (LC_ALL, LC_CTYPE, LANG) shows bytes of 0x80 and above:
// as UTF-8, as one 8-bit character each, or not at all (C). Bytes it would
// not show are one each, shown as '?'.
[[nodiscard]] std::size_t ttyCharLength(const char* text, std::size_t length, bool* shown);
