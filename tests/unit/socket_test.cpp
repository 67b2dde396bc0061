// The socket layer itself on loopback: what a send hands over and what the
// peer has taken of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_instrument.h"
#include "platform/platform.h"

namespace {

// An instrument that reads slowly keeps most of an upload in the sending
// system's buffers: what it has not taken is not counted as sent, and what
// it reads later is, with no send in between.
TEST(SentBytes, CountWhatThePeerHasTaken)
{
    std::string address;
    const int listener = test::listenOnRandomLoopback(address, 4000);
    // A small window: the peer's system takes little of what is not read.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const int s = platSocket();
    ASSERT_GE(s, 0);
    // Room for the whole send on this side: it is handed over at once.
    const int large = 1 << 20;
    ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &large, sizeof large), 0);
    unsigned char addr[4];
    ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), addr), 1);
    ASSERT_EQ(platConnect(s, addr, 4000), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    const long long before = platSentBytes(s);
    const std::string bytes(128 << 10, 'w');
    ASSERT_EQ(platSend(s, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_LT(platSentBytes(s) - before, static_cast<long long>(bytes.size()) / 2);

    // The peer reads it all; the count reaches the whole send as its
    // system acknowledges (bounded: 10 s).
    std::vector<char> piece(65536);
    for (std::size_t got = 0; got < bytes.size();) {
        pollfd readable{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1);
        const ssize_t n = ::read(peer, piece.data(), piece.size());
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    for (int i = 0; i < 1000 && platSentBytes(s) - before < static_cast<long long>(bytes.size()); ++i)
        (void)::poll(nullptr, 0, 10);
    EXPECT_EQ(platSentBytes(s) - before, static_cast<long long>(bytes.size()));
    platCloseSocket(s);
    ::close(peer);
    ::close(listener);
}

} // namespace
