// Line input on Windows: the console's own line editing serves, so the
// console reads standard input itself.
#include "platform/platform.h"

bool platEditsLines() { return false; }

const char* platEditLine(const char*, bool) { return nullptr; }

void platRememberLine(const char*) {}
