// The message box's layout: the text in a frame as wide as the terminal
// allows, longer lines going on in the next row, every character the
// terminal would not show as it is shown as '?', and the acknowledgement row
// under it. Pure logic: text + width in, the bytes to write out.
#pragma once

#include <cstddef>

#include "terminal/text.h"

constexpr char kAcknowledge[] = "[ OK ]  press Enter";

// The rows a drawn box took, to draw it again in place.
struct BoxShape {
    int rows = 0;       // the frame's rows, the acknowledgement's included
    int frameWidth = 0; // columns of every row but the last
    int lastWidth = 0;  // columns of the acknowledgement row
};

// Draws the box from the start of a fresh row; the cursor ends after the
// acknowledgement. The bytes go into out, their count returned.
std::size_t renderBox(const char* text, int columns, Charset charset, BoxShape* shape, char* out,
                      std::size_t capacity);

// The message as a terminal that takes no cursor sequences (a dumb one)
// shows it: its lines as they are, every character the terminal would not
// show as it is shown as '?' (an instrument's escape sequence included),
// then the acknowledgement on a row of its own. The bytes go into out,
// their count returned.
std::size_t renderPlainMessage(const char* text, Charset charset, char* out, std::size_t capacity);
