// The command console: host entry, the prompt loop and the command table.
#pragma once

#include <cstdio>

#include "link/link.h"

// Characters a typed line (host text or command line) may hold.
constexpr int kMaxLineLength = 255;
// A command line's buffer: the line, the line feed the s command appends,
// and the NUL.
constexpr int kCommandLineCapacity = kMaxLineLength + 2;
constexpr int kNameCapacity = 256;

enum class LineRead { line, tooLong, end };

// Reads one line of at most maxLength characters into line (NUL-terminated,
// its line feed and a carriage return before it removed). A longer line is
// consumed up to its line feed and reported as tooLong, with line left
// empty. end: end of input, or a read error, before any character.
[[nodiscard]] LineRead readLine(std::FILE* in, char* line, int maxLength);

// The two-name argument rule: reads up to two words from rest. Returns the
// number of words read; with one, second is a copy of first.
[[nodiscard]] int readTwoNames(const char* rest, char* first, char* second);

// The s command's text in the line (from its third character), with the line
// feed appended in place or the final backslash removed. nullptr when the
// line is the letter alone. line must have room for kCommandLineCapacity.
[[nodiscard]] const char* commandLineText(char* line);

// Runs one command line; returns false when the prompt loop ends.
bool runCommand(int handle, char* line);

// Prompts for and runs command lines from in until q or the end of input.
void promptLoop(int handle, std::FILE* in);

// What the command line asked for. host points into argv (nullptr: ask).
struct Options {
    const char* host = nullptr;
    unsigned short port = kAwgPort;
    long long waitUs = kReceiveWaitSeconds * 1'000'000LL;
    bool help = false;
    bool version = false;
};

// Reads the options before the host (-p/--port PORT, -t/--timeout SECONDS,
// --help, --version; "--" ends them) and the host; what follows the host
// is ignored. 0, or -1 after saying on standard error what was wrong.
[[nodiscard]] int parseOptions(int argc, char** argv, Options* options);

// The whole program: host entry, connect, the prompt loop, disconnect.
// Returns the exit status.
int runConsole(int argc, char** argv);
