// Interrupts: an interrupted download leaves nothing behind (SIGINT, SIGTERM
// or SIGHUP at any point of it removes the new file beside the target and
// leaves the target as it was); an interrupt at the prompt closes the
// connection as q does, so that an upload still on its way arrives whole;
// each ends awgterm as the signal would. A download or an upload that an
// interrupt cuts short closes at once, a second interrupt ends awgterm at
// once, and the shell gets its terminal back as it was. Signals the caller
// ignored stay ignored, SIGPIPE leaves no stray file, a FIFO target
// whose reader goes is a failed write, and one whose reader takes nothing
// more does not keep an interrupt waiting. Replacing a file keeps its
// owner, group and mode, and a writable file in a directory that takes no
// new file is written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <algorithm>

#include "session.h"
#include "simulator.h"
#include "terminal.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::posixSignals,
             "Points/InterruptTest.*:InterruptTest.*:Signals/PromptInterruptTest.*:PromptInterruptTest.*:"
             "IgnoredSignalTest.*:SignalDuringSendTest.*:Lookup/LookupInterruptTest.*");
AWGTEST_NEED(Need::posixModes,
             "ReplaceTest.OwnerGroupAndModeAreKept:Modes/PrivateDownloadTest.*:ReadOnlyDirectoryTest.*");
AWGTEST_NEED(Need::posixTerminal, "Stop.*:Keys/StuckFifoTest.*:StuckFifoTest.*");

const std::string kQuery = "mmem:data? \"big.wfm\"\n";
const std::string kData = randomBytes(400000, 5);
const std::string kHeader = "#6" + std::to_string(kData.size());

struct InterruptCase {
    const char* name;
    int signal;
    std::vector<Step> before; // what the instrument sends before the signal
};

std::vector<InterruptCase> interruptCases()
{
    const std::vector<std::pair<const char*, int>> signals{
        {"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Quit", SIGQUIT}};
    std::vector<InterruptCase> cases;
    for (const auto& [ignored, signal] : signals) {
        // Right after the header, before any data.
        cases.push_back({"", signal, {send(kHeader), pause(300)}});
        // In the middle of the data, pieces still arriving.
        cases.push_back(
            {"", signal, concat({{send(kHeader)}, sendInPieces(kData.substr(0, 200000), 20000, 20)})});
        // While awgterm waits for data that has stopped coming.
        cases.push_back({"", signal, {send(kHeader + kData.substr(0, 100000)), pause(1200)}});
    }
    static std::vector<std::string> names;
    names.reserve(cases.size());
    const char* points[] = {"AfterHeader", "MidData", "Stalled"};
    for (size_t i = 0; i < cases.size(); ++i) {
        names.push_back(signals[i / 3].first + std::string(points[i % 3]));
        cases[i].name = names.back().c_str();
    }
    return cases;
}

// SIGQUIT's default action writes a core file: none from the awgterm this
// test process starts.
void noCoreFiles()
{
    const rlimit none{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &none);
}

class InterruptTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, LeavesTheTargetAsItWasAndNothingBeside)
{
    noCoreFiles();
    ScratchDir dir;
    writeFile(dir.file("big.wfm"), "the old content");
    std::atomic<int> pid{0};
    std::vector<Step> script{expect(kQuery)};
    script.insert(script.end(), GetParam().before.begin(), GetParam().before.end());
    const int signal = GetParam().signal;
    script.push_back(call([&pid, signal] { ::kill(pid.load(), signal); }));
    script.push_back(pause(500));
    FakeInstrument instrument(script);
    RunOptions options = inDirectory(dir.path());
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
    EXPECT_EQ(readFile(dir.file("big.wfm")), "the old content");
    EXPECT_EQ(instrument.failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptTest, testing::ValuesIn(interruptCases()),
                         [](const testing::TestParamInfo<InterruptCase>& row) { return row.param.name; });

// Outside a download there is no file to remove: the signal (here while an
// r waits for an answer that never comes) closes the connection in order
// and ends awgterm.
TEST(InterruptTest, DuringAReceiveTheConnectionIsClosedInOrder)
{
    std::atomic<int> pid{0};
    FakeInstrument instrument(
        {expect("s\n"), pause(300), call([&pid] { ::kill(pid.load(), SIGINT); }), pause(300)});
    RunOptions options;
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "s s\nr\nq\n", options);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(instrument.endOfDataSeen()) << "the connection was not ended in order";
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

const std::string k20MiB = randomBytes(20 << 20, 31);

// A silence (or chatter) longer than any wait of awgterm's, cut short once
// it has ended; the wait's least length (the clock's rounding below it); and
// the margin that load may add to an end (a process's, Wine's with it).
constexpr int kSilenceMs = 30000;
constexpr double kLeastWait = 1.98;
constexpr double kMargin = 6.0;

// Runs "s *idn?" (answer never read) and a 20 MiB upload against address,
// and sends signal once the prompt after the upload is shown, while the
// end of the upload may still be on its way; the time it was sent goes
// into *signalledAt.
RunResult interruptAtThePrompt(const std::string& address, int signal,
                               std::chrono::steady_clock::time_point* signalledAt)
{
    ScratchDir dir;
    writeFile(dir.file("big.bin"), k20MiB);
    std::atomic<int> pid{0};
    bool sent = false;
    RunOptions options = inDirectory(dir.path());
    options.keepInputOpen = true;
    options.started = [&pid](int child) { pid = child; };
    options.onOutput = [&](const std::string& out) {
        size_t shown = 0;
        for (size_t at = out.find("command: "); at != std::string::npos; at = out.find("command: ", at + 1))
            ++shown;
        if (shown == 3 && !sent) {
            sent = true;
            *signalledAt = std::chrono::steady_clock::now();
            ::kill(pid.load(), signal);
        }
    };
    return runAwgterm({address}, "s *idn?\nS big.bin b.wfm\n", options);
}

struct PromptCase {
    const char* name;
    int signal;
};

class PromptInterruptTest : public testing::TestWithParam<PromptCase> {};

// awg-sim closes once the input ends: awgterm ends as soon as it has.
TEST_P(PromptInterruptTest, AgainstAwgSimTheUploadIsStoredWhole)
{
    for (int round = 0; round < 5; ++round) {
        Simulator sim;
        std::chrono::steady_clock::time_point signalledAt;
        const RunResult run = interruptAtThePrompt(sim.address(), GetParam().signal, &signalledAt);
        EXPECT_EQ(run.signal, GetParam().signal) << "round " << round;
        EXPECT_EQ(run.err, "");
        for (int i = 0; i < 600 && readFile(sim.file("b.wfm")).size() != k20MiB.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(readFile(sim.file("b.wfm")) == k20MiB)
            << "round " << round << ": the stored file differs";
        // That the instrument's close ends the wait at once is shown on the
        // fake clock (DisconnectTest, ClosesAtOnce): here the rest of the
        // upload is still on its way, for as long as the machine takes.
    }
}

// A silent instrument that stays open: everything arrives, and awgterm ends
// after one 2-second receive wait.
TEST_P(PromptInterruptTest, AgainstASilentInstrumentTheUploadArrivesAfterOneWait)
{
    const std::string expected = "*idn?\n" + header("b.wfm", k20MiB.size()) + k20MiB + "\n";
    for (int round = 0; round < 5; ++round) {
        FakeInstrument instrument({expect("*idn?\n"), send("fake,instrument,0,1\n"),
                                   expectCount(expected.size()), pause(kSilenceMs)});
        std::chrono::steady_clock::time_point signalledAt;
        const RunResult run = interruptAtThePrompt(instrument.address(), GetParam().signal, &signalledAt);
        instrument.release();
        EXPECT_EQ(run.signal, GetParam().signal) << "round " << round;
        EXPECT_TRUE(instrument.received() == expected)
            << "round " << round << ": the upload did not arrive whole";
        ASSERT_TRUE(instrument.endOfDataSeen());
        // The wait begins after the signal and after the end of the upload;
        // waiting for a close would last the whole silence.
        EXPECT_GE(secondsBetween(signalledAt, run.endedAt), kLeastWait) << "round " << round;
        EXPECT_LT(secondsBetween(instrument.endOfDataAt(), run.endedAt), 2.0 + kMargin) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PromptInterruptTest,
                         testing::Values(PromptCase{"Int", SIGINT}, PromptCase{"Term", SIGTERM},
                                         PromptCase{"Hup", SIGHUP}),
                         [](const testing::TestParamInfo<PromptCase>& row) { return row.param.name; });

// The instrument chatters on once the first interrupt has begun the close,
// so that the close alone would last its 10 s in all.
TEST(PromptInterruptTest, ASecondInterruptEndsTheWaitAtOnce)
{
    std::atomic<int> pid{0};
    std::chrono::steady_clock::time_point secondAt;
    std::vector<Step> script{expect("s\n"), pause(300), call([&pid] { ::kill(pid.load(), SIGINT); }),
                             expectEndOfData()};
    for (int i = 0; i < 3; ++i)
        script.insert(script.end(), {send("chatter\n"), pause(100)});
    script.push_back(call([&] {
        secondAt = std::chrono::steady_clock::now();
        ::kill(pid.load(), SIGINT);
    }));
    for (int i = 0; i < kSilenceMs / 100; ++i)
        script.insert(script.end(), {send("chatter\n"), pause(100)});
    FakeInstrument instrument(script);
    RunOptions options;
    options.keepInputOpen = true;
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "s s\n", options);
    instrument.release();
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(instrument.failure(), "") << "the first interrupt did not start the close";
    EXPECT_LT(secondsBetween(secondAt, run.endedAt), kMargin);
}

// During an upload the block is unfinished either way: awgterm ends at once.
TEST(PromptInterruptTest, DuringAnUploadTheSignalEndsItAtOnce)
{
    ScratchDir dir;
    writeFile(dir.file("big.bin"), k20MiB);
    std::atomic<int> pid{0};
    std::chrono::steady_clock::time_point signalledAt;
    // Read at 1 MiB/s, the rest of the upload would take some 19 s.
    FakeInstrument instrument({throttle(1 << 20), expectCount(1 << 20), call([&] {
                                   signalledAt = std::chrono::steady_clock::now();
                                   ::kill(pid.load(), SIGTERM);
                               })});
    RunOptions options = inDirectory(dir.path());
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "S big.bin b.wfm\nq\n", options);
    instrument.release();
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_LT(secondsBetween(signalledAt, run.endedAt), kMargin);
}

class ReplaceTest : public testing::Test {
protected:
    Session download(const std::string& answer, const std::string& line = "R test.wfm\n")
    {
        RunOptions options = inDirectory(dir.path());
        return runSession({expect("mmem:data? \"test.wfm\"\n"), send(answer)}, line + "q\n", options);
    }
    ScratchDir dir;
};

// Owner and group go first: giving a file away clears its set-id bits, which
// the mode then sets again.
TEST_F(ReplaceTest, OwnerGroupAndModeAreKept)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    for (const mode_t mode : {0640u, 06750u}) {
        writeFile(dir.file("test.wfm"), "old");
        ASSERT_EQ(::chown(dir.file("test.wfm").c_str(), 12345, 12346), 0);
        ASSERT_EQ(::chmod(dir.file("test.wfm").c_str(), mode), 0);
        const Session s = download("#14new!\n");
        EXPECT_EQ(s.run.err, "");
        EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("test.wfm").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 12346u);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// The new file beside the target is the process's user's alone while the
// data arrives, whatever the umask and the old file's mode; it gets the
// mode an ordinary open would have given only once it is complete.
struct PrivacyCase {
    const char* name;
    int umask;
    int oldMode;   // -1: no old file
    int finalMode; // what the target has afterwards
};

class PrivateDownloadTest : public testing::TestWithParam<PrivacyCase> {};

TEST_P(PrivateDownloadTest, TheNewFileIsPrivateUntilComplete)
{
    ScratchDir dir;
    if (GetParam().oldMode >= 0) {
        writeFile(dir.file("big.wfm"), "the old content");
        ASSERT_EQ(::chmod(dir.file("big.wfm").c_str(), static_cast<mode_t>(GetParam().oldMode)), 0);
    }
    std::vector<mode_t> seen; // the modes of the new file while the download stalls
    std::atomic<int> pid{0};
    FakeInstrument instrument({expect(kQuery), send(kHeader + kData.substr(0, 1000)), pause(300), call([&] {
                                   // Named beside the target, or (where the
                                   // filesystem makes unnamed files) open in
                                   // awgterm under no name: "dir/#123 (deleted)".
                                   for (const std::string& name : dir.entries()) {
                                       if (name == "big.wfm") continue;
                                       struct stat st {};
                                       if (::lstat(dir.file(name).c_str(), &st) == 0)
                                           seen.push_back(st.st_mode & 07777);
                                   }
                                   const std::string fds = "/proc/" + std::to_string(pid.load()) + "/fd";
                                   std::error_code error;
                                   std::vector<ino_t> files; // each once, however many descriptors
                                   for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
                                       const std::string opened =
                                           std::filesystem::read_symlink(fd.path(), error).string();
                                       if (opened.rfind(dir.path() + "/#", 0) != 0) continue;
                                       struct stat st {};
                                       if (::stat(fd.path().c_str(), &st) != 0 ||
                                           std::find(files.begin(), files.end(), st.st_ino) != files.end())
                                           continue;
                                       files.push_back(st.st_ino);
                                       seen.push_back(st.st_mode & 07777);
                                   }
                               }),
                               send(kData.substr(1000) + "\n")});
    RunOptions options = inDirectory(dir.path());
    options.started = [&pid](int started) { pid = started; };
    options.umask = GetParam().umask;
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(seen, std::vector<mode_t>{0600});
    EXPECT_TRUE(readFile(dir.file("big.wfm")) == kData);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("big.wfm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(GetParam().finalMode));
}

INSTANTIATE_TEST_SUITE_P(Modes, PrivateDownloadTest,
                         testing::Values(PrivacyCase{"NewFileUmask022", 022, -1, 0644},
                                         PrivacyCase{"NewFileUmask000", 0, -1, 0666},
                                         PrivacyCase{"NewFileUmask077", 077, -1, 0600},
                                         PrivacyCase{"OldFile0600", 0, 0600, 0600},
                                         PrivacyCase{"OldFile0666", 022, 0666, 0666},
                                         PrivacyCase{"OldFile0644Umask0277", 0277, 0644, 0644}),
                         [](const testing::TestParamInfo<PrivacyCase>& row) { return row.param.name; });

// The new file's name adds to the target's: a name as long as a command line
// holds still downloads.
TEST_F(ReplaceTest, LongestLocalNameDownloads)
{
    const std::string name(251, 'n');
    RunOptions options = inDirectory(dir.path());
    const Session s =
        runSession({expect("mmem:data? \"x\"\n"), send("#14new!\n")}, "R x " + name + "\nq\n", options);
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file(name)), "new!");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

