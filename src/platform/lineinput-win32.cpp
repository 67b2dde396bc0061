// Line input on Windows: the console's own line editing serves, so a line
// is read from standard input as it comes, its bytes as typed.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

char line[4096];

} // namespace

const char* platEditLine(const char* prompt, bool)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    size_t n = 0;
    int c = 0;
    while ((c = std::getc(stdin)) != EOF && c != '\n') {
        if (n + 1 < sizeof line) line[n++] = static_cast<char>(c);
    }
    if (c == EOF && n == 0) return nullptr;
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return line;
}

void platRememberLine(const char*) {}
