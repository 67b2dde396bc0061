// awg-sim's IEEE 488.2 parser fed every way a stream can arrive: whole, a
// byte at a time and split at every place, with strings, doubled quotes,
// blocks and terminators where a careless parser loses its way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "scpi.h"

namespace {

// Writes what the parser finds as one line of text per event.
class Recorder : public ScpiSink {
public:
    void unit(const char* text) override { events += "unit[" + std::string(text) + "] "; }
    void blockStart(const char* unitSoFar, long long length) override
    {
        events += "block[" + std::string(unitSoFar) + "|" + std::to_string(length) + "] ";
    }
    // Collects bytes silently instead of logging each call, because the number of calls may depend
    // on how the input was cut. Logged one by one, the same block fed whole and fed a byte at a
    // time could give different event text.
    void blockData(const char* bytes, std::size_t length) override { data.append(bytes, length); }
    void blockEnd() override
    {
        // The gathered bytes become one event here, so an empty block still shows as "data[]".
        // Clearing them keeps a second block in the same input from starting with the first one's
        // bytes.
        events += "data[" + data + "] ";
        data.clear();
    }
    void messageEnd() override { events += "END "; }
    void syntaxError(int code, const char* text) override
    {
        events += "error[" + std::to_string(code) + "," + text + "] ";
    }
    std::string events;
    std::string data;
};

// Builds a fresh parser and recorder per call, so nothing carries over between cases. Within a
// call the one parser sees the pieces in order and has to remember by itself where the last piece
// stopped.
std::string parse(const std::vector<std::string>& pieces)
{
    ScpiParser parser;
    Recorder recorder;
    for (const std::string& piece : pieces)
        scpiFeed(parser, recorder, piece.data(), piece.size());
    return recorder.events;
}

// The name becomes part of the generated test's name, so it must be unique within the list and
// made of letters and digits. The expected events include the blank that Recorder puts after each
// one, also the last.
struct ParseCase {
    const char* name;
    std::string input;
    std::string events;
};

class ScpiParseTest : public testing::TestWithParam<ParseCase> {};

// The same events whole, a byte at a time, and split in two at every place.
TEST_P(ScpiParseTest, SameEventsHoweverTheInputIsSplit)
{
    const std::string& in = GetParam().input;
    EXPECT_EQ(parse({in}), GetParam().events);
    std::vector<std::string> bytes;
    for (const char c : in)
        bytes.emplace_back(1, c);
    EXPECT_EQ(parse(bytes), GetParam().events) << "a byte at a time";
    // Starts at 1 and stops before the size, so neither piece is empty. The six bytes of "*IDN?\n"
    // give five splits.
    for (size_t at = 1; at < in.size(); ++at)
        EXPECT_EQ(parse({in.substr(0, at), in.substr(at)}), GetParam().events) << "split at " << at;
}

// In "#14ab\nc" the 1 says that one length digit follows and the 4 is the length, so the data is
// "ab\nc" and its line feed ends nothing. In "#13;\n;;*opc?" the three data bytes are ";\n;" and
// the next semicolon separates units. Blank units give no event, yet each line feed outside a
// block gives END. After an error the rest of that message is dropped, END still comes, and the
// next message parses normally.
INSTANTIATE_TEST_SUITE_P(
    Messages, ScpiParseTest,
    testing::Values(
        ParseCase{"OneQuery", "*IDN?\n", "unit[*IDN?] END "},
        ParseCase{"UnitsJoined", "*IDN?;SYST:ERR?\n", "unit[*IDN?] unit[SYST:ERR?] END "},
        ParseCase{"BlanksAndCrLf", "  *idn? \r\n", "unit[*idn?] END "},
        ParseCase{"EmptyMessages", "\n;\n", "END END "},
        ParseCase{"DoubledQuoteStaysInTheString", "mmem:del \"a\"\"b;c\"\n",
                  "unit[mmem:del \"a\"\"b;c\"] END "},
        ParseCase{"SingleQuotes", "mmem:del 'it''s'\n", "unit[mmem:del 'it''s'] END "},
        ParseCase{"OtherQuoteInsideAString", "mmem:del \"it's\";*opc?\n",
                  "unit[mmem:del \"it's\"] unit[*opc?] END "},
        ParseCase{"LineFeedEndsAnUnterminatedString", "mmem:data? \"x\n*IDN?\n",
                  "error[-151,Invalid string data] END unit[*IDN?] END "},
        ParseCase{"Block", "mmem:data \"f\",#14ab\nc\n", "block[mmem:data \"f\",|4] data[ab\nc] END "},
        ParseCase{"BlockThenMoreUnits", "mmem:data \"f\",#13;\n;;*opc?\n",
                  "block[mmem:data \"f\",|3] data[;\n;] unit[*opc?] END "},
        ParseCase{"BlockAfterTheHeader", "x:y #12ab\n", "block[x:y |2] data[ab] END "},
        ParseCase{"EmptyBlock", "mmem:data \"f\",#10\r\n", "block[mmem:data \"f\",|0] data[] END "},
        ParseCase{"QuoteInsideABlockIsData", "mmem:data \"f\",#12\"\"\n",
                  "block[mmem:data \"f\",|2] data[\"\"] END "},
        ParseCase{"NumberInAnotherBase", "volt #H1F\n", "unit[volt #H1F] END "},
        ParseCase{"HashInsideAString", "mmem:del \"#14\"\n", "unit[mmem:del \"#14\"] END "},
        ParseCase{"IndefiniteBlockIsRefused", "mmem:data \"f\",#0abc\n*opc?\n",
                  "error[-161,Invalid block data] END unit[*opc?] END "},
        ParseCase{"BadLengthDigit", "mmem:data \"f\",#2a1\n*opc?\n",
                  "error[-161,Invalid block data] END unit[*opc?] END "},
        ParseCase{
            "SomethingAfterTheBlock", "mmem:data \"f\",#11z,2\n*opc?\n",
            "block[mmem:data \"f\",|1] data[z] error[-108,Parameter not allowed] END unit[*opc?] END "}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(ScpiParse, OverlongUnitIsRefusedAndTheNextOneParsesFresh)
{
    // The 5000 letters must stay longer than the longest unit the parser accepts, or this would
    // come out as an ordinary unit. One error is expected for the whole run of letters, not one
    // per surplus byte.
    EXPECT_EQ(parse({std::string(5000, 'a') + "\n*opc?\n"}),
              "error[-112,Program mnemonic too long] END unit[*opc?] END ");
}

// The value and the rest are compared only when the result is 0. In the failing rows they are
// placeholders.
struct StringCase {
    std::string text;
    int result;
    std::string value;
    std::string rest;
};

TEST(ScpiString, DoubledQuotesStandForOne)
{
    // In the row of a blank and four quotes, the outer two delimit and the inner pair stands for
    // one quote. The row "a"" fails because its last two quotes read as a doubled one, which
    // leaves the string open.
    const StringCase cases[] = {
        {"\"a\"\"b\"", 0, "a\"b", ""}, {"'it''s' ,x", 0, "it's", " ,x"}, {" \"\"\"\"", 0, "\"", ""},
        {"\"\"", 0, "", ""},           {"\"open", -1, "", ""},           {"bare", -1, "", ""},
        {"\"a\"\"", -1, "", ""},       {"'x\"y'", 0, "x\"y", ""},
    };
    for (const StringCase& c : cases) {
        char out[64] = "";
        // The reader moves this pointer past the closing quote, which is how the rest of the text
        // is checked: after 'it''s' it stands at " ,x".
        const char* p = c.text.c_str();
        ASSERT_EQ(scpiReadString(&p, out, sizeof out), c.result) << c.text;
        if (c.result != 0) continue;
        EXPECT_EQ(std::string(out), c.value) << c.text;
        EXPECT_EQ(std::string(p), c.rest) << c.text;
    }
    // Three characters cannot hold "abc" and its terminating zero, so the reader must refuse
    // instead of cutting the value short.
    char tiny[3];
    const char* p = "\"abc\"";
    EXPECT_EQ(scpiReadString(&p, tiny, sizeof tiny), -1);
}

// Capitals in the pattern spell the short form and the whole word is the long form; nothing in
// between or shorter matches, so "mme" fails against MMEMory. A leading colon is accepted, and the
// question mark has to agree with the pattern.
TEST(ScpiHeader, ShortAndLongFormsInAnyCase)
{
    EXPECT_TRUE(scpiHeaderIs("mmem:data?", "MMEMory:DATA?"));
    EXPECT_TRUE(scpiHeaderIs(":MMEMORY:CAT?", "MMEMory:CATalog?"));
    EXPECT_TRUE(scpiHeaderIs("syst:err:next?", "SYSTem:ERRor:NEXT?"));
    EXPECT_FALSE(scpiHeaderIs("mmem:data", "MMEMory:DATA?"));
    EXPECT_FALSE(scpiHeaderIs("mme:data?", "MMEMory:DATA?"));
    EXPECT_FALSE(scpiHeaderIs("mmem:dat?", "MMEMory:DATA?"));
    EXPECT_FALSE(scpiHeaderIs("mmem?", "MMEMory:DATA?"));
}

// Headers with optional nodes and numeric suffixes: whether each matches,
// and the suffix it names.
TEST(ScpiHeader, OptionalNodesAndSuffixes)
{
    struct Case {
        const char* header;
        const char* pattern;
        bool matches;
        int suffix;
    };
    // Brackets enclose a node that may be left out, and # marks where a number may stand. Without
    // a number, or without the whole node, the suffix is 1. "sour0:freq" matches with suffix 0, so
    // a match alone does not prove that the channel exists. A number where the pattern has no #,
    // as in "freq1", prevents the match.
    const Case cases[] = {
        {"SOUR1:FREQ", "[SOURce#:]FREQuency", true, 1},
        {"source2:frequency", "[SOURce#:]FREQuency", true, 2},
        {"SOUR:FREQ", "[SOURce#:]FREQuency", true, 1},
        {":FREQ", "[SOURce#:]FREQuency", true, 1},
        {"sour3:freq", "[SOURce#:]FREQuency", true, 3},
        {"sour0:freq", "[SOURce#:]FREQuency", true, 0},
        {"sour1:freq1", "[SOURce#:]FREQuency", false, 1},
        {"freq1", "[SOURce#:]FREQuency", false, 1},
        {"sour1", "[SOURce#:]FREQuency", false, 1},
        {"sour1:freq:freq", "[SOURce#:]FREQuency", false, 1},
        {"sour1::freq", "[SOURce#:]FREQuency", false, 1},
        {"1:freq", "[SOURce#:]FREQuency", false, 1},
        {"sour2:volt:offs", "[SOURce#:]VOLTage:OFFSet", true, 2},
        {"volt:offset", "[SOURce#:]VOLTage:OFFSet", true, 1},
        {"volt", "[SOURce#:]VOLTage:OFFSet", false, 1},
        {"OUTP", "OUTPut#[:STATe]", true, 1},
        {"outp2", "OUTPut#[:STATe]", true, 2},
        {"OUTPut2:STATe", "OUTPut#[:STATe]", true, 2},
        {"outp:stat", "OUTPut#[:STATe]", true, 1},
        {"stat", "OUTPut#[:STATe]", false, 1},
        {"outp:sta", "OUTPut#[:STATe]", false, 1},
        {"outp2:stat?", "OUTPut#[:STATe]?", true, 2},
        {"outp2:stat", "OUTPut#[:STATe]?", false, 1},
        {"mmem1:data?", "MMEMory:DATA?", false, 1},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a match that fails to store its suffix is noticed.
        int suffix = -1;
        EXPECT_EQ(scpiHeaderMatches(c.header, c.pattern, &suffix), c.matches) << c.header << " " << c.pattern;
        if (c.matches) {
            EXPECT_EQ(suffix, c.suffix) << c.header;
        }
    }
    // A suffix of many digits stays beyond every channel.
    int suffix = 1;
    // The number is far too large for an int. The check asks for a large result, not an exact one,
    // so it rules out wrapping round to a small or negative channel.
    ASSERT_TRUE(scpiHeaderMatches("sour99999999999999:freq", "[SOURce#:]FREQuency", &suffix));
    EXPECT_GT(suffix, 100000);
}

TEST(ScpiNumber, DecimalNumericProgramData)
{
    struct Case {
        const char* text;
        int result;
        double value;
        const char* rest;
    };
    // An exponent counts only when digits follow it: "1e" reads as 1 and leaves "e", while
    // "2.5E+3kHz" reads as 2500 and leaves "kHz". Result -1 means no number was found and the
    // pointer has not moved. Result -2 means the number is too large for a double, and the pointer
    // has still passed it.
    const Case cases[] = {
        {"1", 0, 1, ""},
        {" +1.5", 0, 1.5, ""},
        {"-.5", 0, -0.5, ""},
        {"1.", 0, 1, ""},
        {"1e3", 0, 1000, ""},
        {"2.5E+3kHz", 0, 2500, "kHz"},
        {"1e-3 V", 0, 0.001, " V"},
        {"1e", 0, 1, "e"},
        {"1E+", 0, 1, "E+"},
        {"12345678.9012345", 0, 12345678.9012345, ""},
        {"0007", 0, 7, ""},
        {".", -1, 0, "."},
        {"+", -1, 0, "+"},
        {"e3", -1, 0, "e3"},
        {"", -1, 0, ""},
        {"MAX", -1, 0, "MAX"},
        {"1e999", -2, 0, ""},
        {"-1e999", -2, 0, ""},
    };
    for (const Case& c : cases) {
        double value = 0;
        const char* p = c.text;
        ASSERT_EQ(scpiReadNumber(&p, &value), c.result) << c.text;
        EXPECT_EQ(std::string(p), c.rest) << c.text;
        if (c.result == 0) {
            // Compares exactly, without a tolerance, so the reader must arrive at the same double
            // that the compiler makes of the literal.
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    double zero = 1;
    const char* p = "-0";
    ASSERT_EQ(scpiReadNumber(&p, &zero), 0);
    // Negative zero compares equal to zero, so only the sign bit can show that "-0" was turned
    // into plain zero.
    EXPECT_FALSE(std::signbit(zero));
}

TEST(ScpiString, QuotedForAnAnswerEachQuoteDoubledOnce)
{
    const std::pair<std::string, std::string> cases[] = {
        {"w.wfm", "\"w.wfm\""}, {"\"my", "\"\"\"my\""}, {"a\"\"b", "\"a\"\"\"\"b\""},
        {"", "\"\""},           {"it's", "\"it's\""},
    };
    for (const auto& [text, quoted] : cases) {
        char out[64];
        // The returned length counts the outer quotes and the doubled ones but not the terminating
        // zero. The three characters "my give 3 + 1 + 2 = 6.
        EXPECT_EQ(scpiQuoteString(text.c_str(), out, sizeof out), quoted.size()) << text;
        EXPECT_EQ(std::string(out), quoted);
        // Read back, it is the text again.
        char back[64];
        const char* p = out;
        ASSERT_EQ(scpiReadString(&p, back, sizeof back), 0) << quoted;
        EXPECT_EQ(std::string(back), text);
        EXPECT_EQ(*p, '\0');
    }
    // Six bytes are just enough for abc: five characters with its quotes, plus the terminating
    // zero. The text ab" needs six characters and the zero, so it is refused with 0 and an empty
    // buffer. Even an empty text gives length 2, so 0 cannot be mistaken for a success.
    char small[6];
    EXPECT_EQ(scpiQuoteString("abc", small, sizeof small), 5U);
    EXPECT_EQ(scpiQuoteString("ab\"", small, sizeof small), 0U);
    EXPECT_EQ(std::string(small), "");
}

} // namespace
