// The IEEE 488.2 parser: explicit states over a byte stream that may arrive
// split anywhere, one line feed always ending the program message.
#include "scpi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Cuts received bytes into units, blocks and message ends, reporting each to the sink as it is
// found, and offers the header and string matching that a sink needs to read a unit. ScpiParser
// holds all that must survive between calls to scpiFeed. Unit text gathers in p.unit until a ';',
// a line feed or a block ends it, while block data goes straight to the sink without being stored.
// Each line feed outside block data leads to one messageEnd, after errors too. Blanks exclude the
// line feed for that reason.
bool isBlank(char c) { return c != '\n' && std::isspace(static_cast<unsigned char>(c)) != 0; }

void append(ScpiParser& p, char c)
{
    // One byte stays free for the NUL, so a unit holds at most 4095 characters. Further ones are
    // dropped and the flag makes endUnit refuse the whole unit.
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
    // Only this unit is lost; the parser stays in its state, and a unit after the ';' is still
    // run.
    if (p.overflow) {
        sink.syntaxError(-112, "Program mnemonic too long");
        resetUnit(p);
        return;
    }
    p.unit[p.length] = '\0';
    char* text = p.unit;
    while (isBlank(*text))
        ++text;
    // Trimmed in place. A blank line or the gap in ";;" leaves n at 0 and the sink hears of no
    // unit.
    std::size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    if (n > 0) sink.unit(text);
    resetUnit(p);
}

// Whether a '#' now starts a parameter: right after the header and its
// white space, or after a comma.
bool atParameterStart(const ScpiParser& p)
{
    // For DATA "a",# the last non-blank is a comma, and for DATA # a blank follows the only word:
    // both start a parameter. DATA# and DATA 5 # do not, and there the '#' is kept as ordinary
    // text.
    std::size_t end = p.length;
    while (end > 0 && isBlank(p.unit[end - 1]))
        --end;
    if (end == 0) return false;
    if (p.unit[end - 1] == ',') return true;
    if (end == p.length) return false; // no white space after the last word
    std::size_t start = 0;
    while (start < end && isBlank(p.unit[start]))
        ++start;
    for (std::size_t i = start; i < end; ++i) {
        if (isBlank(p.unit[i])) return false; // a parameter is already there
    }
    return true;
}

// Discards any text still held, so a caller with a finished unit must call endUnit first.
void endMessage(ScpiParser& p, ScpiSink& sink)
{
    resetUnit(p);
    p.state = ScpiState::unit;
    sink.messageEnd();
}