// The directory takes no new file, the file itself is writable: as an
// unprivileged user (root writes anywhere), the download goes in place.
class ReadOnlyDirectoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(dir.file("ro").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        writeFile(target(), "old content");
        if (::geteuid() == 0) {
            if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
            ASSERT_EQ(::chown(target().c_str(), kNobody, kNobody), 0);
            // A copy the unprivileged user can reach, wherever the build is.
            std::filesystem::copy_file(AWGTERM_PATH, dir.file("awgterm"));
            ASSERT_EQ(::chmod(dir.file("awgterm").c_str(), 0755), 0);
        }
        ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
        ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
    }
    void TearDown() override { (void)::chmod(dir.file("ro").c_str(), 0755); }
    std::string target() const { return dir.file("ro/test.wfm"); }
    // awgterm as the unprivileged user, against the instrument.
    RunResult run(const FakeInstrument& instrument, const std::string& input)
    {
        RunOptions options = inDirectory(dir.file("ro"));
        if (::geteuid() != 0) return runAwgterm({instrument.address()}, input, options);
        const std::string id = std::to_string(kNobody);
        return runProgram(
            "/usr/bin/setpriv",
            {"--reuid=" + id, "--regid=" + id, "--clear-groups", dir.file("awgterm"), instrument.address()},
            input, options);
    }
    static constexpr unsigned kNobody = 65534;
    ScratchDir dir;
};

