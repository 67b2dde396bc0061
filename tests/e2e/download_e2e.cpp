// The R command end to end: the block answer in its forms and pieces, what
// stays queued after a refusal, and the local file kept whole whatever fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"
#include "simulator.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::unixDevices,
             "DownloadFaultTest.DeviceTargetIsWrittenInPlace:DownloadFaultTest.FullDiskIsAFailedWrite");
AWGTEST_NEED(Need::posixModes, "DownloadFaultTest.CompleteDownloadReplacesTheOldFileAndKeepsItsMode");
AWGTEST_NEED(Need::posixLinks, "DownloadFaultTest.SymbolicLinkKeepsPointingAtItsTarget");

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
    if (underWindows()) GTEST_SKIP() << "on Windows a new file takes the access rights its folder hands down";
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

// A file that cannot be written is told before anything is asked, so that
// no answer is left queued for the next command.
TEST_F(DownloadFaultTest, DirectoryThatDoesNotExist)
{
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "R test.wfm nodir/x.wfm\ns next\nq\n", options);
    EXPECT_EQ(s.run.err, std::string("can not open nodir/x.wfm for write\nreceiveIntoFile: ") +
                             std::strerror(ENOENT) + "\n");
    EXPECT_EQ(s.wire, "next\n");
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

// awgterm.exe declares itself aware of long paths (past 260 characters),
// so that Windows lets it use them where long paths are enabled.
TEST_F(DownloadFaultTest, WindowsProgramDeclaresLongPathAwareness)
{
    const char* exe = std::getenv("AWGTERM_WINDOWS_EXE");
    if (!underWindows() || exe == nullptr) GTEST_SKIP() << "the Windows program's manifest";
    EXPECT_NE(readFile(exe).find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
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

// The access lists a Windows download leaves, read back by a small MinGW
// helper under Wine. Wine shows only what it keeps of an access list (it
// adds the system's own entry to every one).
class WindowsAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* server = std::getenv("AWGTERM_PIPE_SERVER");
        if (!underWindows() || server == nullptr) GTEST_SKIP() << "Windows access lists, read under Wine";
        helper = (std::filesystem::path(server).parent_path() / "awgtest-access-list.exe").string();
    }
    // The helper's report on path (or, with --part, on the new file that
    // appears in the directory path).
    RunResult accessList(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{helper};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.timeoutSeconds = 40;
        return runProgram(std::getenv("WINE"), all, "", options);
    }
    // The same path as a Windows program names it (Wine's Z: is /).
    static std::string windowsPath(const std::string& path)
    {
        std::string shown = "Z:" + path;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        return shown;
    }
    // The entries of a report that let in someone other than the user and
    // the system.
    static std::string othersIn(const std::string& report)
    {
        std::string others;
        size_t at = 0;
        while (at < report.size()) {
            const size_t end = report.find('\n', at);
            const std::string line = report.substr(at, end - at);
            if (line.rfind("allow ", 0) == 0 && line.rfind("allow user ", 0) != 0 &&
                line.rfind("allow S-1-5-18 ", 0) != 0)
                others += line + "\n";
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return others;
    }
    std::string helper;
    ScratchDir dir;
};

// While the data arrives the new file lets in its user alone and shares
// nothing for reading.
TEST_F(WindowsAccessTest, NewFileIsPrivateWhileTheDataArrives)
{
    // A folder whose access list lets everyone read: the new file must not
    // take that.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::atomic<bool> read{false};
    RunResult report;
    std::thread reading;
    // The data trickles in until the report is made, each piece within the
    // receive's 2 s.
    const std::string data = randomBytes(1000 + 30, 13);
    // The helper starts once awgterm.exe runs, so that both use the one
    // Wine server it started.
    std::vector<Step> script{expect(kQuery), send("#41030" + data.substr(0, 1000)), call([&] {
                                 reading = std::thread([&] {
                                     report = accessList({"--part", windowsPath(dir.path())});
                                     read = true;
                                 });
                             })};
    for (int i = 0; i < 30; ++i) {
        script.push_back(call([&read] {
            for (int waited = 0; !read && waited < 1200; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }));
        script.push_back(send(data.substr(1000 + static_cast<size_t>(i), 1)));
    }
    script.push_back(send("\n"));
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession(script, "R test.wfm\nq\n", options);
    if (reading.joinable()) reading.join();
    EXPECT_EQ(s.run.err, "");
    EXPECT_TRUE(readFile(dir.file("test.wfm")) == data);
    EXPECT_EQ(report.exitStatus, 0) << report.out;
    EXPECT_NE(report.out.find("allow user "), std::string::npos) << report.out;
    EXPECT_EQ(othersIn(report.out), "") << report.out;
    EXPECT_NE(report.out.find("read: refused"), std::string::npos) << report.out;
}

// The replaced file's access list comes with the new file: here an old file
// that everyone may read (Everyone, S-1-1-0) stays so.
TEST_F(WindowsAccessTest, ReplacedFileKeepsItsAccessList)
{
    writeFile(dir.file("test.wfm"), "old");
    ASSERT_EQ(::chmod(dir.file("test.wfm").c_str(), 0644), 0);
    const RunResult before = accessList({windowsPath(dir.file("test.wfm"))});
    ASSERT_NE(othersIn(before.out), "") << before.out;
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect(kQuery), send("#14new!\n")}, "R test.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
    const RunResult after = accessList({windowsPath(dir.file("test.wfm"))});
    EXPECT_EQ(othersIn(after.out), othersIn(before.out)) << after.out;
}

// A new target, once complete, is no longer the user's alone: it takes what
// its folder hands down to a new file, as an ordinary open would give it.
TEST_F(WindowsAccessTest, NewTargetTakesWhatItsFolderHandsDown)
{
    // Wine's access list of the folder follows its mode: everyone may read.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect(kQuery), send("#14new!\n")}, "R test.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    const RunResult after = accessList({windowsPath(dir.file("test.wfm"))});
    EXPECT_EQ(after.exitStatus, 0) << after.out;
    EXPECT_NE(othersIn(after.out), "") << after.out;
}

// A folder that hands nothing down to new files: a new target gets what
// any new file there gets (the process's default access list), so that it
// can be opened, not an empty list that lets nobody in. (Wine, which keeps
// the folder's list beside its mode, lets the file be read either way.)
TEST_F(WindowsAccessTest, NewTargetInAFolderThatHandsNothingDownCanBeOpened)
{
    const RunResult protectedFolder = accessList({"--protect", windowsPath(dir.path())});
    ASSERT_EQ(protectedFolder.exitStatus, 0) << protectedFolder.err;
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect(kQuery), send("#14new!\n")}, "R test.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    const RunResult after = accessList({windowsPath(dir.file("test.wfm"))});
    EXPECT_EQ(after.exitStatus, 0) << after.out;
    EXPECT_NE(after.out.find("allow "), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("read: shared"), std::string::npos) << after.out;
}

