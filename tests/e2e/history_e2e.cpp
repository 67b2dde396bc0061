// The history file against what another user, or a mistake, can leave at
// its name: a link into a home that user owns or into a sticky shared
// directory, a hard link to a file of the operator's, a file of that user's,
// and a lock held without end. The other file keeps every line; a trim
// replaces the history file rather than cutting it; a held lock costs a line
// at most the bound, and editing goes on.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"
#include "terminal.h"

namespace {

using namespace test;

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
    writeFile(dir.file("dotfiles/history"), numberedLines("s old", 510));
    std::filesystem::create_symlink("../dotfiles/history", dir.file("home/.awgterm_history"));
    TerminalOptions options;
    options.home = dir.file("home");
    (void)typedAtThePrompt({expect("new\n")}, "s new\r", options);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("home/.awgterm_history")));
    const std::string text = readFile(dir.file("dotfiles/history"));
    EXPECT_EQ(lineCount(text), 500u);
    EXPECT_TRUE(text.ends_with("\ns old509\ns new\nq\n")) << text.substr(text.size() - 40);
    EXPECT_EQ(namesIn(dir.file("dotfiles")), std::vector<std::string>{"history"}) << "a stray file was left";
}

// Cut back to 500 lines, the history is a new file in the old one's place
// with its mode: a reader of the old one still reads it whole.
TEST(History, ATrimReplacesTheFileAndKeepsItsMode)
{
    ScratchDir home;
    const std::string history = home.file(kHistory);
    const std::string old = numberedLines("s old", 500);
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
    EXPECT_EQ(lineCount(text), 500u);
    EXPECT_EQ(text.substr(0, 8), "s old2\ns");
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

} // namespace