TEST_F(ReadOnlyDirectoryTest, WritableFileIsWrittenInPlace)
{
    FakeInstrument instrument({expect("mmem:data? \"test.wfm\"\n"), send("#14new!\n")});
    const RunResult r = run(instrument, "R test.wfm\nq\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(readFile(target()), "new!");
    EXPECT_EQ(std::filesystem::directory_entry(target()).is_regular_file(), true);
}

TEST_F(ReadOnlyDirectoryTest, NewFileThereIsStillRefused)
{
    FakeInstrument instrument({expect("mmem:data? \"other.wfm\"\n"), send("#14new!\n")});
    const RunResult r = run(instrument, "R other.wfm\nq\n");
    EXPECT_EQ(r.err, std::string("can not open other.wfm for write\nreceiveIntoFile: ") +
                         std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fileExists(dir.file("ro/other.wfm")));
}

} // namespace

namespace {

using namespace test;

// A signal that interrupts a send (a resize, a stop and continue) never cuts
// it short: on a terminal, with SIGWINCH every 10 ms and a few SIGTSTP and
// SIGCONT, a 64 MiB upload to an instrument that reads slowly arrives whole,
// and so do a long s line and a download query sent meanwhile.
TEST(SignalDuringSendTest, UploadLineAndQueryArriveWholeAndNoBoxIsShown)
{
    ScratchDir dir;
    const std::string bytes = randomBytes(64 << 20, 41);
    writeFile(dir.file("big.bin"), bytes);
    const std::string line(250, 'x');
    const std::string expected =
        header("big.wfm", bytes.size()) + bytes + "\n" + line + "\n" + "mmem:data? \"a.wfm\"\n";
    std::atomic<bool> sending{true};
    FakeInstrument instrument({throttle(30 << 20), expectCount(bytes.size()), throttle(0),
                               expect("mmem:data? \"a.wfm\"\n"), call([&sending] { sending = false; }),
                               send("#13new\n")});
    TerminalOptions options;
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    std::thread signals([&] {
        for (int i = 0; sending && i < 3000; ++i) {
            terminal.signal(SIGWINCH);
            if (i % 50 == 25) {
                terminal.signal(SIGTSTP);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                terminal.signal(SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    terminal.type("S big.bin big.wfm\rs " + line + "\rR a.wfm\r");
    // The prompt after the download's line: the last of the three.
    const bool downloaded =
        terminal.waitForShown("command: R a.wfm", 30000) && terminal.waitForShown("\n\rcommand: ", 10000);
    sending = false;
    signals.join();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_TRUE(downloaded) << terminal.screen().substr(
        terminal.screen().size() > 2000 ? terminal.screen().size() - 2000 : 0);
    EXPECT_EQ(terminal.screen().find("press Enter"), std::string::npos) << "a message box was shown";
    EXPECT_TRUE(instrument.received() == expected) << "what arrived differs";
    EXPECT_EQ(instrument.failure(), "");
    EXPECT_EQ(readFile(dir.file("a.wfm")), "new");
}

// A signal the caller ignored when awgterm started stays ignored, also
// during a download: nohup's SIGHUP, and SIGINT as a script's `cmd &` leaves it.
struct IgnoredCase {
    const char* name;
    int signal;
    std::string program;
    std::vector<std::string> before; // arguments before awgterm's path
};

class IgnoredSignalTest : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredSignalTest, TheDownloadCompletes)
{
    ScratchDir dir;
    const std::string data = randomBytes(200000, 43);
    std::atomic<int> pid{0};
    const int signal = GetParam().signal;
    FakeInstrument instrument(concat({{expect("mmem:data? \"big.wfm\"\n"), send("#6200000"), pause(200),
                                       call([&pid, signal] { ::kill(pid.load(), signal); })},
                                      sendInPieces(data + "\n", 20000, 30)}));
    RunOptions options = inDirectory(dir.path());
    options.started = [&pid](int child) { pid = child; };
    std::vector<std::string> args = GetParam().before;
    args.push_back(AWGTERM_PATH);
    args.push_back(instrument.address());
    const RunResult run = runProgram(GetParam().program, args, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(readFile(dir.file("big.wfm")) == data) << "the download did not complete";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
}

INSTANTIATE_TEST_SUITE_P(
    Callers, IgnoredSignalTest,
    testing::Values(
        IgnoredCase{"Nohup", SIGHUP, "/usr/bin/nohup", {}},
        IgnoredCase{"ScriptIgnoresInt", SIGINT, "/bin/sh", {"-c", "trap '' INT; exec \"$0\" \"$@\""}},
        IgnoredCase{"ScriptIgnoresPipe", SIGPIPE, "/bin/sh", {"-c", "trap '' PIPE; exec \"$0\" \"$@\""}}),
    [](const testing::TestParamInfo<IgnoredCase>& row) { return row.param.name; });

// Standard error is a pipe whose reader has gone: the failure message of a
// stalled download raises SIGPIPE, which removes the new file as an
// interrupt does.
TEST(InterruptTest, SigpipeDuringADownloadLeavesNoFile)
{
    ScratchDir dir;
    writeFile(dir.file("big.wfm"), "the old content");
    FakeInstrument instrument({expect(kQuery), send(kHeader + kData.substr(0, 1000)), pause(3000)});
    RunOptions options = inDirectory(dir.path());
    options.brokenStandardError = true;
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
    EXPECT_EQ(readFile(dir.file("big.wfm")), "the old content");
}

// An instrument that streams without end: a download from it is cut short
// by the signal, and nothing of ours is in flight, so awgterm closes at once
// rather than reading what nobody wants. The old file stays.
TEST(InterruptTest, DuringAnEndlessDownloadTheConnectionClosesAtOnce)
{
    ScratchDir dir;
    writeFile(dir.file("big.wfm"), "the old content");
    std::atomic<int> pid{0};
    std::chrono::steady_clock::time_point signalledAt;
    std::vector<Step> script{expect(kQuery), send("#9900000000")};
    for (int i = 0; i < 15; ++i)
        script.push_back(send(std::string(16384, 'x')));
    script.push_back(call([&] {
        signalledAt = std::chrono::steady_clock::now();
        ::kill(pid.load(), SIGINT);
    }));
    for (const Step& step : sendInPieces(std::string(16384 * 1100, 'y'), 16384, 10))
        script.push_back(step);
    FakeInstrument instrument(script);
    RunOptions options = inDirectory(dir.path());
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.err, "");
    // Within one receive wait of the signal (the drain would go on for 10 s).
    EXPECT_LT(secondsBetween(signalledAt, run.endedAt), 2.0 + 3.0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
    EXPECT_EQ(readFile(dir.file("big.wfm")), "the old content");
}

// Standard output a pipe whose reader takes nothing: what r shows fills it
// and awgterm waits for room; SIGTERM then ends it within one receive wait
// of the signal (a write that went on blocking would wait for ever).
TEST(InterruptTest, StandardOutputThatNobodyReadsEndsAtTheSignal)
{
    FakeInstrument instrument({send(std::string(300000, 'x')), pause(30000)});
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::string commands;
    for (int i = 0; i < 1500; ++i)
        commands += "r\n";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        const std::string address = instrument.address();
        ::execl(AWGTERM_PATH, AWGTERM_PATH, address.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(::write(in[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    // The pipe full: awgterm waits for its reader.
    int held = 0;
    for (int i = 0; i < 600 && held < 32768; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)::ioctl(out[0], FIONREAD, &held);
    }
    EXPECT_GE(held, 32768) << "the pipe never filled";
    const auto signalledAt = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = secondsBetween(signalledAt, std::chrono::steady_clock::now());
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
    }
    ::close(in[1]);
    ::close(out[0]);
    instrument.release();
    ASSERT_EQ(ended, pid) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_LT(seconds, 2.0 + 3.0);
}

// A terminal that no longer takes what awgterm writes (its output stopped):
// neither the unwinding nor the second signal waits for it.
TEST(InterruptTest, TwoSigtermsWithTheTerminalNotReadEndIt)
{
    ScratchDir home;
    FakeInstrument instrument({expect("s\n"), pause(8000)});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("s s\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.stopOutput(true);
    terminal.type("abc"); // drawn on a terminal that takes nothing: the write blocks
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    terminal.signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    terminal.signal(SIGTERM);
    const int status = terminal.exitStatus(10000);
    terminal.stopOutput(false);
    EXPECT_EQ(status, -1) << "still running";
    EXPECT_EQ(terminal.endedBySignal(), SIGTERM);
}

// The settings of a terminal nobody has changed, as a shell leaves them
// for the programs it runs.
termios freshTerminalSettings()
{
    int master = -1;
    int slave = -1;
    termios settings{};
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        (void)::tcgetattr(slave, &settings);
        ::close(master);
        ::close(slave);
    }
    return settings;
}

// Ctrl-C at the prompt starts the close as q does, against an instrument
// that chatters on; Ctrl-Z and fg during it behave as at any other time,
// and once awgterm has ended the shell's terminal is as it was: its
// settings (stty -g) unchanged and bracketed paste off.
TEST(Stop, DuringTheCloseAfterCtrlCTheTerminalIsLeftAsItWas)
{
    ScratchDir home;
    std::vector<Step> script{expect("s\n")};
    for (int i = 0; i < 80; ++i) {
        script.push_back(send("chatter\n"));
        script.push_back(pause(100));
    }
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("s s\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("\x03"); // Ctrl-C
    terminal.settle(500);
    terminal.type("\x1a"); // Ctrl-Z, during the drain
    terminal.settle(300);
    terminal.signal(SIGCONT); // fg
    terminal.settle(300);
    EXPECT_EQ(terminal.exitStatus(20000), -1);
    EXPECT_EQ(terminal.endedBySignal(), SIGINT);
    EXPECT_TRUE(instrument.endOfDataSeen()) << "the close did not start";
    const termios expected = freshTerminalSettings();
    const termios now = terminal.settings();
    EXPECT_EQ(now.c_iflag, expected.c_iflag);
    EXPECT_EQ(now.c_oflag, expected.c_oflag);
    EXPECT_EQ(now.c_cflag, expected.c_cflag);
    EXPECT_EQ(now.c_lflag, expected.c_lflag);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now.c_cc), sizeof now.c_cc),
              std::string(reinterpret_cast<const char*>(expected.c_cc), sizeof expected.c_cc));
    const size_t lastPaste = terminal.screen().rfind("\x1b[?2004");
    ASSERT_NE(lastPaste, std::string::npos);
    EXPECT_EQ(terminal.screen().substr(lastPaste), "\x1b[?2004l") << "bracketed paste left on";
}

// A second Ctrl-C while the first one's close waits on an instrument that
// chatters on ends awgterm at once, on Linux and under Wine alike.
TEST(TerminalInterrupt, ASecondCtrlCDuringTheCloseEndsItAtOnce)
{
    ScratchDir home;
    std::vector<Step> script{expect("s\n")};
    for (int i = 0; i < 130; ++i) {
        script.push_back(send("chatter\n"));
        script.push_back(pause(100));
    }
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("s s\r");
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.type("\x03");
    terminal.settle(1500);
    const auto secondAt = std::chrono::steady_clock::now();
    terminal.type("\x03");
    EXPECT_NE(terminal.exitStatus(20000), -2) << "still running";
    // The first close would go on for 10 s of chatter.
    EXPECT_LT(secondsBetween(secondAt, std::chrono::steady_clock::now()), 4.0);
    EXPECT_TRUE(instrument.endOfDataSeen()) << "the first Ctrl-C did not start the close";
    if (!underWindows()) {
        EXPECT_EQ(terminal.endedBySignal(), SIGINT);
    }
}

// A FIFO whose reader takes 10 bytes and goes: the download fails as a full
// disk does (the write's error reported), and the session goes on, the
// block read to its end: the next l gets the instrument's next line.
TEST(InterruptTest, AFifoTargetWhoseReaderGoesIsAFailedWrite)
{
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Open for reading first (without waiting for a writer), so that
    // awgterm's open finds a reader.
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string taken;
    std::thread readTen([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken.size() < 10 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char bytes[10];
            const ssize_t n = ::read(reader, bytes, 10 - taken.size());
            if (n > 0) taken.append(bytes, static_cast<size_t>(n));
        }
        ::close(reader);
    });
    FakeInstrument instrument(
        {expect(kQuery), send(kHeader + kData + "\n"), expect("*idn?\n"), send("fake,instrument,0,1\n")});
    RunOptions options = inDirectory(dir.path());
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm fifo\ns *idn?\nl\nq\n", options);
    readTen.join();
    EXPECT_EQ(taken, kData.substr(0, 10));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, std::string("fwrite failed\n: ") + std::strerror(EPIPE) + "\n");
    EXPECT_NE(run.out.find("command: command: fake,instrument,0,1\n"), std::string::npos) << run.out;
    EXPECT_EQ(instrument.failure(), "");
}

// A FIFO held open by a reader that never reads: once its buffer is full
// the download waits for room where a signal, a typed Ctrl-C or Ctrl-\ is
// seen, and awgterm ends by it at once, leaving the FIFO as the only entry
// and the terminal as it was.
struct StuckFifoCase {
    const char* name;
    int signal;       // sent to awgterm, or 0
    const char* keys; // typed, or null
    int endedBy;
};

class StuckFifoTest : public testing::TestWithParam<StuckFifoCase> {};

TEST_P(StuckFifoTest, TheInterruptEndsTheWaitForRoom)
{
    noCoreFiles();
    ScratchDir home;
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int room = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(room, 8192);
    const std::string data = randomBytes(2 << 20, 41);
    FakeInstrument instrument({expect(kQuery), send("#7" + std::to_string(data.size())), send(data)});
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitForShown("command:", 10000)) << terminal.screen();
    terminal.type("R big.wfm fifo\r");
    // Stuck: the FIFO holds all it can (up to what one piece left of a page).
    int held = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held < room - 8192 && std::chrono::steady_clock::now() < deadline) {
        terminal.settle(50);
        if (::ioctl(reader, FIONREAD, &held) != 0) held = 0;
    }
    ASSERT_GE(held, room - 8192) << "the FIFO did not fill";
    terminal.settle(300);
    const auto interruptedAt = std::chrono::steady_clock::now();
    if (GetParam().signal != 0) terminal.signal(GetParam().signal);
    if (GetParam().keys != nullptr) terminal.type(GetParam().keys);
    const int status = terminal.exitStatus(20000);
    const double took = secondsBetween(interruptedAt, std::chrono::steady_clock::now());
    if (status == -2) terminal.signal(SIGKILL);
    ::close(reader);
    ASSERT_EQ(status, -1) << "still running";
    EXPECT_EQ(terminal.endedBySignal(), GetParam().endedBy);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo"});
    const termios expected = freshTerminalSettings();
    EXPECT_EQ(terminal.settings().c_lflag, expected.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Keys, StuckFifoTest,
                         testing::Values(StuckFifoCase{"Sigint", SIGINT, nullptr, SIGINT},
                                         StuckFifoCase{"TypedCtrlC", 0, "\x03", SIGINT},
                                         StuckFifoCase{"TypedCtrlBackslash", 0, "\x1c", SIGQUIT}),
                         [](const testing::TestParamInfo<StuckFifoCase>& row) { return row.param.name; });

// A FIFO whose reader takes a little at a time: every write waits for room
// and goes on where it stopped, so that the reader gets the whole block
// byte for byte.
TEST(StuckFifoTest, ASlowReaderGetsEveryByte)
{
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string data = randomBytes(3 << 20, 43);
    std::string taken;
    std::thread readSlowly([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (taken.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            char bytes[3001];
            const ssize_t n = ::read(reader, bytes, sizeof bytes);
            if (n > 0) taken.append(bytes, static_cast<size_t>(n));
        }
        ::close(reader);
    });
    FakeInstrument instrument({expect(kQuery), send("#7" + std::to_string(data.size()) + data + "\n")});
    RunOptions options = inDirectory(dir.path());
    options.timeoutSeconds = 90;
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm fifo\nq\n", options);
    readSlowly.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(taken.size(), data.size());
    EXPECT_TRUE(taken == data) << "the FIFO's reader got other bytes";
    EXPECT_EQ(instrument.failure(), "");
}

// A name server on a random 127.x.y.z that reads its queries and never
// answers, and a mount namespace whose resolver asks it alone, for 30 s:
// a lookup there stays on the machine and takes as long as the wait allows.
class SilentNameServer {
public:
    SilentNameServer()
    {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> octet(1, 254);
        for (int attempt = 0; attempt < 200 && fd_ < 0; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            address_ = "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
                       std::to_string(octet(random));
            (void)::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
                fd_ = fd;
            } else {
                ::close(fd);
            }
        }
        writeFile(dir_.file("resolv.conf"), "nameserver " + address_ + "\noptions timeout:30 attempts:1\n");
        writeFile(dir_.file("nsswitch.conf"), "hosts: dns\n");
    }
    ~SilentNameServer()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Whether the namespace can be made here (it takes root and unshare).
    bool usable() const { return fd_ >= 0 && ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0; }
    // The command that runs a program with this resolver.
    std::vector<std::string> wrapper() const
    {
        return {
            "/usr/bin/unshare",
            "-m",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && "
            "exec \"$@\"",
            "sh",
            dir_.file("resolv.conf"),
            dir_.file("nsswitch.conf")};
    }
    // Waits (at most milliseconds) for the first query.
    bool queried(int milliseconds) const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) == 1;
    }

private:
    ScratchDir dir_;
    std::string address_;
    int fd_ = -1;
};

