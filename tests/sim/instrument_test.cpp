// awg-sim's commands in process: a client of an Instrument over a mass
// memory in a scratch directory, fed program messages, its output read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "instrument.h"
#include "memory.h"

namespace {

// Gives each test a new temporary root holding w.wfm with the three bytes abc, a mass memory
// opened on it, and an instrument in its starting state. Tests create their own Clients on
// instrument_, and several of them on the same one share its error queue and settings.
class InstrumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the path has to be a modifiable
        // string, and root_ is taken from it only after the call has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "awgsim-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The stream is a temporary, closed at the end of the statement, so the three bytes are in
        // the file before the memory is opened.
        std::ofstream(root_ + "/w.wfm", std::ios::binary) << "abc";
        ASSERT_EQ(memory_.open(root_.c_str()), 0);
    }
    void TearDown() override
    {
        // The memory is closed before its directory is removed. The error_code form of remove_all
        // keeps a failed cleanup from throwing out of TearDown.
        memory_.close();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Feeds bytes to a new client of the instrument and returns everything it
    // would send, file data included.
    std::string answer(Client& client, const std::string& bytes)
    {
        // The input need not be a whole message: what is incomplete waits in the client for the
        // next call, so a test can feed one message in pieces and join the answers.
        client.feed(bytes.data(), bytes.size());
        std::string out;
        // A segment is text, followed by file content when its fd is not negative. Taking the text
        // first puts a block's header, such as #13, ahead of its data.
        for (OutSegment& s : client.output()) {
            out += s.text;
            char buffer[4096];
            while (s.fd >= 0 && s.remaining > 0) {
                const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
                // A file that ends early, or a failed read, stops the loop and shows up as a short
                // answer; otherwise remaining would stay above 0 and the loop would never end.
                if (n <= 0) break;
                out.append(buffer, static_cast<size_t>(n));
                s.remaining -= n;
            }
        }
        // Without this, a second call on the same client would return the earlier answers again.
        client.output().clear();
        return out;
    }
    std::string root_;
    MassMemory memory_;
    // Declared after memory_, whose reference it takes: members are constructed in this order and
    // destroyed in reverse, so the memory outlives the instrument.
    Instrument instrument_{memory_};
};

TEST_F(InstrumentTest, ErrorQueueOverflowKeepsTheOldestNineAndTells)
{
    Client client(instrument_);
    std::string errors;
    for (int i = 0; i < 11; ++i)
        errors += "bogus\n";
    // A failed command sends nothing by itself; the error is seen only when syst:err? asks for it.
    EXPECT_EQ(answer(client, errors), "");
    std::string expected;
    for (int i = 0; i < 9; ++i)
        expected += "-113,\"Undefined header\"\n";
    // The queue holds ten entries. The tenth error becomes -350, the eleventh is dropped, and so
    // eleven queries read nine -113 entries, the overflow and an empty queue.
    expected += "-350,\"Queue overflow\"\n0,\"No error\"\n";
    std::string queries;
    for (int i = 0; i < 11; ++i)
        queries += "syst:err?\n";
    EXPECT_EQ(answer(client, queries), expected);
}

