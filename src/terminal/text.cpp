// Measuring text for the terminal with utf8proc's character widths and
// grapheme cluster breaks, corrected to what the common terminals draw.
#include "terminal/text.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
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

bool isRegionalIndicator(utf8proc_int32_t c) { return c >= 0x1f1e6 && c <= 0x1f1ff; }

constexpr utf8proc_int32_t kEmojiPresentation = 0xfe0f;

// The bytes 0x80-0x9F that are characters in the single-byte Windows code
// pages (bit n: byte 0x80 + n); the others are undefined there, and the
// console turns them into C1 controls.
struct CodePageRow {
    unsigned number;
    unsigned long defined;
};
constexpr unsigned long definedExcept(std::initializer_list<unsigned> undefined)
{
    unsigned long bits = 0xffffffffUL;
    for (const unsigned byte : undefined)
        bits &= ~(1UL << (byte - 0x80));
    return bits;
}
constexpr unsigned long definedOnly(std::initializer_list<unsigned> defined)
{
    unsigned long bits = 0;
    for (const unsigned byte : defined)
        bits |= 1UL << (byte - 0x80);
    return bits;
}
constexpr CodePageRow kCodePages[] = {
    {874, definedOnly({0x80, 0x85, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97})},
    {1250, definedExcept({0x81, 0x83, 0x88, 0x90, 0x98})},
    {1251, definedExcept({0x98})},
    {1252, definedExcept({0x81, 0x8d, 0x8f, 0x90, 0x9d})},
    {1253,
     definedExcept({0x81, 0x88, 0x8a, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x98, 0x9a, 0x9c, 0x9d, 0x9e, 0x9f})},
    {1254, definedExcept({0x81, 0x8d, 0x8e, 0x8f, 0x90, 0x9d, 0x9e})},
    {1255, definedExcept({0x81, 0x8a, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x9a, 0x9c, 0x9d, 0x9e, 0x9f})},
    {1256, definedExcept({})},
    {1257, definedExcept({0x81, 0x83, 0x88, 0x8a, 0x8c, 0x90, 0x98, 0x9a, 0x9c, 0x9f})},
    {1258, definedExcept({0x81, 0x8a, 0x8d, 0x8e, 0x8f, 0x90, 0x9a, 0x9d, 0x9e})},
};
static_assert((kCodePages[3].defined & 1UL) != 0 && (kCodePages[3].defined & 2UL) == 0,
              "1252: 0x80 is the euro sign");

// The bytes 0x80-0x9F that are characters in the code page charsetOf last
// found (none in a code page not in the table).
unsigned long highControlsDefined = 0;

// The number after the last dot of value, or 0.
unsigned codePageNumber(const char* value)
{
    const char* dot = std::strrchr(value, '.');
    if (dot == nullptr || dot[1] == '\0') return 0;
    unsigned number = 0;
    for (const char* p = dot + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || number > 100000) return 0;
        number = number * 10 + static_cast<unsigned>(*p - '0');
    }
    return number;
}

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

// The code point that ends at text[at] (exclusive): its start, or at when
// the bytes before at are not one whole UTF-8 sequence.
std::size_t codePointEndingAt(const char* text, std::size_t at, utf8proc_int32_t* value)
{
    std::size_t start = at;
    for (int k = 0; k < 4 && start > 0; ++k) {
        --start;
        const unsigned char u = static_cast<unsigned char>(text[start]);
        if ((u & 0xc0) != 0x80) break;
    }
    if (start == at) return at;
    const std::size_t n = codePoint(text, at, start, value);
    return n == at - start ? start : at;
}

bool isJoiner(utf8proc_int32_t c) { return c == 0x200d; }

// Whether a character surely starts at text[at], whatever came before it:
// the code points on both sides are parted by the rules of grapheme breaking
// that look at the two alone (a control byte on either side, or a pair that
// no rule holds together), leaving out the two rules that look further
// back, a flag's pairs of regional indicators and a pictograph after a
// joiner. Measuring from here on gives the same characters as measuring
// from the text's start.
bool surelyStartsAt(const char* text, std::size_t length, std::size_t at)
{
    if (at == 0) return true;
    utf8proc_int32_t here = 0;
    if (codePoint(text, length, at, &here) == 0) return false;
    utf8proc_int32_t before = 0;
    if (codePointEndingAt(text, at, &before) == at) return false;
    if (isControl(here) || isControl(before)) return true;
    if (isJoiner(before) || (isRegionalIndicator(before) && isRegionalIndicator(here))) return false;
    return utf8proc_grapheme_break(before, here);
}

bool isEmojiModifier(utf8proc_int32_t c) { return c >= 0x1f3fb && c <= 0x1f3ff; }
bool isTag(utf8proc_int32_t c) { return c >= 0xe0020 && c <= 0xe007f; }
constexpr utf8proc_int32_t kKeycap = 0x20e3;