class LookupInterruptTest : public testing::TestWithParam<int> {};

// The resolver would wait 30 s for the silent server: the signal ends
// awgterm at once, as it would anywhere else, and nothing is reported.
TEST_P(LookupInterruptTest, ASignalDuringTheLookupEndsAwgtermAtOnce)
{
    SilentNameServer server;
    if (!server.usable()) GTEST_SKIP() << "a mount namespace of our own takes root and unshare";
    std::atomic<int> pid{0};
    std::chrono::steady_clock::time_point signalledAt;
    std::atomic<bool> signalled{false};
    RunOptions options;
    options.wrapper = server.wrapper();
    options.keepInputOpen = true;
    options.timeoutSeconds = 60;
    options.started = [&](int child) {
        pid = child;
        std::thread([&] {
            if (!server.queried(20000)) return;
            signalledAt = std::chrono::steady_clock::now();
            signalled = true;
            ::kill(pid.load(), GetParam());
        }).detach();
    };
    const RunResult run = runAwgterm({"instrument.invalid"}, "", options);
    ASSERT_TRUE(signalled.load()) << "no query reached the name server: " << run.err;
    EXPECT_EQ(run.signal, GetParam());
    EXPECT_EQ(run.err, "");
    EXPECT_LT(secondsBetween(signalledAt, run.endedAt), kMargin);
}

