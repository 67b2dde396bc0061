// The connection primitives over the scripted socket calls: dotted
// addresses, what a failed send or receive reports, and connect failures.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fake_platform.h"
#include "link/link.h"

namespace {

// Runs the address parser and the connect, send, receive and disconnect calls without a network. A
// test scripts the fake's shared state with events or failures, makes the call, then reads back
// what the fake recorded: messages, bytes sent, wait limits and receive requests. The state is
// reset before each test that uses it, but the chosen port and receive wait are restored
// separately by the test that changes them.
struct AddressCase {
    std::string text;
    int fields;
    std::array<int, 4> bytes;
};

class DottedAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(DottedAddressTest, KeepsLowEightBitsOfEachField)
{
    // Left unset on purpose of the check below: all four bytes are compared even when fewer fields
    // were read, so the parser has to zero the rest itself.
    unsigned char addr[4];
    EXPECT_EQ(parseDottedAddress(GetParam().text.c_str(), addr), GetParam().fields);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(addr[i], GetParam().bytes[static_cast<size_t>(i)]) << i;
}

// Only the low byte of a field is kept: 300 - 256 = 44, -1 gives 255, and 4294967297, which is
// 2^32 + 1, gives 1. Reading stops at the first field without a number, so "1..2.3" counts one,
// and what follows the fourth field is ignored.
INSTANTIATE_TEST_SUITE_P(
    Texts, DottedAddressTest,
    testing::Values(AddressCase{"192.168.0.5", 4, {192, 168, 0, 5}},
                    AddressCase{"10.0.0.300", 4, {10, 0, 0, 44}},
                    AddressCase{"127.0.0.1:5025", 4, {127, 0, 0, 1}},
                    AddressCase{"1.2.3.4.5", 4, {1, 2, 3, 4}}, AddressCase{"1. 2.+3.-1", 4, {1, 2, 3, 255}},
                    AddressCase{"10.1", 2, {10, 1, 0, 0}}, AddressCase{"3com.example", 1, {3, 0, 0, 0}},
                    AddressCase{"1..2.3", 1, {1, 0, 0, 0}}, AddressCase{"4294967297.0.0.1", 4, {1, 0, 0, 1}},
                    AddressCase{"99999999999999999999999.1.1.1", 4, {255, 1, 1, 1}}));

class LinkTest : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    fake::State& s() { return fake::state(); }
};

TEST_F(LinkTest, SendOfEmptyTextSucceeds)
{
    EXPECT_EQ(AwgSendString(3, ""), 0);
    EXPECT_TRUE(s().messages.empty());
}

TEST_F(LinkTest, FailedSendShowsTwoMessages)
{
    s().failSendAt = 0;
    s().sendError = 10054;
    EXPECT_EQ(AwgSendString(3, "*idn?\n"), -1);
    ASSERT_EQ(s().messages.size(), 2u);
    EXPECT_EQ(s().messages[0], "send error ret = -1\n");
    // The error name is padded with blanks to 24 characters, here 13 and 11, and the line feed
    // comes after them.
    EXPECT_EQ(s().messages[1], "write to socket : WSAGetLastError returned 10054:WSAECONNRESET           \n");
}

TEST_F(LinkTest, PartialSendShowsCountAndIsNotRetried)
{
    // The first send takes 3 of 6 bytes. That counts as a failure, but without an error code, so
    // there is one message and not two.
    s().failSendAt = 0;
    s().sendResult = 3;
    EXPECT_EQ(AwgSendString(3, "abcdef"), -1);
    EXPECT_EQ(s().messages, (std::vector<std::string>{"send error ret = 3\n"}));
    EXPECT_EQ(s().sendSizes.size(), 1u);
    EXPECT_EQ(s().sent, "abc");
}