// A file that another program holds open with write sharing but not
// delete sharing cannot be replaced: that is seen before the query, and
// the file is written in place, as where the folder takes no new file.
TEST_F(WindowsAccessTest, AFileHeldWithoutDeleteSharingIsWrittenInPlace)
{
    writeFile(dir.file("test.wfm"), "old");
    std::mutex mutex;
    std::condition_variable madeIt;
    bool ready = false;
    RunResult held;
    std::thread holding([&] {
        RunOptions options;
        options.timeoutSeconds = 40;
        options.onErrorOutput = [&](const std::string& err) {
            if (err.find("ready") == std::string::npos) return;
            const std::lock_guard<std::mutex> lock(mutex);
            ready = true;
            madeIt.notify_all();
        };
        std::vector<std::string> all{helper, "--hold", windowsPath(dir.file("test.wfm")), "8000"};
        held = runProgram(std::getenv("WINE"), all, "", options);
        const std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        madeIt.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        madeIt.wait_for(lock, std::chrono::seconds(40), [&] { return ready; });
    }
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect(kQuery), send("#14new!\n")}, "R test.wfm\nq\n", options);
    holding.join();
    EXPECT_EQ(held.exitStatus, 0) << held.err;
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"});
}

// On Windows a name the system cannot take and a read-only file are told
// before anything is asked, the name as an invalid one.
TEST_F(WindowsAccessTest, RefusedTargetsAreToldBeforeTheQuery)
{
    writeFile(dir.file("ro.wfm"), "keep");
    ASSERT_EQ(::chmod(dir.file("ro.wfm").c_str(), 0444), 0); // Wine's read-only attribute
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"a<b.wfm",
         std::string("invalid file name a<b.wfm\nreceiveIntoFile: ") + std::strerror(EINVAL) + "\n"},
        {"ro.wfm",
         std::string("can not open ro.wfm for write\nreceiveIntoFile: ") + std::strerror(EACCES) + "\n"},
        // A device's name with an extension would reach the device (com1 is
        // a serial port under Wine).
        {"aux.wfm",
         std::string("invalid file name aux.wfm\nreceiveIntoFile: ") + std::strerror(EINVAL) + "\n"},
        {"COM1.txt",
         std::string("invalid file name COM1.txt\nreceiveIntoFile: ") + std::strerror(EINVAL) + "\n"},
        {"Nul.tar.gz",
         std::string("invalid file name Nul.tar.gz\nreceiveIntoFile: ") + std::strerror(EINVAL) + "\n"},
    };
    for (const auto& c : cases) {
        RunOptions options = inDirectory(dir.path());
        const Session s = runSession({}, "R x " + c.name + "\ns next\nq\n", options);
        EXPECT_EQ(s.run.err, c.err) << c.name;
        EXPECT_EQ(s.wire, "next\n") << c.name;
    }
    EXPECT_EQ(readFile(dir.file("ro.wfm")), "keep");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"ro.wfm"});
}

