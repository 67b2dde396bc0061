// Faults at every phase of a transfer: the instrument closes, resets or
// stalls during an upload or a download, or the local side fails. Whatever
// happens, awgterm neither dies nor hangs beyond its 2-second waits, says
// what went wrong, never loses or truncates an existing local file, and the
// next command behaves as the connection's state allows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "session.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::connectionResets,
             "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/BeforeHeaderReset:"
             "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/AtDataStartReset:"
             "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/At*000Reset:"
             "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/BeforeTerminatorReset");
AWGTEST_NEED(Need::unixDevices, "LocalFaults.FullDiskFailsTheDownloadAndTheSessionGoesOn:"
                                "Local/LocalFailureTest.TheNextCommandsGetTheirOwnData/FullDisk*:"
                                "Local/LocalFailureTest.TheNextCommandsGetTheirOwnData/FifoReaderLeaves:"
                                "LocalFaults.InterruptEndsTheDrainAtOnce");
AWGTEST_NEED(Need::posixSignals, "LocalFaults.InterruptEndsTheDrainAtOnce");

enum class Fault { close, reset, stall };

// The instrument's side of a fault: an orderly close (it goes on reading),
// a reset once the client has had time to take what was queued, or 2.5 s of silence.
std::vector<Step> fault(Fault f)
{
    switch (f) {
    case Fault::close: return {shutdownSend()};
    case Fault::reset: return {pause(1000), resetConnection()};
    case Fault::stall: return {pause(2500)};
    }
    return {};
}

const std::string kReset = "recv failed : WSAGetLastError returned 10054:WSAECONNRESET           \n";
const std::string kSendReset = "send error ret = -1\nwrite to socket : WSAGetLastError returned "
                               "10054:WSAECONNRESET           \n";

// What awgterm shows for a fault that meets a waiting receive.
std::string receiveMessage(Fault f)
{
    switch (f) {
    case Fault::close: return "connection closed by server\n";
    case Fault::reset: return kReset;
    case Fault::stall: return "select timeouted\n";
    }
    return "";
}

const std::string kData = randomBytes(20000, 21);
const std::string kBlock = "#520000" + kData;

struct DownloadFault {
    const char* name;
    std::string sentBefore; // what the instrument sends before the fault
    Fault fault;
    std::string err;   // the messages, without what the next command adds
    bool fileComplete; // the local file holds the new data afterwards
    bool waits;        // awgterm is still waiting when the fault comes
};

class DownloadFaultTableTest : public testing::TestWithParam<DownloadFault> {};

TEST_P(DownloadFaultTableTest, KeepsTheFileAndGoesOn)
{
    const DownloadFault& c = GetParam();
    ScratchDir dir;
    writeFile(dir.file("w.bin"), "the good copy");
    std::vector<Step> script{expect("mmem:data?")};
    if (!c.sentBefore.empty()) script.push_back(send(c.sentBefore));
    for (const Step& s : fault(c.fault))
        script.push_back(s);
    RunOptions options = inDirectory(dir.path());
    options.timeoutSeconds = 20;
    const Session s = runSession(script, "R w.bin\ns next\nq\n", options);

    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitStatus, 0);
    EXPECT_EQ(s.run.out, connected(prompts(3)));
    EXPECT_EQ(s.run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(readFile(dir.file("w.bin")), c.fileComplete ? kData : "the good copy");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"w.bin"});
    // The next command: after a reset the send fails; otherwise it goes out.
    if (c.fault == Fault::reset && c.waits) {
        EXPECT_EQ(s.run.err.substr(c.err.size()), kSendReset);
    } else {
        EXPECT_EQ(s.run.err.size(), c.err.size()) << s.run.err;
        EXPECT_NE(s.wire.find("next\n"), std::string::npos);
    }
}

