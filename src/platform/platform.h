// The operating-system services awgterm needs, behind one small interface:
// the socket calls, the last socket error, the message box and the few file
// calls that standard C++ lacks. Only src/platform includes OS headers.
#pragma once

#include <cstddef>
#include <cstdio>

// Socket calls. Each failing call records the Windows Sockets number of its
// error, which platLastSocketError() then returns until the next failure.

// Starts the socket library (version 2.0 where there is one); 0 when started.
[[nodiscard]] int platSocketStartup();
// Shuts the socket library down; 0 on success, -1 on failure.
[[nodiscard]] int platSocketCleanup();
// An IPv4 stream socket with protocol 0, in blocking mode; the handle, or -1.
[[nodiscard]] int platSocket();
// Binds to the IPv4 wildcard address and port 0; 0 when bound, -1 otherwise.
[[nodiscard]] int platBindAny(int s);
// Resolves a host name to its first IPv4 address (network byte order);
// 0 on success, -1 when the resolver found nothing.
[[nodiscard]] int platResolveHost(const char* name, unsigned char addr[4]);
// Connects to addr (network byte order) and port (host byte order); 0 or -1.
[[nodiscard]] int platConnect(int s, const unsigned char addr[4], unsigned short port);
// Sends all length bytes: the count accepted (length), or -1. A send that a
// signal interrupts goes on with the rest. A peer that has closed the
// connection makes this fail; it never raises a signal.
[[nodiscard]] int platSend(int s, const char* bytes, int length);
// Waits until s is readable, for at most the given time: 1 readable,
// 0 timed out, -1 failure. The wait is built afresh on every call.
[[nodiscard]] int platWaitReadable(int s, int seconds, int microseconds);
// One receive call for at most capacity bytes: the count stored, 0 when the
// peer closed the connection in order, -1 on failure.
[[nodiscard]] int platReceive(int s, char* buffer, int capacity);
// Ends the sending side of the connection (the peer reads an orderly end of
// data); receiving goes on. 0, or -1 with the error recorded.
[[nodiscard]] int platShutdownSend(int s);
// Closes the socket; the result is not examined.
void platCloseSocket(int s);
// From now on an interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, a closed console window) calls close(s) after the download's
// and the terminal's clean-up and before the process ends as the interrupt
// would; a second interrupt meanwhile ends it at once. close runs in a
// signal handler (on Windows on a thread of its own): it may make only the
// socket calls and platMonotonicMs. A close of nullptr ends that.
void platCloseOnInterrupt(int s, void (*close)(int));
// The Windows Sockets error number of the latest failed socket call.
[[nodiscard]] int platLastSocketError();

// Puts text before the operator apart from standard output and returns once
// it has been acknowledged (or at once where nobody can acknowledge it).
// Failures are silent; errno is the same afterwards as before.
void platShowMessageBox(const char* text);

// Whether the run is interactive: standard input is a terminal and the
// controlling terminal can be opened (probed once). Only then is a message
// a box that waits for Enter, is a long transfer's status line shown, and
// are lines read with editing and history; otherwise messages go to
// standard error and nothing waits.
[[nodiscard]] bool platInteractive();

// Whether lines are read through platEditLine: in an interactive run where
// the platform has its own line editor. Otherwise (on Windows the console
// edits lines itself) the console reads standard input as it comes.
[[nodiscard]] bool platEditsLines();
// Shows prompt and reads one edited line on the terminal of an interactive
// run (with the command history when withHistory): its bytes as typed,
// without the line feed, valid until the next call; nullptr at the end of
// input (Ctrl-D on an empty line, or the terminal gone).
[[nodiscard]] const char* platEditLine(const char* prompt, bool withHistory);
// Adds a line to the command history, which is kept across runs.
void platRememberLine(const char* line);

// The status line of an interactive run, apart from standard output: name,
// ": " and figures in one row fitted to the terminal's width (the name
// shortened from the left), shown over the last one; erased by
// platClearStatus and before any message.
void platShowStatus(const char* name, const char* figures);
void platClearStatus();
// A monotonic clock in milliseconds.
[[nodiscard]] long long platMonotonicMs();

// Files: the calls that need more than <cstdio>. errno is set on failure.

// The size of the file at path, from the 64-bit file-status call; 0 or -1.
[[nodiscard]] int platFileSize(const char* path, long long* size);

// Whether something other than a regular file (a device, a pipe, a
// directory) stands at path, judged by what the path opens to; false when
// nothing does or it cannot be told.
[[nodiscard]] bool platIsSpecialFile(const char* path);

// Whether a directory stands at path.
[[nodiscard]] bool platIsDirectory(const char* path);

// Whether the file at path exists and may be written to.
[[nodiscard]] bool platFileIsWritable(const char* path);

// Creates a new, empty file in the directory of target, under a name
// nobody can foresee, private to the process's user (mode 0600) until
// platSealSibling; opens it for binary writing. Its name goes into tmpPath.
// Returns the stream, or nullptr with errno set.
// From its creation until platReplaceFile or platDiscardSibling, the new
// file is guarded: an interrupt (SIGINT, SIGTERM, SIGHUP, and SIGQUIT and
// SIGPIPE; Ctrl-C, Ctrl-Break or a closed console window on Windows) removes
// it, restores the terminal's settings and ends the process as the
// interrupt would.
[[nodiscard]] std::FILE* platCreateSibling(const char* target, char* tmpPath, std::size_t capacity);
// Gives the new file, complete and still open, what an ordinary "wb" open of
// the target would have given it: the existing file's mode and, where the
// process may, its owner and group, or the umask's mode for a new file.
void platSealSibling(std::FILE* out);
// The file that writing to path reaches: along symbolic links at its end as
// far as the system itself would follow them, or path itself. Written into
// out (capacity bytes), which is returned; nullptr with errno EACCES for a
// link the system would refuse to follow (another user's, in a sticky
// world-writable directory).
[[nodiscard]] const char* platFinalPath(const char* path, char* out, std::size_t capacity);
// Moves the guarded file from over to, replacing an existing file, and ends
// the guard; 0 or -1 with errno set (the file is then still guarded).
[[nodiscard]] int platReplaceFile(const char* from, const char* to);
// Removes the guarded file and ends the guard; errno is kept.
void platDiscardSibling(const char* path);
