// The operator's terminal on Windows: the console edits lines itself and a
// message is a message box, so only the status row's layout is ours.
#include <cstddef>

#include "platform/platform.h"
#include "terminal/status.h"
#include "terminal/terminal.h"

// The console control handler takes Ctrl-C and Ctrl-Break.
void termStart() {}

const char* termEditLine(const char*, bool) { return nullptr; }

void termRememberLine(const char*) {}

const char* termKeptLine() { return nullptr; }

void termOutputEnded(bool) {}

void termShowMessage(const char* text)
{
    termClearStatus();
    platShowMessageBox(text);
}

void termShowStatus(const char* name, const char* figures)
{
    if (!platInteractive()) return;
    int columns = 0;
    int rows = 0;
    platTerminalSize(&columns, &rows);
    char row[1024];
    int shown = 0;
    const std::size_t n = layoutStatus(name, figures, columns, measureBytes, row, sizeof row, &shown);
    platWriteStatus(row, n);
}

void termClearStatus() { platEraseStatus(); }
