// Measuring text for the terminal with utf8proc's character widths and
// grapheme cluster breaks.
#include "terminal/text.h"

#include <utf8proc.h>

#include <cstring>
#include <initializer_list>

namespace {

// One code point at text[at]: its length and value, or 0 when the bytes are
// not a whole, shortest-form UTF-8 sequence.
std::size_t codePoint(const char* text, std::size_t length, std::size_t at, utf8proc_int32_t* value)
{
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text + at);
    const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(length - at), value);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool isControl(utf8proc_int32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

bool contains(const char* value, const char* part)
{
    for (const char* p = value; *p != '\0'; ++p) {
        std::size_t i = 0;
        while (part[i] != '\0' && (p[i] | 0x20) == part[i])
            ++i;
        if (part[i] == '\0') return true;
    }
    return false;
}

} // namespace

Cluster clusterAt(const char* text, std::size_t length, std::size_t at, Charset charset)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x20 || first == 0x7f || charset != Charset::utf8) {
        const bool shown = first >= 0x20 && first != 0x7f &&
                           (first < 0x80 || (charset == Charset::eightBit && first >= 0xa0));
        return {1, 1, shown};
    }
    utf8proc_int32_t c = 0;
    std::size_t n = codePoint(text, length, at, &c);
    if (n == 0) return {1, 1, false};
    if (isControl(c)) return {n, 1, false};
    int columns = utf8proc_charwidth(c);
    // A mark with nothing to join (at the line's start) is shown as '?'.
    if (columns <= 0) return {n, 1, false};
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = c;
    while (at + n < length) {
        utf8proc_int32_t next = 0;
        const std::size_t m = codePoint(text, length, at + n, &next);
        if (m == 0 || isControl(next) || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
        n += m;
        previous = next;
    }
    return {n, columns > 2 ? 2 : columns, true};
}

std::size_t clusterBefore(const char* text, std::size_t at, Charset charset)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < at; i += clusterAt(text, at, i, charset).bytes)
        start = i;
    return start;
}

int columnsOf(const char* text, std::size_t from, std::size_t to, Charset charset)
{
    int columns = 0;
    for (std::size_t i = from; i < to;) {
        const Cluster c = clusterAt(text, to, i, charset);
        columns += c.columns;
        i += c.bytes;
    }
    return columns;
}

std::size_t appendShown(const char* text, const Cluster& c, char* out, std::size_t capacity)
{
    const std::size_t n = c.shown ? c.bytes : 1;
    if (n > capacity) return 0;
    if (c.shown) {
        std::memcpy(out, text, n);
    } else {
        out[0] = '?';
    }
    return n;
}

Charset charsetOf(const char* lcAll, const char* lcCtype, const char* lang)
{
    const char* value = nullptr;
    for (const char* candidate : {lcAll, lcCtype, lang}) {
        if (candidate != nullptr && candidate[0] != '\0') {
            value = candidate;
            break;
        }
    }
    if (value == nullptr || std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0)
        return Charset::ascii;
    return contains(value, "utf-8") || contains(value, "utf8") ? Charset::utf8 : Charset::eightBit;
}
