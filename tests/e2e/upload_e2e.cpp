// The S command end to end: the upload message byte for byte, the names,
// and the failures that must leave nothing half-sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "session.h"

namespace {

using namespace test;

// The ScratchDir is a member, so every test starts in a directory of its own and finds no files
// left by another.
class UploadTest : public testing::Test {
protected:
    // Writes the file first, then runs the session from that same directory, so that line can use
    // a bare relative name. The q adds a second input line, which is why callers expect
    // prompts(2).
    Session upload(const std::string& line, const std::string& name, const std::string& bytes)
    {
        writeFile(dir.file(name), bytes);
        RunOptions options = inDirectory(dir.path());
        return runSession({}, line + "\nq\n", options);
    }
    ScratchDir dir;
};

TEST_F(UploadTest, FileOf1234BytesGoesOutWhole)
{
    const std::string bytes = randomBytes(1234);
    const Session s = upload("S test.wfm", "test.wfm", bytes);
    // Later expectations are built with header(), so its length is checked here against a plain
    // number: 10 for the command and its space, 10 for the quoted name, 1 for the comma, then 2
    // for #4 and 4 for 1234.
    EXPECT_EQ(header("test.wfm", 1234).size(), 27u);
    EXPECT_EQ(s.wire, header("test.wfm", 1234) + bytes + "\n");
    EXPECT_EQ(s.run.out, connected(prompts(2)));
    EXPECT_EQ(s.run.err, "");
}

struct SizeCase {
    // The length field is a #, the count of digits, then the size in decimal: 10 has two digits,
    // so it becomes #210.
    size_t size;
    std::string lengthField;
};

class UploadSizeTest : public UploadTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(UploadSizeTest, ArrivesWhole)
{
    const std::string bytes = randomBytes(GetParam().size, 3);
    const Session s = upload("S f.bin", "f.bin", bytes);
    // The extra 1 is the closing line feed. A wrong length ends the test here, before two strings
    // of megabytes are compared and printed.
    ASSERT_EQ(s.wire.size(), header("f.bin", GetParam().size).size() + GetParam().size + 1);
    // The header is spelled out by hand instead of taken from header(), so the length field is
    // held against the literal in the table.
    EXPECT_EQ(s.wire, "mmem:data \"f.bin\"," + GetParam().lengthField + bytes + "\n");
}

// From 9 to 10 the digit count itself changes, 8192 and 8193 lie on either side of 8 KiB, and 3 *
// 1024 * 1024 + 7 gives 3145735, seven digits.
INSTANTIATE_TEST_SUITE_P(Sizes, UploadSizeTest,
                         testing::Values(SizeCase{9, "#19"}, SizeCase{10, "#210"}, SizeCase{8192, "#48192"},
                                         SizeCase{8193, "#48193"},
                                         SizeCase{3 * 1024 * 1024 + 7, "#73145735"}));

TEST_F(UploadTest, BinaryContentIsUnchanged)
{
    // The explicit length 8 is needed because the literal holds NUL bytes; without it the string
    // would end after the first two.
    const std::string bytes("\r\n\0\r\0\n\x1a\xff", 8);
    const Session s = upload("S b", "b", bytes);
    EXPECT_EQ(s.wire, header("b", 8) + bytes + "\n");
}

TEST_F(UploadTest, NamesByTheTwoNameRule)
{
    std::filesystem::create_directory(dir.file("dir"));
    writeFile(dir.file("dir/a.wfm"), "abc");
    // Its content differs from that of a.wfm, so the wire shows which local file was read under
    // each remote name.
    writeFile(dir.file("x"), "xyz");
    RunOptions options = inDirectory(dir.path());
    // One name serves as both local and remote, a second one replaces the remote, a third is
    // ignored, and Sx without a space still names x.
    const Session s = runSession({}, "S dir/a.wfm\nS x remote.wfm\nS x r2 ignored\nSx\nq\n", options);
    EXPECT_EQ(s.wire, header("dir/a.wfm", 3) + "abc\n" + header("remote.wfm", 3) + "xyz\n" + header("r2", 3) +
                          "xyz\n" + header("x", 3) + "xyz\n");
    EXPECT_EQ(s.run.err, "");
}

TEST_F(UploadTest, MissingNameIsRefused)
{
    // Blanks after the S count as no argument. Both refusals appear on standard output, each
    // followed by a new prompt, and the third prompt takes the q.
    const Session s = runSession({}, "S\nS   \nq\n");
    EXPECT_EQ(s.run.out, connected(prompts(1) + "need at least one argument\n" + prompts(1) +
                                   "need at least one argument\n" + prompts(1)));
    EXPECT_EQ(s.wire, "");
}

TEST_F(UploadTest, MissingFileShowsTwoMessagesAndSendsNothing)
{
    RunOptions options = inDirectory(dir.path());
    // The s line sends its text and a line feed. It proves that the session goes on after the
    // failure, and that no part of a header stands before it on the wire.
    const Session s = runSession({}, "S nofile.wfm\ns next\nq\n", options);
    EXPECT_EQ(s.run.err, std::string("stat nofile.wfm failed\nstat: ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(s.wire, "next\n");
}

TEST_F(UploadTest, EmptyFileIsRefusedSilently)
{
    // A block of no bytes could be written as #10, but the program sends no header at all and goes
    // straight to the next prompt.
    const Session s = upload("S empty", "empty", "");
    EXPECT_EQ(s.wire, "");
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(s.run.out, connected(prompts(2)));
}

TEST_F(UploadTest, DirectoryFailsToReadAndSendsNothing)
{
    // Unlike a missing name, a directory gets past the stat step, so the failure is reported by
    // the later one, with EISDIR.
    std::filesystem::create_directory(dir.file("folder"));
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "S folder\ns after\nq\n", options);
    EXPECT_EQ(s.run.err,
              std::string("can not open folder for read\nsendFromFile: ") + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(s.wire, "after\n");
    EXPECT_EQ(s.run.exitStatus, 0);
}

TEST_F(UploadTest, UnreadableFileSendsNothing)
{
    writeFile(dir.file("locked"), "secret");
    ::chmod(dir.file("locked").c_str(), 0);
    // Mode 0 does not stop root: the upload would go through and the EACCES expected below would
    // never come.
    if (::access(dir.file("locked").c_str(), R_OK) == 0) GTEST_SKIP() << "root reads every file";
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "S locked\nq\n", options);
    EXPECT_EQ(s.run.err,
              std::string("can not open locked for read\nsendFromFile: ") + std::strerror(EACCES) + "\n");
    EXPECT_EQ(s.wire, "");
}

TEST_F(UploadTest, HeaderOf99CharactersFitsAndLongerIsRefused)
{
    // 15 + R + D characters: a 4-byte file has D = 1.
    const Session fits = upload("S f " + std::string(83, 'r'), "f", "1234");
    // 15 + 83 + 1 is 99, the longest header accepted; with 84 it is 100, and the name is refused
    // before anything is sent.
    EXPECT_EQ(fits.wire, header(std::string(83, 'r'), 4) + "1234\n");
    const Session refused = upload("S f " + std::string(84, 'r'), "f", "1234");
    EXPECT_EQ(refused.wire, "");
    EXPECT_EQ(refused.run.err, "remote name too long: " + std::string(84, 'r') + "\n");
}

struct QuotedUploadCase {
    std::string remote; // as typed
    std::string onWire; // between the command and the comma
};

class QuotedUploadTest : public UploadTest, public testing::WithParamInterface<QuotedUploadCase> {};

// A quote typed in the remote name goes out doubled, so that the file's bytes
// are always read as the block and never as commands.
TEST_P(QuotedUploadTest, QuotesInTheRemoteNameAreDoubled)
{
    // The content is 27 bytes long, which the #2 in the expected header relies on: keep it between
    // 10 and 99 bytes. It begins with a quote and a line feed and holds a whole delete command,
    // which must arrive as plain data.
    const std::string bytes = "x\"\nmmem:del \"precious.wfm\"\n";
    const Session s = upload("S inject.wfm " + GetParam().remote, "inject.wfm", bytes);
    EXPECT_EQ(s.wire, "mmem:data " + GetParam().onWire + ",#2" + std::to_string(bytes.size()) + bytes + "\n");
    EXPECT_EQ(s.run.err, "");
}

// The outer pair of quotes comes on top of the doubled ones, so three quotes inside a name become
// six.
INSTANTIATE_TEST_SUITE_P(Names, QuotedUploadTest,
                         testing::Values(QuotedUploadCase{"a\"b", "\"a\"\"b\""},
                                         QuotedUploadCase{"\"x\"", "\"\"\"x\"\"\""},
                                         QuotedUploadCase{"a\"\"\"b", "\"a\"\"\"\"\"\"b\""}));

TEST_F(UploadTest, NameTooLongOnceItsQuotesAreDoubledIsRefused)
{
    // 42 characters typed, 84 as sent: too long beside a 1-digit length.
    const std::string name = std::string(42, '"');
    // The limit applies to the doubled name, 15 + 84 + 1 being 100, while the message shows the
    // name as it was typed.
    const Session s = upload("S f " + name, "f", "1234");
    EXPECT_EQ(s.wire, "");
    EXPECT_EQ(s.run.err, "remote name too long: " + name + "\n");
}

} // namespace

namespace {

// A link at the source is followed by the download's rule for its target:
// another user's link in a sticky world-writable directory is refused, so
// that it never carries the operator's file to the instrument; where the
// rule lets it be, it is followed as anywhere else.
struct SourceLinkCase {
    // Used as the test's name, so it must be unique in the table and made of letters and digits.
    const char* name;
    // 0 stands for the operator, because the test runs as root.
    unsigned linkOwner;
    unsigned dirOwner;
    mode_t dirMode;
    bool followed;
    bool onTheWay = false; // the link names the directory, not the file
};

class UploadLinkTest : public testing::TestWithParam<SourceLinkCase> {};

TEST_P(UploadLinkTest, FollowedOrRefused)
{
    if (underWindows()) GTEST_SKIP() << "POSIX links and owners";
    // Giving a link to another user with lchown takes root, so without it the rows cannot be set
    // up.
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
    const SourceLinkCase& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("secret").c_str(), 0700), 0);
    writeFile(dir.file("secret/key.bin"), "the operator's secret");
    ASSERT_EQ(::chmod(dir.file("secret/key.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.file("shared").c_str(), c.dirOwner, c.dirOwner), 0);
    // mkdir cuts its mode by the umask; chmod sets it exactly, the sticky and world-writable bits
    // included.
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), c.dirMode), 0);
    const std::string link = c.onTheWay ? "shared/keys" : "shared/wave.bin";
    const std::string local = c.onTheWay ? "shared/keys/key.bin" : "shared/wave.bin";
    std::filesystem::create_symlink(dir.file(c.onTheWay ? "secret" : "secret/key.bin"), dir.file(link));
    // lchown changes the link itself. chown would follow it and give away the secret instead.
    ASSERT_EQ(::lchown(dir.file(link).c_str(), c.linkOwner, c.linkOwner), 0);
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "S " + local + " w.bin\ns next\nq\n", options);
    if (c.followed) {
        EXPECT_EQ(s.run.err, "");
        // The secret is 21 bytes long, the size given to header().
        EXPECT_EQ(s.wire, header("w.bin", 21) + "the operator's secret\nnext\n");
    } else {
        EXPECT_EQ(s.run.err,
                  "can not open " + local + " for read\nsendFromFile: " + std::strerror(EACCES) + "\n");
        EXPECT_EQ(s.wire, "next\n");
    }
}