struct ReceiveFault {
    fake::Event event;
    std::string message;
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// base beside LinkTest's.
class ReceiveFaultTest : public LinkTest, public testing::WithParamInterface<ReceiveFault> {};

TEST_P(ReceiveFaultTest, ReportsAndFails)
{
    s().script = {GetParam().event};
    char buffer[16];
    EXPECT_EQ(AwgReceive(3, buffer, 16), -1);
    EXPECT_EQ(s().messages, (std::vector<std::string>{GetParam().message}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceiveFaultTest,
    testing::Values(ReceiveFault{fake::timeout(), "select timeouted\n"},
                    ReceiveFault{fake::closed(), "connection closed by server\n"},
                    ReceiveFault{fake::waitFailure(10038),
                                 "select failed : WSAGetLastError returned 10038:WSAENOTSOCK             \n"},
                    ReceiveFault{fake::receiveFailure(10054),
                                 "recv failed : WSAGetLastError returned 10054:WSAECONNRESET           \n"}));

TEST_F(LinkTest, ReceiveTakesAtMostCapacityAndLeavesTheRest)
{
    s().script = {fake::data("abcdef")};
    char buffer[4];
    EXPECT_EQ(AwgReceive(3, buffer, 4), 4);
    // The data fills the buffer with no room for a terminator, so the length has to come from the
    // returned count.
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(AwgReceive(3, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
}

TEST_F(LinkTest, UnresolvedNameReportsWithItsOwnLineFeed)
{
    s().resolveFails = true;
    EXPECT_EQ(AwgConnect("no-such-host"), -1);
    EXPECT_EQ(s().messages,
              (std::vector<std::string>{
                  "gethostbyname failed\n : WSAGetLastError returned 11001:WSAHOST_NOT_FOUND       \n"}));
}

TEST_F(LinkTest, DottedAddressIsNeverResolved)
{
    // Makes a lookup visible: it would fail and give -1. One leading number is enough for the text
    // to count as an address.
    s().resolveFails = true;
    EXPECT_EQ(AwgConnect("3com.example"), 3);
    EXPECT_TRUE(s().messages.empty());
}

TEST_F(LinkTest, RefusedConnectionIsReportedAsConectFailed)
{
    s().connectError = 10061;
    EXPECT_EQ(AwgConnect("127.0.0.1"), -1);
    EXPECT_EQ(s().messages,
              (std::vector<std::string>{
                  "conect failed : WSAGetLastError returned 10061:WSAECONNREFUSED         \n"}));
}

// The command line's port and receive wait reach the calls; the defaults
// are 4000 and 2 s.
TEST_F(LinkTest, ChosenPortAndWaitReachTheSocketCalls)
{
    // The port and the wait outlast this test, so the destructor puts the defaults back however
    // the test is left.
    struct Restore {
        ~Restore()
        {
            AwgSetPort(kAwgPort);
            AwgSetReceiveWait(kReceiveWaitSeconds * 1'000'000LL);
        }
    } restore;
    EXPECT_EQ(AwgConnect("127.0.0.1"), 3);
    EXPECT_EQ(s().connectPort, 4000);
    char buffer[8];
    // With no event scripted the wait runs out; the call is made for the limit it records, 2000 ms
    // here and 250 ms after the change.
    EXPECT_EQ(AwgReceive(3, buffer, 8), -1);
    AwgSetPort(5025);
    AwgSetReceiveWait(250'000);
    EXPECT_EQ(AwgConnect("127.0.0.1"), 3);
    EXPECT_EQ(s().connectPort, 5025);
    EXPECT_EQ(AwgReceive(3, buffer, 8), -1);
    EXPECT_EQ(s().waitLimitsMs, (std::vector<long long>{2000, 250}));
}

struct DisconnectCase {
    const char* name;
    std::vector<fake::Event> after; // what the instrument does after the shutdown
    int waitCostMs;                 // how long each wait takes on the fake clock
    int receives;                   // receive calls the drain makes
};

class DisconnectTest : public testing::TestWithParam<DisconnectCase> {};

// The sending side is ended first, what still arrives is read and dropped,
// and only then is the socket closed; nothing is ever shown.
TEST_P(DisconnectTest, EndsTheSendingSideThenDrains)
{
    fake::reset();
    fake::State& s = fake::state();
    s.script = GetParam().after;
    s.waitCostMs = GetParam().waitCostMs;
    EXPECT_EQ(AwgDisconnect(3), 0);
    EXPECT_TRUE(s.shutDown);
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(static_cast<int>(s.receiveRequests.size()), GetParam().receives);
    EXPECT_TRUE(s.messages.empty());
    // No wait goes past the 2-second receive wait, nor past the 10 s in all.
    long long spent = 0;
    // spent is the fake time used before each wait, so the limits have to shrink near the end:
    // after 33 waits of 300 ms, 9900 ms are gone and the 34th may ask for at most 100.
    for (const long long limit : s.waitLimitsMs) {
        EXPECT_LE(limit, 2000);
        EXPECT_LE(limit, 10000 - spent);
        spent += GetParam().waitCostMs;
    }
}

std::vector<fake::Event> endless(int pieces)
{
    return std::vector<fake::Event>(static_cast<size_t>(pieces), fake::data("chatter"));
}

// A close or a reset is noticed by a receive call and so counts as one: two answers and a close
// make 3. A wait that runs out or fails leads to no receive, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Peers, DisconnectTest,
    testing::Values(DisconnectCase{"ClosesAtOnce", {fake::closed()}, 0, 1},
                    DisconnectCase{"StaysSilent", {}, 2000, 0},
                    DisconnectCase{"UnreadAnswerThenClose",
                                   {fake::data("awg,sim\n"), fake::data("0,\"No error\"\n"), fake::closed()},
                                   0,
                                   3},
                    DisconnectCase{"Reset", {fake::data("x"), fake::receiveFailure(10054)}, 0, 2},
                    DisconnectCase{"WaitFails", {fake::waitFailure(10038)}, 0, 0},
                    // 300 ms a piece: the drain stops at 10 s, after 34 receives.
                    DisconnectCase{"NeverStopsSending", endless(1000), 300, 34}),
    [](const testing::TestParamInfo<DisconnectCase>& row) { return std::string(row.param.name); });

} // namespace
