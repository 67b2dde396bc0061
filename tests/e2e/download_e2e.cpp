// The R command end to end: the block answer in its forms and pieces, what
// stays queued after a refusal, and the local file kept whole whatever fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "session.h"

namespace {

using namespace test;

const std::string kQuery = "mmem:data? \"test.wfm\"\n";

struct DownloadCase {
    const char* name;
    std::vector<Step> answer;        // after the query has arrived
    std::string after;               // commands after "R test.wfm"
    std::string file;                // the local file afterwards ("<none>" when absent)
    std::string err;                 // standard error
    std::string shownMore;           // standard output after the prompt of R
    std::string existing = "<none>"; // the local file before ("<none>": absent)
};

class DownloadTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadTest, WritesTheBlockOrReports)
{
    ScratchDir dir;
    if (GetParam().existing != "<none>") writeFile(dir.file("test.wfm"), GetParam().existing);
    std::vector<Step> script{expect(kQuery)};
    script.insert(script.end(), GetParam().answer.begin(), GetParam().answer.end());
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession(script, "R test.wfm\n" + GetParam().after + "q\n", options);
    EXPECT_EQ(s.run.err, GetParam().err);
    const std::string path = dir.file("test.wfm");
    EXPECT_EQ(fileExists(path) ? readFile(path) : "<none>", GetParam().file);
    EXPECT_EQ(s.run.out, connected(prompts(1) + GetParam().shownMore));
    EXPECT_EQ(s.wire.substr(0, kQuery.size()), kQuery);
    EXPECT_EQ(s.script, "");
    EXPECT_EQ(s.run.exitStatus, 0);
    // Nothing but the target is left in the directory.
    EXPECT_LE(dir.entries().size(), 1u);
}

const std::string k20000 = randomBytes(20000, 9);
const std::string kBadFirst = "error: first char is not '#'\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadTest,
    testing::Values(
        DownloadCase{"Simple", {send("#14abcd\n")}, "", "abcd", "", prompts(1)},
        DownloadCase{"Empty", {send("#10\n")}, "", "", "", prompts(1)},
        DownloadCase{"LeadingZero", {send("#3012abcdefghijkl\n")}, "", "abcdefghijkl", "", prompts(1)},
        // A length field that reads as 0 or less without being all zero
        // digits announces nothing: refused, the byte after it taken as the
        // terminator as for an empty block, the local file left as it was.
        DownloadCase{"BlankLengthIsRefused",
                     {send("#2  X"), expect("s\n"), send("r")},
                     "r\ns s\nr\n",
                     "old data",
                     "invalid block length \"  \"\nselect timeouted\n",
                     prompts(3) + "r" + prompts(1),
                     "old data"},
        DownloadCase{"NegativeLengthIsRefused",
                     {send("#2-5Xrest")},
                     "r\n",
                     "old data",
                     "invalid block length \"-5\"\n",
                     prompts(1) + "rest" + prompts(1),
                     "old data"},
        DownloadCase{"LettersAreRefused",
                     {send("#3abcXrest")},
                     "r\n",
                     "<none>",
                     "invalid block length \"abc\"\n",
                     prompts(1) + "rest" + prompts(1)},
        DownloadCase{"NulInTheLengthIsRefused",
                     {send(std::string("#2\0\0Xrest", 9))},
                     "r\n",
                     "old data",
                     "invalid block length \"\"\n",
                     prompts(1) + "rest" + prompts(1),
                     "old data"},
        // Zero digits are an empty block, also over an existing file.
        DownloadCase{"ZeroDigitsEmptyTheFile", {send("#3000\n")}, "", "", "", prompts(1), "old data"},
        DownloadCase{
            "LeadingBlankKeepsItsMeaning", {send("#3 02ab\n")}, "", "ab", "", prompts(1), "old data"},
        DownloadCase{"DigitZeroIsRefused",
                     {send("#0abc")},
                     "r\n",
                     "<none>",
                     "error: invalid numDigits char 0\n",
                     prompts(1) + "abc" + prompts(1)},
        DownloadCase{
            "LetterIsRefused", {send("#a")}, "", "<none>", "error: invalid numDigits char a\n", prompts(1)},
        DownloadCase{"NotABlock",
                     {send("-256,\"File name not found\"\n")},
                     "r\n",
                     "<none>",
                     kBadFirst,
                     prompts(1) + "56,\"File name not found\"\n" + prompts(1)},
        DownloadCase{"MarkerAloneInFirstPiece",
                     {send("#"), pause(300), send("14abcd\n")},
                     "r\n",
                     "<none>",
                     "failed to get block header\n",
                     prompts(1) + "14abcd\n" + prompts(1)},
        DownloadCase{"LengthDigitsSplit",
                     {send("#3"), pause(200), send("0"), pause(300), send("12abcdefghijkl\n")},
                     "r\n",
                     "<none>",
                     "failed to get numDigits\n",
                     prompts(1) + "12abcdefghijkl\n" + prompts(1)},
        DownloadCase{"CrLfLeavesTheLineFeedQueued",
                     {send("#14abcd\r\n")},
                     "r\n",
                     "abcd",
                     "",
                     prompts(1) + "\n" + prompts(1)},
        DownloadCase{"LargeBlockInOneGo", {send("#520000" + k20000 + "\n")}, "", k20000, "", prompts(1)},
        DownloadCase{"LargeBlockInSmallPieces", sendInPieces("#520000" + k20000 + "\n", 1500, 5), "", k20000,
                     "", prompts(1)},
        DownloadCase{"MissingTerminatorKeepsTheCompleteFile",
                     {send("#14abcd")},
                     "",
                     "abcd",
                     "select timeouted\nfailed to get terminator char (LF)\n",
                     prompts(1)},
        DownloadCase{
            "NoAnswer", {}, "", "<none>", "select timeouted\nfailed to get block header\n", prompts(1)}),
    [](const testing::TestParamInfo<DownloadCase>& row) { return row.param.name; });

