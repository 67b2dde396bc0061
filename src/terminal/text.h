// How the operator's terminal shows text: where one character (a whole
// grapheme cluster) ends and how many columns it takes. East Asian wide
// characters take two, combining marks none (they join the character
// before); a byte the terminal cannot show (a control byte, invalid UTF-8,
// or any byte of 0x80 and above in the C locale) is one column shown as '?'.
// The bytes themselves are never changed: this only measures them.
#pragma once

#include <cstddef>

// How the operator's locale shows bytes of 0x80 and above.
enum class Charset { utf8, eightBit, ascii };

struct Cluster {
    std::size_t bytes; // at least 1
    int columns;       // 1 or 2
    bool shown;        // false: shown as one '?'
};

// The character that starts at text[at] (at < length).
[[nodiscard]] Cluster clusterAt(const char* text, std::size_t length, std::size_t at, Charset charset);
// The start of the character before text[at] (at > 0).
[[nodiscard]] std::size_t clusterBefore(const char* text, std::size_t at, Charset charset);
// The columns text[from..to) takes.
[[nodiscard]] int columnsOf(const char* text, std::size_t from, std::size_t to, Charset charset);

// Appends the character as the terminal is to show it ('?' when it is not
// shown) to out, which has room for capacity bytes; the bytes appended.
std::size_t appendShown(const char* text, const Cluster& c, char* out, std::size_t capacity);

// Charset from the values of LC_ALL, LC_CTYPE and LANG (null when unset),
// the first one set deciding.
[[nodiscard]] Charset charsetOf(const char* lcAll, const char* lcCtype, const char* lang);
