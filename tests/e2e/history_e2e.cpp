// The history file against what another user, or a mistake, can leave at
// its name: a link into a home that user owns or into a sticky shared
// directory, a hard link to a file of the operator's, a file of that user's,
// and a lock held without end. The other file keeps every line; a trim
// replaces the history file rather than cutting it; a held lock costs a line
// at most the bound, and editing goes on. And the history as sessions use
// it: a refused line comes back with Up, a FIFO never hangs, a file's mode
// is kept, a link to a device turns it off, sessions at once lose no line
// and keep a private file, and it is cut back to its last 500 lines once
// it would hold 1,000, one replace per 500 lines however long a paste.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"
#include "terminal.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::homeHistory, "History.*");
AWGTEST_NEED(Need::posixModes, "Plants/HistoryPlantTest.*");
AWGTEST_NEED(Need::posixTerminal, "Bounds/HistoryBoundTest.*");

constexpr unsigned kOtherUser = 4102;
constexpr char kHistory[] = ".awgterm_history";

std::string numberedLines(const char* word, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += word + std::to_string(i) + "\n";
    return text;
}

size_t lineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a command as the other user, as that user would plant something.
void asOtherUser(const std::vector<std::string>& command)
{
    const std::string id = std::to_string(kOtherUser);
    std::vector<std::string> args{"--reuid=" + id, "--regid=" + id, "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = runProgram("/usr/bin/setpriv", args, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

enum class Plant {
    othersLink, // the other user's link to a file of the operator's
    hardLink,   // a hard link to the operator's notes
    othersFile, // the other user's own file
};

struct PlantRow {
    const char* name;
    Plant plant;
    bool homeOfOther;  // the home belongs to the other user (else to the operator)
    unsigned homeMode; // 01777: a shared sticky directory
};

constexpr PlantRow kPlantRows[] = {
    {"OthersLinkInTheirHome", Plant::othersLink, true, 0755},
    {"OthersLinkInAStickyHome", Plant::othersLink, false, 01777},
    {"HardLinkToNotes", Plant::hardLink, false, 0755},
    {"HardLinkInAStickyHome", Plant::hardLink, false, 01777},
    {"OthersFileInTheirHome", Plant::othersFile, true, 0755},
    {"OthersFileInAStickyHome", Plant::othersFile, false, 01777},
};

void PrintTo(const PlantRow& row, std::ostream* out) { *out << row.name; }

class HistoryPlantTest : public testing::TestWithParam<PlantRow> {};

// The history is off, the session goes on, and the other file keeps its
// contents, its line count and its place.
TEST_P(HistoryPlantTest, TheOtherFileIsUntouched)
{
    const PlantRow& row = GetParam();
    const bool needsOtherUser = row.homeOfOther || row.plant != Plant::hardLink;
    if (needsOtherUser && ::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    if (needsOtherUser && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.c_str(), row.homeMode), 0);
    if (row.homeOfOther) {
        ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
    }
    const std::string history = home + "/" + kHistory;

    std::string other;
    std::string contents;
    switch (row.plant) {
    case Plant::othersLink:
        other = dir.file("other.txt");
        contents = numberedLines("s other", 700);
        writeFile(other, contents);
        asOtherUser({"ln", "-s", other, history});
        break;
    case Plant::hardLink:
        other = home + "/notes.txt";
        contents = numberedLines("note ", 600);
        writeFile(other, contents);
        ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
        ASSERT_EQ(::link(other.c_str(), history.c_str()), 0);
        break;
    case Plant::othersFile:
        other = history;
        contents = numberedLines("s theirs", 700);
        writeFile(dir.file("theirs.txt"), contents);
        ASSERT_EQ(::chmod(dir.file("theirs.txt").c_str(), 0644), 0);
        asOtherUser({"cp", dir.file("theirs.txt"), history});
        ASSERT_EQ(::chmod(history.c_str(), 0666), 0);
        break;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(history.c_str(), &before), 0);

    TerminalOptions options;
    options.home = home;
    EXPECT_EQ(typedAtThePrompt({expect("new\n")}, "s new\r", options), "new\n");

    const std::string after = readFile(other);
    EXPECT_EQ(lineCount(after), lineCount(contents));
    EXPECT_TRUE(after == contents) << "the other file was changed";
    struct stat now {};
    ASSERT_EQ(::lstat(history.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino) << "the planted name was replaced";
    EXPECT_EQ(now.st_nlink, before.st_nlink);
    EXPECT_EQ(now.st_uid, before.st_uid);
    const std::vector<std::string> left = row.plant == Plant::hardLink
                                              ? std::vector<std::string>{kHistory, "notes.txt"}
                                              : std::vector<std::string>{kHistory};
    EXPECT_EQ(namesIn(home), left) << "a stray file was left";
}

INSTANTIATE_TEST_SUITE_P(Plants, HistoryPlantTest, testing::ValuesIn(kPlantRows),
                         [](const testing::TestParamInfo<PlantRow>& plant) {
                             return std::string(plant.param.name);
                         });

// The operator's own link (a history kept with other dot files) is
// followed; a trim replaces the file it leads to, and the link stays.
TEST(History, TheOperatorsOwnLinkIsFollowedAndKept)
{
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("dotfiles").c_str(), 0755), 0);
    writeFile(dir.file("dotfiles/history"), numberedLines("s old", 999));
    std::filesystem::create_symlink("../dotfiles/history", dir.file("home/.awgterm_history"));
    TerminalOptions options;
    options.home = dir.file("home");
    (void)typedAtThePrompt({expect("new\n")}, "s new\r", options);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("home/.awgterm_history")));
    const std::string text = readFile(dir.file("dotfiles/history"));
    EXPECT_EQ(lineCount(text), 501u) << "cut back to 500 at s new, then q";
    EXPECT_TRUE(text.starts_with("s old500\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("\ns old998\ns new\nq\n")) << text.substr(text.size() - 40);
    EXPECT_EQ(namesIn(dir.file("dotfiles")), std::vector<std::string>{"history"}) << "a stray file was left";
}

// The operator's own link leads through a sticky shared directory where
// another user linked a name to a directory of their choosing: that link
// is not followed (the kernel's protected links would refuse it), and the
// file there keeps every line. The operator's own link on such a way is.
TEST(History, AnotherUsersLinkOnTheWayIsNotFollowed)
{
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "planting as another user needs root and setpriv";
    for (const bool theirs : {true, false}) {
        ScratchDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(dir.file("picked").c_str(), 0755), 0);
        const std::string contents = numberedLines("s mine", 1201);
        writeFile(dir.file("picked/history"), contents);
        if (theirs) {
            asOtherUser({"ln", "-s", dir.file("picked"), dir.file("shared/d")});
        } else {
            std::filesystem::create_symlink(dir.file("picked"), dir.file("shared/d"));
        }
        std::filesystem::create_symlink("../shared/d/history", dir.file("home/.awgterm_history"));
        TerminalOptions options;
        options.home = dir.file("home");
        EXPECT_EQ(typedAtThePrompt({expect("new\n")}, "s new\r", options), "new\n");
        const std::string after = readFile(dir.file("picked/history"));
        if (theirs) {
            EXPECT_TRUE(after == contents) << "the file behind their link was changed";
        } else {
            EXPECT_EQ(lineCount(after), 501u) << "cut back to 500 at s new, then q";
        }
        EXPECT_EQ(namesIn(dir.file("picked")), std::vector<std::string>{"history"});
    }
}

