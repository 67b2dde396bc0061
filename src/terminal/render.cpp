// Laying out the prompt and the line the way the terminal's automatic wrap
// places them: a character that does not fit the row goes to the next one.
#include "terminal/render.h"

#include <cstdio>
#include <cstring>

#include "terminal/output.h"

namespace {

struct Place {
    int row = 0;
    int column = 0; // == width: at the row's end, the wrap still pending
};

// Places one character of the given columns: where it is drawn.
Place advance(Place& p, int columns, int width)
{
    if (p.column + columns > width) {
        ++p.row;
        p.column = 0;
    }
    const Place drawn = p;
    p.column += columns;
    return drawn;
}

// Where the cursor shows when it stands at p.
Place cursorAt(Place p, int width)
{
    if (p.column >= width) {
        ++p.row;
        p.column = 0;
    }
    return p;
}

// Writes text, shown as the terminal is to show it, and follows its places.
// The cursor is placed on the character that holds the byte offset cursor
// (never inside one), where that character is drawn: past the blank that a
// wide character at a row's end leaves; *cursorOut is how much had been
// written by then.
void draw(Output& out, Place& p, const char* text, std::size_t length, std::size_t cursor, Place* cursorPlace,
          std::size_t* cursorOut, int width, Charset charset)
{
    for (std::size_t i = 0; i < length;) {
        const Cluster c = clusterAt(text, length, i, charset);
        const int columns = c.columns > width ? 1 : c.columns;
        // A wide character at the row's end: the terminal leaves the last
        // cells and wraps (one that draws an emoji sequence as several
        // glyphs would wrap it amid them); say it plainly.
        while (p.column + columns > width && p.column < width) {
            out.put(" ");
            ++p.column;
        }
        if (cursorPlace != nullptr && cursor >= i && cursor < i + c.bytes) {
            *cursorPlace = cursorAt(p, width);
            *cursorOut = out.used;
        }
        advance(p, columns, width);
        std::size_t n = 0;
        const char* shown = shownBytes(text + i, c, &n);
        out.put(shown, n);
        i += c.bytes;
    }
    if (cursor >= length && cursorPlace != nullptr) {
        *cursorPlace = cursorAt(p, width);
        *cursorOut = out.used;
    }
}

} // namespace

void renderResized(RenderState& state, int width, bool rewraps)
{
    if (width <= 0 || width == state.width) return;
    const int rewrapped = state.beforeWhole
                              ? rewrappedEnd(state.before, state.beforeLength, state.charset, width).row
                              : state.cursorCell / width;
    if (rewraps || rewrapped < state.cursorRow) state.cursorRow = rewrapped;
    state.width = width;
}

void renderAfresh(RenderState& state) { state = RenderState{}; }

std::size_t renderLine(RenderState& state, const char* prompt, const char* line, std::size_t length,
                       std::size_t cursor, int width, Charset charset, char* out, std::size_t capacity)
{
    if (width < 1) width = 1;
    Output o{out, capacity};
    o.move('A', state.cursorRow);
    o.put("\r");
    const std::size_t textStart = o.used;
    Place p;
    // The prompt as typed too: a search's text is the operator's.
    draw(o, p, prompt, std::strlen(prompt), std::strlen(prompt) + 1, nullptr, nullptr, width, charset);
    Place c;
    std::size_t cursorOut = o.used;
    draw(o, p, line, length, cursor, &c, &cursorOut, width, charset);
    // What stands before the cursor, as written (its characters and blanks,
    // no sequence among them), kept for the redraw after a resize.
    state.charset = charset;
    state.beforeLength = cursorOut - textStart;
    state.beforeWhole = o.left > 0 && state.beforeLength <= kRenderedCapacity;
    if (state.beforeWhole) std::memcpy(state.before, out + textStart, state.beforeLength);
    // At the row's end the wrap is still pending: a blank takes it, and the
    // cursor comes back onto the new row.
    Place end = p;
    if (end.column >= width) {
        o.put(" \r");
        ++end.row;
        end.column = 0;
    }
    // What an earlier, longer drawing left after the end goes.
    o.put("\x1b[J");
    o.move('A', end.row - c.row);
    if (end.column != c.column) {
        o.put("\r");
        o.move('C', c.column);
    }
    state.cursorRow = c.row;
    state.cursorCell = c.row * width + c.column;
    state.width = width;
    return o.used;
}

std::size_t renderDone(RenderState& state, const char* prompt, const char* line, std::size_t length,
                       int width, Charset charset, char* out, std::size_t capacity)
{
    std::size_t n = renderLine(state, prompt, line, length, length, width, charset, out, capacity);
    Output o{out + n, capacity - n};
    // A line that filled its last row exactly already stands on a new row.
    if (state.cursorRow == 0 || state.cursorCell % state.width != 0) o.put("\r\n");
    state = RenderState{};
    return n + o.used;
}
