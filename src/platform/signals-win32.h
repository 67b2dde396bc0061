// Inside the Windows platform layer: the interrupt that the console's
// control handler records, as the socket calls and the file calls see it.
#pragma once

// Registers the console's control handler, if not yet done: from then on
// Ctrl-C, Ctrl-Break and a closed console window are only recorded.
void watchInterrupts();
// Whether a recorded interrupt ends the waits now (recorded, and the program
// not yet closing).
[[nodiscard]] bool interruptEndsWaits();
// Removes the guarded new file of a download, if there is one (files-win32.cpp):
// the end of the process by an interrupt calls it, from any thread.
void removeGuardedFile();
// What the end of the process by an interrupt calls, from any thread, to put
// the console back as awgterm found it (console-win32.cpp registers it once
// it has changed the console): the status line erased, its modes and code
// pages restored.
void setPutBackAtEnd(void (*routine)());
