// An interrupted download leaves nothing behind: SIGINT, SIGTERM or SIGHUP
// at any point of it removes the new file beside the target, leaves the
// target as it was, and ends awgterm as the signal would. Replacing a file
// keeps its owner and group, and a writable file in a directory that takes
// no new file is written in place.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "session.h"

namespace {

using namespace test;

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
        {"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};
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

class InterruptTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, LeavesTheTargetAsItWasAndNothingBeside)
{
    ScratchDir dir;
    writeFile(dir.file("big.wfm"), "the old content");
    std::atomic<int> pid{0};
    std::vector<Step> script{expect(kQuery)};
    script.insert(script.end(), GetParam().before.begin(), GetParam().before.end());
    const int signal = GetParam().signal;
    script.push_back(call([&pid, signal] { ::kill(pid.load(), signal); }));
    script.push_back(pause(500));
    FakeInstrument instrument(script);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\nq\n", options);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
    EXPECT_EQ(readFile(dir.file("big.wfm")), "the old content");
    EXPECT_EQ(instrument.failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptTest, testing::ValuesIn(interruptCases()),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

// Outside a download there is nothing to remove: the signal ends awgterm as
// it always did (here while an r waits for an answer that never comes).
TEST(InterruptTest, OutsideADownloadTheSignalEndsItAsBefore)
{
    std::atomic<int> pid{0};
    FakeInstrument instrument(
        {expect("s\n"), pause(300), call([&pid] { ::kill(pid.load(), SIGINT); }), pause(300)});
    RunOptions options;
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "s s\nr\nq\n", options);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.err, "");
}

// Once the download is complete its guard is gone: the file stays, and the
// signal ends awgterm as it always did.
TEST(InterruptTest, AfterACompleteDownloadTheFileStays)
{
    ScratchDir dir;
    std::atomic<int> pid{0};
    FakeInstrument instrument({expect(kQuery), send("#13new\n"), expect("s x\n"), pause(300),
                               call([&pid] { ::kill(pid.load(), SIGTERM); }), pause(300)});
    RunOptions options;
    options.workingDirectory = dir.path();
    options.started = [&pid](int child) { pid = child; };
    const RunResult run = runAwgterm({instrument.address()}, "R big.wfm\ns x\nr\nq\n", options);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(readFile(dir.file("big.wfm")), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wfm"});
}

class ReplaceTest : public testing::Test {
protected:
    Session download(const std::string& answer, const std::string& line = "R test.wfm\n")
    {
        RunOptions options;
        options.workingDirectory = dir.path();
        return runSession({expect("mmem:data? \"test.wfm\"\n"), send(answer)}, line + "q\n", options);
    }
    ScratchDir dir;
};

TEST_F(ReplaceTest, OwnerAndGroupAreKept)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    writeFile(dir.file("test.wfm"), "old");
    ASSERT_EQ(::chown(dir.file("test.wfm").c_str(), 12345, 12346), 0);
    ASSERT_EQ(::chmod(dir.file("test.wfm").c_str(), 0640), 0);
    const Session s = download("#14new!\n");
    EXPECT_EQ(s.run.err, "");
    EXPECT_EQ(readFile(dir.file("test.wfm")), "new!");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("test.wfm").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 12346u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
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
        RunOptions options;
        options.workingDirectory = dir.file("ro");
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
