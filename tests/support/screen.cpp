// The emulated screen of the tests, over libvterm.
#include "screen.h"

#include <vterm.h>

namespace test {

namespace {

// Encodes one code point by its range; 0x20ac, for example, takes the three-byte branch and
// becomes e2 82 ac.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

} // namespace

Screen::Screen(int rows, int columns) : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns)
{
    // Without UTF-8 mode libvterm would take each byte of a multi-byte character as a character of
    // its own.
    vterm_set_utf8(vt_, 1);
    VTermScreen* screen = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen, 1);
}

Screen::~Screen() { vterm_free(vt_); }

std::string Screen::takeAnswers()
{
    std::string answers;
    char buffer[256];
    size_t n = 0;
    // Reading takes the bytes out of libvterm's output buffer, so looping until it yields nothing
    // means no answer is returned twice.
    while ((n = vterm_output_read(vt_, buffer, sizeof buffer)) > 0)
        answers.append(buffer, n);
    return answers;
}

void Screen::feed(const std::string& bytes)
{
    (void)vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(vterm_obtain_screen(vt_));
}

void Screen::resize(int rows, int columns)
{
    // row() and rows() bound their loops by these copies, so they must change together with
    // libvterm's own size.
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
}

std::string Screen::row(int r) const
{
    std::string out;
    std::string blanks;
    VTermScreen* screen = vterm_obtain_screen(vt_);
    for (int c = 0; c < columns_;) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
        // Blanks are held back until something visible follows: "a  b   " gives "a  b". A space
        // carrying a combining mark counts as visible.
        if (cell.chars[0] == 0 || (cell.chars[0] == ' ' && cell.chars[1] == 0)) {
            blanks += ' ';
        } else {
            out += blanks;
            blanks.clear();
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                appendUtf8(out, cell.chars[i]);
        }
        // A double-width character covers two columns, so its second cell is skipped; the fallback
        // of 1 keeps the loop moving when the width is zero.
        c += cell.width > 0 ? cell.width : 1;
    }
    return out;
}

std::vector<std::string> Screen::rows() const
{
    std::vector<std::string> all;
    for (int r = 0; r < rows_; ++r)
        all.push_back(row(r));
    // Only empty rows at the bottom go; those in between stay, so an index here is still the
    // screen's row number.
    while (!all.empty() && all.back().empty())
        all.pop_back();
    return all;
}

std::string Screen::text() const
{
    std::string all;
    // The last row gets a line feed too, while a blank screen gives an empty string.
    for (const std::string& r : rows())
        all += r + "\n";
    return all;
}

// Counted from 0, like the argument of row().
int Screen::cursorRow() const
{
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int Screen::cursorColumn() const
{
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

} // namespace test
