// Drawing the message box row by row.
#include "terminal/box.h"

#include <cstring>

#include "terminal/output.h"

namespace {

// sizeof counts the terminating NUL, so one is taken off: 19 columns for this ASCII text.
constexpr int kAcknowledgeWidth = sizeof kAcknowledge - 1;

// Calls row(text, length, columns) for every row of text cut at width
// columns: each line of it, longer ones going on in further rows.
template <typename RowFn> void eachRow(const char* text, int width, Charset charset, RowFn row)
{
    for (const char* line = text;;) {
        const char* end = std::strchr(line, '\n');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
        std::size_t at = 0;
        // The body runs once even for an empty line, so a blank line in the text still gets its
        // row, with length 0.
        do {
            std::size_t to = at;
            int columns = 0;
            while (to < length) {
                const Cluster c = clusterAt(line, length, to, charset);
                if (columns + c.columns > width) break;
                columns += c.columns;
                to += c.bytes;
            }
            // Taking the character anyway is also what moves the loop on: otherwise at would stay
            // where it is and the loop would never end.
            if (to == at && to < length) {
                // A character wider than the box has a row of its own, and
                // the frame is as wide as that row.
                const Cluster c = clusterAt(line, length, to, charset);
                columns = c.columns;
                to += c.bytes;
            }
            row(line + at, to - at, columns);
            at = to;
        } while (at < length);
        // A newline that ends the text adds no empty row: "a\n" gives one row, "a\n\n" two.
        if (end == nullptr || end[1] == '\0') break;
        line = end + 1;
    }
}

} // namespace

// Cuts the text twice: once at the room there is, to find the widest row, then at that width to
// draw, so a short message gets a narrow frame.
std::size_t renderBox(const char* text, int columns, Charset charset, BoxShape* shape, char* out,
                      std::size_t capacity)
{
    int room = columns > 5 ? columns - 5 : 1; // "| ", " |" and a column that never wraps
    if (room > 250) room = 250;
    int width = 0;
    eachRow(text, room, charset, [&](const char*, std::size_t, int rowColumns) {
        if (rowColumns > width) width = rowColumns;
    });
    // Widened for the acknowledgement only where the terminal has room for it; otherwise that row
    // may stick out past the frame.
    if (width < kAcknowledgeWidth && kAcknowledgeWidth <= room) width = kAcknowledgeWidth;

    Output o{out, capacity};
    int rows = 0;
    o.put("+");
    o.repeat('-', width + 2);
    o.put("+\r\n");
    ++rows;
    eachRow(text, width, charset, [&](const char* row, std::size_t length, int rowColumns) {
        o.put("| ");
        for (std::size_t i = 0; i < length;) {
            const Cluster c = clusterAt(row, length, i, charset);
            std::size_t n = 0;
            const char* shown = shownBytes(row + i, c, &n);
            o.put(shown, n);
            i += c.bytes;
        }
        // Padding goes by columns, not bytes, since a character's two counts can differ. No row is
        // wider than the width measured above, so the count is not negative.
        o.repeat(' ', width - rowColumns);
        o.put(" |\r\n");
        ++rows;
    });
    o.put("+");
    o.repeat('-', width + 2);
    o.put("+\r\n");
    ++rows;
    // Puts the acknowledgement's end under the frame's right edge: for "Done" on 80 columns width
    // is 19, the frame 23 and the indent 4.
    const int indent = width + 4 > kAcknowledgeWidth ? width + 4 - kAcknowledgeWidth : 0;
    o.repeat(' ', indent);
    o.put(kAcknowledge);
    ++rows;
    shape->rows = rows;
    shape->frameWidth = width + 4;
    shape->lastWidth = indent + kAcknowledgeWidth;
    return o.used;
}

std::size_t renderPlainMessage(const char* text, Charset charset, char* out, std::size_t capacity)
{
    Output o{out, capacity};
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length;) {
        // Line breaks are passed on here, before the cluster code decides how a character is
        // shown.
        if (text[i] == '\n') {
            o.put("\n");
            ++i;
            continue;
        }
        const Cluster c = clusterAt(text, length, i, charset);
        std::size_t n = 0;
        const char* shown = shownBytes(text + i, c, &n);
        o.put(shown, n);
        i += c.bytes;
    }
    // Testing for empty text first keeps the index from going below zero.
    if (length == 0 || text[length - 1] != '\n') o.put("\n");
    o.put(kAcknowledge);
    return o.used;
}
