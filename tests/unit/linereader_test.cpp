// The line reader over the scripted socket calls, where receive sizes and
// the absence of a receive can be seen directly.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "link/link.h"

namespace {

// These tests script what each receive yields and check the lines AwgReceiveLine builds from it.
// Bytes received beyond a line are carried over to the next call, and this carry outlives a test,
// so the fixture drains it afterwards. The recorded receive requests and waits show whether a line
// came from the carry or from the socket.
class LineReaderTest : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    // Empties the carry so that the next test starts clean: with no script
    // left, the first receive times out.
    void TearDown() override
    {
        fake::reset();
        char sink[256];
        // Carried lines come out one per call; an unfinished rest is given up when the receive
        // times out, and that negative result ends the loop.
        while (AwgReceiveLine(3, sink, 255) > 0) {
        }
    }
    std::string line(int capacity = 255)
    {
        char buffer[8192];
        const int n = AwgReceiveLine(3, buffer, capacity);
        // Built from the returned length, so zero bytes inside a line survive.
        return n < 0 ? std::string("<fail>") : std::string(buffer, static_cast<size_t>(n));
    }
    fake::State& s() { return fake::state(); }
};

TEST_F(LineReaderTest, EveryReceiveAsksFor8192WhateverTheCapacity)
{
    s().script = {fake::data("ab"), fake::data("c\n")};
    // Capacity 3 is reached after c, so the line feed stays in the carry.
    EXPECT_EQ(line(3), "abc");
    EXPECT_EQ(s().receiveRequests, (std::vector<int>{8192, 8192}));
}

TEST_F(LineReaderTest, CarriedLineIsDeliveredWithoutAnyWait)
{
    s().script = {fake::data("one\ntwo\nthree")};
    EXPECT_EQ(line(), "one\n");
    const int waits = s().waits;
    EXPECT_EQ(line(), "two\n");
    // An unchanged count shows that "two" came from the carry alone, while "three" has no line
    // feed yet and needs the next receive.
    EXPECT_EQ(s().waits, waits);
    s().script = {fake::data(" more\n")};
    EXPECT_EQ(line(), "three more\n");
}

TEST_F(LineReaderTest, CapacityStopLeavesTheRest)
{
    s().script = {fake::data(std::string(255, 'a') + "\n")};
    EXPECT_EQ(line(), std::string(255, 'a'));
    EXPECT_EQ(line(), "\n");
    // All 256 bytes came in one receive; the second call found the lone line feed in the carry.
    EXPECT_EQ(s().receiveRequests.size(), 1u);
}

TEST_F(LineReaderTest, OnlyLineFeedEndsALine)
{
    s().script = {fake::data(std::string("a\rb\0c\n", 6))};
    EXPECT_EQ(line(), std::string("a\rb\0c\n", 6));
}

TEST_F(LineReaderTest, FailureGivesUpThePartialLineAndEmptiesTheCarry)
{
    s().script = {fake::data("x\npartial"), fake::timeout(), fake::data("next\n")};
    EXPECT_EQ(line(), "x\n");
    EXPECT_EQ(line(), "<fail>");
    EXPECT_EQ(s().messages, (std::vector<std::string>{"select timeouted\n"}));
    // The carried "partial" is gone after the timeout; had it been kept, this would read
    // "partialnext".
    EXPECT_EQ(line(), "next\n");
}

TEST_F(LineReaderTest, FailureAfterCarriedBytesLosesThemToo)
{
    s().script = {fake::data("a\nbc"), fake::closed()};
    EXPECT_EQ(line(), "a\n");
    EXPECT_EQ(line(), "<fail>");
    EXPECT_EQ(s().messages, (std::vector<std::string>{"connection closed by server\n"}));
}

TEST_F(LineReaderTest, FullCarryIsDeliveredInOrderBeforeTheNextReceive)
{
    std::string stream = "short\n";
    for (int i = 0; stream.size() < 8192; ++i)
        stream += "line " + std::to_string(i) + "\n";
    // The loop overshoots, so the stream is trimmed to exactly the 8192 bytes that one receive
    // asks for.
    stream.resize(8192);
    s().script = {fake::data(stream), fake::data("\n")};
    std::string delivered;
    while (delivered.size() < stream.size() + 1) {
        const std::string got = line();
        // Stops the test on a failure, which would otherwise add its marker text to the delivered
        // bytes.
        ASSERT_NE(got, "<fail>");
        delivered += got;
    }
    EXPECT_EQ(delivered, stream + "\n");
    EXPECT_EQ(s().receiveRequests.size(), 2u);
}

} // namespace
