// The line reader: one line per call, with whatever a receive brought past
// the line feed carried over in lineCarry for the next call.
#include <cstring>

#include "link/link.h"

namespace {

struct LineCarry {
    char buffer[kLineCarrySize];
    int cursor;
    int count; // undelivered bytes from cursor on; cursor means nothing at 0
};

LineCarry lineCarry;

} // namespace

int AwgReceiveLine(int handle, char* buffer, int capacity)
{
    int stored = 0;
    // Carried bytes first: they are walked over in place, never moved.
    while (lineCarry.count > 0) {
        const char c = lineCarry.buffer[lineCarry.cursor++];
        --lineCarry.count;
        buffer[stored++] = c;
        if (c == '\n' || stored >= capacity) return stored;
    }
    for (;;) {
        const int received = AwgReceive(handle, lineCarry.buffer, kLineCarrySize);
        if (received < 0) return -1; // the partial line is given up; the carry is empty
        for (int i = 0; i < received; ++i) {
            const char c = lineCarry.buffer[i];
            buffer[stored++] = c;
            if (c == '\n' || stored >= capacity) {
                lineCarry.cursor = i + 1;
                lineCarry.count = received - (i + 1);
                return stored;
            }
        }
    }
}