// Cut back to 500 lines once it would hold 1,000, the history is a new file in the old one's place
// with its mode: a reader of the old one still reads it whole.
TEST(History, ATrimReplacesTheFileAndKeepsItsMode)
{
    ScratchDir home;
    const std::string history = home.file(kHistory);
    const std::string old = numberedLines("s old", 999);
    writeFile(history, old);
    ASSERT_EQ(::chmod(history.c_str(), 0640), 0);
    const int reader = ::open(history.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TerminalOptions options;
    options.home = home.path();
    (void)typedAtThePrompt({expect("new\n")}, "s new\r", options);
    struct stat st {};
    ASSERT_EQ(::fstat(reader, &st), 0);
    std::string kept(static_cast<size_t>(st.st_size), '\0');
    EXPECT_EQ(::pread(reader, kept.data(), kept.size(), 0), static_cast<ssize_t>(old.size()));
    ::close(reader);
    EXPECT_TRUE(kept == old) << "the old file was cut in place";
    const std::string text = readFile(history);
    EXPECT_EQ(lineCount(text), 501u) << "cut back to 500 at s new, then q";
    EXPECT_EQ(text.substr(0, 10), "s old500\ns");
    EXPECT_EQ(text.substr(text.size() - 8), "s new\nq\n");
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(home.entries(), std::vector<std::string>{kHistory}) << "a stray file was left";
}

// Another process holds the history's lock and never lets go: a line typed
// then costs at most the bound (about a second) and is not stored, and
// editing goes on; once the lock is free, lines are stored again.
TEST(History, AHeldLockCostsALineAtMostTheBound)
{
    ScratchDir home;
    const std::string history = home.file(kHistory);
    writeFile(history, "s old\n");
    ASSERT_EQ(::chmod(history.c_str(), 0644), 0);
    int holder = ::open(history.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    FakeInstrument instrument({expect("x\n"), expect("y\n")});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 10000)) << terminal.screen();
    const std::string next = "\r\n\rcommand: ";
    terminal.type("s x\r");
    const auto entered = std::chrono::steady_clock::now();
    ASSERT_TRUE(terminal.waitFor(next, 10000)) << "the line waited for the lock: " << terminal.screen();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - entered)
            .count();
    EXPECT_LE(waited, 1000 + 5000) << "the bound is about a second";
    EXPECT_EQ(readFile(history), "s old\n");

    ::close(holder);
    terminal.type("s y\r");
    ASSERT_TRUE(terminal.waitFor(next, 10000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(10000), 0);
    EXPECT_EQ(instrument.received(), "x\ny\n");
    EXPECT_EQ(readFile(history), "s old\ns y\nq\n");
}