// What stands at the target decides, as the system's own open would: what
// the name opens to, not what it looked like a moment before. POSIX links,
// FIFOs, owners and modes.
class TargetTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (underWindows()) GTEST_SKIP() << "POSIX links, FIFOs, owners and modes";
        // Other users must reach the planted files.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    // Runs a shell script as another user (uid and gid the same), in dir.
    void asUser(unsigned uid, const std::string& script)
    {
        const std::string id = std::to_string(uid);
        RunOptions options = inDirectory(dir.path());
        const RunResult r = runProgram(
            "/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/sh", "-c", script},
            "", options);
        ASSERT_EQ(r.exitStatus, 0) << script << ": " << r.err;
    }
    // A sticky directory that everybody may write to, like /tmp, of owner.
    void sharedDirectory(const std::string& name, unsigned owner, mode_t mode = 01777)
    {
        ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0700), 0);
        ASSERT_EQ(::chown(dir.file(name).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
    }
    // The names in a directory below dir, sorted.
    std::vector<std::string> entriesOf(const std::string& name) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(name)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool root() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }
    static std::string refused(const std::string& path, int error)
    {
        return "can not open " + path + " for write\nreceiveIntoFile: " + std::strerror(error) + "\n";
    }
    ScratchDir dir;

public:
    // Users no account has.
    static constexpr unsigned kOther = 24681;
    static constexpr unsigned kOwner = 24683;
};

// A loop of links opens to nothing: refused as the system refuses it, the
// links kept, nothing asked.
TEST_F(TargetTest, LinkLoopIsRefused)
{
    std::filesystem::create_symlink("b.wfm", dir.file("a.wfm"));
    std::filesystem::create_symlink("a.wfm", dir.file("b.wfm"));
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "R a.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, refused("a.wfm", ELOOP));
    EXPECT_EQ(s.wire, "");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("a.wfm")), "b.wfm");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("b.wfm")), "a.wfm");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wfm", "b.wfm"}));
}

// A relative link names a file beside the link, not in the working
// directory.
TEST_F(TargetTest, RelativeLinkIsReadFromItsOwnDirectory)
{
    std::filesystem::create_directory(dir.file("store"));
    writeFile(dir.file("store/real.wfm"), "old");
    std::filesystem::create_symlink("real.wfm", dir.file("store/link.wfm"));
    RunOptions options = inDirectory(dir.path());
    const Session s =
        runSession({expect("mmem:data? \"x\"\n"), send("#14new!\n")}, "R x store/link.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file("store/real.wfm")), "new!");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("store/link.wfm")));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store"});
}

// The operator's own FIFO: nobody reading it is told at once, not waited
// on; a reader gets the data.
TEST_F(TargetTest, OwnFifoWithoutAReaderIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
    RunOptions options = inDirectory(dir.path());
    options.timeoutSeconds = 20;
    const Session s = runSession({}, "R x p\ns next\nq\n", options);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.err, refused("p", ENXIO));
    EXPECT_EQ(s.wire, "next\n");
}

TEST_F(TargetTest, OwnFifoWithAReaderGetsTheData)
{
    ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
    // Read and write: the FIFO has a reader from now on, and never an end.
    const int reader = ::open(dir.file("p").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect("mmem:data? \"x\"\n"), send("#520000" + k20000 + "\n")},
                                 "R x p\ns next\nq\n", options);
    std::string got(30000, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(n, 20000);
    EXPECT_TRUE(got.substr(0, 20000) == k20000);
    EXPECT_NE(s.wire.find("next\n"), std::string::npos);
}

