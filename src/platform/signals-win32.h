// Inside the Windows platform layer: the interrupt that the console's
// control handler records, as the socket calls and the file calls see it.
#pragma once

// Registers the console's control handler, if not yet done: from then on
// Ctrl-C, Ctrl-Break and a closed console window are only recorded.
void watchInterrupts();
// Whether a recorded interrupt ends the waits now (recorded, and the program
// not yet closing).
[[nodiscard]] bool interruptEndsWaits();
// Holds the end of the process by an interrupt, from whichever thread it
// comes, while the guarded state changes: it waits until released. Not
// recursive.
void holdInterrupts();
void releaseInterrupts();
// From now on the end of the process by an interrupt deletes the file at
// path (copied here); call with the interrupts held.
void guardFile(const wchar_t* path);
// Ends the file's guard; call with the interrupts held.
void unguardFile();
// What the end of the process by an interrupt calls, from any thread, to put
// the console back as awgterm found it (console-win32.cpp registers it once
// it has changed the console): the status line erased, its modes and code
// pages restored.
void setPutBackAtEnd(void (*routine)());