class DownloadFaultTest : public testing::Test {
protected:
    Session download(std::vector<Step> answer, const std::string& line = "R test.wfm\n")
    {
        std::vector<Step> script{expect("mmem:data?")};
        script.insert(script.end(), answer.begin(), answer.end());
        RunOptions options = inDirectory(dir.path());
        return runSession(script, line + "q\n", options);
    }
    ScratchDir dir;
};

TEST_F(DownloadFaultTest, TimeOutInTheDataKeepsTheOldFile)
{
    writeFile(dir.file("test.wfm"), "the good copy");
    const Session s = download({send("#520000" + k20000.substr(0, 9000))});
    EXPECT_EQ(s.run.err, "select timeouted\n");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "the good copy");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"});
}

TEST_F(DownloadFaultTest, CloseInTheDataKeepsTheOldFile)
{
    writeFile(dir.file("test.wfm"), "the good copy");
    const Session s = download({send("#520000" + k20000.substr(0, 12000)), shutdownSend()});
    EXPECT_EQ(s.run.err, "connection closed by server\n");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "the good copy");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"});
}

TEST_F(DownloadFaultTest, CompleteDownloadReplacesTheOldFileAndKeepsItsMode)
{
    writeFile(dir.file("test.wfm"), "old");
    std::filesystem::permissions(dir.file("test.wfm"), std::filesystem::perms(0640));
    const Session s = download({send("#14new!\n")});
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
    EXPECT_EQ(std::filesystem::status(dir.file("test.wfm")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"});
}

TEST_F(DownloadFaultTest, NewFileGetsTheUmaskMode)
{
    const mode_t old = ::umask(022);
    const Session s = download({send("#14abcd\n")});
    ::umask(old);
    EXPECT_EQ(std::filesystem::status(dir.file("test.wfm")).permissions(), std::filesystem::perms(0644));
}

TEST_F(DownloadFaultTest, SymbolicLinkKeepsPointingAtItsTarget)
{
    std::filesystem::create_directory(dir.file("store"));
    writeFile(dir.file("store/real.wfm"), "old");
    std::filesystem::create_symlink("store/real.wfm", dir.file("test.wfm"));
    const Session s = download({send("#14new!\n")});
    EXPECT_EQ(s.run.err, "");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("test.wfm")));
    EXPECT_EQ(readFile(dir.file("store/real.wfm")), "new!");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"store", "test.wfm"}));
}

TEST_F(DownloadFaultTest, RefusedHeaderTouchesNothing)
{
    writeFile(dir.file("test.wfm"), "keep");
    const Session s = download({send("#0")});
    EXPECT_EQ(readFile(dir.file("test.wfm")), "keep");
}

TEST_F(DownloadFaultTest, DirectoryThatDoesNotExist)
{
    const Session s = download({send("#14abcd\n")}, "R test.wfm nodir/x.wfm\nr\n");
    EXPECT_EQ(s.run.err, std::string("can not open nodir/x.wfm for write\nreceiveIntoFile: ") +
                             std::strerror(ENOENT) + "\n");
    // The data and the terminator stay queued.
    EXPECT_EQ(s.run.out, connected(prompts(2) + "abcd\n" + prompts(1)));
}

TEST_F(DownloadFaultTest, FullDiskIsAFailedWrite)
{
    const Session s = download({send("#14abcd\n")}, "R test.wfm /dev/full\n");
    EXPECT_EQ(s.run.err, std::string("fwrite failed\n: ") + std::strerror(ENOSPC) + "\n");
}

