// Inside the Windows platform layer: standard input where it is the console
// and the console edits the lines itself (it is not drawn on), read by the
// reader thread of wait-win32.cpp.
#pragma once

// Whether standard input is such a console (probed on the main thread).
[[nodiscard]] bool inputIsCookedConsole();
// One read of a line the console edited, as UTF-16, into the ANSI code
// page's bytes (at most capacity, at least 4096): the count, 0 at the end
// of input (Ctrl-Z), -1 on a failure. A character the code page lacks is
// left out; the first one is kept for showCookedRefusal. Called on the
// reader thread.
[[nodiscard]] int readCookedConsole(char* bytes, int capacity);
// Shows the message about the first character the last read left out, if
// one was: on the main thread, after the read.
void showCookedRefusal();
