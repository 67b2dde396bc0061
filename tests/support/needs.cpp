// The needs of the end-to-end tests: the declarations and the leaving out.
#include "needs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_process.h"

namespace test {

namespace {

// One declaration as NeedDeclaration stores it. The patterns are kept as a bare pointer, not
// copied, so the text must live until leaveOutWhatIsLacking() has run, as a string literal does.
struct Declared {
    Need need;
    const char* patterns;
};

// Declarations may be constructed during the static initialisation of several source files, whose
// order among each other is not fixed. A local static is built at the first call, so the list
// exists whichever declaration comes first.
std::vector<Declared>& declared()
{
    static std::vector<Declared> all;
    return all;
}

// gtest's own patterns: '*' any run of characters, '?' any one.
bool matches(const char* pattern, const char* name)
{
    if (*pattern == '\0') return *name == '\0';
    // A '*' either stands for nothing, or takes one character and stays in force. "K*s" against
    // "Keys": 's' fails at "eys" and "ys", then fits the last "s", and both strings end together.
    if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    // From here the name has a character left, so '?' cannot match the end and name + 1 stays
    // within the string.
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

bool matchesAny(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(':', start);
        // Without a further ':' end is npos, and the oversized count makes substr take all that
        // remains.
        const std::string one = patterns.substr(start, end - start);
        // Empty pieces are passed over, so an empty list matches no name. The caller relies on
        // this when the filter has no negative part.
        if (!one.empty() && matches(one.c_str(), name.c_str())) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

} // namespace

// A null result means that the test can run, which holds for every need outside Windows. The texts
// are literals, so the caller may keep the pointer.
const char* lacks(Need need)
{
    if (!underWindows()) return nullptr;
    switch (need) {
    case Need::posixTerminal:
        return "the POSIX terminal itself: its modes, job control and a shell's pipe into it (termios, "
               "Ctrl-Z "
               "and SIGCONT, | cat in tmux): a Windows console has none of them";
    case Need::drawnBox:
        return "a box drawn on the terminal: on Windows a failure is a MessageBoxA owned by the console "
               "window, which under Wine without a display returns at once";
    case Need::termVariable: return "TERM: a Windows console is drawn on whatever TERM says";
    case Need::unixLocale:
        return "the Unix locale of the typed keys: on Windows a typed line is in the ANSI code page "
               "(CodePage.* tests it)";
    case Need::ptyBytes:
        return "the pseudo-terminal's own bytes: Wine's console decodes keys into records itself (it drops "
               "bracketed-paste markers and sequences it does not know, splits Esc from what follows, pastes "
               "slowly, leaves the signal keys on, and loses a Ctrl-D typed at once after the first prompt) "
               "and draws in sequences of its own, counting those of a VT sequence as cells of its row";
    case Need::homeHistory:
        return "the history file in HOME: Windows keeps it in the profile folder, which Wine puts in its "
               "prefix whatever the environment says (WindowsHistoryTest.* and WindowsConsole.* test it)";
    case Need::posixSignals:
        return "SIGTERM and SIGHUP do not exist on Windows, and Wine turns SIGINT into Ctrl-C only for a "
               "program "
               "that has a console: the Windows build's Ctrl-C is tested on a terminal (TerminalInterrupt.*)";
    case Need::posixModes:
        return "POSIX owners and permission bits: Windows keeps access rights instead (ReplaceFile), and "
               "Wine "
               "gives a new file the mode of its umask";
    case Need::posixLinks:
        return "a POSIX symbolic link: Wine shows it to a Windows program as the file it names";
    case Need::unixDevices:
        return "Unix device nodes (/dev/null, /dev/full) do not exist on Windows; its devices are tested by "
               "name "
               "(NUL)";
    case Need::connectionResets:
        return "Wine reports a connection reset as an orderly close: recv returns 0 where Windows gives "
               "WSAECONNRESET";
    }
    return nullptr;
}

NeedDeclaration::NeedDeclaration(Need need, const char* patterns) { declared().push_back({need, patterns}); }

// Works by rewriting gtest's filter, so it has to run after InitGoogleTest, which reads the flag
// and registers parameterised tests, and before RUN_ALL_TESTS.
void leaveOutWhatIsLacking()
{
    std::string filter = GTEST_FLAG_GET(filter);
    // The first '-' parts the patterns to run from those to leave out: "Keys.*-Keys.Long" gives
    // "Keys.*" and "Keys.Long".
    const size_t minus = filter.find('-');
    const std::string positive = minus == std::string::npos ? filter : filter.substr(0, minus);
    std::string negative = minus == std::string::npos ? "" : filter.substr(minus + 1);
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            // An empty positive part selects everything, as in gtest. Tests the filter already
            // excludes are passed over, so no reason is printed for them.
            if (!matchesAny(positive.empty() ? "*" : positive, name) || matchesAny(negative, name)) continue;
            for (const Declared& d : declared()) {
                const char* reason = lacks(d.need);
                if (reason == nullptr || !matchesAny(d.patterns, name)) continue;
                std::printf("[  SKIPPED ] %s on Windows: %s\n", name.c_str(), reason);
                negative += (negative.empty() ? "" : ":") + name;
                // One lacking need is enough: going on could print the test again and add its name
                // twice.
                break;
            }
        }
    }
    // With "Keys.*" selected and Keys.Suspend lacking something, the new filter is
    // "Keys.*-Keys.Suspend". With nothing to exclude no '-' is written.
    GTEST_FLAG_SET(filter, (positive.empty() ? "*" : positive) + (negative.empty() ? "" : "-" + negative));
}

} // namespace test
