// The IEEE 488.2 input side of awg-sim: program messages split into units,
// string data with doubled quotes, and definite-length blocks, fed in pieces
// of any size as they arrive from a connection.
#pragma once

#include <cstddef>

constexpr std::size_t kUnitCapacity = 4096;

// What the parser finds, in order.
class ScpiSink {
public:
    // A complete program message unit that carries no block, with white
    // space at both ends taken off (never empty).
    virtual void unit(const char* text) = 0;
    // A definite-length block as a parameter of the unit so far (its text up
    // to the '#'); its data follows in blockData pieces, then blockEnd.
    virtual void blockStart(const char* unitSoFar, long long length) = 0;
    virtual void blockData(const char* bytes, std::size_t length) = 0;
    virtual void blockEnd() = 0;
    // The program message terminator (a line feed) was read.
    virtual void messageEnd() = 0;
    // A syntax error in the unit being read; the unit is dropped.
    virtual void syntaxError(int code, const char* text) = 0;

protected:
    ~ScpiSink() = default;
};

enum class ScpiState {
    unit,        // the header and parameters of a unit
    quoted,      // inside string data
    quoteEnd,    // just after a quote inside string data: its end or a doubled quote
    blockDigit,  // after '#': the digit count
    blockLength, // the length digits
    blockData,   // the data bytes
    afterBlock,  // the block's unit is done; ';' or the terminator follows
    skipToEnd,   // after an error: everything up to the terminator is dropped
};

struct ScpiParser {
    ScpiState state = ScpiState::unit;
    char unit[kUnitCapacity] = {};
    std::size_t length = 0;
    bool overflow = false;
    char quote = 0;
    int digits = 0;
    char lengthText[10] = {};
    int lengthAt = 0;
    long long remaining = 0;
};

// Feeds received bytes through the parser, calling sink for what it finds.
void scpiFeed(ScpiParser& parser, ScpiSink& sink, const char* bytes, std::size_t length);

// Whether header (one unit's header, any case, an optional leading ':')
// matches pattern node by node, each node in its short form (the pattern's
// upper-case letters) or its long form, such as "MMEMory:DATA?".
[[nodiscard]] bool scpiHeaderIs(const char* header, const char* pattern);
// The same, where the pattern may also give optional nodes in brackets and
// mark with '#' a node that takes a numeric suffix, as in
// "[SOURce#:]FREQuency" or "OUTPut#[:STATe]": the header's suffix there goes
// to *suffix (1 when it has none, or the node is left out); suffix may be null.
[[nodiscard]] bool scpiHeaderMatches(const char* header, const char* pattern, int* suffix);

// Reads decimal numeric program data at *text (after white space): a sign,
// digits with an optional point, an optional exponent. Moves *text past it.
// 0 with the value; -1 when there is no number (*text stays); -2 when it is
// beyond what a double holds (*text moved).
[[nodiscard]] int scpiReadNumber(const char** text, double* value);

// Reads string data at *text (after white space): "..." or '...', a doubled
// quote inside standing for one. Stores the string in out and moves *text
// past it. 0, or -1 when there is no complete string or it does not fit.
[[nodiscard]] int scpiReadString(const char** text, char* out, std::size_t capacity);

// Reads params as exactly one string parameter into out: 0, or the error to
// queue: -109 when there is none (0 and "" when it is optional), -151 for a
// string that does not parse or fit, -108 for anything after it.
[[nodiscard]] int scpiOneString(const char* params, char* out, std::size_t capacity, bool optional);

// Writes text as string response data: in double quotes, each quote inside
// doubled. The length written, or 0 (and "") when it does not fit.
[[nodiscard]] std::size_t scpiQuoteString(const char* text, char* out, std::size_t capacity);
