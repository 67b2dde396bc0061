// The operator's terminal as the console, the transfers and the reports
// use it: reading an edited line, the command history, the message box and
// the status line of a long transfer. Drawn by src/terminal on a terminal
// that takes cursor sequences (session.cpp); elsewhere (Windows, a
// dumb terminal, a run that is not interactive) handed to the platform.
#pragma once

#include <cstddef>

#include "terminal/editor.h"

// Takes the operator's terminal for the run, before anything waits: from
// now on what is typed goes through the one decoder and queue, whatever
// awgterm is waiting for (typed Ctrl-C, Ctrl-\ and Ctrl-Z act at once).
// Nothing is known of the terminal before (what it answers, what it is).
void termStart();

// Shows prompt and reads one edited line (with the command history when
// withHistory): its bytes as typed, without the line feed, valid until the
// next call; nullptr at the end of input (Ctrl-D on an empty line, or the
// terminal gone). Only where platDrawsOnTerminal() holds.
[[nodiscard]] const char* termEditLine(const char* prompt, bool withHistory);
// The line editor of termEditLine as it stands, and the prompt it shows
// (a search's own while searching): what the terminal fuzz target holds
// each drawing against.
[[nodiscard]] const Editor& termEditor();
[[nodiscard]] const char* termEditorPrompt(char* out, std::size_t capacity);
// On a terminal that edits its own lines (a dumb one): a line typed before
// or while a message was shown, which the message did not take, without its
// line end; nullptr when there is none. Valid until the next call.
[[nodiscard]] const char* termKeptLine();
// The run's editing is over: answers the terminal still owes to awgterm's
// questions are read (for at most 0.3 s), so that none reaches
// the shell after awgterm as typed text.
void termFinish();

// Adds a line to the command history, which is kept across runs.
void termRememberLine(const char* line);
// Standard output just ended with (or without) a line feed: a prompt that
// follows output left without one starts on a new row of the terminal, so
// that nothing received is hidden under it.
void termOutputEnded(bool withLineFeed);

// Puts a failure message before the operator and returns once it has been
// acknowledged (an interactive run) or at once. errno is kept.
void termShowMessage(const char* text);

// The status line of an interactive run, apart from standard output: name,
// ": " and the ", "-separated figures in one row fitted to the terminal's
// width, shown over the last one; erased by termClearStatus and before any
// message.
void termShowStatus(const char* name, const char* figures);
void termClearStatus();
