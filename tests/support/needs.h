// What an end-to-end test needs of the awgterm under test and of its
// platform, said by the file that holds the test; a test whose need the
// platform lacks (awgterm.exe under Wine lacks some) is left out with the
// reason. A new test is declared beside the tests it joins, by the need it
// has, not by name in a list of differences.
#pragma once

namespace test {

enum class Need {
    posixTerminal,    // the POSIX terminal's modes and job control (termios, Ctrl-Z and SIGCONT)
    drawnBox,         // a failure box drawn on the terminal, acknowledged there
    termVariable,     // TERM deciding how the terminal is drawn on (dumb, unset)
    unixLocale,       // the Unix locale deciding the bytes of what is typed
    ptyBytes,         // the pseudo-terminal's bytes as awgterm reads and writes them, untouched in between
    homeHistory,      // the history file in HOME
    posixSignals,     // SIGTERM, SIGHUP and SIGINT sent to the process
    posixModes,       // owners, groups and permission bits of files
    posixLinks,       // symbolic links seen as links
    unixDevices,      // Unix device nodes (/dev/null, /dev/full)
    connectionResets, // a reset seen as a reset
};

// Why the awgterm under test lacks need, or nullptr when it has it.
[[nodiscard]] const char* lacks(Need need);

// Declares that the tests matching patterns (gtest's: '*' any run of
// characters, '?' any one, ':' between patterns) need need.
struct NeedDeclaration {
    NeedDeclaration(Need need, const char* patterns);
};

// Leaves out of the run (gtest's filter) every selected test whose need the
// awgterm under test lacks, printing each with its reason.
void leaveOutWhatIsLacking();

} // namespace test

#define AWGTEST_CONCAT2(a, b) a##b
#define AWGTEST_CONCAT(a, b) AWGTEST_CONCAT2(a, b)
// AWGTEST_NEED(test::Need::posixTerminal, "History.*:Keys.*");
#define AWGTEST_NEED(need, patterns)                                                                         \
    const ::test::NeedDeclaration AWGTEST_CONCAT(awgtestNeed, __LINE__) { need, patterns }
