// Telling the operator that something failed: plain messages, socket failures
// with their Windows Sockets code and name, and file failures with the
// standard library's text. In an interactive run every report waits until
// it is acknowledged; otherwise it goes to standard error at once. The
// texts themselves are in diag/texts.h.
#pragma once

// Formats a printf-style message (at most 255 characters are kept) and shows
// it in a message box.
void showMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows "<context> : WSAGetLastError returned <code>:<name>\n" for the last
// socket error, read once before anything else.
void reportSocketError(const char* context);

// Shows "<context>: <strerror(errno)>\n" (the text alone for an empty or
// null context), with errno as the failed file operation left it.
void reportFileError(const char* context);

// The 24-character name of a Windows Sockets error code, or for a code that
// no row holds "unknown WSAError <code>\n" in a buffer that the next miss
// overwrites.
[[nodiscard]] const char* socketErrorName(int code);