// A block that does not parse: the message is dropped up to its end.
void badBlock(ScpiParser& p, ScpiSink& sink, char c)
{
    sink.syntaxError(-161, "Invalid block data");
    resetUnit(p);
    // The bad byte has already been consumed. If it was the line feed, going to skipToEnd would
    // swallow the whole next message.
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
    while (i < length) {
        switch (p.state) {
        case ScpiState::unit: {
            const char c = bytes[i++];
            if (c == '\n') {
                endUnit(p, sink);
                endMessage(p, sink);
            } else if (c == ';') {
                endUnit(p, sink);
            } else if (c == '"' || c == '\'') {
                // The quotes stay in the unit, because scpiReadString needs them later. Inside
                // them ';' and '#' have no special meaning.
                append(p, c);
                p.quote = c;
                p.state = ScpiState::quoted;
            } else if (c == '#' && atParameterStart(p)) {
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
                sink.syntaxError(-151, "Invalid string data");
                endMessage(p, sink);
                break;
            }
            append(p, c);
            if (c == p.quote) p.state = ScpiState::quoteEnd;
            break;
        }
        case ScpiState::quoteEnd:
            // Whether a quote closes the string depends on the next byte. If the piece ends here,
            // the state waits for the next call.
            if (bytes[i] == p.quote) {
                append(p, bytes[i++]); // a doubled quote: the string goes on
                p.state = ScpiState::quoted;
            } else {
                p.state = ScpiState::unit; // the byte is read again as part of the unit
            }
            break;
        case ScpiState::blockDigit: {
            const char c = bytes[i++];
            // For #3100 the digit count is 3, the length text 100 and the data 100 bytes. A '0'
            // here is refused as a bad block.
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
            // At most nine digits and the NUL, which fills lengthText exactly and keeps the value
            // at or below 999999999.
            p.lengthText[p.lengthAt++] = c;
            if (p.lengthAt < p.digits) break;
            p.lengthText[p.lengthAt] = '\0';
            p.remaining = std::atoll(p.lengthText);
            p.unit[p.length] = '\0';
            // The sink gets a pointer into p.unit, so the reset has to come after the call.
            sink.blockStart(p.unit, p.remaining);
            resetUnit(p);
            // An empty block ends here; in the blockData state its end would wait until another
            // byte arrived.
            if (p.remaining == 0) {
                sink.blockEnd();
                p.state = ScpiState::afterBlock;
            } else {
                p.state = ScpiState::blockData;
            }
            break;
        }
        case ScpiState::blockData: {
            // Takes what is left of this piece, but no more than the block still needs. With 100
            // bytes due and 30 at hand it passes 30 and waits for 70. A line feed in here is plain
            // data.
            std::size_t n = length - i;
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
                // The block was already reported complete by blockEnd, so this error comes on top
                // of it and drops the rest of the message.
                sink.syntaxError(-108, "Parameter not allowed");
                p.state = ScpiState::skipToEnd;
            }
            break;
        }
        case ScpiState::skipToEnd: {
            // Searches from the current byte on; without a line feed the whole piece is dropped
            // and the state stays for the next one.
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
    // For MMEMory the short form is the first 4 letters and the long form all 7, so mmem and
    // MMEMORY match while MMEMO does not. The '*' counts as upper case so that *IDN matches whole.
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
    return same(nodeLength) || same(shortLength);
}

} // namespace

bool scpiHeaderIs(const char* header, const char* pattern)
{
    if (*header == ':') ++header;
    const std::size_t hl = std::strlen(header);
    const std::size_t pl = std::strlen(pattern);
    const bool hq = hl > 0 && header[hl - 1] == '?';
    const bool pq = pl > 0 && pattern[pl - 1] == '?';
    // The question mark is compared apart and then left out of the nodes, so a command never
    // matches its query form.
    if (hq != pq) return false;
    const char* h = header;
    const char* hEnd = header + hl - (hq ? 1 : 0);
    const char* p = pattern;
    const char* pEnd = pattern + pl - (pq ? 1 : 0);
    while (h < hEnd && p < pEnd) {
        const char* hn = h;
        while (hn < hEnd && *hn != ':')
            ++hn;
        const char* pn = p;
        while (pn < pEnd && *pn != ':')
            ++pn;
        if (!nodeMatches(p, static_cast<std::size_t>(pn - p), h, static_cast<std::size_t>(hn - h)))
            return false;
        h = hn < hEnd ? hn + 1 : hn;
        p = pn < pEnd ? pn + 1 : pn;
        // One side has run out of nodes before the other: SYST alone is not SYSTem:ERRor.
        if ((h == hEnd) != (p == pEnd)) return false;
    }
    return h == hEnd && p == pEnd;
}

// On -1 *text has not moved, but out may hold part of the string.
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
        if (*p == '\0') return -1;
        if (*p == quote) {
            // A quote followed by another kind of byte closes the string. The text "a""b" in
            // double quotes is read as a"b, 3 characters.
            if (p[1] != quote) break;
            ++p; // a doubled quote stands for one
        }
        // A string that does not fit is refused, not shortened, since a cut name could be another
        // file's name.
        if (n + 1 >= capacity) return -1;
        out[n++] = *p++;
    }
    out[n] = '\0';
    *text = p + 1;
    return 0;
}