// Two different user numbers, neither of them 0. Root can assign them without any such account
// existing.
constexpr unsigned kOther = 24691;
constexpr unsigned kOwner = 24693;

// A row is refused when the directory is both sticky and world-writable and the link belongs
// neither to the operator nor to the directory's owner. Changing any one of these lets the link be
// followed.
INSTANTIATE_TEST_SUITE_P(
    Links, UploadLinkTest,
    testing::Values(SourceLinkCase{"OwnLink", 0, kOwner, 01777, true},
                    SourceLinkCase{"OtherUsersLink", kOther, kOwner, 01777, false},
                    SourceLinkCase{"DirectoryOwnersLink", kOwner, kOwner, 01777, true},
                    SourceLinkCase{"OtherUsersLinkNotSticky", kOther, kOwner, 0777, true},
                    SourceLinkCase{"OtherUsersLinkStickyNotWorldWritable", kOther, kOwner, 01775, true},
                    SourceLinkCase{"OtherUsersLinkOnTheWay", kOther, kOwner, 01777, false, true},
                    SourceLinkCase{"OwnLinkOnTheWay", 0, kOwner, 01777, true, true}),
    [](const testing::TestParamInfo<SourceLinkCase>& row) { return std::string(row.param.name); });

// Standard input named as a file: the file the shell opened for it, read
// whole (a second open of it, as the system gives /dev/stdin).
TEST(UploadDescriptor, StandardInputAsTheSourceIsTheOpenedFile)
{
    if (underWindows()) GTEST_SKIP() << "/dev/stdin is a POSIX name";
    ScratchDir dir;
    const std::string commands = "S /dev/stdin w.bin\nq\n";
    writeFile(dir.file("cmds"), commands);
    FakeInstrument instrument({});
    RunOptions options = inDirectory(dir.path());
    // The program and the address reach the script as $0 and $1, so neither needs quoting inside
    // it, and the shell opens cmds as a real file for standard input.
    const RunResult run = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" < cmds", AWGTERM_PATH, instrument.address()}, "", options);
    EXPECT_EQ(run.err, "");
    // The commands are also the content: 21 bytes, sent whole although the program has already
    // read its S line from the same file.
    EXPECT_EQ(instrument.received(), header("w.bin", commands.size()) + commands + "\n");
}

} // namespace