MeasuredWidth measuredWidth = nullptr;

} // namespace

void textUseMeasuredWidths(MeasuredWidth lookup) { measuredWidth = lookup; }

Cluster clusterAt(const char* text, std::size_t length, std::size_t at, Charset charset)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x20 || first == 0x7f || charset != Charset::utf8) {
        const bool shown =
            first >= 0x20 && first != 0x7f && (first < 0x80 || isHighCharacter(first, charset));
        return {1, 1, shown};
    }
    // Plain ASCII before ASCII (or the end) is one character alone: the
    // common case, measured without the tables.
    if (first < 0x80 && (at + 1 >= length || static_cast<unsigned char>(text[at + 1]) < 0x80))
        return {1, 1, true};
    utf8proc_int32_t c = 0;
    std::size_t n = codePoint(text, length, at, &c);
    if (n == 0) return {1, 1, false};
    if (isControl(c)) return {n, 1, false};
    int columns = utf8proc_charwidth(c);
    // A mark with nothing to join (at the line's start) is shown as '?'.
    if (columns <= 0) return {n, 1, false};
    if (columns > 2) columns = 2;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = c;
    bool disputed = false;
    while (at + n < length) {
        utf8proc_int32_t next = 0;
        const std::size_t m = codePoint(text, length, at + n, &next);
        if (m == 0 || isControl(next) || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
        // Without the terminal's word: a flag (two regional indicators) and
        // a character asking for emoji presentation two columns wide, an
        // emoji modifier or a joined pictograph adding nothing to its
        // base's. Terminals differ on each of these.
        if ((isRegionalIndicator(c) && isRegionalIndicator(next)) || next == kEmojiPresentation) columns = 2;
        if (next == kEmojiPresentation || isRegionalIndicator(next) || isEmojiModifier(next) ||
            isJoiner(next) || next == kKeycap || isTag(next))
            disputed = true;
        n += m;
        previous = next;
    }
    if (disputed && measuredWidth != nullptr) {
        const int measured = measuredWidth(text + at, n);
        if (measured > 0) columns = measured;
    }
    return {n, columns, true, disputed};
}

std::size_t clusterBefore(const char* text, std::size_t at, Charset charset)
{
    if (at == 0) return 0;
    if (charset != Charset::utf8) return at - 1;
    // Back to where a character surely starts, then forward as drawn: a
    // move back costs what the characters near the cursor take, not the
    // whole line before it.
    std::size_t from = at - 1;
    while (from > 0 && !surelyStartsAt(text, at, from))
        --from;
    std::size_t start = from;
    for (std::size_t i = from; i < at; i += clusterAt(text, at, i, charset).bytes)
        start = i;
    return start;
}

std::size_t clusterStart(const char* text, std::size_t length, std::size_t at, Charset charset)
{
    if (at == 0 || at >= length || charset != Charset::utf8) return at;
    std::size_t from = at;
    while (from > 0 && !surelyStartsAt(text, length, from))
        --from;
    std::size_t i = from;
    for (;;) {
        const std::size_t next = i + clusterAt(text, length, i, charset).bytes;
        if (next > at) return i;
        i = next;
    }
}

std::size_t clusterBoundaryAfter(const char* text, std::size_t length, std::size_t at, Charset charset)
{
    const std::size_t start = clusterStart(text, length, at, charset);
    return start == at ? at : start + clusterAt(text, length, start, charset).bytes;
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

const char* shownBytes(const char* text, const Cluster& c, std::size_t* n)
{
    *n = c.shown ? c.bytes : 1;
    return c.shown ? text : "?";
}

namespace {

// A character as the C library's wide functions take it: its code point
// in UTF-8, the locale's own character for a byte of an 8-bit one; false
// when it has none (or wchar_t cannot hold it).
bool wideAt(const char* text, std::size_t length, std::size_t at, Charset charset, wint_t* wide,
            std::size_t* used)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    *used = 1;
    if (charset == Charset::eightBit) {
        *wide = std::btowc(first);
        return *wide != WEOF;
    }
    if (charset != Charset::utf8) return false;
    utf8proc_int32_t c = 0;
    const std::size_t n = codePoint(text, length, at, &c);
    if (n == 0 || static_cast<unsigned long>(c) > static_cast<unsigned long>(WCHAR_MAX)) return false;
    *used = n;
    *wide = static_cast<wint_t>(c);
    return true;
}

} // namespace

