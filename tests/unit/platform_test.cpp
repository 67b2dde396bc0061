// The platform's own rules that need no instrument: the history file's text
// as lines, the one wait woken by a signal that another thread takes, and
// the walk of a local path.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/history-lines.h"
#include "platform/platform.h"
#include "platform/signals-posix.h"
#include "platform/wait-posix.h"
#include "platform/walk-posix.h"

namespace {

// A tail read from the middle of the file starts inside a line: that piece
// goes, whatever its length; with no line feed at all (one line longer than
// what was read) nothing is left.
struct CutCase {
    const char* name;
    std::string tail;
    std::string kept;
};

class DropCutLineTest : public testing::TestWithParam<CutCase> {};

TEST_P(DropCutLineTest, LeavesWholeLines)
{
    std::string text = GetParam().tail;
    const std::size_t n = dropCutLine(text.data(), text.size());
    EXPECT_EQ(text.substr(0, n), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, DropCutLineTest,
    testing::Values(CutCase{"CutMidLine", "ine\ns two\ns three\n", "s two\ns three\n"},
                    CutCase{"FirstLineLongerThanTheCut", std::string(5000, 'x') + "\ns last\n", "s last\n"},
                    CutCase{"NoLineFeed", std::string(300, 'x'), ""},
                    CutCase{"OnlyTheCutLine", "partial\n", ""}),
    [](const testing::TestParamInfo<CutCase>& row) { return std::string(row.param.name); });

TEST(HistoryLines, LastLinesStartAndCount)
{
    const std::string text = "a\nb\nc\nd\n";
    EXPECT_EQ(linesIn(text.data(), text.size()), 4);
    EXPECT_EQ(text.substr(lastLinesStart(text.data(), text.size(), 2)), "c\nd\n");
    EXPECT_EQ(text.substr(lastLinesStart(text.data(), text.size(), 9)), text);
}

// A signal whose handler runs on another thread does not cut the main
// thread's poll short: only the wake-up the handler writes ends its wait.
// In a child process, whose signals are its own.
TEST(Wait, ASignalTakenByAnotherThreadEndsTheWait)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        watchInterrupts();
        int never[2];
        if (::pipe(never) != 0) ::_exit(2);
        std::thread other([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGTERM);
        });
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTERM);
        (void)::pthread_sigmask(SIG_BLOCK, &held, nullptr); // this thread takes none
        const int rc = waitFor(never[0], POLLIN, 10000);
        other.join();
        ::_exit(rc == kWaitInterrupted ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1500 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        (void)::waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child) << "the wait went on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

int ticks = 0;

// A transfer's tick runs while a wait sees nothing, as often as it asks, and
// the wait still ends at its own bound, or at once when its descriptor is
// ready; the terminal's own waits (its writes, a message box) never run it.
TEST(Wait, TickRunsWhileNothingComesAndTheWaitKeepsItsBound)
{
    int never[2];
    int terminal[2];
    ASSERT_EQ(::pipe(never), 0);
    ASSERT_EQ(::pipe(terminal), 0);
    ticks = 0;
    platSetWaitTick(
        [](void*) -> long long {
            ++ticks;
            return 20;
        },
        nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitFor(never[0], POLLIN, 300), 0);
    // Not ended by a tick (the clock the wait counts in is whole milliseconds).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_GE(ticks, 2); // before the wait, and at least once within it
    ASSERT_EQ(::write(never[1], "x", 1), 1);
    EXPECT_EQ(waitFor(never[0], POLLIN, 300), 1);

    waitWatchTerminal(terminal[0]);
    ticks = 0;
    EXPECT_EQ(waitFor(terminal[0], POLLIN, 100), 0);
    EXPECT_EQ(ticks, 0);
    waitWatchTerminal(-1);

    platSetWaitTick(nullptr, nullptr);
    for (const int fd : {never[0], never[1], terminal[0], terminal[1]})
        ::close(fd);
}

// Where a walk ends: the process's own descriptors by every name a shell
// user gives them, and the names that can only be directories or none.
struct WalkCase {
    const char* name;
    std::string path;
    int error;      // 0: the walk ends
    int descriptor; // where it ends at one of the process's own descriptors
    const char* last = "";
};

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, EndsWhereTheSystemWould)
{
    const WalkCase& c = GetParam();
    WalkEnd end;
    errno = 0;
    const int rc = walkPath(c.path.c_str(), LinkRule::protectedLinks, &end);
    if (c.error != 0) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(end.directory, -1);
        return;
    }
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    EXPECT_EQ(end.descriptor, c.descriptor);
    if (c.last[0] != '\0') {
        EXPECT_STREQ(end.name, c.last);
    }
    ::close(end.directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WalkTest,
    testing::Values(WalkCase{"DevStdout", "/dev/stdout", 0, 1}, WalkCase{"DevStderr", "/dev/stderr", 0, 2},
                    WalkCase{"DevFd", "/dev/fd/2", 0, 2}, WalkCase{"ProcSelfFd", "/proc/self/fd/1", 0, 1},
                    WalkCase{"ThreadSelfFd", "/proc/thread-self/fd/2", 0, 2},
                    WalkCase{"PlainName", "/dev/null", 0, -1, "null"},
                    WalkCase{"NewName", "/tmp/no-such-file-here", 0, -1, "no-such-file-here"},
                    WalkCase{"Dot", ".", EISDIR, -1}, WalkCase{"TrailingSlash", "/tmp/", EISDIR, -1},
                    WalkCase{"Root", "/", EISDIR, -1}, WalkCase{"Empty", "", ENOENT, -1},
                    WalkCase{"MissingDirectory", "/no-such-dir-here/x", ENOENT, -1},
                    WalkCase{"TooLong", "/" + std::string(4095, 'x'), ENAMETOOLONG, -1}),
    [](const testing::TestParamInfo<WalkCase>& row) { return std::string(row.param.name); });

} // namespace
