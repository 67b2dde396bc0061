// The IEEE 488.2 parser: explicit states over a byte stream that may arrive
// split anywhere, one line feed always ending the program message.
#include "scpi.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace {

void syntaxError(ScpiSink& sink, int code) { sink.syntaxError(code, scpiErrorText(code)); }

// The line feed is left out because it ends the program message and must not be skipped as white
// space.
bool isBlank(char c) { return c != '\n' && std::isspace(static_cast<unsigned char>(c)) != 0; }

void append(ScpiParser& p, char c)
{
    // One byte stays free for the NUL that is set when the unit is handed on. The overflow is only
    // noted here and reported once, at the end of the unit.
    if (p.length + 1 < sizeof p.unit) {
        p.unit[p.length++] = c;
    } else {
        p.overflow = true;
    }
}

void resetUnit(ScpiParser& p)
{
    p.length = 0;
    p.overflow = false;
}

// Hands the unit read so far to the sink (nothing for an empty one).
void endUnit(ScpiParser& p, ScpiSink& sink)
{
    // Only the unit that is too long is dropped; those after the next ';' are still carried out.
    if (p.overflow) {
        syntaxError(sink, -112);
        resetUnit(p);
        return;
    }
    p.unit[p.length] = '\0';
    char* text = p.unit;
    while (isBlank(*text))
        ++text;
    std::size_t n = std::strlen(text);
    // Takes off a carriage return as well, so lines ending in CR LF work like those ending in LF.
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    if (n > 0) sink.unit(text);
    resetUnit(p);
}

// Whether a '#' now starts a parameter: right after the header and its
// white space, or after a comma.
bool atParameterStart(const ScpiParser& p)
{
    std::size_t end = p.length;
    while (end > 0 && isBlank(p.unit[end - 1]))
        --end;
    if (end == 0) return false;
    if (p.unit[end - 1] == ',') return true;
    // Text that runs right up to the '#' makes it part of that word.
    if (end == p.length) return false; // no white space after the last word
    std::size_t start = 0;
    while (start < end && isBlank(p.unit[start]))
        ++start;
    // A blank between two words means the header already has a parameter. So a '#' after MMEM:DATA
    // and a space starts a block, while after VOLT 5 and a space it is plain text.
    for (std::size_t i = start; i < end; ++i) {
        if (isBlank(p.unit[i])) return false; // a parameter is already there
    }
    return true;
}

// Every end of a message comes through here, after errors too, so the sink can still send the
// replies made before the error.
void endMessage(ScpiParser& p, ScpiSink& sink)
{
    resetUnit(p);
    p.state = ScpiState::unit;
    sink.messageEnd();
}

// A block that does not parse: the message is dropped up to its end.
void badBlock(ScpiParser& p, ScpiSink& sink, char c)
{
    syntaxError(sink, -161);
    resetUnit(p);
    // This byte has been consumed already. If it was the line feed, skipping on would swallow the
    // next message as well.
    if (c == '\n') {
        endMessage(p, sink);
    } else {
        p.state = ScpiState::skipToEnd;
    }
}

} // namespace