TEST_F(DownloadFaultTest, DeviceTargetIsWrittenInPlace)
{
    const Session s = download({send("#520000" + k20000 + "\n")}, "R test.wfm /dev/null\ns done\n");
    EXPECT_EQ(s.run.err, "");
    EXPECT_NE(s.wire.find("done\n"), std::string::npos);
}

TEST_F(DownloadFaultTest, OneNameServesAsBoth)
{
    const Session s = download({send("#13xyz\n")}, "R x\n");
    EXPECT_EQ(s.wire.substr(0, 15), "mmem:data? \"x\"\n");
    EXPECT_EQ(readFile(dir.file("x")), "xyz");
}

TEST_F(DownloadFaultTest, TwoNames)
{
    const Session s = download({send("#13xyz\n")}, "R remote local\n");
    EXPECT_EQ(s.wire.substr(0, 20), "mmem:data? \"remote\"\n");
    EXPECT_EQ(readFile(dir.file("local")), "xyz");
}

TEST_F(DownloadFaultTest, TooLongRemoteNameSendsNothing)
{
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "R " + std::string(86, 'n') + "\nq\n", options);
    EXPECT_EQ(s.wire, "");
    EXPECT_EQ(s.run.err, "remote name too long: " + std::string(86, 'n') + "\n");
}

TEST_F(DownloadFaultTest, QuotesInTheRemoteNameAreDoubled)
{
    const struct {
        std::string remote;
        std::string query;
    } cases[] = {
        {"a\"b", "mmem:data? \"a\"\"b\"\n"},
        {"\"\"", "mmem:data? \"\"\"\"\"\"\n"},
        {"it\"s\"here", "mmem:data? \"it\"\"s\"\"here\"\n"},
    };
    for (const auto& c : cases) {
        RunOptions options = inDirectory(dir.path());
        const Session s =
            runSession({expect(c.query), send("#13xyz\n")}, "R " + c.remote + " local\nq\n", options);
        EXPECT_EQ(s.wire.substr(0, c.query.size()), c.query) << c.remote;
        EXPECT_EQ(s.script, "") << c.remote;
        EXPECT_EQ(readFile(dir.file("local")), "xyz") << c.remote;
    }
}

// A message is cut at 255 characters, and all of them reach the operator
// (on Windows: the whole text in the message box).
TEST_F(DownloadFaultTest, LongestMessageArrivesWhole)
{
    RunOptions options = inDirectory(dir.path());
    const std::string name(250, 'n');
    const Session s = runSession({}, "R " + name + "\nq\n", options);
    const std::string shown = ("remote name too long: " + name).substr(0, 255);
    EXPECT_EQ(s.run.err, shown + "\n");
    EXPECT_EQ(s.wire, "");
}

// Windows device names are devices wherever the program runs, though the
// file-status call sees none in them: written in place, nothing beside.
TEST_F(DownloadFaultTest, WindowsDeviceNameIsWrittenInPlace)
{
    if (!underWindows()) GTEST_SKIP() << "NUL is a device only on Windows";
    RunOptions options = inDirectory(dir.path());
    const Session s =
        runSession({expect(kQuery), send("#14abcd\nnext line\n")}, "R test.wfm NUL\nl\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(s.run.out, connected(prompts(2) + "next line\n" + prompts(1)));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A pipe (\\.\pipe\...) as the target on Windows: written in place, all of
// the data reaching the process that serves it, nothing beside.
TEST_F(DownloadFaultTest, WindowsPipeIsWrittenInPlace)
{
    const char* server = std::getenv("AWGTERM_PIPE_SERVER");
    if (!underWindows() || server == nullptr) GTEST_SKIP() << "a Windows named pipe, served under Wine";
    const std::string pipe = "\\\\.\\pipe\\awgterm-test-" + std::to_string(::getpid());
    const std::string data = randomBytes(100000, 11);
    RunResult served;
    std::mutex mutex;
    std::condition_variable madeIt;
    bool ready = false;
    std::thread serving([&] {
        RunOptions options;
        options.timeoutSeconds = 40;
        options.onErrorOutput = [&](const std::string& err) {
            if (err.find("ready") == std::string::npos) return;
            const std::lock_guard<std::mutex> lock(mutex);
            ready = true;
            madeIt.notify_all();
        };
        served = runProgram(std::getenv("WINE"), {server, pipe}, "", options);
        const std::lock_guard<std::mutex> lock(mutex);
        ready = true; // or it has gone: either way nothing is left to wait for
        madeIt.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        madeIt.wait_for(lock, std::chrono::seconds(40), [&] { return ready; });
    }
    RunOptions options = inDirectory(dir.path());
    const Session s =
        runSession({expect(kQuery), send("#6100000" + data + "\n")}, "R test.wfm " + pipe + "\nq\n", options);
    serving.join();
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(served.exitStatus, 0);
    EXPECT_TRUE(served.out == data) << "the pipe got " << served.out.size() << " bytes";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

} // namespace
