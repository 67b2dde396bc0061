// awg-sim's commands in process: a client of an Instrument over a mass
// memory in a scratch directory, fed program messages, its output read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

TEST_F(InstrumentTest, ClsEmptiesTheQueue)
{
    Client client(instrument_);
    EXPECT_EQ(answer(client, "bogus\nmmem:data? \"none\"\n*cls\nsyst:err?\n"), "0,\"No error\"\n");
}

} // namespace