void scpiFeed(ScpiParser& p, ScpiSink& sink, const char* bytes, std::size_t length)
{
    std::size_t i = 0;
    // What has been read is kept in p between calls, so a message may be split at any byte. Each
    // turn consumes input or, in quoteEnd, changes the state without consuming, so the loop always
    // gets on.
    while (i < length) {
        switch (p.state) {
        case ScpiState::unit: {
            const char c = bytes[i++];
            if (c == '\n') {
                // endUnit() has to come first, because endMessage() clears the unit.
                endUnit(p, sink);
                endMessage(p, sink);
            } else if (c == ';') {
                endUnit(p, sink);
            } else if (c == '"' || c == '\'') {
                append(p, c);
                // Only the same kind of quote can close the string; the other kind, and any ';' or
                // '#', is plain text until then.
                p.quote = c;
                p.state = ScpiState::quoted;
            } else if (c == '#' && atParameterStart(p)) {
                // The '#' is not added to the unit, so blockStart() gets only the text before it.
                p.state = ScpiState::blockDigit;
            } else {
                append(p, c);
            }
            break;
        }
        case ScpiState::quoted: {
            const char c = bytes[i++];
            if (c == '\n') {
                // The terminator ends the message even inside a string.
                syntaxError(sink, -151);
                endMessage(p, sink);
                break;
            }
            append(p, c);
            if (c == p.quote) p.state = ScpiState::quoteEnd;
            break;
        }
        case ScpiState::quoteEnd:
            // Whether a quote closes the string depends on the next byte, which may come only with
            // the next call; hence a state of its own.
            if (bytes[i] == p.quote) {
                append(p, bytes[i++]); // a doubled quote: the string goes on
                p.state = ScpiState::quoted;
            } else {
                p.state = ScpiState::unit; // the byte is read again as part of the unit
            }
            break;
        case ScpiState::blockDigit: {
            const char c = bytes[i++];
            // The digit tells how many length digits follow. #0, the form without a length, is not
            // taken and ends in badBlock().
            if (c >= '1' && c <= '9') {
                p.digits = c - '0';
                p.lengthAt = 0;
                p.state = ScpiState::blockLength;
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                // #H, #Q, #B: a number in another base, not a block.
                append(p, '#');
                append(p, c);
                p.state = ScpiState::unit;
            } else {
                badBlock(p, sink, c);
            }
            break;
        }
        case ScpiState::blockLength: {
            const char c = bytes[i++];
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                badBlock(p, sink, c);
                break;
            }
            p.lengthText[p.lengthAt++] = c;
            // Waits for the announced number of digits: #41000 reads four of them and gives 1000.
            // There are nine at most, so the conversion cannot overflow.
            if (p.lengthAt < p.digits) break;
            p.lengthText[p.lengthAt] = '\0';
            p.remaining = std::atoll(p.lengthText);
            p.unit[p.length] = '\0';
            // Must come before resetUnit(), as the sink reads the text from p.unit.
            sink.blockStart(p.unit, p.remaining);
            resetUnit(p);
            // An empty block is ended here, since blockData would act only once a further byte had
            // come.
            if (p.remaining == 0) {
                sink.blockEnd();
                p.state = ScpiState::afterBlock;
            } else {
                p.state = ScpiState::blockData;
            }
            break;
        }
        case ScpiState::blockData: {
            std::size_t n = length - i;
            // Takes what this call brings, but no more than the block still needs: with 1000 bytes
            // due and 600 here, 400 remain. The data is not examined, so a line feed in it ends
            // nothing.
            if (static_cast<long long>(n) > p.remaining) n = static_cast<std::size_t>(p.remaining);
            sink.blockData(bytes + i, n);
            i += n;
            p.remaining -= static_cast<long long>(n);
            if (p.remaining == 0) {
                sink.blockEnd();
                p.state = ScpiState::afterBlock;
            }
            break;
        }
        case ScpiState::afterBlock: {
            const char c = bytes[i++];
            if (c == '\n') {
                endMessage(p, sink);
            } else if (c == ';') {
                p.state = ScpiState::unit;
            } else if (!isBlank(c)) {
                // After a block only blanks, ';' or the line feed may follow. The block itself has
                // been delivered by then and stays stored.
                syntaxError(sink, -108);
                p.state = ScpiState::skipToEnd;
            }
            break;
        }
        case ScpiState::skipToEnd: {
            // Only a line feed counts here: ';' and quotes are passed over, so no later unit of
            // the bad message is carried out.
            const void* lf = std::memchr(bytes + i, '\n', length - i);
            if (lf == nullptr) {
                i = length;
            } else {
                i = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
                endMessage(p, sink);
            }
            break;
        }
        }
    }
}