// Another user's file or FIFO at the target in a sticky world-writable
// directory is refused before anything is asked, as the kernel's protected
// regular files and FIFOs refuse it: nothing reaches the other user's file
// (the mode it would have handed on) nor anyone reading their FIFO.
TEST_F(TargetTest, AnotherUsersPlantsInASharedDirectoryAreRefused)
{
    if (!root()) GTEST_SKIP() << "planting as another user needs root and setpriv";
    sharedDirectory("shared", 0);
    asUser(kOther, "umask 0 && printf theirs > shared/f.wfm && mkfifo -m 0666 shared/p.wfm");
    for (const char* name : {"shared/f.wfm", "shared/p.wfm"}) {
        RunOptions options = inDirectory(dir.path());
        options.timeoutSeconds = 20;
        const Session s = runSession({}, std::string("R x ") + name + "\nq\n", options);
        EXPECT_FALSE(s.run.timedOut) << name;
        EXPECT_EQ(s.run.err, refused(name, EACCES));
        EXPECT_EQ(s.wire, "") << name;
    }
    EXPECT_EQ(readFile(dir.file("shared/f.wfm")), "theirs");
    EXPECT_EQ(entriesOf("shared"), (std::vector<std::string>{"f.wfm", "p.wfm"}));
}

// Where the rules let the file be, it is written as anywhere else: the
// directory owner's file in a shared directory, and anyone's file in a
// directory that is not sticky or not world-writable.
struct PlantCase {
    const char* name;
    unsigned planter;  // who makes the old file
    unsigned dirOwner; // the directory's owner
    mode_t dirMode;
    bool refused;
    unsigned group = 0; // the old file's group, when not the planter's
};

class PlantTableTest : public TargetTest, public testing::WithParamInterface<PlantCase> {};

TEST_P(PlantTableTest, ReplacedOrRefused)
{
    if (!root()) GTEST_SKIP() << "planting as another user needs root and setpriv";
    const PlantCase& c = GetParam();
    sharedDirectory("d", c.dirOwner, 0777);
    asUser(c.planter, "umask 022 && printf old > d/f.wfm");
    if (c.group != 0) {
        ASSERT_EQ(::chown(dir.file("d/f.wfm").c_str(), c.planter, c.group), 0);
    }
    ASSERT_EQ(::chmod(dir.file("d").c_str(), c.dirMode), 0);
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession(
        c.refused ? std::vector<Step>{} : std::vector<Step>{expect("mmem:data? \"x\"\n"), send("#14new!\n")},
        "R x d/f.wfm\nq\n", options);
    EXPECT_EQ(s.run.err, c.refused ? refused("d/f.wfm", EACCES) : "");
    EXPECT_EQ(readFile(dir.file("d/f.wfm")), c.refused ? "old" : "new!");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("d/f.wfm").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.planter);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantTableTest,
    testing::Values(PlantCase{"OtherUserInSticky", TargetTest::kOther, TargetTest::kOwner, 01777, true},
                    PlantCase{"DirectoryOwnerInSticky", TargetTest::kOwner, TargetTest::kOwner, 01777, false},
                    PlantCase{"OtherUserNotSticky", TargetTest::kOther, TargetTest::kOwner, 0777, false},
                    PlantCase{"OtherUserStickyNotWorldWritable", TargetTest::kOther, TargetTest::kOwner,
                              01775, false},
                    // The operator's own file in another user's shared directory.
                    PlantCase{"OperatorsOwnInAnotherUsersSticky", 0, TargetTest::kOwner, 01777, false},
                    // Owners decide, not groups: the directory owner's file of another group,
                    // and another user's file of the directory owner's group.
                    PlantCase{"DirectoryOwnersFileOfAnotherGroup", TargetTest::kOwner, TargetTest::kOwner,
                              01777, false, TargetTest::kOther},
                    PlantCase{"OtherUsersFileOfTheOwnersGroup", TargetTest::kOther, TargetTest::kOwner, 01777,
                              true, TargetTest::kOwner}),
    [](const testing::TestParamInfo<PlantCase>& row) { return row.param.name; });