// --- the Windows build's history file and listing, under Wine ---------------

// The probe beside awgterm.exe, run under Wine with its profile folder in dir.
class WindowsHistoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* exe = std::getenv("AWGTERM_WINDOWS_EXE");
        if (!underWindows() || exe == nullptr) GTEST_SKIP() << "the Windows build's history, under Wine";
        probe = std::filesystem::path(exe).parent_path() / "awgtest-history-probe.exe";
        if (!std::filesystem::exists(probe)) GTEST_SKIP() << "no history probe beside awgterm.exe";
    }
    // The scratch directory as Wine names it (Z: is the root).
    static std::string windowsPath(const std::string& path)
    {
        std::string named = "Z:" + path;
        std::replace(named.begin(), named.end(), '/', '\\');
        return named;
    }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {})
    {
        std::vector<std::string> all{probe.string(), windowsPath(dir.path())};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(std::getenv("WINE"), all, "", options);
    }
    std::string history() const { return dir.file(kHistory); }
    std::filesystem::path probe;
    ScratchDir dir;
};

// Another session makes a new history file under the name while a trim's
// old file stands aside: the trimmed history still takes the name, and
// nothing is left beside it under another.
TEST_F(WindowsHistoryTest, ATrimRacedByANewFileKeepsTheHistoryInPlace)
{
    writeFile(history(), numberedLines("s old", 999));
    const RunResult r = run({"race", "s new"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "raced\n");
    const std::string kept = readFile(history());
    EXPECT_EQ(kept.substr(kept.size() - 6), "s new\n");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 500);
    // Wine's server closes the newcomer's handle, and so deletes it, a
    // moment after the probe has gone.
    for (int i = 0; i < 150 && dir.entries().size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kHistory});
}

