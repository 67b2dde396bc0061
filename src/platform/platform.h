// The one interface between awgterm and the operating system: the socket
// calls and their errors, the interrupts (Ctrl-C and the fatal signals),
// the operator's terminal (reading keys, writing, its size, the message box
// of runs that are not drawn), the history file and directory listing, the
// clock, and the file calls that standard C++ lacks (what stands at a path,
// the guarded new file that replaces a download's target). Each system has
// its own files behind it (*-posix.cpp, *-win32.cpp); only those include
// the system's headers, and this one includes only standard headers, so
// that every layer may include it.
#pragma once

#include <cstddef>
#include <cstdio>

// The program's arguments, as main got them (*argc, *argv) or as the
// operator gave them: on Windows the UTF-16 command line, split as the C
// runtime splits it and converted into the ANSI code page without best fit
// (a fullwidth digit stays no digit). 0; -1 after a message naming the first
// character that the code page cannot hold (nothing is then to be run).
[[nodiscard]] int platArguments(int* argc, char*** argv);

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
// 0 on success, -1 when the resolver found nothing. An interrupt ends the
// wait for the resolver at once: -1 (WSAEINTR), the lookup left to itself.
[[nodiscard]] int platResolveHost(const char* name, unsigned char addr[4]);
// Connects to addr (network byte order) and port (host byte order); 0 or
// -1. An interrupt ends the wait for the connection at once: -1 (WSAEINTR).
[[nodiscard]] int platConnect(int s, const unsigned char addr[4], unsigned short port);
// Sends all length bytes: the count accepted (length), -1 on failure, or
// kPlatInterrupted. A peer that has closed the connection makes this fail;
// it never raises a signal.
[[nodiscard]] int platSend(int s, const char* bytes, int length);
// The bytes of the sends on s that the peer has taken so far: those handed
// to the system, less what the system still holds unsent or unacknowledged
// where it tells (Linux). It grows as the peer reads, while a send waits for
// room too, and after the last send.
[[nodiscard]] long long platSentBytes(int s);
// Waits until s is readable, for at most the given time: 1 readable,
// 0 timed out, -1 failure, kPlatInterrupted.
[[nodiscard]] int platWaitReadable(int s, int seconds, int microseconds);
// One receive call for at most capacity bytes: the count stored, 0 when the
// peer closed the connection in order, -1 on failure, kPlatInterrupted.
[[nodiscard]] int platReceive(int s, char* buffer, int capacity);
// Ends the sending side of the connection (the peer reads an orderly end of
// data); receiving goes on. 0, or -1 with the error recorded.
[[nodiscard]] int platShutdownSend(int s);
// Closes the socket; the result is not examined.
void platCloseSocket(int s);
// The Windows Sockets error number of the latest failed socket call.
[[nodiscard]] int platLastSocketError();

// Interrupts: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (standard output
// or error whose reader has gone); on Windows Ctrl-C, Ctrl-Break and a
// closed console window. Where one comes it is only recorded: every wait
// below (the socket calls, the terminal's, standard input's) then returns
// kPlatInterrupted, and the program unwinds where it stands: it closes the
// connection (as q does, or at once during a transfer), and ends by
// platEndByInterrupt. A second interrupt ends the process at once.
constexpr int kPlatInterrupted = -2;
// What a read of the operator's terminal gives once the terminal is gone.
constexpr int kPlatTerminalGone = -3;