TEST_F(InstrumentTest, OneErrorQueueForEveryClient)
{
    Client first(instrument_);
    Client second(instrument_);
    EXPECT_EQ(answer(first, "bogus\n"), "");
    // Reading an error removes it for everyone, so the client that caused it finds the queue empty
    // afterwards.
    EXPECT_EQ(answer(second, "syst:err?\n"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(answer(first, "syst:err?\n"), "0,\"No error\"\n");
}

TEST_F(InstrumentTest, TerminatorEndsEveryResponseMessage)
{
    instrument_.setTerminator("\r\n");
    Client client(instrument_);
    // The two answers of the first message are joined by a semicolon and share one terminator. The
    // second message ends in a block, and the terminator follows its three data bytes without
    // being counted in them.
    EXPECT_EQ(answer(client, "*opc?;*opc?\nmmem:data? \"w.wfm\"\n"), "1;1\r\n#13abc\r\n");
}

TEST_F(InstrumentTest, UploadIsStoredOnceComplete)
{
    Client client(instrument_);
    // #15 announces five bytes and two arrive. Until the rest is there, no file may be visible
    // under the final name.
    EXPECT_EQ(answer(client, "mmem:data \"n.wfm\",#15he"), "");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/n.wfm"));
    // The upload itself has no answer, so the 1 comes from *opc? alone and shows that the message
    // ended where it should.
    EXPECT_EQ(answer(client, "llo\n*opc?\n"), "1\n");
    EXPECT_EQ(answer(client, "mmem:data? \"n.wfm\"\n"), "#15hello\n");
}

// An upload message cut in two at every point, its block's header, data and
// terminator included, and in pieces of every size up to 9 bytes: stored
// whole each time, and the query after it answered.
TEST_F(InstrumentTest, UploadSplitAnywhereIsStoredWhole)
{
    std::string data;
    // 37 is odd, so 256 successive values of i give every byte value once. The 300 bytes therefore
    // include quotes, semicolons and line feeds, which must not end the block.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>((i * 37 + 11) & 0xff);
    const std::string message = "mmem:data \"p.bin\",#3300" + data + "\n*opc?\n";
    // Each call uses a new client, so nothing left unfinished by one split can reach the next. The
    // pieces must add up to the whole message, and how names the split in a failure.
    auto stored = [&](const std::vector<std::string>& pieces, const std::string& how) {
        Client client(instrument_);
        std::string out;
        for (const std::string& piece : pieces)
            out += answer(client, piece);
        EXPECT_EQ(out, "1\n") << how;
        std::ifstream in(root_ + "/p.bin", std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, data) << how;
        // Removed so that the next split cannot pass on the file stored by this one.
        std::filesystem::remove(root_ + "/p.bin");
    };
    // The message is 330 bytes long: 23 of header, 300 of data, a line feed and the 6 bytes of
    // *opc? with its own. Starting at 1 and stopping before the end leaves both parts non-empty,
    // in 329 cuts.
    for (std::size_t at = 1; at < message.size(); ++at)
        stored({message.substr(0, at), message.substr(at)}, "cut at " + std::to_string(at));
    for (std::size_t size = 1; size <= 9; ++size) {
        std::vector<std::string> pieces;
        // substr stops at the end of the message, so the last piece may be shorter: with size 7
        // there are 47 full pieces and one single byte.
        for (std::size_t at = 0; at < message.size(); at += size)
            pieces.push_back(message.substr(at, size));
        stored(pieces, "pieces of " + std::to_string(size));
    }
}

// What one client is answered, from the first byte it sends to the last it
// is sent, with w.wfm ("abc") in the mass memory.
struct Exchange {
    // Becomes part of the test's name, so it must be unique within its table and contain only
    // letters and digits.
    const char* name;
    std::string send;
    std::string answer;
};

// Joins the fixture to the rows of both tables below. Each row runs on a fresh instrument and
// root, so no error, setting or file carries over between rows.
class ExchangeTest : public InstrumentTest, public testing::WithParamInterface<Exchange> {};

TEST_P(ExchangeTest, Answers)
{
    Client client(instrument_);
    EXPECT_EQ(answer(client, GetParam().send), GetParam().answer);
}

// AWGSIM_VERSION has to be a string literal, since it is pasted onto the one before it.
const std::string kIdn = "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION;

// Answers within one message are joined by semicolons and end in one line feed; a command that
// fails or has no answer adds nothing. That is why most error rows append syst:err?. A block's
// length, not its content, decides where it ends: #13 takes the semicolon, line feed and semicolon
// after it as data. A catalog starts with the bytes in use, 3 for w.wfm and 4 once a one-byte file
// is added, while the second number stays the same. An unterminated string stops at the line feed,
// so the next line still runs.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeTest,
    testing::Values(
        Exchange{"Idn", "*idn?\n", kIdn + "\n"}, Exchange{"IdnInCapitals", "*IDN?\n", kIdn + "\n"},
        Exchange{"Opc", "*opc?\n", "1\n"}, Exchange{"NoError", "syst:err?\n", "0,\"No error\"\n"},
        Exchange{"LongFormOfSystErr", "SYSTem:ERRor?\n", "0,\"No error\"\n"},
        Exchange{"UndefinedHeader", "bogus\nsyst:err?\n", "-113,\"Undefined header\"\n"},
        Exchange{"ErrorsInOneMessage", "bogus;syst:err?;syst:err?\n",
                 "-113,\"Undefined header\";0,\"No error\"\n"},
        Exchange{"ClsEmptiesTheQueue", "bogus\nmmem:data? \"none\"\n*cls\nsyst:err?\n", "0,\"No error\"\n"},
        Exchange{"RstThenOpc", "*rst;*opc?\n", "1\n"},
        Exchange{"DataQuery", "mmem:data? \"w.wfm\"\n", "#13abc\n"},
        Exchange{"LongFormAndSingleQuotes", "MMEMory:DATA? 'w.wfm'\n", "#13abc\n"},
        Exchange{"NameNotFound", "mmem:data? \"none\"\nsyst:err?\n", "-256,\"File name not found;none\"\n"},
        Exchange{"Catalog", "mmem:cat?\n", "3,1000000000,\"w.wfm,BIN,3\"\n"},
        Exchange{"StoreAndReadBack", "mmem:data \"n.wfm\",#14wxyz\nmmem:data? \"n.wfm\"\n", "#14wxyz\n"},
        Exchange{"EmptyBlock", "mmem:data \"e.wfm\",#10\nmmem:data? \"e.wfm\"\n", "#10\n"},
        Exchange{"BlockWithSeparators", "mmem:data \"a;b\",#13;\n;\nmmem:data? \"a;b\"\n", "#13;\n;\n"},
        Exchange{"DigitCountZero", "mmem:data \"x\",#0abc\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
        Exchange{"LetterInLength", "mmem:data \"x\",#2a1\nsyst:err?\n", "-161,\"Invalid block data\"\n"},
        Exchange{"AbsoluteName", "mmem:data \"/etc/x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"NameAboveTheRoot", "mmem:data \"../x\",#11z\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"NameClimbingOut", "mmem:data \"a/../../x\",#11z\nsyst:err?\n",
                 "-257,\"File name error\"\n"},
        Exchange{"DotDotQuery", "mmem:data? \"..\"\nsyst:err?\n", "-257,\"File name error\"\n"},
        Exchange{"DeleteThenQuery", "mmem:del \"w.wfm\"\nmmem:data? \"w.wfm\"\nsyst:err?\n",
                 "-256,\"File name not found;w.wfm\"\n"},
        Exchange{"DeleteThenOpc", "mmem:del \"w.wfm\"\n*opc?\n", "1\n"},
        // IEEE 488.2 rules of messages, strings and errors.
        Exchange{"OneResponseMessagePerProgramMessage", "*IDN?;SYST:ERR?\n", kIdn + ";0,\"No error\"\n"},
        Exchange{"BlockJoinedWithText", "*opc?;mmem:data? \"w.wfm\";*opc?\n", "1;#13abc;1\n"},
        Exchange{"DoubledQuoteInAName", "mmem:data \"a\"\"b\",#12xy\nmmem:data? 'a\"b'\n", "#12xy\n"},
        Exchange{"SingleQuotesDoubled", "mmem:data 'it''s',#11z\nmmem:cat?\n",
                 "4,1000000000,\"it's,BIN,1\",\"w.wfm,BIN,3\"\n"},
        Exchange{"UnterminatedStringEndsAtTheLineFeed", "mmem:data? \"x\n*IDN?\nsyst:err?\n",
                 kIdn + "\n-151,\"Invalid string data\"\n"},
        Exchange{"ErrorsOldestFirst", "bogus\nmmem:data? \"nosuch.wfm\"\nsyst:err?;syst:err?;syst:err?\n",
                 "-113,\"Undefined header\";-256,\"File name not found;nosuch.wfm\";0,\"No error\"\n"},
        Exchange{"SurplusParameter", "*IDN? 1\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"SurplusName", "mmem:data? \"w.wfm\",\"x\"\nsyst:err?\n",
                 "-108,\"Parameter not allowed\"\n"},
        Exchange{"SurplusParameterBeforeABlock", "mmem:data \"x\",1,#11z\nmmem:cat?\nsyst:err?\n",
                 "3,1000000000,\"w.wfm,BIN,3\"\n-108,\"Parameter not allowed\"\n"},
        Exchange{"MissingName", "mmem:data?\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"PyvisaTermination", "*IDN?\r\nmmem:data \"c.bin\",#13abc\r\n*opc?\r\n", kIdn + "\n1\n"},
        Exchange{"TemporaryFolderCannotBeNamed", "mmem:data \".awg-sim-partial/x\",#11z\nsyst:err?\n",
                 "-257,\"File name error\"\n"}),
    [](const testing::TestParamInfo<Exchange>& row) { return std::string(row.param.name); });

// The settings: each command set and read back, the limits, the suffixes,
// the values refused (and the setting kept), with w.wfm in the mass memory.
const std::string kDefaults = "+1.00000000000000E+03;+1.00000000000000E-01;+0.00000000000000E+00;SIN;\"\";0";
// Asked in the order of the fields in kDefaults: frequency, amplitude, offset, function, user
// waveform, output. There is no line feed at the end, so that the reset row can join both
// channels' queries into one message.
const std::string kAllQueries = "freq?;volt?;volt:offs?;func?;func:user?;outp?";
// The same order for channel two. The output has its own header, so its suffix stands on outp and
// not on sour.
const std::string kChannel2Queries =
    "sour2:freq?;sour2:volt?;sour2:volt:offs?;sour2:func?;sour2:func:user?;outp2?";

// What syst:err? followed by a query answers in one message. Callers pass the value from before
// the refused command as query, to show that it was kept, and add the line feed themselves.
std::string errorThen(const std::string& error, const std::string& query) { return error + ";" + query; }

// Numbers come back with a sign and 15 significant digits: 12345678.9012345 reads
// +1.23456789012345E+07. The suffix is applied before the range is checked, so 10000 mV is exactly
// the upper limit of 10 and passes, while 0.9mV lies under the lower limit of 0.001 and gives
// -222. A channel number other than 1 or 2 gives -114, but a number on a node that takes none, as
// in freq1, gives -113. The reset row changes all twelve settings first, so a default that was not
// restored would show.
INSTANTIATE_TEST_SUITE_P(
    Settings, ExchangeTest,
    testing::Values(
        Exchange{"DefaultsAtStart", kAllQueries + "\n", kDefaults + "\n"},
        Exchange{"DefaultsOfChannelTwo", kChannel2Queries + "\n", kDefaults + "\n"},
        Exchange{"LongForms", "SOURce1:FREQuency 2.5e3;SOURce1:FREQuency?\n", "+2.50000000000000E+03\n"},
        Exchange{"ShortFormsAnyCase", "sOuR1:fReQ 1234.5\nSOUR1:FREQ?\n", "+1.23450000000000E+03\n"},
        Exchange{"NoSuffixIsChannelOne", "SOUR:FREQ 5e3\nsour1:freq?\n", "+5.00000000000000E+03\n"},
        Exchange{"SourceLeftOut", ":FREQ 5e3\nsour1:freq?\n", "+5.00000000000000E+03\n"},
        Exchange{"FifteenDigitsReadBack", "freq 12345678.9012345\nfreq?\n", "+1.23456789012345E+07\n"},
        Exchange{
            "ChannelsApart",
            "sour2:freq 7e3;sour2:volt 2;outp2 on\nsour1:freq?;sour2:freq?;volt?;sour2:volt?;outp?;outp2?\n",
            "+1.00000000000000E+03;+7.00000000000000E+03;+1.00000000000000E-01;+2.00000000000000E+00;0;1\n"},
        Exchange{"AmplitudeAndOffset", "VOLTage 2.5;VOLTage:OFFSet -1.25\nvolt?;volt:offs?\n",
                 "+2.50000000000000E+00;-1.25000000000000E+00\n"},
        Exchange{"NoNegativeZero", "volt:offs -0\nvolt:offs?\n", "+0.00000000000000E+00\n"},
        // MINimum and MAXimum, to set and to ask.
        Exchange{"FrequencyLimits", "freq min\nfreq?\nfreq maximum\nfreq?\n",
                 "+1.00000000000000E-06\n+2.00000000000000E+07\n"},
        Exchange{"LimitsAsked",
                 "freq? min;freq? max;volt? min;volt? max;volt:offs? min;volt:offs? max;freq?\n",
                 "+1.00000000000000E-06;+2.00000000000000E+07;+1.00000000000000E-03;+1.00000000000000E+01;"
                 "-5.00000000000000E+00;+5.00000000000000E+00;+1.00000000000000E+03\n"},
        Exchange{"EdgesOfTheRanges", "freq 1e-6;volt 10;volt:offs -5\nfreq?;volt?;volt:offs?\n",
                 "+1.00000000000000E-06;+1.00000000000000E+01;-5.00000000000000E+00\n"},
        // Unit suffixes, M being milli but in MHZ.
        Exchange{"Kilohertz", "freq 1.5kHz\nfreq?\n", "+1.50000000000000E+03\n"},
        Exchange{"MegahertzApart", "freq 2 MHZ\nfreq?\n", "+2.00000000000000E+06\n"},
        Exchange{"Microhertz", "freq 500uhz\nfreq?\n", "+5.00000000000000E-04\n"},
        Exchange{"Hertz", "freq 20 Hz\nfreq?\n", "+2.00000000000000E+01\n"},
        Exchange{"Millivolts", "volt 250mV;volt:offs -1.5 V\nvolt?;volt:offs?\n",
                 "+2.50000000000000E-01;-1.50000000000000E+00\n"},
        Exchange{"MillivoltsAtTheLimit", "volt 10000 mV\nvolt?\nsyst:err?\n",
                 "+1.00000000000000E+01\n0,\"No error\"\n"},
        Exchange{"VoltsAreNoFrequency", "freq 1V\nsyst:err?;freq?\n",
                 errorThen("-131,\"Invalid suffix\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"UnknownSuffix", "volt 1 furlong\nsyst:err?\n", "-131,\"Invalid suffix\"\n"},
        // Out of range: -222, and the setting keeps its value.
        Exchange{"FrequencyAboveTheRange", "freq 2.1e7\nsyst:err?;freq?\n",
                 errorThen("-222,\"Data out of range\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"FrequencyZero", "freq 0\nsyst:err?;freq?\n",
                 errorThen("-222,\"Data out of range\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"FrequencyNegative", "freq -1\nsyst:err?\n", "-222,\"Data out of range\"\n"},
        Exchange{"FrequencyBeyondADouble", "freq 1e999\nsyst:err?;freq?\n",
                 errorThen("-222,\"Data out of range\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"MegahertzBeyondTheRange", "freq 21MHz\nsyst:err?\n", "-222,\"Data out of range\"\n"},
        Exchange{"AmplitudeAbove", "volt 10.001\nsyst:err?;volt?\n",
                 errorThen("-222,\"Data out of range\"", "+1.00000000000000E-01") + "\n"},
        Exchange{"AmplitudeBelow", "volt 0.9mV\nsyst:err?\n", "-222,\"Data out of range\"\n"},
        Exchange{"OffsetAbove", "volt:offs 5.1\nsyst:err?;volt:offs?\n",
                 errorThen("-222,\"Data out of range\"", "+0.00000000000000E+00") + "\n"},
        Exchange{"OffsetBelow", "volt:offs -5.1\nsyst:err?\n", "-222,\"Data out of range\"\n"},
        // Values that are none of those allowed: -224.
        Exchange{"FrequencyAWord", "freq abc\nsyst:err?;freq?\n",
                 errorThen("-224,\"Illegal parameter value\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"FrequencyAString", "freq \"1e3\"\nsyst:err?\n", "-224,\"Illegal parameter value\"\n"},
        Exchange{"FrequencyNoDigits", "freq -.e3\nsyst:err?\n", "-224,\"Illegal parameter value\"\n"},
        Exchange{"TwoNumbersWithoutAComma", "freq 1 2\nsyst:err?\n", "-224,\"Illegal parameter value\"\n"},
        Exchange{"QueryOfANumber", "freq? 5\nsyst:err?\n", "-224,\"Illegal parameter value\"\n"},
        Exchange{"UnknownFunction", "func tri\nsyst:err?;func?\n",
                 errorThen("-224,\"Illegal parameter value\"", "SIN") + "\n"},
        Exchange{"FunctionAsAString", "func \"SQU\"\nsyst:err?;func?\n",
                 errorThen("-224,\"Illegal parameter value\"", "SIN") + "\n"},
        Exchange{"OutputTwo", "outp 2\nsyst:err?;outp?\n",
                 errorThen("-224,\"Illegal parameter value\"", "0") + "\n"},
        Exchange{"OutputMaybe", "outp maybe\nsyst:err?\n", "-224,\"Illegal parameter value\"\n"},
        // Missing and surplus parameters, suffixes where none goes.
        Exchange{"FrequencyMissing", "freq\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"FunctionMissing", "func\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"OutputMissing", "outp:stat\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"UserNameMissing", "func:user\nsyst:err?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"TwoFrequencies", "freq 1,2\nsyst:err?;freq?\n",
                 errorThen("-108,\"Parameter not allowed\"", "+1.00000000000000E+03") + "\n"},
        Exchange{"TwoLimits", "freq? min,max\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"ParameterOfFunctionQuery", "func? sin\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"ParameterOfOutputQuery", "outp? 1\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"TwoUserNames", "func:user \"w.wfm\",\"w.wfm\"\nsyst:err?;func:user?\n",
                 errorThen("-108,\"Parameter not allowed\"", "\"\"") + "\n"},
        Exchange{"BlockAsAFrequency", "freq #11z\nsyst:err?\n", "-108,\"Parameter not allowed\"\n"},
        Exchange{"ChannelThree", "sour3:freq 5e3\nsyst:err?\n", "-114,\"Header suffix out of range\"\n"},
        Exchange{"ChannelZero", "outp0 on\nsyst:err?\n", "-114,\"Header suffix out of range\"\n"},
        Exchange{"ChannelHuge", "sour99999999999:freq?\nsyst:err?\n",
                 "-114,\"Header suffix out of range\"\n"},
        Exchange{"SuffixOnANodeWithout", "sour1:freq1 5e3\nsyst:err?\n", "-113,\"Undefined header\"\n"},
        // The functions, long and short.
        Exchange{"EveryFunction",
                 "func squ;func?;func RAMP;func?;func pulse;func?;func NOIS;func?;func dc;func?;"
                 "func user;func?;FUNCtion SINusoid;func?\n",
                 "SQU;RAMP;PULS;NOIS;DC;USER;SIN\n"},
        Exchange{"FunctionPerChannel", "sour2:func squ\nfunc?;sour2:func?\n", "SIN;SQU\n"},
        // The user waveform: a file of the mass memory.
        Exchange{"UserWaveform", "func:user \"w.wfm\";func:user?;sour2:func:user?\n", "\"w.wfm\";\"\"\n"},
        Exchange{"UserWaveformMissing", "func:user \"none\"\nsyst:err?;func:user?\n",
                 errorThen("-256,\"File name not found;none\"", "\"\"") + "\n"},
        Exchange{"UserWaveformAFolder", "mmem:data \"sub/x\",#11z\nfunc:user \"sub\"\nsyst:err?\n",
                 "-256,\"File name not found;sub\"\n"},
        Exchange{"UserWaveformInAFolder", "mmem:data \"sub/x\",#11z\nfunc:user 'sub/x'\nfunc:user?\n",
                 "\"sub/x\"\n"},
        Exchange{"UserWaveformRefusedName", "func:user \"../w.wfm\"\nsyst:err?\n",
                 "-257,\"File name error\"\n"},
        Exchange{"UserWaveformUnterminated", "func:user \"w.wfm\" x\nsyst:err?\n",
                 "-108,\"Parameter not allowed\"\n"},
        Exchange{"UserWaveformNamedWithAQuote", "mmem:data 'a\"b',#11z\nfunc:user 'a\"b'\nfunc:user?\n",
                 "\"a\"\"b\"\n"},
        // The output.
        Exchange{"OutputOnAndOff", "outp on;outp?;outp off;outp?;outp 1;outp?;outp 0;outp?\n", "1;0;1;0\n"},
        Exchange{"OutputLongForm", "OUTPut1:STATe ON\nOUTP1:STAT?;OUTPut?\n", "1;1\n"},
        Exchange{"OutputPerChannel", "outp2:stat on\noutp1?;outp2?\n", "0;1\n"},
        // *RST: every setting of both channels back, the error queue kept.
        Exchange{"ResetRestoresTheDefaults",
                 "freq 5e3;volt 2;volt:offs 1;func squ;func:user \"w.wfm\";outp on\n"
                 "sour2:freq 5e3;sour2:volt 2;sour2:volt:offs 1;sour2:func squ;sour2:func:user "
                 "\"w.wfm\";outp2 on\n"
                 "*rst\n" +
                     kAllQueries + ";" + kChannel2Queries + "\n",
                 kDefaults + ";" + kDefaults + "\n"},
        Exchange{"ResetKeepsTheErrors", "bogus;*rst\nsyst:err?\n", "-113,\"Undefined header\"\n"}),
    [](const testing::TestParamInfo<Exchange>& row) { return std::string(row.param.name); });

TEST_F(InstrumentTest, SettingsAreTheInstrumentsForEveryClient)
{
    Client first(instrument_);
    Client second(instrument_);
    // Neither command has an answer. The values belong to the instrument, so the second client
    // reads what the first one set.
    EXPECT_EQ(answer(first, "freq 2e3;outp on\n"), "");
    EXPECT_EQ(answer(second, "freq?;outp?\n"), "+2.00000000000000E+03;1\n");
}

// A name with quotes is listed as one string, each quote doubled once, and
// the listing's strings read back are the names.
TEST_F(InstrumentTest, CatalogDoublesAQuoteInAName)
{
    Client client(instrument_);
    // Inside single quotes a double quote stands for itself, so a\"\"b is a name with two of them,
    // listed as four. The folder made for the third upload appears as DIR with size 0, and its one
    // byte is not in the total: 3 + 1 + 1 gives 5.
    EXPECT_EQ(answer(client,
                     "mmem:data '\"my',#11z\nmmem:data 'a\"\"b',#11z\nmmem:data 'q\"d/x',#11z\nmmem:cat?\n"),
              "5,1000000000,\"\"\"my,BIN,1\",\"a\"\"\"\"b,BIN,1\",\"q\"\"d,DIR,0\",\"w.wfm,BIN,3\"\n");
    const std::string listing = answer(client, "mmem:cat?\n");
    // The first comma followed by a quote comes after the two numbers, so adding 1 puts p on the
    // opening quote of the first entry. p points into listing, which must stay unchanged while it
    // is read.
    const char* p = listing.c_str() + listing.find(",\"") + 1;
    std::vector<std::string> entries;
    char entry[256];
    // A successful read returns 0 and moves p past the closing quote. After the last entry p is at
    // the line feed, where no string starts, and the loop ends.
    while (scpiReadString(&p, entry, sizeof entry) == 0) {
        entries.emplace_back(entry);
        // The comma between two entries is not part of either string, and the next read needs p on
        // a quote.
        if (*p == ',') ++p;
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"\"my,BIN,1", "a\"\"b,BIN,1", "q\"d,DIR,0", "w.wfm,BIN,3"}));
    // Only the line feed may be left; more would mean that the loop stopped inside the listing, at
    // an entry it could not read.
    EXPECT_EQ(std::string(p), "\n");
    // Asked for the folder by name, the catalog lists and counts what is inside it, which is the
    // one byte left out of the total above.
    EXPECT_EQ(answer(client, "mmem:cat? 'q\"d'\n"), "1,1000000000,\"x,BIN,1\"\n");
}

} // namespace