INSTANTIATE_TEST_SUITE_P(Lookup, LookupInterruptTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGINT ? "Int" : "Term");
                         });

// What awgterm ends with after a Ctrl-C: SIGINT on Linux, Windows' own
// status for it (0xC000013A, of which Wine's process gives the low byte).
void expectEndedByCtrlC(Terminal& terminal, int status)
{
    if (underWindows()) {
        EXPECT_EQ(status, 0x3a);
    } else {
        EXPECT_EQ(terminal.endedBySignal(), SIGINT);
    }
}

// A Ctrl-C typed while the resolver waits for the silent name server ends
// awgterm at once, on Linux and under Wine alike.
TEST(TerminalInterrupt, CtrlCDuringTheLookupEndsAwgtermAtOnce)
{
    SilentNameServer server;
    if (!server.usable()) GTEST_SKIP() << "a mount namespace of our own takes root and unshare";
    ScratchDir home;
    TerminalOptions options;
    options.home = home.path();
    options.wrapper = server.wrapper();
    Terminal terminal("instrument.invalid", options);
    ASSERT_TRUE(server.queried(30000)) << "no query reached the name server: " << terminal.screen();
    const auto typedAt = std::chrono::steady_clock::now();
    terminal.type("\x03");
    const int status = terminal.exitStatus(40000);
    ASSERT_NE(status, -2) << "still running";
    EXPECT_LT(secondsBetween(typedAt, std::chrono::steady_clock::now()), kMargin);
    expectEndedByCtrlC(terminal, status);
}