// Records an interrupt as if the signal had come (SIGINT for a typed Ctrl-C,
// SIGQUIT for a typed Ctrl-\). Async-signal-safe; callable from the
// terminal's input path. A signal ignored when awgterm started stays
// ignored.
void platRecordInterrupt(int signal);
// A typed Ctrl-C or Ctrl-\ (SIGINT, SIGQUIT): recorded for awgterm as
// platRecordInterrupt does, and sent to the rest of the terminal's
// foreground process group, as the terminal itself would with its signal
// keys on: the script or pipe around awgterm ends with it.
void platTypedSignal(int signal);
// The signals a typed Ctrl-C and Ctrl-\ stand for, for the layers that
// include no signal header: SIGINT and SIGQUIT (checked where the platform
// includes it).
constexpr int kPlatSigInt = 2;
constexpr int kPlatSigQuit = 3;
// The recorded signal number, or 0.
[[nodiscard]] int platInterruptPending();
// The program closes the connection (q, the end of input, or the unwinding
// of an interrupt): from now on the waits go on through an interrupt that
// asks for the close in order (it is what is happening), and any other ends
// the process at once, as a second one does. Whether the connection is to be
// closed in order: false after SIGQUIT or SIGPIPE.
[[nodiscard]] bool platBeginClosing();
// Removes a guarded new file, puts the terminal back and ends the process as
// the recorded interrupt would (status 128 + its number in the shell).
[[noreturn]] void platEndByInterrupt();
// A typed Ctrl-Z: puts the terminal back, stops the process as SIGTSTP would
// (where there is job control) and sets the terminal up again once
// continued. True when the process was stopped and continued (a redraw is
// then asked for: platTakeRedraw); false where the stop was discarded (no
// shell has job control) or cannot happen, and nothing is to be drawn anew.
[[nodiscard]] bool platStopProcess();
// The one consumer of typed bytes: from now on every wait of a drawn
// interactive run (the socket waits, the 2 s waits and standard input's)
// also watches the terminal and hands what was typed to take, at most room()
// bytes at a time; while room() is 0 the terminal is not watched, and what
// comes stays with the terminal and the kernel until there is room. take
// may call platTypedSignal and platStopProcess. platReadTerminal is the
// editor's own read and hands nothing.
void platSetTerminalInput(void (*take)(const char* bytes, std::size_t length), std::size_t (*room)());
// From now on standard output (the stream stdout) is written through the
// wait that watches the interrupts: a write that its reader does not take
// ends at an interrupt (the stream then fails) rather than blocking. On
// Windows the console's control handler is in place from here on.
void platTakeStandardOutput();
// One read of standard input, into bytes (at most capacity), waiting for it
// where an interrupt is seen: the count, 0 at the end of input, -1 on a
// failure, or kPlatInterrupted.
[[nodiscard]] int platReadStandardInput(char* bytes, int capacity);
// fwrite and fclose of a download's local file: a reader that has gone (a
// FIFO's) makes them fail with EPIPE like any failed write, and is no
// interrupt. platWriteFile writes all length bytes: 0, -1 with errno set,
// or kPlatInterrupted. Into a FIFO, pipe or terminal, whose reader may take
// its time, they wait as the socket calls wait, for room, an interrupt or a
// typed key; platCloseFile then fails with EINTR after an interrupt.
[[nodiscard]] int platWriteFile(const void* bytes, std::size_t length, std::FILE* out);
[[nodiscard]] int platCloseFile(std::FILE* out);

// A long transfer's status line, redrawn while nothing moves: from
// platSetWaitTick(tick, context) until platSetWaitTick(nullptr, nullptr),
// every wait but the terminal's own (the socket's, a FIFO's) calls
// tick(context) before it waits and again whenever the time tick returned
// has passed; tick returns the milliseconds until it is due again (-1:
// none). The wait's bound and its result stay as they were.
void platSetWaitTick(long long (*tick)(void* context), void* context);

// Puts text before the operator apart from standard output, where the
// terminal is not drawn on (platDrawsOnTerminal false): a Windows message
// box, returning once it has been acknowledged; on POSIX systems standard
// error, byte for byte (src/terminal shows a dumb terminal its message and
// waits for Enter itself, through platReadTerminal and platWriteTerminal).
// Failures are silent; errno is kept.
void platShowMessageBox(const char* text);
// Whether every message is such a box, also where src/terminal draws: on
// Windows, where a message box owned by the console window comes to the front.
[[nodiscard]] bool platShowsMessageBoxes();

