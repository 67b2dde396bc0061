// The end-to-end tests' main: with AWGTERM_UNDER_TEST=windows every table
// runs against awgterm.exe under Wine, except the cases below, where Wine or
// Windows itself decide differently. They are the one list of such cases;
// each is skipped with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

struct Difference {
    const char* tests; // gtest patterns, ':' between them
    const char* reason;
};

constexpr Difference kWindowsDifferences[] = {
    {"TerminalMessageBox.*:TerminalLineEditing.*:TerminalProgress.LongSlowDownload*:TerminalProgress."
     "ShortTransfer*:"
     "TerminalInterrupt.CtrlCWhileAStalledDownloadsBoxWaitsLeavesNoFile:TypedBytes.*:Locales/"
     "TypedBytesTest.*:Interactive.*:TypeAhead.*:BoxFits.*:StatusLine.*:"
     "EndOfInput.*:Completion.*:History.*:Paste.*:Shown.*:Keys.*:Box.*:Stop.*:Terms/DumbTerminalTest.*:"
     "StatusLine.*:Resize.*",
     "a POSIX pseudo-terminal: the box drawn on it, the line editor, its history and the status line are the "
     "POSIX build's; on Windows a message is MessageBoxA and the console edits lines itself"},
    {"Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/BeforeHeaderReset:"
     "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/AtDataStartReset:"
     "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/At*000Reset:"
     "Phases/DownloadFaultTableTest.KeepsTheFileAndGoesOn/BeforeTerminatorReset",
     "Wine reports a connection reset as an orderly close: recv returns 0 where Windows gives WSAECONNRESET"},
    {"DownloadFaultTest.DeviceTargetIsWrittenInPlace:DownloadFaultTest.FullDiskIsAFailedWrite:"
     "LocalFaults.FullDiskFailsTheDownloadAndTheSessionGoesOn",
     "Unix device nodes (/dev/null, /dev/full) do not exist on Windows; its devices are tested by name "
     "(NUL)"},
    {"Points/InterruptTest.*:InterruptTest.*:Signals/PromptInterruptTest.*:PromptInterruptTest.*:"
     "IgnoredSignalTest.*:SignalDuringSendTest.*",
     "SIGTERM and SIGHUP do not exist on Windows, and Wine turns SIGINT into Ctrl-C only for a program "
     "that has a console: the Windows build's Ctrl-C is tested on a terminal (TerminalInterrupt.*)"},
    {"ReplaceTest.OwnerGroupAndModeAreKept:Modes/"
     "PrivateDownloadTest.*:PlantedLinkTest.*:Plants/"
     "HistoryPlantTest.*:ReadOnlyDirectoryTest.*:DownloadFaultTest."
     "CompleteDownloadReplacesTheOldFileAndKeepsItsMode",
     "POSIX owners and permission bits: Windows keeps access rights instead (ReplaceFile), and Wine gives a "
     "new "
     "file the mode of its umask"},
    {"DownloadFaultTest.SymbolicLinkKeepsPointingAtItsTarget",
     "a POSIX symbolic link: Wine shows it to a Windows program as the file it names"},
};

// gtest's own patterns: '*' any run of characters, '?' any one.
bool matches(const char* pattern, const char* name)
{
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

bool matchesAny(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(':', start);
        const std::string one = patterns.substr(start, end - start);
        if (!one.empty() && matches(one.c_str(), name.c_str())) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Leaves out the cases that differ on Windows from what the filter selects,
// telling each with its reason.
void skipWindowsDifferences()
{
    std::string filter = GTEST_FLAG_GET(filter);
    const size_t minus = filter.find('-');
    const std::string positive = minus == std::string::npos ? filter : filter.substr(0, minus);
    std::string negative = minus == std::string::npos ? "" : filter.substr(minus + 1);
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            if (!matchesAny(positive.empty() ? "*" : positive, name) || matchesAny(negative, name)) continue;
            for (const Difference& d : kWindowsDifferences) {
                if (!matchesAny(d.tests, name)) continue;
                std::printf("[  SKIPPED ] %s on Windows: %s\n", name.c_str(), d.reason);
                negative += (negative.empty() ? "" : ":") + name;
                break;
            }
        }
    }
    GTEST_FLAG_SET(filter, (positive.empty() ? "*" : positive) + (negative.empty() ? "" : "-" + negative));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (test::underWindows()) skipWindowsDifferences();
    return RUN_ALL_TESTS();
}