// A Ctrl-C at the prompt for the host ends awgterm as the signal does, and
// the terminal is put back.
TEST(TerminalInterrupt, CtrlCAtTheHostPromptEndsItAsTheSignalWould)
{
    ScratchDir home;
    Terminal terminal("", home.path());
    ASSERT_TRUE(terminal.waitForShown("input server name or ip-address:", 20000)) << terminal.screen();
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("\x03");
    const int status = terminal.exitStatus(20000);
    ASSERT_NE(status, -2) << "still running";
    expectEndedByCtrlC(terminal, status);
    if (!underWindows()) {
        const size_t lastPaste = terminal.screen().rfind("\x1b[?2004");
        ASSERT_NE(lastPaste, std::string::npos);
        EXPECT_EQ(terminal.screen().substr(lastPaste), "\x1b[?2004l") << "bracketed paste left on";
    }
}

// Whether the kernel holds a connect to address, port 4000, still waiting
// for its answer (SYN_SENT), other than from the local ports in ours.
bool connectUnderWay(const std::string& address, const std::vector<int>& ours)
{
    in_addr remote{};
    (void)::inet_pton(AF_INET, address.c_str(), &remote);
    char wanted[32];
    (void)std::snprintf(wanted, sizeof wanted, "%08X:0FA0", remote.s_addr);
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer != wanted || state != "02") continue;
        const int port = static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        if (std::find(ours.begin(), ours.end(), port) == ours.end()) return true;
    }
    return false;
}

