// The history file's text as lines, shared by the POSIX and Windows files.
#include "platform/history-lines.h"

#include <cstring>

int linesIn(const char* text, std::size_t length)
{
    int lines = 0;
    for (std::size_t i = 0; i < length; ++i)
        lines += text[i] == '\n' ? 1 : 0;
    return lines;
}

std::size_t lastLinesStart(const char* text, std::size_t length, int keep)
{
    // A replace that keeps a single line asks for zero old ones here, and gets the end.
    if (keep <= 0) return length;
    int lines = 0;
    for (std::size_t i = length; i-- > 0;) {
        // The feed that ends the text starts no line, so it is not counted: "a\nb\nc\n" with keep
        // 2 skips index 5, counts 3 and 1, and returns 2.
        if (text[i] == '\n' && i + 1 < length && ++lines == keep) return i + 1;
    }
    return 0;
}

std::size_t dropCutLine(char* text, std::size_t length)
{
    const void* lf = std::memchr(text, '\n', length);
    if (lf == nullptr) return 0;
    const std::size_t skip = static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1;
    std::memmove(text, text + skip, length - skip);
    return length - skip;
}