// Another user plants a file at the name in a shared directory while the
// data arrives: the finished download does not replace it (its data never
// reaches that user), says so, and leaves the planted file as it was.
TEST_F(TargetTest, AFilePlantedWhileTheDataArrivesIsNotReplaced)
{
    if (!root()) GTEST_SKIP() << "planting as another user needs root and setpriv";
    sharedDirectory("d", TargetTest::kOwner);
    const std::string data(20000, 'n');
    std::vector<Step> script{expect("mmem:data? \"x\"\n"), send("#520000" + data.substr(0, 10000))};
    script.push_back(call([this] { asUser(TargetTest::kOther, "umask 022 && printf planted > d/f.wfm"); }));
    script.push_back(send(data.substr(10000) + "\n"));
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession(script, "R x d/f.wfm\nq\n", options);
    EXPECT_EQ(s.run.err,
              "can not replace d/f.wfm\nreceiveIntoFile: " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_EQ(readFile(dir.file("d/f.wfm")), "planted");
    EXPECT_EQ(entriesOf("d"), std::vector<std::string>{"f.wfm"});
}

// A symbolic link at the target is followed where the kernel's protected
// links would follow it: the link is the operator's, or the directory's
// owner's, or the directory is not both sticky and world-writable. The
// link's group plays no part.
struct LinkCase {
    const char* name;
    unsigned linkOwner;
    unsigned linkGroup;
    unsigned dirOwner; // its group is the same number
    mode_t dirMode;
    bool followed;
    bool onTheWay = false; // the link names the directory, not the file
};

class LinkTableTest : public TargetTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTableTest, FollowedOrRefused)
{
    if (!root()) GTEST_SKIP() << "links of other users need root";
    const LinkCase& c = GetParam();
    ASSERT_EQ(::mkdir(dir.file("victim").c_str(), 0755), 0);
    writeFile(dir.file("victim/.bashrc"), "precious");
    sharedDirectory("d", c.dirOwner, c.dirMode);
    const std::string link = c.onTheWay ? "d/home" : "d/wave.bin";
    const std::string local = c.onTheWay ? "d/home/.bashrc" : "d/wave.bin";
    std::filesystem::create_symlink(dir.file(c.onTheWay ? "victim" : "victim/.bashrc"), dir.file(link));
    ASSERT_EQ(::lchown(dir.file(link).c_str(), c.linkOwner, c.linkGroup), 0);
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession(
        c.followed ? std::vector<Step>{expect("mmem:data? \"x\"\n"), send("#14new!\n")} : std::vector<Step>{},
        "R x " + local + "\nq\n", options);
    EXPECT_EQ(s.run.err, c.followed ? "" : refused(local, EACCES));
    EXPECT_EQ(readFile(dir.file("victim/.bashrc")), c.followed ? "new!" : "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link)));
    if (!c.followed) {
        EXPECT_EQ(s.wire, "") << "the query went out";
    }
}

constexpr unsigned kMe = 0; // the tests run as root
INSTANTIATE_TEST_SUITE_P(
    Links, LinkTableTest,
    testing::Values(
        LinkCase{"OwnLink", kMe, TargetTest::kOther, TargetTest::kOwner, 01777, true},
        LinkCase{"OtherUsersLink", TargetTest::kOther, TargetTest::kOther, TargetTest::kOwner, 01777, false},
        LinkCase{"OtherUsersLinkInMyGroup", TargetTest::kOther, kMe, TargetTest::kOwner, 01777, false},
        LinkCase{"OtherUsersLinkInTheDirectorysGroup", TargetTest::kOther, TargetTest::kOwner,
                 TargetTest::kOwner, 01777, false},
        LinkCase{"DirectoryOwnersLink", TargetTest::kOwner, TargetTest::kOther, TargetTest::kOwner, 01777,
                 true},
        LinkCase{"OtherUsersLinkNotSticky", TargetTest::kOther, TargetTest::kOther, TargetTest::kOwner, 0777,
                 true},
        LinkCase{"OtherUsersLinkStickyNotWorldWritable", TargetTest::kOther, TargetTest::kOther,
                 TargetTest::kOwner, 01775, true},
        // A link to a directory on the way, by the same rule.
        LinkCase{"OwnLinkOnTheWay", kMe, TargetTest::kOther, TargetTest::kOwner, 01777, true, true},
        LinkCase{"OtherUsersLinkOnTheWay", TargetTest::kOther, TargetTest::kOther, TargetTest::kOwner, 01777,
                 false, true},
        LinkCase{"DirectoryOwnersLinkOnTheWay", TargetTest::kOwner, TargetTest::kOther, TargetTest::kOwner,
                 01777, true, true}),
    [](const testing::TestParamInfo<LinkCase>& row) { return row.param.name; });

// Another user swaps a directory and a link to the operator's file at the
// target, back and forth, while the operator (not root, whose replace of
// the link would end the other user's game) downloads into it 300 times:
// whatever each download meets, the operator's file is never touched. The
// shared directory may take no new file from the operator (an access list
// entry of the operator's own), so that a file opened there is written in
// place: a link opened as it stands would then write the operator's file,
// where a kernel that does not protect links in shared directories
// follows it.
struct ExchangeCase {
    const char* name;
    bool takesNewFiles;
};

class ExchangeRaceTest : public TargetTest, public testing::WithParamInterface<ExchangeCase> {
protected:
    static constexpr unsigned kVictim = 24685;
    // Denies the operator creating names in the directory, whatever its
    // mode says to everybody else: the access list's entry for that user.
    bool refuseNewFiles(const std::string& path)
    {
        struct Entry {
            std::uint16_t tag, perm;
            std::uint32_t id;
        };
        constexpr std::uint32_t kAny = 0xffffffff;
        const std::uint32_t version = 2;
        const Entry entries[] = {
            {0x01, 7, kAny}, {0x02, 5, kVictim}, {0x04, 7, kAny}, {0x10, 7, kAny}, {0x20, 7, kAny}};
        std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
        acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
        return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    }
};

TEST_P(ExchangeRaceTest, NeverReachesTheOperatorsFile)
{
    if (!root()) GTEST_SKIP() << "two other users need root";
    ASSERT_EQ(::mkdir(dir.file("victim").c_str(), 0755), 0);
    writeFile(dir.file("victim/precious"), "precious");
    ASSERT_EQ(::chown(dir.file("victim").c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::chown(dir.file("victim/precious").c_str(), kVictim, kVictim), 0);
    // A copy the operator can reach, wherever the build is.
    std::filesystem::copy_file(AWGTERM_PATH, dir.file("awgterm"));
    ASSERT_EQ(::chmod(dir.file("awgterm").c_str(), 0755), 0);
    sharedDirectory("shared", 0);
    if (!GetParam().takesNewFiles && !refuseNewFiles(dir.file("shared")))
        GTEST_SKIP() << "the filesystem keeps no access lists: " << std::strerror(errno);
    const std::string target = dir.file("shared/t");
    const std::string link = dir.file("shared/l");
    const std::string precious = dir.file("victim/precious");
    const pid_t racer = ::fork();
    if (racer == 0) {
        // The other user, with raw system calls only (the test is threaded).
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
            ::setresuid(kOther, kOther, kOther) != 0)
            ::_exit(2);
        if (::mkdir(target.c_str(), 0755) != 0 || ::symlink(precious.c_str(), link.c_str()) != 0) ::_exit(3);
        ::alarm(120); // bounded whatever happens to the test
        while (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        }
        ::_exit(4);
    }
    ASSERT_GT(racer, 0);
    for (int i = 0; i < 1000 && !std::filesystem::is_symlink(link); ++i) // the racer has set up
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Simulator sim;
    writeFile(sim.file("w.wfm"), "Hijacked!");
    // A session each: a download refused after its query would leave the
    // answer queued for the next one.
    const std::string id = std::to_string(kVictim);
    int ended = 0;
    for (int i = 0; i < 300 && readFile(precious) == "precious"; ++i) {
        RunOptions options = inDirectory(dir.path());
        const RunResult run = runProgram(
            "/usr/bin/setpriv",
            {"--reuid=" + id, "--regid=" + id, "--clear-groups", dir.file("awgterm"), sim.address()},
            "R w.wfm " + target + "\nq\n", options);
        ended += run.exitStatus == 0 ? 1 : 0;
    }
    int status = 0;
    const bool racing = ::waitpid(racer, &status, WNOHANG) == 0;
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    EXPECT_TRUE(racing) << "the racer stopped early: " << status;
    EXPECT_EQ(ended, 300);
    EXPECT_EQ(readFile(precious), "precious");
    EXPECT_EQ(entriesOf("victim"), std::vector<std::string>{"precious"});
    EXPECT_EQ(entriesOf("shared"), (std::vector<std::string>{"l", "t"}));
}

INSTANTIATE_TEST_SUITE_P(Directories, ExchangeRaceTest,
                         testing::Values(ExchangeCase{"TakingNewFiles", true},
                                         ExchangeCase{"TakingNoNewFile", false}),
                         [](const testing::TestParamInfo<ExchangeCase>& row) { return row.param.name; });

} // namespace

