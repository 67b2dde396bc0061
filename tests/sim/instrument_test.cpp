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

class InstrumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "awgsim-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::ofstream(root_ + "/w.wfm", std::ios::binary) << "abc";
        ASSERT_EQ(memory_.open(root_.c_str()), 0);
    }
    void TearDown() override
    {
        memory_.close();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Feeds bytes to a new client of the instrument and returns everything it
    // would send, file data included.
    std::string answer(Client& client, const std::string& bytes)
    {
        client.feed(bytes.data(), bytes.size());
        std::string out;
        for (OutSegment& s : client.output()) {
            out += s.text;
            char buffer[4096];
            while (s.fd >= 0 && s.remaining > 0) {
                const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
                if (n <= 0) break;
                out.append(buffer, static_cast<size_t>(n));
                s.remaining -= n;
            }
        }
        client.output().clear();
        return out;
    }
    std::string root_;
    MassMemory memory_;
    Instrument instrument_{memory_};
};

TEST_F(InstrumentTest, ErrorQueueOverflowKeepsTheOldestNineAndTells)
{
    Client client(instrument_);
    std::string errors;
    for (int i = 0; i < 11; ++i)
        errors += "bogus\n";
    EXPECT_EQ(answer(client, errors), "");
    std::string expected;
    for (int i = 0; i < 9; ++i)
        expected += "-113,\"Undefined header\"\n";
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
    EXPECT_EQ(answer(second, "syst:err?\n"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(answer(first, "syst:err?\n"), "0,\"No error\"\n");
}

TEST_F(InstrumentTest, TerminatorEndsEveryResponseMessage)
{
    instrument_.setTerminator("\r\n");
    Client client(instrument_);
    EXPECT_EQ(answer(client, "*opc?;*opc?\nmmem:data? \"w.wfm\"\n"), "1;1\r\n#13abc\r\n");
}

TEST_F(InstrumentTest, UploadIsStoredOnceComplete)
{
    Client client(instrument_);
    EXPECT_EQ(answer(client, "mmem:data \"n.wfm\",#15he"), "");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/n.wfm"));
    EXPECT_EQ(answer(client, "llo\n*opc?\n"), "1\n");
    EXPECT_EQ(answer(client, "mmem:data? \"n.wfm\"\n"), "#15hello\n");
}

// An upload message cut in two at every point, its block's header, data and
// terminator included, and in pieces of every size up to 9 bytes: stored
// whole each time, and the query after it answered.
TEST_F(InstrumentTest, UploadSplitAnywhereIsStoredWhole)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>((i * 37 + 11) & 0xff);
    const std::string message = "mmem:data \"p.bin\",#3300" + data + "\n*opc?\n";
    auto stored = [&](const std::vector<std::string>& pieces, const std::string& how) {
        Client client(instrument_);
        std::string out;
        for (const std::string& piece : pieces)
            out += answer(client, piece);
        EXPECT_EQ(out, "1\n") << how;
        std::ifstream in(root_ + "/p.bin", std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, data) << how;
        std::filesystem::remove(root_ + "/p.bin");
    };
    for (std::size_t at = 1; at < message.size(); ++at)
        stored({message.substr(0, at), message.substr(at)}, "cut at " + std::to_string(at));
    for (std::size_t size = 1; size <= 9; ++size) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < message.size(); at += size)
            pieces.push_back(message.substr(at, size));
        stored(pieces, "pieces of " + std::to_string(size));
    }
}

// What one client is answered, from the first byte it sends to the last it
// is sent, with w.wfm ("abc") in the mass memory.
struct Exchange {
    const char* name;
    std::string send;
    std::string answer;
};

class ExchangeTest : public InstrumentTest, public testing::WithParamInterface<Exchange> {};

TEST_P(ExchangeTest, Answers)
{
    Client client(instrument_);
    EXPECT_EQ(answer(client, GetParam().send), GetParam().answer);
}

const std::string kIdn = "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION;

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

} // namespace
