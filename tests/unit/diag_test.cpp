// Socket error names, message cutting, and the texts of socket and file reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diag/diag.h"
#include "fake_platform.h"

namespace {

// These tests pin the exact texts of socketErrorName, showMessage and the two report functions. A
// report test plants an error code in the scripted platform state or in errno, makes the call, and
// reads the result from the list of recorded messages. That list is shared state, emptied before
// each report test, so index 0 is the test's own first message.
struct NameCase {
    int code;
    const char* name;
};

class SocketErrorNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SocketErrorNameTest, NamesTheCode) { EXPECT_STREQ(socketErrorName(GetParam().code), GetParam().name); }

// Known names are padded with blanks to 24 characters, while the text for an unknown code is
// unpadded and ends in a line feed. The last code is written as a subtraction because 2147483648
// does not fit an int before the minus sign applies.
INSTANTIATE_TEST_SUITE_P(
    Codes, SocketErrorNameTest,
    testing::Values(NameCase{10004, "WSAEINTR                "}, NameCase{10054, "WSAECONNRESET           "},
                    NameCase{10061, "WSAECONNREFUSED         "}, NameCase{10043, "WSAEPROTONOSUPPORT      "},
                    NameCase{10093, "WSANOTINITIALISED       "}, NameCase{10101, "WSAEDISCON              "},
                    NameCase{11001, "WSAHOST_NOT_FOUND       "},
                    NameCase{11004, "WSANO_DATA              "}, // never WSANO_ADDRESS
                    NameCase{0, "unknown WSAError 0\n"}, NameCase{-1, "unknown WSAError -1\n"},
                    NameCase{10000, "unknown WSAError 10000\n"}, NameCase{10005, "unknown WSAError 10005\n"},
                    NameCase{-2147483647 - 1, "unknown WSAError -2147483648\n"}));

TEST(SocketErrorName, SecondMissReplacesTheFirstText)
{
    const char* first = socketErrorName(1);
    const char* second = socketErrorName(2);
    // Both misses return the same address, so a caller must use or copy the text before asking for
    // another unknown code.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "unknown WSAError 2\n");
}

class ReportTest : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    const std::vector<std::string>& messages() { return fake::state().messages; }
};

TEST_F(ReportTest, SocketReportNamesCodeAfterContext)
{
    fake::state().lastError = 10054;
    reportSocketError("recv failed");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "recv failed : WSAGetLastError returned 10054:WSAECONNRESET           \n");
}

TEST_F(ReportTest, SocketReportOfUnknownCodeEndsInTwoLineFeeds)
{
    fake::state().lastError = 0;
    reportSocketError("select failed");
    // One line feed belongs to the unknown-code text, the other to the report.
    EXPECT_EQ(messages().at(0), "select failed : WSAGetLastError returned 0:unknown WSAError 0\n\n");
}

TEST_F(ReportTest, ContextKeepsItsOwnLineFeed)
{
    fake::state().lastError = 11001;
    reportSocketError("gethostbyname failed\n");
    EXPECT_EQ(messages().at(0),
              "gethostbyname failed\n : WSAGetLastError returned 11001:WSAHOST_NOT_FOUND       \n");
}

TEST_F(ReportTest, MessageOf255CharactersIsShownWhole)
{
    // 254 characters and the line feed make exactly 255, the longest message that is not cut.
    const std::string text(254, 'x');
    showMessage("%s\n", text.c_str());
    EXPECT_EQ(messages().at(0), text + "\n");
}

TEST_F(ReportTest, LongerMessageIsCutTo255Characters)
{
    const std::string text(300, 'y');
    showMessage("%s\n", text.c_str());
    // The cut counts the formatted text, so the closing line feed is lost with the last 45
    // characters.
    EXPECT_EQ(messages().at(0), std::string(255, 'y'));
}

TEST_F(ReportTest, FileErrorShowsContextAndErrorText)
{
    errno = ENOENT;
    reportFileError("stat");
    EXPECT_EQ(messages().at(0), std::string("stat: ") + std::strerror(ENOENT) + "\n");
    // Reporting leaves errno as it was, so a caller can still examine it afterwards.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ReportTest, FileErrorWithoutContextShowsTheTextAlone)
{
    errno = ENOSPC;
    reportFileError("");
    // Set again so that the second report does not depend on what the first left in errno.
    errno = ENOSPC;
    reportFileError(nullptr);
    const std::string expected = std::string(std::strerror(ENOSPC)) + "\n";
    EXPECT_EQ(messages().at(0), expected);
    EXPECT_EQ(messages().at(1), expected);
}

TEST_F(ReportTest, FileErrorTextIsNeverAFormat)
{
    errno = EACCES;
    // Taken as a format, this context would read arguments that were never passed, and %n would
    // write through one.
    reportFileError("%s%n%d");
    EXPECT_EQ(messages().at(0), std::string("%s%n%d: ") + std::strerror(EACCES) + "\n");
}

} // namespace