// Kept across runs in a private file; once it would hold 1,000 lines a new
// file with the last 500 takes the old one's place, which a reader of the old one still reads whole.
TEST_F(WindowsHistoryTest, KeptAcrossRunsPrivateAndTrimmedByAReplace)
{
    EXPECT_EQ(run({"append", "s one"}).exitStatus, 0);
    EXPECT_EQ(run({"append", "s two"}).exitStatus, 0);
    EXPECT_EQ(run({"read"}).out, "s one\ns two\n");
    EXPECT_EQ(run({"access"}).out, "private\n");

    writeFile(history(), numberedLines("s old", 998));
    EXPECT_EQ(run({"append", "s more"}).exitStatus, 0);
    const std::string old = readFile(history());
    EXPECT_EQ(old, numberedLines("s old", 998) + "s more\n") << "below 1,000 lines a line is appended";
    const int reader = ::open(history().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run({"append", "s new"}).exitStatus, 0);
    std::string kept(old.size() + 100, '\0');
    const ssize_t n = ::pread(reader, kept.data(), kept.size(), 0);
    ::close(reader);
    EXPECT_TRUE(n >= 0 && kept.substr(0, static_cast<size_t>(n)) == old) << "the old file was cut in place";
    const std::string text = readFile(history());
    EXPECT_EQ(lineCount(text), 500u);
    EXPECT_TRUE(text.starts_with("s old500\n") && text.ends_with("\ns old997\ns more\ns new\n"));
    EXPECT_EQ(run({"access"}).out, "private\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kHistory}) << "a stray file was left";
}

// Another session holds the lock and does not let go: the line costs at
// most the bound and is not stored.
TEST_F(WindowsHistoryTest, AHeldLockCostsALineAtMostTheBound)
{
    writeFile(history(), "s old\n");
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    RunResult holder;
    std::thread holding([&] {
        RunOptions options;
        options.onErrorOutput = [&](const std::string& err) {
            if (err.find("held") == std::string::npos) return;
            const std::lock_guard<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
        };
        holder = run({"hold", "20"}, options);
        const std::lock_guard<std::mutex> lock(mutex);
        held = true; // or it has gone: either way nothing is left to wait for
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    }
    const auto entered = std::chrono::steady_clock::now();
    const RunResult r = run({"append", "s x"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(r.endedAt - entered).count();
    holding.join();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(holder.exitStatus, 0) << "the lock was not held";
    EXPECT_LE(took, 1000 + 10000) << "the bound is about a second, with Wine's start";
    EXPECT_EQ(readFile(history()), "s old\n");
}

// The listing's names are in the ANSI code page (1252 here): a name it
// cannot hold is left out, never offered in a best fit.
TEST_F(WindowsHistoryTest, ListingLeavesOutNamesTheCodePageCannotHold)
{
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    writeFile(dir.file("plain.wfm"), "");
    writeFile(dir.file("caf\xc3\xa9.wfm"), "");
    writeFile(dir.file("\xc5\x82.wfm"), ""); // U+0142, not in 1252
    const RunResult r = run({"list", windowsPath(dir.path())});
    EXPECT_EQ(r.exitStatus, 0);
    std::vector<std::string> names;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        names.push_back(r.out.substr(at, end - at));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"../", "./", "caf\xe9.wfm", "plain.wfm", "sub/"}));
}

// A refused over-long line stays in the history: Up brings it back to be
// shortened.
TEST(History, RefusedLongLineComesBackWithUp)
{
    std::string line = "s ";
    for (int i = 0; i < 127; ++i)
        line += "\xc3\xa9"; // 256 bytes in all
    EXPECT_EQ(typedAtThePrompt({expect("short\n")}, line + "\r\x1b[A\x15s short\r"), "short\n");
}

// The history file as homes hold it: a FIFO never hangs awgterm, a file's
// mode is never changed, and a link to anything but a regular file turns
// the history off.
TEST(History, AFifoDoesNotHang)
{
    ScratchDir home;
    ASSERT_EQ(::mkfifo(home.file(".awgterm_history").c_str(), 0600), 0);
    TerminalOptions options;
    options.home = home.path();
    EXPECT_EQ(typedAtThePrompt({expect("x\n")}, "s x\r", options), "x\n");
}

TEST(History, AnExistingFilesModeIsKept)
{
    ScratchDir home;
    writeFile(home.file(".awgterm_history"), "s old\n");
    ASSERT_EQ(::chmod(home.file(".awgterm_history").c_str(), 0644), 0);
    TerminalOptions options;
    options.home = home.path();
    (void)typedAtThePrompt({}, "s new\r", options);
    struct stat st {};
    ASSERT_EQ(::stat(home.file(".awgterm_history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(home.file(".awgterm_history")), "s old\ns new\nq\n");
}

TEST(History, ALinkToADeviceTurnsItOff)
{
    ScratchDir home;
    std::filesystem::create_symlink("/dev/null", home.file(".awgterm_history"));
    TerminalOptions options;
    options.home = home.path();
    (void)typedAtThePrompt({}, "s new\r", options);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "/dev/null's mode was changed";
    EXPECT_TRUE(std::filesystem::is_symlink(home.file(".awgterm_history")));
}

std::vector<std::string> fileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(History, TwoSessionsAtOnceKeepTheirLinesInAPrivateFile)
{
    ScratchDir home;
    FakeInstrument first({});
    FakeInstrument second({});
    Terminal a(first.address(), home.path());
    Terminal b(second.address(), home.path());
    ASSERT_TRUE(a.waitFor("command: ", 5000));
    ASSERT_TRUE(b.waitFor("command: ", 5000));
    // A fresh prompt after the line's end: the line was remembered.
    const std::string next = "\r\n\rcommand: ";
    for (int i = 0; i < 3; ++i) {
        a.type("s a" + std::to_string(i) + "\r");
        ASSERT_TRUE(a.waitFor(next, 5000));
        b.type("s b" + std::to_string(i) + "\r");
        ASSERT_TRUE(b.waitFor(next, 5000));
    }
    a.type("q\r");
    b.type("q\r");
    EXPECT_EQ(a.exitStatus(5000), 0);
    EXPECT_EQ(b.exitStatus(5000), 0);
    EXPECT_EQ(fileLines(home.file(".awgterm_history")),
              (std::vector<std::string>{"s a0", "s b0", "s a1", "s b1", "s a2", "s b2", "q", "q"}));
    struct stat st {};
    ASSERT_EQ(::stat(home.file(".awgterm_history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Four sessions typing at once into one home directory: the lock keeps
// every line of each.
TEST(History, FourSessionsTypingAtOnceLoseNoLine)
{
    ScratchDir home;
    std::vector<std::unique_ptr<FakeInstrument>> instruments;
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int t = 0; t < 4; ++t) {
        instruments.push_back(std::make_unique<FakeInstrument>(std::vector<Step>{}));
        terminals.push_back(std::make_unique<Terminal>(instruments.back()->address(), home.path()));
    }
    for (auto& terminal : terminals)
        ASSERT_TRUE(terminal->waitFor("command: ", 5000));
    std::vector<std::string> expected;
    for (size_t t = 0; t < terminals.size(); ++t) {
        std::string keys;
        for (int i = 0; i < 40; ++i) {
            const std::string line = "s t" + std::to_string(t) + "-" + std::to_string(i);
            keys += line + "\r";
            expected.push_back(line);
        }
        terminals[t]->type(keys + "q\r");
    }
    for (auto& terminal : terminals)
        EXPECT_EQ(terminal->exitStatus(10000), 0);
    std::vector<std::string> lines = fileLines(home.file(".awgterm_history"));
    lines.erase(std::remove(lines.begin(), lines.end(), "q"), lines.end());
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// The file holds up to twice the 500 lines kept: an append that would make
// it 1,000 lines cuts it back to its last 500, the new line last; below that
// the line is only appended. Loading takes the last 500 either way.
struct BoundRow {
    const char* name;
    int before;        // lines of the file before the line typed
    size_t after;      // its lines after
    const char* first; // its first line after
};

constexpr BoundRow kBoundRows[] = {
    {"600PlusOneIsAppended", 600, 601, "s old0"},
    {"998PlusOneIsAppended", 998, 999, "s old0"},
    {"999PlusOneIsCutBackTo500", 999, 500, "s old500"},
    // Larger than what one append reads (2.2 MB): cut back at once, its lines uncounted.
    {"200000LinesAreCutBackTo500", 200000, 500, "s old199501"},
};

void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.name; }

class HistoryBoundTest : public testing::TestWithParam<BoundRow> {};

TEST_P(HistoryBoundTest, CutBackToTheLast500OnceItWouldHold1000)
{
    const BoundRow& row = GetParam();
    ScratchDir home;
    writeFile(home.file(kHistory), numberedLines("s old", row.before));
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s new\r");
    ASSERT_TRUE(terminal.waitFor("\r\n\rcommand: ", 5000));
    terminal.type("\x04");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    const std::vector<std::string> lines = fileLines(home.file(kHistory));
    ASSERT_EQ(lines.size(), row.after);
    EXPECT_EQ(lines.front(), row.first);
    EXPECT_EQ(lines.back(), "s new");
}

INSTANTIATE_TEST_SUITE_P(Bounds, HistoryBoundTest, testing::ValuesIn(kBoundRows),
                         [](const testing::TestParamInfo<BoundRow>& bound) {
                             return std::string(bound.param.name);
                         });

// A session counts what another one appended between two of its own lines:
// the cut comes at the line that makes the file 1,000 lines, not later.
TEST(History, AnotherSessionsAppendsAreCounted)
{
    ScratchDir home;
    const std::string history = home.file(kHistory);
    writeFile(history, numberedLines("s old", 990));
    FakeInstrument first({});
    FakeInstrument second({});
    Terminal a(first.address(), home.path());
    Terminal b(second.address(), home.path());
    ASSERT_TRUE(a.waitFor("command: ", 5000));
    ASSERT_TRUE(b.waitFor("command: ", 5000));
    const std::string next = "\r\n\rcommand: ";
    a.type("s a0\r");
    ASSERT_TRUE(a.waitFor(next, 5000));
    for (int i = 0; i < 7; ++i) {
        b.type("s b" + std::to_string(i) + "\r");
        ASSERT_TRUE(b.waitFor(next, 5000));
    }
    a.type("s a1\r");
    ASSERT_TRUE(a.waitFor(next, 5000));
    EXPECT_EQ(fileLines(history).size(), 999u) << "991 lines and 7 of the other session's, then one";
    a.type("s a2\r");
    ASSERT_TRUE(a.waitFor(next, 5000));
    const std::vector<std::string> lines = fileLines(history);
    ASSERT_EQ(lines.size(), 500u) << "the other session's lines were not counted";
    EXPECT_EQ(lines.back(), "s a2");
    EXPECT_EQ(lines[lines.size() - 3], "s b6");
    a.type("\x04");
    b.type("\x04");
    EXPECT_EQ(a.exitStatus(5000), 0);
    EXPECT_EQ(b.exitStatus(5000), 0);
}

// A paste of 1,200 lines into a fresh history: each line is stored, and the
// file is replaced once per 500 appended lines at most, not once per line
// past the first 500 (which made a long paste cost minutes).
TEST(History, ALongPasteReplacesTheFileOncePer500Lines)
{
    ScratchDir home;
    const std::string history = home.file(kHistory);
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    const std::string next = "\r\n\rcommand: ";
    constexpr int kLines = 1200;
    ino_t inode = 0;
    int replaces = 0;
    for (int i = 0; i < kLines; ++i) {
        terminal.type("s p" + std::to_string(i) + "\r");
        ASSERT_TRUE(terminal.waitFor(next, 10000)) << "line " << i;
        struct stat st {};
        ASSERT_EQ(::stat(history.c_str(), &st), 0) << "line " << i;
        if (inode != 0 && st.st_ino != inode) ++replaces;
        inode = st.st_ino;
    }
    terminal.type("\x04");
    EXPECT_EQ(terminal.exitStatus(10000), 0);
    EXPECT_LE(replaces, 2) << "the file was replaced on appends past 500 lines";
    const std::vector<std::string> lines = fileLines(history);
    EXPECT_GE(lines.size(), 500u);
    EXPECT_LE(lines.size(), 999u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "s p" + std::to_string(kLines - 1));
}

} // namespace
