// Drawing the line being edited: the prompt and the whole line, wrapped over
// as many rows as it needs (as readline does), the cursor put in place. Pure
// logic: state + prompt + line + width in, the bytes to write out.
#pragma once

#include <cstddef>

#include "terminal/text.h"

// What the drawing before the cursor wrote, kept whole up to this many bytes.
constexpr std::size_t kRenderedCapacity = std::size_t{12} * 1024;

struct RenderState {
    int cursorRow = 0;  // rows from the prompt's first row down to the cursor
    int cursorCell = 0; // cells before the cursor, counted from the prompt's start
    int width = 0;      // the width it was drawn at
    // The characters and blanks written before the cursor, as the terminal
    // holds them: where they stand once it rewraps them is rewrappedEnd's.
    Charset charset = Charset::utf8;
    std::size_t beforeLength = 0;
    bool beforeWhole = false; // false: more than kRenderedCapacity, or none drawn
    char before[kRenderedCapacity] = {};
};

// Where the drawing stands after the terminal was resized to width columns.
// A terminal that rewraps its rows (tmux) moved the cursor down or up with
// the line; one that does not (xterm, the Linux console) left it on its
// row. Where it is not known which (rewraps false), the redraw climbs only
// as far as both allow, so that it never reaches a row above the prompt:
// a stale piece of the line may stay above, but nothing else goes.
void renderResized(RenderState& state, int width, bool rewraps);
// A stop and continue: the shell wrote its rows under the drawing, so the
// next one starts afresh on the row the cursor is on.
void renderAfresh(RenderState& state);

// Redraws prompt and line from the prompt's first row, cursor at the byte
// offset cursor; the bytes go into out (capacity bytes), their count
// returned. A line that does not fit out is drawn as far as it does.
std::size_t renderLine(RenderState& state, const char* prompt, const char* line, std::size_t length,
                       std::size_t cursor, int width, Charset charset, char* out, std::size_t capacity);

// The line is done: the cursor goes past its end and to a new row, so that
// the whole line stays on screen.
std::size_t renderDone(RenderState& state, const char* prompt, const char* line, std::size_t length,
                       int width, Charset charset, char* out, std::size_t capacity);