// Whether the run is interactive: standard input is a terminal and the
// controlling terminal can be opened (probed once). Only then is a message
// a box that waits for Enter, is a long transfer's status line shown, and
// are lines read with editing and history; otherwise messages go to
// standard error and nothing waits.
[[nodiscard]] bool platInteractive();

// Whether src/terminal draws on the operator's terminal (boxes, the status
// line, the line editor): in an interactive run on a terminal that takes
// cursor sequences: on Windows a console that takes VT output, in a
// single-byte ANSI code page; not where TERM is dumb or unset.
[[nodiscard]] bool platDrawsOnTerminal();

// The terminal of an interactive run, byte by byte. Where it is drawn on it
// is in character mode without echo for the whole run, bracketed paste on
// (off again at exit, while stopped and on a fatal signal); a dumb one keeps
// its own line editing and echo, and a read gives it whole lines. Reads what has been typed, at most
// capacity bytes, waiting at most milliseconds (-1: no limit): the count,
// 0 when nothing came in time, kPlatInterrupted when a signal or a recorded
// interrupt came first (then platTakeRedraw tells whether to draw again),
// kPlatTerminalGone when the terminal is gone.
[[nodiscard]] int platReadTerminal(char* bytes, int capacity, int milliseconds);
// Writes all of bytes to the terminal; gives up silently on an error.
void platWriteTerminal(const char* bytes, std::size_t length);
// The terminal's size (80 by 24 when it cannot be told).
void platTerminalSize(int* columns, int* rows);
// Whether the terminal is asked where its cursor is (ESC [ 6 n, the answer
// read among the typed keys) to find the drawing after a resize: a POSIX
// terminal is; the Windows console, whose rows stay as drawn, is not.
[[nodiscard]] bool platTerminalAnswers();
// Whether the terminal says it is tmux (TMUX is set), which rewraps its
// rows when resized: a hint only, which a terminal started from a tmux pane
// inherits; believed only where the terminal's answers fit it.
[[nodiscard]] bool platTerminalRewraps();
// Whether a stop and continue or a resize asks for a redraw since the last call.
[[nodiscard]] bool platTakeRedraw();
// What the end by an interrupt writes to the terminal before it puts its
// settings back (to erase a status line, say); copied, at most 31 bytes.
void platSetInterruptText(const char* text);
// Whether standard output goes to the same terminal.
[[nodiscard]] bool platOutputIsTerminal();
// The operator's locale settings: LC_ALL, LC_CTYPE and LANG (null if unset).
// The C library's LC_CTYPE is set from them too (once), for the editor's
// words and case (iswalnum, towupper); a UTF-8 locale that is not installed
// is C.UTF-8 there.
void platLocale(const char** lcAll, const char** lcCtype, const char** lang);

// The status row on a console that src/terminal does not draw on (Windows):
// written over the last one; platEraseStatus removes it.
void platWriteStatus(const char* row, std::size_t length);
void platEraseStatus();

// The command history file (~/.awgterm_history; on Windows in the profile
// folder, %USERPROFILE%), shared by sessions that run at once. It is used
// only when it opens as the user's own regular file with one link, reached
// through no link that another user could have made; anything else counts
// as no file, and none blocks. platReadHistory puts its last whole lines
// (at most capacity bytes) into out and returns their length (0 without a
// file). platAppendHistory appends one line under the file's lock, waiting
// for another holder at most about a second (then the line is not stored),
// and keeps only its last keepLines lines by writing a new file that
// replaces it; a new file is private (0600; on Windows an owner-only access
// list), an existing one keeps its mode. Failures are silent: the history
// is a comfort.
[[nodiscard]] std::size_t platReadHistory(char* out, std::size_t capacity);
void platAppendHistory(const char* line, std::size_t length, int keepLines);