// The C library's towupper and towlower, as readline maps case: utf8proc
// would upper-case ß to U+1E9E, which no keyboard user means.
std::size_t caseChanged(const char* text, std::size_t length, std::size_t at, bool upper, Charset charset,
                        char out[4], std::size_t* used)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    wint_t wide = 0;
    if (first < 0x80 || !wideAt(text, length, at, charset, &wide, used)) {
        char b = text[at];
        if (upper && b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (!upper && b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        out[0] = b;
        *used = 1;
        return 1;
    }
    const wint_t changed = upper ? std::towupper(wide) : std::towlower(wide);
    if (charset == Charset::eightBit) {
        const int b = std::wctob(changed);
        out[0] = b != EOF ? static_cast<char>(b) : text[at];
        return 1;
    }
    const utf8proc_ssize_t written = utf8proc_encode_char(static_cast<utf8proc_int32_t>(changed),
                                                          reinterpret_cast<utf8proc_uint8_t*>(out));
    if (written <= 0) {
        std::memcpy(out, text + at, *used);
        return *used;
    }
    return static_cast<std::size_t>(written);
}

bool isWordCharacter(const char* text, std::size_t length, std::size_t at, Charset charset)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
        return (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') ||
               (first >= 'A' && first <= 'Z');
    }
    // A Windows code page's defined bytes above 0x7f are its letters.
    if (charset == Charset::windowsCodePage) return isHighCharacter(first, charset);
    // Above ASCII, what the locale's iswalnum takes, as readline's words.
    wint_t wide = 0;
    std::size_t used = 0;
    return wideAt(text, length, at, charset, &wide, &used) && std::iswalnum(wide) != 0;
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
    if (contains(value, "utf-8") || contains(value, "utf8")) return Charset::utf8;
    const unsigned number = codePageNumber(value);
    if (number == 0) return Charset::eightBit;
    highControlsDefined = 0;
    for (const CodePageRow& row : kCodePages) {
        if (row.number == number) highControlsDefined = row.defined;
    }
    return Charset::windowsCodePage;
}

bool isHighCharacter(unsigned char byte, Charset charset)
{
    if (byte >= 0xa0) return charset == Charset::eightBit || charset == Charset::windowsCodePage;
    if (byte < 0x80 || charset != Charset::windowsCodePage) return false;
    return (highControlsDefined >> (byte - 0x80) & 1UL) != 0;
}

RewrapEnd rewrappedEnd(const char* text, std::size_t length, Charset charset, int width)
{
    if (width < 1) width = 1;
    RewrapEnd at;
    for (std::size_t i = 0; i < length;) {
        const Cluster c = clusterAt(text, length, i, charset);
        const int columns = c.columns > width ? 1 : c.columns;
        if (at.column + columns > width) {
            ++at.row;
            at.column = 0;
        }
        at.column += columns;
        i += c.bytes;
    }
    if (at.column >= width) {
        ++at.row;
        at.column = 0;
    }
    return at;
}

RewrapEnd drawnEnd(const char* drawn, std::size_t length, Charset charset, int width)
{
    // Each row ended by its CR LF takes the rows its text does (a row that
    // fills its last one exactly takes no more).
    RewrapEnd at;
    std::size_t from = 0;
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(drawn + from, '\r', length - from));
        if (end == nullptr || end + 1 >= drawn + length || end[1] != '\n') {
            const RewrapEnd last = rewrappedEnd(drawn + from, length - from, charset, width);
            at.row += last.row;
            at.column = last.column;
            return at;
        }
        const std::size_t rowLength = static_cast<std::size_t>(end - (drawn + from));
        const RewrapEnd row = rewrappedEnd(drawn + from, rowLength, charset, width);
        at.row += row.column == 0 && row.row > 0 ? row.row : row.row + 1;
        from += rowLength + 2;
        if (from >= length) {
            at.column = 0;
            return at;
        }
    }
}

int rowsAboveAfterResize(const char* drawn, std::size_t length, Charset charset, int oldWidth, int width,
                         int narrowest, CursorPlace now, const CursorPlace* before, bool rewraps)
{
    if (oldWidth < 1 || width < 1 || now.column >= width) return -1;
    const RewrapEnd rewrapped = drawnEnd(drawn, length, charset, width);
    RewrapEnd kept = drawnEnd(drawn, length, charset, oldWidth);
    if (narrowest > width) narrowest = width;
    if (kept.column > narrowest - 1) kept.column = narrowest - 1;
    // Rewrapping may push the drawing's first rows into the scrollback
    // (tmux keeps the cursor's row); kept rows stay on the screen.
    const bool isRewrapped = now.column == rewrapped.column;
    const bool isKept =
        now.column == kept.column && kept.row <= now.row && (before == nullptr || before->row == now.row);
    if (isRewrapped && isKept) {
        if (rewrapped.row == kept.row || rewraps) return rewrapped.row;
        return rewrapped.row < kept.row ? rewrapped.row : kept.row;
    }
    if (isRewrapped) return rewrapped.row;
    if (isKept) return kept.row;
    // tmux's answer fits neither where its rewrapping joined rows of an
    // earlier drawing (pushed into its scrollback) to this one: those are
    // the rows its line's start takes.
    return rewraps ? rewrapped.row : -1;
}