namespace {

// The process's own descriptors named as a shell user names them
// (/dev/stdout, /dev/fd/N): the file already open, written in place at its
// position whatever it is, as the shell's redirection set it up. Other
// links keep their rules.
class OwnDescriptorTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (underWindows()) GTEST_SKIP() << "/dev/stdout and /dev/fd are POSIX names";
    }
    // awgterm run by a shell script (its "$0" is awgterm, "$1" the
    // instrument's address) against the scripted instrument.
    Session inShell(std::vector<Step> script, const std::string& shell, const std::string& input)
    {
        FakeInstrument instrument(std::move(script));
        RunOptions options = inDirectory(dir.path());
        Session s;
        s.run = runProgram("/bin/sh", {"-c", shell, AWGTERM_PATH, instrument.address()}, input, options);
        s.wire = instrument.received();
        s.script = instrument.failure();
        return s;
    }
    ScratchDir dir;
};

// Standard output a pipe: the data comes between the prompts, as much of it
// as the pipe's reader takes at its pace.
TEST_F(OwnDescriptorTest, StandardOutputAPipeGetsTheDataBetweenThePrompts)
{
    const std::string data = randomBytes(300000, 21);
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        RunOptions options = inDirectory(dir.path());
        const Session s = runSession({expect(kQuery), send("#6300000" + data + "\n")},
                                     std::string("R test.wfm ") + name + "\nq\n", options);
        EXPECT_EQ(s.run.err, "") << name;
        EXPECT_TRUE(s.run.rawOut == connected(prompts(1)) + data + prompts(1))
            << name << ": " << s.run.out.size();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << name;
    }
}