// Calls found(context, name, isDirectory) for each entry of the directory
// at path; false when it cannot be read. On Windows the names are in the
// ANSI code page, and one that it cannot hold is left out.
bool platListDirectory(const char* path, void (*found)(void* context, const char* name, bool isDirectory),
                       void* context);

// A monotonic clock in milliseconds.
[[nodiscard]] long long platMonotonicMs();

// Files: the calls that need more than <cstdio>. errno is set on failure.

// The size of the file at path, from the 64-bit file-status call; 0 or -1.
[[nodiscard]] int platFileSize(const char* path, long long* size);

// Whether a directory stands at path.
[[nodiscard]] bool platIsDirectory(const char* path);

// An upload's local file, opened once for reading ("rb"), without waiting
// (a FIFO with no writer does not hang the open): the stream, with the size
// and whether it is a directory as the opened file tells them. nullptr with
// errno set when it does not open.
[[nodiscard]] std::FILE* platOpenSource(const char* path, long long* size, bool* isDirectory);

// A download's local file, one at a time, from the check before the query
// to the end of the download. Decided on what was opened, never on a name
// looked at earlier.
//
// platOpenTarget settles, before anything is asked, where the data will go.
// Its names are walked one at a time, each directory opened once as it is
// reached; a symbolic link, at the end or on the way, is followed only as
// the kernel's protected links would follow it (another user's link in a
// sticky world-writable directory is refused, and so is a loop); the last
// name is then opened for writing without following a link and without
// waiting; the rules are applied to what was opened. Refused, with nothing
// left open: a directory; another user's regular file or FIFO in a sticky
// world-writable directory (not the directory owner's); a FIFO that nobody
// reads (ENXIO); a file that may not be written; on Windows a device's name
// with an extension (aux.wfm: EINVAL). A device or FIFO is then written in
// place, and so is one of the process's own descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N: the file already open, whatever it is, at its
// position, never emptied; standard output's and error's streams are
// flushed before its data). For a regular file, or none, a new, empty file
// is made in the same directory, private to the process's user (on Windows
// an access list of the user alone, shared with nobody): on Linux unnamed
// until it is complete where the filesystem makes such files, else under a
// name nobody can foresee; where the directory takes no new file, or the
// file cannot be replaced (a file mounted over the name; on Windows one
// that may not be deleted or is held without delete sharing), a writable
// file there is written in place instead. 0, or -1 with errno set.
// From its creation until platFinishTarget or platCloseTarget, the new
// file is guarded: the end by an interrupt (platEndByInterrupt, or a second
// one) removes it, and an end that no handler sees leaves nothing either
// (an unnamed file; on Windows one deleted at its last handle's close).
[[nodiscard]] int platOpenTarget(const char* path);
// Once the data is certain to come: the stream it goes into (a file written
// in place is emptied now). nullptr with errno set.
[[nodiscard]] std::FILE* platWriteTarget();
// Whether the target opened is the operator's own terminal (standard output
// there, /dev/tty; the console on Windows): a status line would be drawn
// among the data.
[[nodiscard]] bool platTargetIsTerminal();
// After the last byte: closes the stream and, for a new file, replaces the
// target with it and only then gives it what an ordinary "wb" open of the
// target would have: the old file's mode (access rights) and, where the
// process may, its owner and group, or a new file's (on Windows the access
// list any new file of its folder gets). 0; -1 with errno when closing
// failed (the data may not all be in the file); -2 with errno when the
// replace failed: where the old file is gone by then (on Windows a replace
// that removed it and could not move the new one in), the new file stays
// under its own name, the only copy of the data. platCloseTarget must
// follow.
[[nodiscard]] int platFinishTarget();
// Ends the download's file: closes what is open and removes a new file not
// yet put in place; errno is kept. Harmless when nothing is open.
void platCloseTarget();