namespace {

// Whether word (one node, any case) is the node's short form (its upper-case
// letters) or its long form.
bool nodeMatches(const char* node, std::size_t nodeLength, const char* word, std::size_t wordLength)
{
    // The short form is the run of capitals at the start: SYSTem gives 4, so SYST and SYSTEM match
    // in any case, but SYS and SYSTE do not. Counting '*' lets *IDN be a short form too.
    std::size_t shortLength = 0;
    while (shortLength < nodeLength && (std::isupper(static_cast<unsigned char>(node[shortLength])) ||
                                        node[shortLength] == '*' || node[shortLength] == '?'))
        ++shortLength;
    auto same = [&](std::size_t n) {
        if (wordLength != n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::toupper(static_cast<unsigned char>(node[i])) !=
                std::toupper(static_cast<unsigned char>(word[i])))
                return false;
        }
        return true;
    };
    return wordLength > 0 && (same(nodeLength) || same(shortLength));
}

// More nodes than any command has: a header with more matches none.
constexpr int kMaxNodes = 8;

// Points into the pattern without a NUL of its own, so length must be used and the pattern must
// outlive the node.
struct PatternNode {
    const char* text;
    std::size_t length;
    bool optional; // inside [ ]
    bool suffix;   // followed by '#': takes a numeric suffix
};

struct HeaderNode {
    const char* word; // without its suffix
    std::size_t length;
    bool hasSuffix;
    int suffix;
};

int splitPattern(const char* p, const char* end, PatternNode* nodes)
{
    int n = 0;
    bool optional = false;
    while (p < end) {
        if (*p == '[' || *p == ']' || *p == ':') {
            // A colon leaves the flag alone, so with several nodes inside one pair of brackets
            // each is optional by itself.
            if (*p != ':') optional = *p == '[';
            ++p;
            continue;
        }
        const char* start = p;
        while (p < end && *p != ':' && *p != '[' && *p != ']' && *p != '#')
            ++p;
        if (n == kMaxNodes) return -1;
        nodes[n] = {start, static_cast<std::size_t>(p - start), optional, false};
        if (p < end && *p == '#') {
            nodes[n].suffix = true;
            ++p;
        }
        ++n;
    }
    return n;
}

// -1 for an empty node or too many of them.
int splitHeader(const char* h, const char* end, HeaderNode* nodes)
{
    int n = 0;
    for (;;) {
        const char* start = h;
        while (h < end && *h != ':')
            ++h;
        // Walks back over the digits at the end of the node: SOUR2 becomes the word SOUR with
        // suffix 2.
        const char* digits = h;
        while (digits > start && std::isdigit(static_cast<unsigned char>(digits[-1])))
            --digits;
        // Refuses a node without a word: a doubled colon, a colon at the end, or digits alone.
        if (digits == start || n == kMaxNodes) return -1;
        HeaderNode& node = nodes[n++];
        // The loop below stops adding digits once the value is above 100000, so it cannot pass
        // 1000009 and int does not overflow.
        node = {start, static_cast<std::size_t>(digits - start), digits < h, 0};
        // Any suffix too large to be a channel stays too large.
        for (const char* d = digits; d < h; ++d)
            node.suffix = node.suffix > 100000 ? node.suffix : node.suffix * 10 + (*d - '0');
        if (h == end) return n;
        ++h;
    }
}

bool matchFrom(const HeaderNode* h, int hn, const PatternNode* p, int pn, int* suffix)
{
    if (pn == 0) return hn == 0;
    // An optional node is tried as left out first, then as present. For [SOURce#]:VOLTage, the
    // header SOUR2:VOLT fails the first way, since SOUR is not VOLTage, and matches the second
    // way.
    if (p->optional && matchFrom(h, hn, p + 1, pn - 1, suffix)) return true;
    if (hn == 0 || !nodeMatches(p->text, p->length, h->word, h->length)) return false;
    if (h->hasSuffix && !p->suffix) return false;
    if (!matchFrom(h + 1, hn - 1, p + 1, pn - 1, suffix)) return false;
    // Written only after the rest has matched, so a failed try leaves the default. If several
    // nodes carry a suffix, the leftmost is stored last and wins.
    if (p->suffix && h->hasSuffix) *suffix = h->suffix;
    return true;
}

} // namespace

