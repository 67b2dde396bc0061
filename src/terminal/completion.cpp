// Matching directory entries and laying out their listing.
#include "terminal/completion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A name is put into the line only when it holds no blank and no control:
// neither C0 nor DEL, nor a C1 control (U+0080-U+009F in UTF-8, the bytes
// 0x80-0x9F otherwise), which a terminal may act on (U+009B is CSI). In a
// Windows code page most of those bytes are letters (0x9A is š in 1252):
// only the ones it leaves undefined are refused.
bool typeable(const char* name, Charset charset)
{
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        if (u <= 0x20 || u == 0x7f) return false;
        const unsigned char next = static_cast<unsigned char>(p[1]);
        if (charset == Charset::utf8) {
            if (u == 0xc2 && next >= 0x80 && next <= 0x9f) return false;
        } else if (u >= 0x80 && u <= 0x9f && !isHighCharacter(u, charset)) {
            return false;
        }
    }
    return true;
}

// The last character boundary of name at or before at.
std::size_t boundaryBefore(const char* name, std::size_t at, Charset charset)
{
    const std::size_t length = std::strlen(name);
    return at >= length ? length : clusterStart(name, length, at, charset);
}

// Shortens a shared prefix of length bytes to whole characters of both the
// names it is shared by (the first match, kept whole in common, and the
// one offered now): never half of a character, such as the E4 B8 that
// 中 (E4 B8 AD) and 丁 (E4 B8 81) share, nor a letter without its accent.
std::size_t wholeCharacters(const char* common, const char* name, std::size_t length, Charset charset)
{
    if (charset != Charset::utf8) return length;
    std::size_t whole = length;
    for (;;) {
        const std::size_t a = boundaryBefore(common, whole, charset);
        const std::size_t b = boundaryBefore(name, a, charset);
        if (b == whole) break;
        whole = b;
    }
    // A lone lead byte at the end reads as one byte that is not shown: keep
    // it out, the names differ in what follows it.
    while (whole > 0 && (static_cast<unsigned char>(common[whole - 1]) & 0xc0) == 0xc0)
        --whole;
    return whole;
}

int shownColumns(const char* name, Charset charset)
{
    const std::size_t length = std::strlen(name);
    return columnsOf(name, 0, length, charset);
}

} // namespace

bool completionSplit(const char* word, std::size_t length, char* directory, std::size_t capacity,
                     std::size_t* nameAt)
{
    std::size_t at = length;
    while (at > 0 && word[at - 1] != '/')
        --at;
    *nameAt = at;
    const char* name = at == 0 ? "." : word;
    const std::size_t n = at == 0 ? 1 : at;
    if (n >= capacity) return false;
    std::memcpy(directory, name, n);
    directory[n] = '\0';
    return true;
}

void completionBegin(Completion& c, const char* base, std::size_t length)
{
    if (length >= sizeof c.base) length = sizeof c.base - 1;
    std::memcpy(c.base, base, length);
    c.base[length] = '\0';
    c.baseLength = length;
    c.total = 0;
    c.typeable = 0;
    c.commonLength = 0;
    c.firstIsDirectory = false;
    c.arenaUsed = 0;
    c.listed = 0;
}

bool completionOffer(Completion& c, const char* name, bool isDirectory, Charset charset)
{
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    if (name[0] == '.' && (c.baseLength == 0 || c.base[0] != '.')) return false;
    if (std::strncmp(name, c.base, c.baseLength) != 0) return false;
    const std::size_t length = std::strlen(name);
    ++c.total;
    if (typeable(name, charset) && length < sizeof c.common) {
        if (c.typeable++ == 0) {
            std::memcpy(c.common, name, length + 1);
            c.commonLength = length;
            c.firstIsDirectory = isDirectory;
        } else {
            std::size_t k = 0;
            while (k < c.commonLength && name[k] == c.common[k])
                ++k;
            c.commonLength = wholeCharacters(c.common, name, k, charset);
        }
    }
    if (c.listed < kMaxListed && c.arenaUsed + length + 1 <= sizeof c.arena) {
        std::memcpy(c.arena + c.arenaUsed, name, length + 1);
        c.names[c.listed++] = {c.arenaUsed, isDirectory};
        c.arenaUsed += length + 1;
    }
    return true;
}

std::size_t completionInsertion(const Completion& c, char* out, std::size_t capacity)
{
    if (c.typeable == 0 || c.commonLength < c.baseLength) return 0;
    std::size_t n = c.commonLength - c.baseLength;
    if (n + 2 > capacity) return 0;
    std::memcpy(out, c.common + c.baseLength, n);
    if (c.total == 1) out[n++] = c.firstIsDirectory ? '/' : ' ';
    return n;
}

std::size_t completionListing(Completion& c, int width, Charset charset, char* out, std::size_t capacity,
                              int* rows)
{
    std::sort(c.names, c.names + c.listed, [&c](const Completion::Name& a, const Completion::Name& b) {
        return std::strcmp(c.arena + a.offset, c.arena + b.offset) < 0;
    });
    int widest = 1;
    for (int i = 0; i < c.listed; ++i)
        widest = std::max(widest, shownColumns(c.arena + c.names[i].offset, charset) +
                                      (c.names[i].directory ? 1 : 0));
    const int columnWidth = widest + 2;
    const int columnsPerRow = std::max(1, (width - 1 + 2) / columnWidth);
    const int rowCount = c.listed == 0 ? 0 : (c.listed + columnsPerRow - 1) / columnsPerRow;
    std::size_t used = 0;
    auto put = [&](const char* bytes, std::size_t n) {
        if (used + n > capacity) return;
        std::memcpy(out + used, bytes, n);
        used += n;
    };
    for (int r = 0; r < rowCount; ++r) {
        for (int col = 0; col < columnsPerRow; ++col) {
            const int i = col * rowCount + r;
            if (i >= c.listed) break;
            const char* name = c.arena + c.names[i].offset;
            const std::size_t length = std::strlen(name);
            int shown = 0;
            for (std::size_t at = 0; at < length;) {
                const Cluster k = clusterAt(name, length, at, charset);
                std::size_t n = 0;
                const char* text = shownBytes(name + at, k, &n);
                put(text, n);
                shown += k.columns;
                at += k.bytes;
            }
            if (c.names[i].directory) {
                put("/", 1);
                ++shown;
            }
            const bool last = col + 1 == columnsPerRow || (col + 1) * rowCount + r >= c.listed;
            for (int pad = shown; !last && pad < columnWidth; ++pad)
                put(" ", 1);
        }
        put("\r\n", 2);
    }
    if (c.total > c.listed) {
        char more[64];
        const int n = std::snprintf(more, sizeof more, "... and %d more\r\n", c.total - c.listed);
        if (n > 0) put(more, static_cast<std::size_t>(n));
    }
    *rows = rowCount;
    return used;
}
