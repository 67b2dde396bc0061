// The history model: a window of the last lines.
#include "terminal/history.h"

#include <cstring>

// Stores lines oldest first in a fixed array, dropping the oldest when full; loading passes each
// line of the file's tail through the same checks as a typed one.
bool historyAdd(History& h, const char* text, std::size_t length)
{
    if (length == 0 || length >= kHistoryLineCapacity) return false;
    bool blank = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' || text[i] == '\0') return false;
        if (text[i] != ' ' && text[i] != '\t') blank = false;
    }
    if (blank) return false;
    if (h.count > 0 && std::strlen(h.lines[h.count - 1]) == length &&
        std::memcmp(h.lines[h.count - 1], text, length) == 0)
        return false;
    // Moving everything down one slot keeps the newest line at count - 1, but shifts the index of
    // every kept line.
    if (h.count == kHistoryLength) {
        std::memmove(h.lines[0], h.lines[1], sizeof h.lines[0] * (kHistoryLength - 1));
        --h.count;
    }
    std::memcpy(h.lines[h.count], text, length);
    h.lines[h.count][length] = '\0';
    ++h.count;
    return true;
}

void historyLoad(History& h, const char* text, std::size_t length)
{
    // Start at the first of the last kHistoryLength lines.
    std::size_t first = 0;
    int lines = 0;
    for (std::size_t i = length; i-- > 0;) {
        // A line feed that ends the text starts no further line, so it isn't counted: "a\nb\n"
        // counts one.
        if (text[i] == '\n' && i + 1 < length && ++lines == kHistoryLength) {
            first = i + 1;
            break;
        }
    }
    for (std::size_t at = first; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - text) - at : length - at;
        (void)historyAdd(h, text + at, n);
        // Without a last line feed this gives length + 1, which still ends the loop.
        at += n + 1;
    }
}