bool scpiHeaderMatches(const char* header, const char* pattern, int* suffix)
{
    int ignored = 1;
    if (suffix == nullptr) suffix = &ignored;
    *suffix = 1;
    if (*header == ':') ++header;
    const std::size_t hl = std::strlen(header);
    const std::size_t pl = std::strlen(pattern);
    const bool hq = hl > 0 && header[hl - 1] == '?';
    const bool pq = pl > 0 && pattern[pl - 1] == '?';
    // The question mark is compared here and cut off below, so a query cannot match the command of
    // the same name, as with MMEM:DATA? and MMEM:DATA.
    if (hq != pq) return false;
    PatternNode patternNodes[kMaxNodes];
    HeaderNode headerNodes[kMaxNodes];
    const int pn = splitPattern(pattern, pattern + pl - (pq ? 1 : 0), patternNodes);
    const int hn = splitHeader(header, header + hl - (hq ? 1 : 0), headerNodes);
    if (pn < 0 || hn < 0) return false;
    return matchFrom(headerNodes, hn, patternNodes, pn, suffix);
}

bool scpiHeaderIs(const char* header, const char* pattern)
{
    return scpiHeaderMatches(header, pattern, nullptr);
}

int scpiReadNumber(const char** text, double* value)
{
    const char* p = *text;
    while (isBlank(*p))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    // One digit on either side of the point is enough: 5. and .5 are numbers, a lone point or sign
    // is not.
    bool any = p > digits;
    if (*p == '.') {
        ++p;
        const char* fraction = p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        any = any || p > fraction;
    }
    if (!any) return -1;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e)))
                ++e;
            p = e; // an E with no digits after it is no exponent: a suffix, perhaps
        }
    }
    // from_chars takes no '+' and is the same in every locale.
    const char* first = *start == '+' ? start + 1 : start;
    double v = 0;
    const std::from_chars_result r = std::from_chars(first, p, v);
    if (r.ptr != p) return -1;
    *text = p;
    // A number out of range has still been read over: text stands behind it, while value is
    // unchanged. After -1 text has not moved.
    if (r.ec == std::errc::result_out_of_range) return -2;
    *value = v == 0 ? 0.0 : v; // no negative zero
    return 0;
}

int scpiOneString(const char* params, char* out, std::size_t capacity, bool optional)
{
    const char* p = params;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0') {
        // out is a valid empty string even when -109 is returned.
        out[0] = '\0';
        return optional ? 0 : -109;
    }
    if (scpiReadString(&p, out, capacity) != 0) return -151;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0' ? 0 : -108;
}

std::size_t scpiQuoteString(const char* text, char* out, std::size_t capacity)
{
    std::size_t n = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the NUL.
        if (n + 1 >= capacity) return false;
        out[n++] = c;
        return true;
    };
    bool fits = put('"');
    for (const char* t = text; fits && *t != '\0'; ++t) {
        // A quote is written twice: a"b becomes "a""b", six characters.
        fits = put(*t) && (*t != '"' || put('"'));
    }
    fits = fits && put('"');
    // What does not fit leaves an empty string, not a cut one. A result of 0 is clear, since even
    // empty text gives two quotes.
    if (capacity > 0) out[fits ? n : 0] = '\0';
    return fits ? n : 0;
}

int scpiReadString(const char** text, char* out, std::size_t capacity)
{
    const char* p = *text;
    while (isBlank(*p))
        ++p;
    const char quote = *p;
    if (quote != '"' && quote != '\'') return -1;
    ++p;
    std::size_t n = 0;
    for (;;) {
        // The text ended before the closing quote. As with the other failures, text stays where it
        // was.
        if (*p == '\0') return -1;
        if (*p == quote) {
            if (p[1] != quote) break;
            ++p; // a doubled quote stands for one
        }
        // A string too long for out is refused, not shortened, so a name cannot turn into another.
        if (n + 1 >= capacity) return -1;
        out[n++] = *p++;
    }
    out[n] = '\0';
    *text = p + 1;
    return 0;
}