// A listener whose queue is full takes no more connections: the kernel
// drops the next one's SYN, and the connect waits for its TCP time-out.
// A Ctrl-C meanwhile ends awgterm at once, on Linux and under Wine alike.
TEST(TerminalInterrupt, CtrlCDuringAConnectThatHangsEndsAwgtermAtOnce)
{
    std::string address;
    const int listener = listenOnRandomLoopback(address);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(4000);
    (void)::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    (void)::getsockname(filler, reinterpret_cast<sockaddr*>(&own), &size);
    const std::vector<int> ours{ntohs(own.sin_port)};
    {
        ScratchDir home;
        Terminal terminal(address, home.path());
        bool underWay = false;
        for (int i = 0; i < 300 && !underWay; ++i) {
            terminal.settle(100);
            underWay = connectUnderWay(address, ours);
        }
        ASSERT_TRUE(underWay) << "no connect was seen: " << terminal.screen();
        terminal.settle(500);
        const auto typedAt = std::chrono::steady_clock::now();
        terminal.type("\x03");
        const int status = terminal.exitStatus(40000);
        EXPECT_NE(status, -2) << "still running";
        EXPECT_LT(secondsBetween(typedAt, std::chrono::steady_clock::now()), kMargin);
        if (status != -2) expectEndedByCtrlC(terminal, status);
    }
    ::close(filler);
    ::close(listener);
}

// With standard input a FIFO that nothing is written to, the first Ctrl-C
// typed on the terminal (the console of awgterm.exe) ends awgterm.
TEST(TerminalInterrupt, CtrlCWithStandardInputAFifoEndsItAtTheFirst)
{
    FakeInstrument instrument({pause(3000)});
    ScratchDir home;
    ASSERT_EQ(::mkfifo(home.file("input").c_str(), 0600), 0);
    // A writer that never writes: the reads wait.
    const int writer = ::open(home.file("input").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    TerminalOptions options;
    options.home = home.path();
    if (underWindows()) {
        // Wine makes a console of the terminal only for a program whose
        // standard input is the terminal: a helper in it runs awgterm.exe
        // with the FIFO as standard input.
        const char* exe = std::getenv("AWGTERM_WINDOWS_EXE");
        const char* wine = std::getenv("WINE");
        ASSERT_TRUE(exe != nullptr && wine != nullptr);
        options.wrapper = {wine,
                           (std::filesystem::path(exe).parent_path() / "awgtest-piped-input.exe").string(),
                           home.file("input")};
    } else {
        options.wrapper = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", home.file("input")};
    }
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitForShown("command:", 20000)) << terminal.screen();
    terminal.settle(underWindows() ? 1000 : 200);
    const auto typedAt = std::chrono::steady_clock::now();
    terminal.type("\x03");
    const int status = terminal.exitStatus(20000);
    ::close(writer);
    ASSERT_NE(status, -2) << "still running";
    EXPECT_LT(secondsBetween(typedAt, std::chrono::steady_clock::now()), kMargin);
    expectEndedByCtrlC(terminal, status);
}

// The names of the libraries that a PE image imports, from its import table.
std::vector<std::string> importedLibraries(const std::string& image)
{
    auto u16 = [&](size_t at) {
        return at + 2 <= image.size() ? static_cast<uint32_t>(static_cast<unsigned char>(image[at]) |
                                                              static_cast<unsigned char>(image[at + 1]) << 8)
                                      : 0U;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::string> names;
    const size_t pe = u32(0x3c);
    if (image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return names;
    const size_t sections = u16(pe + 6);
    const size_t optional = pe + 24;
    if (u16(optional) != 0x20b) return names; // PE32+
    const uint32_t importsAt = u32(optional + 112 + 8);
    const size_t table = optional + u16(pe + 20);
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < sections; ++i) {
            const size_t row = table + 40 * i;
            const uint32_t start = u32(row + 12);
            if (rva >= start && rva < start + u32(row + 16)) return rva - start + u32(row + 20);
        }
        return image.size();
    };
    for (size_t at = offsetOf(importsAt); at + 20 <= image.size() && u32(at + 12) != 0; at += 20) {
        const size_t name = offsetOf(u32(at + 12));
        if (name < image.size()) names.emplace_back(image.c_str() + name);
    }
    return names;
}

// A process that has user32 loaded gets no log-off or shut-down event in its
// console handler: awgterm.exe loads it only to show a box. (Wine loads it
// into every process for its own use, so what is loaded tells nothing
// there: the import table does.)
TEST(WindowsBuild, ImportsNoWindowLibrary)
{
    if (!underWindows()) GTEST_SKIP() << "the Windows build's import table";
    const char* exe = std::getenv("AWGTERM_WINDOWS_EXE");
    ASSERT_NE(exe, nullptr);
    const std::vector<std::string> names = importedLibraries(readFile(exe));
    ASSERT_FALSE(names.empty()) << "no import table read";
    for (std::string name : names) {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(name, "user32.dll");
        EXPECT_NE(name, "gdi32.dll");
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "KERNEL32.dll"), names.end());
}

} // namespace
