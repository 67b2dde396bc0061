// How the operator's terminal shows text: where one character (a whole
// grapheme cluster) ends and how many columns it takes. East Asian wide
// characters take two, combining marks none (they join the character
// before), and so do the emoji forms as tmux, xterm and VTE draw them: a
// flag (a pair of regional indicators) two, a character followed by the
// emoji presentation selector U+FE0F two, an emoji modifier nothing beyond
// its base's two. A byte the terminal cannot show (a control byte, invalid
// UTF-8, or any byte of 0x80 and above in the C locale) is one column shown
// as '?'. The bytes themselves are never changed: this only measures them.
#pragma once

#include <cstddef>

// How the operator's locale shows bytes of 0x80 and above. eightBit is an
// ISO 8859 one, whose bytes 0x80-0x9F are the C1 controls; windowsCodePage
// a single-byte Windows code page (the C runtime's ".1252"), where most of
// them are letters and signs (0x80 the euro sign in 1252): which ones,
// charsetOf remembers for the code pages it knows (in one it does not know,
// none).
enum class Charset { utf8, eightBit, ascii, windowsCodePage };

struct Cluster {
    std::size_t bytes;     // at least 1
    int columns;           // 1 or 2, or what the terminal said it draws
    bool shown;            // false: shown as one '?'
    bool disputed = false; // an emoji sequence: terminals draw it each their own width
};

// The widths the terminal itself gave for disputed characters (an emoji
// presentation selector, skin tone modifiers, joined pictographs, flags,
// keycaps, tags), which clusterAt takes in place of its own; lookup
// answers 0 for one not measured. nullptr: none.
using MeasuredWidth = int (*)(const char* bytes, std::size_t length);
void textUseMeasuredWidths(MeasuredWidth lookup);

// The character that starts at text[at] (at < length).
[[nodiscard]] Cluster clusterAt(const char* text, std::size_t length, std::size_t at, Charset charset);
// The start of the character before text[at] (at > 0). It looks back only
// as far as the characters near at need, not to the text's start.
[[nodiscard]] std::size_t clusterBefore(const char* text, std::size_t at, Charset charset);
// The start of the character that holds text[at] (at itself when at is a
// character's start, or at >= length).
[[nodiscard]] std::size_t clusterStart(const char* text, std::size_t length, std::size_t at, Charset charset);
// The first character boundary at or after at.
[[nodiscard]] std::size_t clusterBoundaryAfter(const char* text, std::size_t length, std::size_t at,
                                               Charset charset);
// The columns text[from..to) takes.
[[nodiscard]] int columnsOf(const char* text, std::size_t from, std::size_t to, Charset charset);

// The bytes that show the character at text: its own, or "?" when it is
// not shown; their count in *n. Never cut: a character holds any number of
// bytes (a family emoji, a letter with eight accents).
const char* shownBytes(const char* text, const Cluster& c, std::size_t* n);

// The code point at text[at] in upper or lower case, as the C library's
// towupper and towlower in the locale set (ß stays ß), into out (room for 4
// bytes): the bytes written; *used gets the bytes it took. In the C locale,
// and for a byte that is no whole code point, only ASCII letters change.
std::size_t caseChanged(const char* text, std::size_t length, std::size_t at, bool upper, Charset charset,
                        char out[4], std::size_t* used);

// Whether the character at text[at] belongs to a word, for word moves,
// kills and case changes: what iswalnum takes in the locale set (Ⓐ is, ²
// and ½ are not), as readline's words.
[[nodiscard]] bool isWordCharacter(const char* text, std::size_t length, std::size_t at, Charset charset);

// Charset from the values of LC_ALL, LC_CTYPE and LANG (null when unset),
// the first one set deciding. A value that ends in a dot and a number is
// the C runtime's name of a Windows code page. caseChanged and
// isWordCharacter ask the C library, whose LC_CTYPE the session sets to the
// same locale.
[[nodiscard]] Charset charsetOf(const char* lcAll, const char* lcCtype, const char* lang);

// Whether byte (0x80 or above) is a character of charset that a terminal
// shows, not a control or a byte the code page leaves undefined.
[[nodiscard]] bool isHighCharacter(unsigned char byte, Charset charset);

// Where the cursor stands after text (the bytes a drawing wrote from a
// row's start, the blanks it padded with included) once a terminal that
// rewraps its rows (tmux) has put them at width columns: its row, counted
// from the text's first, and its column. The one rule for the line, the box
// and the status line: a character that does not fit a row's end starts the
// next row (a wide one leaves the last cell blank), one wider than the row
// takes a column, and the cursor after the text is a cell of its own, so
// that text filling its last row puts it at the next one's start.
struct RewrapEnd {
    int row = 0;
    int column = 0;
};
[[nodiscard]] RewrapEnd rewrappedEnd(const char* text, std::size_t length, Charset charset, int width);

// Where the cursor after drawn (rows ended by CR LF, the cursor after the
// last) stands when the rows stand wrapped at width columns: how many rows
// below the first row's start, and its column.
[[nodiscard]] RewrapEnd drawnEnd(const char* drawn, std::size_t length, Charset charset, int width);

// Where the terminal says its cursor is, counted from 0.
struct CursorPlace {
    int row = 0;
    int column = 0;
};

// After a resize from oldWidth to width, how many rows the first row of
// drawn (as drawnEnd) now stands above the cursor, as the terminal's answer
// now tells, with before its answer right after the drawing where known
// (nullptr otherwise). A terminal that rewrapped its rows (tmux) has the
// cursor where the text rewrapped at width ends; one that kept them
// (xterm, the Linux console) on the same row, its column cut to the new
// last one. Where both fit, the rows of the two agree, or rewraps (the
// terminal answered as tmux) picks the first, or else the fewer rows are
// climbed: a stale piece may stay above, but no row that is not ours is
// reached. Where neither fits, tmux's rows are the rewrapped ones; on any
// other terminal (urxvt's reflow, say) nothing can be known: -1.
// narrowest is the narrowest width the window had since the drawing (a
// terminal that keeps its rows cut the cursor's column to it).
[[nodiscard]] int rowsAboveAfterResize(const char* drawn, std::size_t length, Charset charset, int oldWidth,
                                       int width, int narrowest, CursorPlace now, const CursorPlace* before,
                                       bool rewraps);