std::vector<DownloadFault> downloadFaults()
{
    std::vector<DownloadFault> all;
    const std::pair<Fault, const char*> faults[] = {
        {Fault::close, "Close"}, {Fault::reset, "Reset"}, {Fault::stall, "Stall"}};
    static std::vector<std::string> names;
    names.reserve(64);
    for (const auto& fault : faults) {
        const Fault f = fault.first;
        const char* const label = fault.second;
        auto add = [&](const std::string& phase, std::string before, std::string err, bool complete,
                       bool waits = true) {
            names.push_back(phase + label);
            all.push_back({names.back().c_str(), std::move(before), f, std::move(err), complete, waits});
        };
        add("BeforeHeader", "", receiveMessage(f) + "failed to get block header\n", false);
        // Fewer digits than announced fail at once: the fault comes later.
        add("InsideLengthDigits", "#520", "failed to get numDigits\n", false, false);
        add("AtDataStart", "#520000", receiveMessage(f), false);
        add("At5000", kBlock.substr(0, 7 + 5000), receiveMessage(f), false);
        add("At15000", kBlock.substr(0, 7 + 15000), receiveMessage(f), false);
        add("BeforeTerminator", kBlock, receiveMessage(f) + "failed to get terminator char (LF)\n", true);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Phases, DownloadFaultTableTest, testing::ValuesIn(downloadFaults()),
                         [](const testing::TestParamInfo<DownloadFault>& row) { return row.param.name; });

struct UploadFault {
    const char* name;
    size_t at; // bytes the instrument takes before the fault
    Fault fault;
};

class UploadFaultTableTest : public testing::TestWithParam<UploadFault> {};

// The file is larger than what the sockets buffer, so a fault in the data
// meets a send that is still going on.
const size_t kUploadSize = 24 * 1024 * 1024;

TEST_P(UploadFaultTableTest, StopsWithAMessageOrCompletes)
{
    const UploadFault& c = GetParam();
    ScratchDir dir;
    const std::string data = randomBytes(kUploadSize, 8);
    writeFile(dir.file("up.bin"), data);
    std::vector<Step> script{expectCount(c.at)};
    if (c.fault == Fault::stall) {
        script.push_back(pause(2500));
    } else {
        script.push_back(c.fault == Fault::close ? closeSocket() : resetConnection());
    }
    RunOptions options = inDirectory(dir.path());
    options.timeoutSeconds = 30;
    const Session s = runSession(script, "S up.bin\ns next\nq\n", options);

    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitStatus, 0);
    EXPECT_EQ(s.run.out, connected(prompts(3)));
    const std::string header = "mmem:data \"up.bin\",#8" + std::to_string(kUploadSize);
    if (c.fault == Fault::stall) {
        // A stall only slows the upload down: sends have no time limit.
        EXPECT_EQ(s.run.err, "");
        EXPECT_TRUE(s.wire == header + data + "\nnext\n") << s.wire.size();
    } else {
        EXPECT_NE(s.run.err.find("send error ret = "), std::string::npos) << s.run.err;
        if (c.at > header.size()) {
            EXPECT_NE(s.run.err.find("AwgSend failed\n"), std::string::npos) << s.run.err;
        }
        // The next command fails on the broken connection.
        EXPECT_EQ(s.run.err.substr(s.run.err.size() - kSendReset.size()), kSendReset);
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, UploadFaultTableTest,
                         testing::Values(UploadFault{"DuringHeaderClose", 1, Fault::close},
                                         UploadFault{"DuringHeaderReset", 1, Fault::reset},
                                         UploadFault{"At1MiBClose", 1 << 20, Fault::close},
                                         UploadFault{"At1MiBReset", 1 << 20, Fault::reset},
                                         UploadFault{"At1MiBStall", 1 << 20, Fault::stall},
                                         UploadFault{"At12MiBReset", 12 << 20, Fault::reset},
                                         UploadFault{"At12MiBStall", 12 << 20, Fault::stall}),
                         [](const testing::TestParamInfo<UploadFault>& row) { return row.param.name; });

TEST(LocalFaults, DirectoryThatVanishesDuringADownload)
{
    ScratchDir dir;
    const std::string folder = dir.file("sub");
    std::filesystem::create_directory(folder);
    writeFile(folder + "/w.bin", "old");
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({expect("mmem:data?"), send(kBlock.substr(0, 9000)), pause(200),
                                  call([folder] { std::filesystem::remove_all(folder); }),
                                  send(kBlock.substr(9000) + "\n")},
                                 "R w.bin sub/w.bin\ns next\nq\n", options);
    EXPECT_EQ(s.run.err,
              std::string("can not replace sub/w.bin\nreceiveIntoFile: ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(s.run.exitStatus, 0);
    EXPECT_NE(s.wire.find("next\n"), std::string::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(LocalFaults, FullDiskFailsTheDownloadAndTheSessionGoesOn)
{
    const Session s =
        runSession({expect("mmem:data?"), send(kBlock + "\n")}, "R w.bin /dev/full\ns next\nq\n");
    EXPECT_EQ(s.run.err, std::string("fwrite failed\n: ") + std::strerror(ENOSPC) + "\n");
    EXPECT_NE(s.wire.find("next\n"), std::string::npos);
}

// A local failure after the header was accepted (a write, the close or
// the replace) loses that download only: the rest of its block is read and
// dropped, so that a following R gets its own block and l its own line. The
// block holds what looks like blocks, which a later R would otherwise have
// taken for its answer (and replaced cfg.txt with "HELLO").
struct LocalFailure {
    const char* name;
    size_t size;                                        // of the block's data
    const char* target;                                 // the first R's local name
    std::function<Step(const std::string& dir)> midway; // the world changed after some data
    int error;                                          // what the report names
    bool replace;                                       // "can not replace" rather than "fwrite failed"
};

class LocalFailureTest : public testing::TestWithParam<LocalFailure> {};

// Opens the FIFO dir/p for reading, then reads 64 KiB of it on a thread of
// its own and goes: the writer's next write fails with EPIPE. The
// descriptor is not inherited: awgterm holding a reading end would never
// see the reader go.
class LeavingReader {
public:
    explicit LeavingReader(const std::string& path)
    {
        if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        thread_ = std::thread([this] {
            std::string buffer(65536, '\0');
            size_t got = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got < buffer.size() && std::chrono::steady_clock::now() < end) {
                // Nothing yet, or no writer yet (which reads as the end).
                const ssize_t n = ::read(fd_, buffer.data(), buffer.size() - got);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            ::close(fd_);
        });
    }
    ~LeavingReader()
    {
        if (thread_.joinable()) thread_.join();
    }
    LeavingReader(const LeavingReader&) = delete;
    LeavingReader& operator=(const LeavingReader&) = delete;
    bool open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::thread thread_;
};

std::string blockLookalikes(size_t size)
{
    std::string data;
    while (data.size() < size)
        data += "#15HELLO";
    return data.substr(0, size);
}

TEST_P(LocalFailureTest, TheNextCommandsGetTheirOwnData)
{
    const LocalFailure& c = GetParam();
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("cfg.txt"), "config");
    std::unique_ptr<LeavingReader> reader;
    if (std::string(c.target) == "p") {
        reader = std::make_unique<LeavingReader>(dir.file("p"));
        ASSERT_TRUE(reader->open());
    }
    const std::string data = blockLookalikes(c.size);
    const std::string block =
        "#" + std::to_string(std::to_string(c.size).size()) + std::to_string(c.size) + data + "\n";
    const size_t first = std::min<size_t>(9000, block.size());
    RunOptions options = inDirectory(dir.path());
    options.timeoutSeconds = 30;
    const Session s = runSession({expect("mmem:data? \"w.bin\"\n"), send(block.substr(0, first)), pause(200),
                                  c.midway(dir.path()), send(block.substr(first)),
                                  expect("mmem:data? \"pat.bin\"\n"), send("#14good\nnext line\n")},
                                 std::string("R w.bin ") + c.target + "\nR pat.bin cfg.txt\nl\nq\n", options);
    const std::string report = c.replace ? "can not replace " + std::string(c.target) + "\nreceiveIntoFile: "
                                         : std::string("fwrite failed\n: ");
    EXPECT_EQ(s.run.err, report + std::strerror(c.error) + "\n");
    EXPECT_EQ(s.run.out, connected(prompts(3) + "next line\n" + prompts(1)));
    EXPECT_EQ(readFile(dir.file("cfg.txt")), "good");
    EXPECT_EQ(s.script, "");
    EXPECT_EQ(s.run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Local, LocalFailureTest,
                         testing::Values(
                             // A write fails with the first mebibyte that goes out.
                             LocalFailure{"FullDiskInTheData", std::size_t{3} << 20, "/dev/full",
                                          [](const std::string&) { return pause(0); }, ENOSPC, false},
                             // The close writes what was held and fails.
                             LocalFailure{"FullDiskAtTheClose", 20000, "/dev/full",
                                          [](const std::string&) { return pause(0); }, ENOSPC, false},
                             LocalFailure{"FifoReaderLeaves", std::size_t{3} << 20, "p",
                                          [](const std::string&) { return pause(0); }, EPIPE, false},
                             LocalFailure{"FolderRemoved", 20000, "sub/w.bin",
                                          [](const std::string& dir) {
                                              return call(
                                                  [dir] { std::filesystem::remove_all(dir + "/sub"); });
                                          },
                                          ENOENT, true}),
                         [](const testing::TestParamInfo<LocalFailure>& row) { return row.param.name; });

// An interrupt while the rest of a block is read and dropped after a failed
// write ends awgterm at once, as during any download: no wait for the rest.
TEST(LocalFaults, InterruptEndsTheDrainAtOnce)
{
    std::atomic<int> pid{0};
    const std::string data = blockLookalikes(std::size_t{20} << 20);
    RunOptions options;
    options.started = [&pid](int child) { pid = child; };
    const Session s =
        runSession({expect("mmem:data?"), send("#8" + std::to_string(data.size()) + data.substr(0, 3 << 20)),
                    pause(300), call([&pid] { ::kill(pid.load(), SIGINT); }), pause(500)},
                   "R w.bin /dev/full\nq\n", options);
    EXPECT_EQ(s.run.signal, SIGINT);
    EXPECT_EQ(s.run.err, std::string("fwrite failed\n: ") + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(s.script, "");
}

TEST(LocalFaults, UploadSourceThatIsADirectory)
{
    ScratchDir dir;
    RunOptions options = inDirectory(dir.path());
    const Session s = runSession({}, "S .\ns next\nq\n", options);
    EXPECT_EQ(s.run.err,
              std::string("can not open . for read\nsendFromFile: ") + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(s.wire, "next\n");
}

} // namespace