// Standard output a file: the session's output before and after stays,
// the data between them, nothing else made.
TEST_F(OwnDescriptorTest, StandardOutputAFileKeepsTheSessionsOutput)
{
    const std::string data = randomBytes(20000, 22);
    const Session s =
        inShell({expect("first\n"), expect(kQuery), send("#520000" + data + "\n"), expect("last\n")},
                "exec \"$0\" \"$1\" > out.txt", "s first\nR test.wfm /dev/stdout\ns last\nq\n");
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(s.script, "");
    EXPECT_TRUE(readFile(dir.file("out.txt")) == connected(prompts(2)) + data + prompts(2));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

// A descriptor whose file was unlinked: written at its position (after
// what the shell wrote), no file named after its link's text.
TEST_F(OwnDescriptorTest, UnlinkedFileIsWrittenAtItsPosition)
{
    const Session s =
        inShell({expect(kQuery), send("#14abcd\n")},
                "exec 3<>del.txt && rm del.txt && printf head >&3 && \"$0\" \"$1\" >/dev/null && "
                "cat /proc/self/fd/3",
                "R test.wfm /dev/fd/3\nq\n");
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(s.run.out, "headabcd");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Standard input, open for reading only, takes no data: told before
// anything is asked.
TEST_F(OwnDescriptorTest, ADescriptorOpenForReadingIsRefusedBeforeTheQuery)
{
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "R test.wfm /dev/stdin\ns next\nq\n", options);
    EXPECT_EQ(s.run.err, std::string("can not open /dev/stdin for write\nreceiveIntoFile: ") +
                             std::strerror(EBADF) + "\n");
    EXPECT_EQ(s.wire, "next\n");
}

// SIGKILL at any moment of a download (an end no handler sees; under Wine
// the end of awgterm.exe's process as TerminateProcess ends it) leaves the
// old file whole, or the new one once it was complete, and nothing beside.
// Whether a process of the group still runs (a zombie that nobody reaps,
// where the machine's first process reaps none, does not count).
bool groupRuns(int group)
{
    for (const RunningProcess& p : runningProcesses())
        if (p.group == group) return true;
    return false;
}

TEST(DownloadKill, SigkillAtAnyMomentLeavesOnlyTheTarget)
{
    const std::string data = randomBytes(60000, 23);
    std::vector<Step> answer{expect(kQuery)};
    const std::vector<Step> pieces = sendInPieces("#560000" + data + "\n", 6000, 3);
    answer.insert(answer.end(), pieces.begin(), pieces.end());
    unsigned seed = 12345;
    int killed = 0;
    for (int round = 0; round < 100; ++round) {
        ScratchDir dir;
        writeFile(dir.file("test.wfm"), "old");
        seed = seed * 1103515245u + 12345u;
        // Under Wine the program takes longer to come up.
        const int delayMs = static_cast<int>((seed >> 8) % (underWindows() ? 600 : 80));
        std::thread killer;
        RunOptions options = inDirectory(dir.path());
        options.timeoutSeconds = 20;
        int group = -1; // awgterm's process group, its own (the runner starts a session)
        options.started = [&killer, &group, delayMs](int pid) {
            group = pid;
            // Through a descriptor of the process itself: once it has ended
            // and been reaped, its number may be another test's process.
            const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            killer = std::thread([process, delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (process < 0) return;
                (void)::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
                ::close(process);
            });
        };
        FakeInstrument instrument(answer);
        const RunResult run = runAwgterm({instrument.address()}, "R test.wfm\nq\n", options);
        instrument.release(); // the rest of its script goes to nobody
        if (killer.joinable()) killer.join();
        killed += run.signal == SIGKILL ? 1 : 0;
        // The child that names and moves a complete new file finishes its
        // two calls after a kill of awgterm, in awgterm's process group: the
        // directory is looked at once the group is empty. Wine's server
        // closes a killed program's handles (and so deletes its new file) a
        // moment after the process has gone.
        for (int i = 0; i < 500 && group > 0 && groupRuns(group); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 150 && underWindows() && dir.entries().size() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"})
            << "round " << round << " at " << delayMs << " ms";
        const std::string left = readFile(dir.file("test.wfm"));
        ASSERT_TRUE(left == "old" || left == data) << "round " << round << ": " << left.size() << " bytes";
    }
    EXPECT_GT(killed, 0);
}

// A file bind-mounted over the target cannot be replaced: it is written in
// place, decided before the query, and its own file gets the data.
TEST(DownloadMount, BindMountedTargetIsWrittenInPlace)
{
    if (underWindows()) GTEST_SKIP() << "a Linux mount";
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a bind mount needs root and unshare";
    ScratchDir dir;
    writeFile(dir.file("source.wfm"), "source");
    writeFile(dir.file("test.wfm"), "old");
    const RunResult probe = runProgram("/usr/bin/unshare", {"-m", "/bin/true"}, "");
    if (probe.exitStatus != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
    FakeInstrument instrument({expect(kQuery), send("#14new!\n"), expect("next\n")});
    RunOptions options = inDirectory(dir.path());
    const RunResult run = runProgram("/usr/bin/unshare",
                                     {"-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount --bind source.wfm test.wfm && exec \"$0\" \"$1\"", AWGTERM_PATH,
                                      instrument.address()},
                                     "R test.wfm\ns next\nq\n", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(instrument.failure(), "");
    EXPECT_EQ(readFile(dir.file("source.wfm")), "new!");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "old");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source.wfm", "test.wfm"}));
}

// Where an unnamed file cannot be named later (here the process's
// descriptors are hidden in /proc, through which it is named), the new
// file is made under a name beside the target as before: the download
// replaces the target all the same and leaves nothing beside.
TEST(DownloadMount, WhereAnUnnamedFileCannotBeNamedItIsNamedBesideTheTarget)
{
    if (underWindows()) GTEST_SKIP() << "a Linux mount";
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "hiding the descriptors needs root and unshare";
    const RunResult probe = runProgram("/usr/bin/unshare", {"-m", "/bin/true"}, "");
    if (probe.exitStatus != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
    ScratchDir dir;
    writeFile(dir.file("test.wfm"), "old");
    ASSERT_EQ(::chmod(dir.file("test.wfm").c_str(), 0640), 0);
    FakeInstrument instrument({expect(kQuery), send("#14new!\n"), expect("next\n")});
    RunOptions options = inDirectory(dir.path());
    const RunResult run = runProgram("/usr/bin/unshare",
                                     {"-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$1\"", AWGTERM_PATH,
                                      instrument.address()},
                                     "R test.wfm\ns next\nq\n", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(instrument.failure(), "");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
    EXPECT_EQ(std::filesystem::status(dir.file("test.wfm")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"test.wfm"});
}

// A link whose text, put in front of the rest of the path, makes a longer
// path than the system takes at once: the system resolves it, and so does
// the walk.
TEST(DownloadLinks, LongExpansionOfALinkIsFollowed)
{
    if (underWindows()) GTEST_SKIP() << "POSIX links";
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("far").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("near").c_str(), 0755), 0);
    // Directories made one below the other, by descriptor: the link's text
    // names the deepest, nearly as long as a link's text may be.
    std::string linkText = dir.file("far");
    int fd = ::open(linkText.c_str(), O_PATH | O_DIRECTORY);
    while (fd >= 0 && linkText.size() < 4050 - 1) {
        const std::string name(std::min<size_t>(200, 4050 - 1 - linkText.size()), 'd');
        (void)::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY);
        ::close(fd);
        fd = next;
        linkText += "/" + name;
    }
    ASSERT_GE(fd, 0);
    const std::string last(200, 'e');
    ASSERT_EQ(::mkdirat(fd, last.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(linkText.c_str(), dir.file("near/l").c_str()), 0);
    const std::string local = "near/l/" + last + "/f.wfm";
    ASSERT_GT(linkText.size() + local.size(), 4160u);
    RunOptions options = inDirectory(dir.path());
    const Session s =
        runSession({expect("mmem:data? \"x\"\n"), send("#14new!\n")}, "R x " + local + "\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    const int file = ::openat(fd, (last + "/f.wfm").c_str(), O_RDONLY);
    ::close(fd);
    ASSERT_GE(file, 0) << "the file is not where the link leads: " << s.run.out << s.wire;
    char got[8] = {};
    EXPECT_EQ(::read(file, got, sizeof got), 4);
    ::close(file);
    EXPECT_STREQ(got, "new!");
}

} // namespace
