// Fitting the status row to the terminal's width.
#include "terminal/status.h"

#include <cstring>

namespace {

constexpr int kMinimumNameColumns = 8; // "..." and at least five of the name's end

// A cluster that would pass capacity is left out whole, with used and columns unchanged, so both
// count just what was written. No terminating NUL is added.
struct Row {
    char* out;
    std::size_t capacity;
    std::size_t used = 0;
    int columns = 0;
    void put(const char* text, const Cluster& c)
    {
        // An unshown cluster takes one '?' byte however many bytes it spans in the text.
        const std::size_t n = c.shown ? c.bytes : 1;
        if (used + n > capacity) return;
        if (c.shown) {
            std::memcpy(out + used, text, n);
        } else {
            out[used] = '?';
        }
        used += n;
        columns += c.columns;
    }
    void put(const char* text)
    {
        for (const char* p = text; *p != '\0'; ++p)
            put(p, Cluster{1, 1, true});
    }
};

int columnsOf(const char* text, std::size_t length, Measure measure)
{
    int columns = 0;
    for (std::size_t i = 0; i < length;) {
        const Cluster c = measure(text, length, i);
        columns += c.columns;
        i += c.bytes;
    }
    return columns;
}

// The name's end that takes at most room columns.
std::size_t tailStart(const char* name, std::size_t length, int room, Measure measure)
{
    int total = columnsOf(name, length, measure);
    std::size_t at = 0;
    // Whole clusters go from the front, so a wide one can leave the tail a column short of room.
    while (at < length && total > room) {
        const Cluster c = measure(name, length, at);
        total -= c.columns;
        at += c.bytes;
    }
    return at;
}

void putText(Row& row, const char* text, std::size_t length, int room, Measure measure)
{
    for (std::size_t i = 0; i < length;) {
        const Cluster c = measure(text, length, i);
        // room limits the whole row, not this piece: row.columns already counts what was put
        // before.
        if (row.columns + c.columns > room) return;
        row.put(text + i, c);
        i += c.bytes;
    }
}

} // namespace

Cluster measureBytes(const char* text, std::size_t, std::size_t at)
{
    // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test without
    // this cast.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    return Cluster{1, 1, c >= 0x20 && c != 0x7f};
}

std::size_t layoutStatus(const char* name, const char* figures, int width, Measure measure, char* out,
                         std::size_t capacity, int* columns)
{
    const int room = width > 1 ? width - 1 : 1;
    const std::size_t nameLength = std::strlen(name);
    const int nameColumns = columnsOf(name, nameLength, measure);
    // The figures kept: the first k of them.
    std::size_t cut = std::strlen(figures);
    // Each pass returns or moves cut back to an earlier separator, so the loop ends.
    for (;;) {
        const int figureColumns = columnsOf(figures, cut, measure);
        Row row{out, capacity};
        if (nameColumns + 2 + figureColumns <= room) {
            putText(row, name, nameLength, room, measure);
            row.put(": ");
            putText(row, figures, cut, room, measure);
        } else if (figureColumns + 2 + kMinimumNameColumns <= room) {
            // The 2 is ": " and the 3 is "...". With width 40, a 30-column name and 20 columns of
            // figures, room is 39 and the tail gets 14: 3 + 14 + 2 + 20 = 39.
            const std::size_t from = tailStart(name, nameLength, room - figureColumns - 2 - 3, measure);
            row.put("...");
            putText(row, name + from, nameLength - from, room, measure);
            row.put(": ");
            putText(row, figures, cut, room, measure);
        } else {
            // Drop the last figure; with one left, show what fits of it.
            const char* previous = nullptr;
            // strstr sees the whole string, so the bound skips separators already cut off: "a, b,
            // c" goes from cut 7 to 4, then 1.
            for (const char* p = figures; (p = std::strstr(p, ", ")) != nullptr && p < figures + cut; p += 2)
                previous = p;
            if (previous != nullptr) {
                cut = static_cast<std::size_t>(previous - figures);
                continue;
            }
            putText(row, figures, cut, room, measure);
        }
        *columns = row.columns;
        return row.used;
    }
}
