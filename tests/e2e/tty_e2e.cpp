// awgterm on a real terminal, checked by what the terminal shows and by the
// bytes written there (every redraw of the status line): typed
// bytes reach the instrument unchanged in every locale, type-ahead survives
// message boxes, boxes and the status line fit the window (the status line
// is gone before a box), and runs with piped input never wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "fake_instrument.h"
#include "run_process.h"
#include "terminal.h"
#include "needs.h"

namespace {

using namespace test;

// What these tests need of the awgterm under test.
AWGTEST_NEED(Need::drawnBox, "BoxFits.*:TypeAhead.*:StatusLine.ErasedBeforeAFailureBox");
// The strings name suites and single tests, so a test that is renamed must be renamed here as
// well.
AWGTEST_NEED(Need::unixLocale, "Locales/TypedBytesTest.*:TypedBytes.CursorMovesOverWholeUtf8Characters");
AWGTEST_NEED(Need::ptyBytes, "EndOfInput.*:StatusLine.FitsTheWindowAndItsResizeAndTypingLeavesNoCopy:"
                             "TypedBytes.PastedLinesWithCrLfAreOneLineEach");

// One row of the locale table. The same bytes are typed and expected at the instrument, so a row
// holds no separate expected value. The name becomes part of the test's name, where gtest takes
// letters, digits and underscores and wants no duplicates.
struct TypedCase {
    const char* name;
    std::string locale;
    std::string typed; // the text after "s "
};

class TypedBytesTest : public testing::TestWithParam<TypedCase> {};

// Enter is typed as a carriage return and must go out as a line feed, which is why the script and
// the comparison end in "\n" and the typed line in "\r". The prompt is awaited again before q, so
// that the s command is finished by then.
TEST_P(TypedBytesTest, ReachTheInstrumentUnchanged)
{
    FakeInstrument instrument({expect(GetParam().typed + "\n")});
    TerminalOptions options;
    options.locale = GetParam().locale;
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("s " + GetParam().typed + "\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    // Everything received is compared, so an added or lost byte fails as well as a changed one.
    EXPECT_EQ(instrument.received(), GetParam().typed + "\n");
    EXPECT_EQ(instrument.failure(), "");
}

const std::string kUtf8 = "caf\xc3\xa9 \xc3\xbf end";
// The same two letters as in kUtf8, one byte each. In a signed char 0xff equals -1, the usual
// value of EOF, so this text also shows whether a byte is mistaken for the end of the input.
const std::string kLatin1 = "caf\xe9 \xff end";
// Four ways to break UTF-8: bytes that occur in no character (0xff, 0xfe), a lead byte without its
// second byte (0xc3 before a blank), an encoded surrogate (0xed 0xa0 0x80) and a five-byte form
// (from 0xf8).
const std::string kInvalid = "x\xff\xfe \xc3 \xed\xa0\x80 \xf8\x88\x80\x80\x80 y";

// The three texts are repeated under locales of different character sets, so that text which is
// valid in one is malformed or means other letters in the next. kLatin1 under C.UTF-8, for
// example, has bytes that form no character, and they must still go out as typed.
INSTANTIATE_TEST_SUITE_P(
    Locales, TypedBytesTest,
    testing::Values(TypedCase{"Utf8InUtf8", "C.UTF-8", kUtf8}, TypedCase{"Latin1InUtf8", "C.UTF-8", kLatin1},
                    TypedCase{"InvalidInUtf8", "en_US.UTF-8", kInvalid}, TypedCase{"Utf8InC", "C", kUtf8},
                    TypedCase{"Latin1InC", "C", kLatin1}, TypedCase{"InvalidInC", "", kInvalid},
                    TypedCase{"Utf8InLatin1", "de_DE.ISO-8859-1", kUtf8},
                    TypedCase{"Latin1InLatin1", "de_DE.ISO-8859-1", kLatin1},
                    TypedCase{"InvalidInLatin1", "de_DE", kInvalid}),
    [](const testing::TestParamInfo<TypedCase>& row) { return row.param.name; });

TEST(TypedBytes, CursorMovesOverWholeUtf8Characters)
{
    // The script names just the line end; the edited text itself is compared after the run.
    FakeInstrument instrument({expect("\n")});
    TerminalOptions options;
    options.locale = "C.UTF-8";
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // Two left moves pass "é" and "ü"; the backspace then takes "ß" whole.
    terminal.type("s a\xc3\x9f\xc3\xbc\xc3\xa9\x1b[D\x1b[D\x7fZ\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    // Moving by bytes would give another result: two steps left would pass é alone, the backspace
    // would take the second byte of ü, and Z would land behind the orphaned first byte.
    EXPECT_EQ(instrument.received(), "aZ\xc3\xbc\xc3\xa9\n");
}

// Each pasted line ends in a carriage return and a line feed. The carriage return already ends the
// line, so the line feed must neither run an empty command nor stick to the front of the next one.
TEST(TypedBytes, PastedLinesWithCrLfAreOneLineEach)
{
    FakeInstrument instrument({expect("b\n")});
    Terminal terminal(instrument.address());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("s a\r\ns b\r\n");
    // Waiting for the second line first makes sure that the prompt awaited next is the one that
    // follows it, so q is not typed too early.
    ASSERT_TRUE(terminal.waitFor("s b", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("\n\rcommand: ", 5000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "a\nb\n");
    EXPECT_EQ(terminal.screen().find("unknown command"), std::string::npos) << terminal.screen();
}

TEST(TypedBytes, LocalNameOfADownloadIsCreatedAsTyped)
{
    ScratchDir dir;
    ScratchDir home;
    // The answer is a block: after # comes the number of length digits (1), then the length (3),
    // then the three bytes abc. The line feed ends the response and is not file content.
    FakeInstrument instrument({expect("mmem:data? \"sample.wfm\"\n"), send("#13abc\n")});
    TerminalOptions options;
    options.locale = "C.UTF-8";
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // The literal is split before "e.wfm" because a hex escape takes in every hex digit that
    // follows, and e is one: "\x9fe" would be read as a single, too large escape.
    terminal.type("R sample.wfm Gr\xc3\xbc\xc3\x9f"
                  "e.wfm\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    // The directory must hold this one entry and nothing else. Home is a separate scratch
    // directory, so files the program may keep there cannot disturb the list.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f"
                                                      "e.wfm"});
}

// Input from a pipe inside a terminal session: messages go to standard
// error, nothing waits and nothing is drawn on the terminal.
TEST(Interactive, PipedRunInATerminalNeitherWaitsNorDraws)
{
    ScratchDir dir;
    FakeInstrument instrument({});
    // printf 'r\n' | awgterm HOST > out 2> err, in a terminal session.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    int master = -1;
    // forkpty gives the child a session of its own with the new terminal on descriptors 0, 1 and
    // 2. The child then replaces all three, so the terminal stays its controlling terminal but is
    // no longer its input or output.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    // The child closes its copy of the write end; as long as it held one, its own standard input
    // would never reach the end. The read end becomes descriptor 0.
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[1]);
        ::dup2(::open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT, 0600), 1);
        ::dup2(::open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT, 0600), 2);
        ::execl(AWGTERM_PATH, AWGTERM_PATH, instrument.address().c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves out the exit handlers and the buffered output
        // that the child inherited from the test process.
        _exit(127);
    }
    ::close(input[0]);
    (void)!::write(input[1], "r\n", 2);
    ::close(input[1]);
    std::string screen;
    // With -1 WIFEXITED is false, so the value stands for "not ended yet" until waitpid stores a
    // real status.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Each round waits up to 50 ms for terminal output and then asks, without blocking, whether
    // the child has ended. Whatever is drawn on the terminal gathers in screen, which must stay
    // empty.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) screen.append(buffer, static_cast<size_t>(n));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    // A child still running at the deadline is killed and then waited for, so that neither a
    // process nor a zombie outlives the test.
    if (!WIFEXITED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it waited";
    EXPECT_EQ(screen, "");
    EXPECT_EQ(readFile(dir.file("err")), "select timeouted\n");
    // One prompt comes before r and one after its timeout; the end of the pipe then ends the run
    // with status 0. The timeout message is in the other file, since the two streams are kept
    // apart.
    EXPECT_EQ(readFile(dir.file("out")), "AwgConnect succeeded\ncommand: command: ");
}

TEST(TypeAhead, LinesTypedBeforeABoxRunAfterIt)
{
    ScratchDir home;
    // The first query gets no answer, which causes the timeout and both boxes. Only the later
    // *idn? is answered.
    FakeInstrument instrument({expect("mmem:data? \"nothere.bin\"\n"), expect("*idn?\n"), send("fake,0\n")});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R nothere.bin x\r");
    // Typed during the 2-second wait, before the box is drawn.
    terminal.settle(300);
    // These lines hold three Enters, and none of them may dismiss a box. They are kept until both
    // boxes are gone and then run in order: h prints the help, and the s and l lines bring
    // "fake,0" to the screen.
    terminal.type("h\rs *idn?\rl\r");
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("press Enter", 1000));
    // The box waits for an Enter typed now, whatever came before.
    EXPECT_FALSE(terminal.waitFor("failed to get block header", 500)) << terminal.screen();
    terminal.type("\r");
    // The second message has a box of its own and needs another Enter.
    ASSERT_TRUE(terminal.waitFor("| failed to get block header", 3000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("press Enter", 1000));
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("? or h: show this help", 3000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("fake,0", 3000)) << terminal.screen();
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "mmem:data? \"nothere.bin\"\n*idn?\n");
}

// A line typed while a box is shown waits at the prompt: the box takes only
// the Enter, and the line runs by an Enter of its own.
TEST(TypeAhead, TypingWhileABoxIsShownIsNotRun)
{
    ScratchDir home;
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitFor("press Enter", 5000)) << terminal.screen();
    terminal.type("s never\r"); // its Enter dismisses the box; the rest waits at the prompt
    ASSERT_TRUE(terminal.waitFor("command: s never", 3000)) << terminal.screen();
    terminal.type(" again\rq\r"); // edited there, run by its own Enter
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "never again\n");
}

// The rows of the screen text, split at line ends and carriage returns.
std::vector<std::string> rows(const std::string& screen)
{
    std::vector<std::string> all;
    std::string row;
    for (size_t i = 0; i < screen.size(); ++i) {
        // Splitting at a carriage return makes each redraw of the status line a row of its own,
        // although they all share one line on the terminal. "\r\n" also gives an empty row, which
        // does no harm to a caller searching for text.
        if (screen[i] == '\r' || screen[i] == '\n') {
            all.push_back(row);
            row.clear();
        } else if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            // A control sequence draws nothing itself.
            i += 2;
            // Stops on the final byte of the sequence, which the loop's own ++i then passes. In
            // "\x1b[2Kab" the scan skips 2, stops on K, and the row goes on with ab.
            while (i < screen.size() && (screen[i] < 0x40 || screen[i] > 0x7e))
                ++i;
        } else {
            row += screen[i];
        }
    }
    // The text after the last line end is a row too, so even an empty screen gives one row.
    all.push_back(row);
    return all;
}

TEST(BoxFits, LongMessageWrapsInsideA60ColumnWindow)
{
    ScratchDir home;
    FakeInstrument instrument({});
    TerminalOptions options;
    options.home = home.path();
    options.columns = 60;
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // The message has 22 + 200 = 222 characters. A row under 60 columns holds at most 55 of them
    // between "| " and " |", so at least five rows are needed.
    const std::string name(200, 'n');
    terminal.type("R " + name + "\r");
    ASSERT_TRUE(terminal.waitFor("press Enter", 5000)) << terminal.screen();
    terminal.settle(100);
    // As the terminal shows it.
    std::string text;
    for (const std::string& row : terminal.shown().rows()) {
        if (row.empty() || (row[0] != '+' && row[0] != '|')) continue; // the command line wraps
        EXPECT_LT(row.size(), 60u) << row;
        if (row.size() >= 4 && row[0] == '|') {
            EXPECT_EQ(row.back(), '|') << row;
            // Cuts "| " and " |" off, four characters in all. The rows are joined with nothing
            // between them, so the search below also fails if a row loses a character at the wrap
            // or is padded before the message ends.
            text += row.substr(2, row.size() - 4);
        }
    }
    // The whole message is there, row after row.
    EXPECT_NE(text.find("remote name too long: " + name), std::string::npos) << text;
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

TEST(BoxFits, ByteFromTheInstrumentIsShownAsOneMarkAndTheFrameStaysAligned)
{
    ScratchDir home;
    // 0xe9 stands where the digit count of the block belongs. In a UTF-8 locale this byte alone is
    // no complete character, so writing it raw would leave the width of the row uncertain.
    FakeInstrument instrument({expect("mmem:data?"), send("#\xe9")});
    TerminalOptions options;
    options.home = home.path();
    options.locale = "C.UTF-8";
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R x\r");
    ASSERT_TRUE(terminal.waitFor("press Enter", 5000)) << terminal.screen();
    terminal.settle(100);
    // As the terminal shows it: every row of the frame as wide as the others.
    size_t width = 0;
    for (const std::string& row : terminal.shown().rows()) {
        if (row.empty() || (row[0] != '+' && row[0] != '|')) continue;
        // The first row of the frame sets the width for the rest.
        if (width == 0) width = row.size();
        EXPECT_EQ(row.size(), width) << row;
    }
    EXPECT_NE(terminal.shown().text().find("| error: invalid numDigits char ? |"), std::string::npos)
        << terminal.shown().text();
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

TEST(BoxFits, DrawnAgainAfterAStopAndContinue)
{
    ScratchDir home;
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("r\r");
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("press Enter", 1000));
    terminal.signal(SIGTSTP);
    terminal.settle(100);
    terminal.signal(SIGCONT);
    // The box was already matched before the stop, so this wait is about a second drawing. The
    // Enter typed next shows that the box still takes input after it.
    ASSERT_TRUE(terminal.waitFor("| select timeouted", 3000)) << "not drawn again: " << terminal.screen();
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

TEST(StatusLine, FitsTheWindowAndItsResizeAndTypingLeavesNoCopy)
{
    ScratchDir dir;
    ScratchDir home;
    // 48 pieces of 65536 bytes make 3 MiB, sent slowly so that the status line is drawn at both
    // window widths.
    const std::string data = randomBytes(48 * 65536, 3);
    std::vector<Step> script = slowBlock(data.size(), data + "\n", 65536, 70);
    FakeInstrument instrument(script);
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    options.columns = 60;
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // The name has 60 characters, as many as the window has columns, so it cannot stand in the
    // status line unshortened.
    const std::string local = "a-rather-long-local-name-for-a-waveform-file-number-0042.bin";
    terminal.type("R w.bin " + local + "\r");
    ASSERT_TRUE(terminal.waitFor(" left", 5000)) << terminal.screen();
    terminal.type("h"); // not echoed; kept for the prompt
    terminal.settle(600);
    // The resize comes while the download runs and before the Enter that completes the kept h, so
    // narrow rows are drawn before the help appears.
    terminal.resize(40);
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("? or h: show this help", 10000)) << terminal.screen();
    const std::string screen = terminal.screen();
    // The kept h is echoed at the prompt after the download. Cutting the text there leaves out the
    // help that follows.
    const size_t end = screen.rfind("command: h");
    ASSERT_NE(end, std::string::npos) << screen;
    // In 60 columns the name is shortened from the left and its end stays;
    // in 40 the time left goes first, whole, before anything is cut.
    int wideRows = 0;
    int narrowRows = 0;
    for (const std::string& row : rows(screen.substr(0, end))) {
        if (row.find(" MiB/s") == std::string::npos) continue;
        EXPECT_LT(row.size(), 60u) << row;
        // An h echoed during the download would land right behind "left".
        EXPECT_EQ(row.find("lefth"), std::string::npos) << row;
        // This tail of the name survives at 60 columns but not at 40, so it tells which width a
        // row was drawn for.
        if (row.find("-number-0042.bin: ") != std::string::npos) {
            ++wideRows;
            EXPECT_NE(row.find(" left"), std::string::npos) << row;
        } else {
            ++narrowRows;
            EXPECT_LT(row.size(), 40u) << row;
            EXPECT_EQ(row.find(" left"), std::string::npos) << row;
            EXPECT_EQ(row.find(" le"), std::string::npos) << "cut mid-word: " << row;
        }
    }
    // Without these counts the loop would pass even if no status line had been drawn. Two wide
    // rows also prove a redraw.
    EXPECT_GT(wideRows, 1);
    EXPECT_GT(narrowRows, 0);
    terminal.type("q\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    // A plain comparison keeps gtest from printing 3 MiB of binary data on a mismatch. The line
    // feed after the block must not be in the file.
    EXPECT_TRUE(readFile(dir.file(local)) == data);
}

// A download that stalls after its status line was shown: the status line
// is gone before the box is drawn.
TEST(StatusLine, ErasedBeforeAFailureBox)
{
    ScratchDir dir;
    ScratchDir home;
    // The block announces 4 MiB but just 1 MiB of it comes, so the download begins normally and
    // then runs dry.
    std::vector<Step> script = slowBlock(4 << 20, std::string(1 << 20, 'x'), 65536, 100);
    // The silence must outlast the program's 2-second wait for data, so that the failure is a
    // timeout.
    script.push_back(pause(3000));
    FakeInstrument instrument(script);
    Terminal terminal(instrument.address(), home.path(), dir.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("R w.bin\r");
    ASSERT_TRUE(terminal.waitForShown(" MiB/s", 5000)) << terminal.screen();
    ASSERT_TRUE(terminal.waitForShown("press Enter", 8000)) << terminal.screen();
    // Looks at the picture on the terminal, not at the bytes written: those still contain the
    // status line after it has been erased.
    EXPECT_EQ(terminal.shown().text().find("MiB/s"), std::string::npos) << terminal.shown().text();
    terminal.type("\rq\r");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
}

TEST(EndOfInput, CtrlDOnAnEmptyLineEndsTheLine)
{
    ScratchDir home;
    FakeInstrument instrument({});
    Terminal terminal(instrument.address(), home.path());
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    terminal.type("\x04");
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    // The line ended, before the terminal's bracketed paste was turned off.
    const std::string& screen = terminal.screen();
    // The tail is 10 bytes long: 2 for the line end and 8 for the control sequence.
    EXPECT_EQ(screen.substr(screen.size() - 10), "\r\n\x1b[?2004l") << screen;
}

TEST(Completion, DirectoryGetsASlashAndNamesWithBlanksAreOnlyListed)
{
    ScratchDir dir;
    ScratchDir home;
    std::filesystem::create_directory(dir.file("waves"));
    writeFile(dir.file("waves/sine.bin"), "sine");
    writeFile(dir.file("my file.bin"), "blank");
    FakeInstrument instrument({expectCount(27)});
    TerminalOptions options;
    options.home = home.path();
    options.directory = dir.path();
    Terminal terminal(instrument.address(), options);
    ASSERT_TRUE(terminal.waitFor("command: ", 5000));
    // Each Tab typed after the text: with it, in one batch of Windows' key
    // records, it would be a paste's.
    terminal.type("S wa");
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("\t");
    ASSERT_TRUE(terminal.waitFor("waves/", 3000)) << terminal.screen();
    terminal.type("\t");
    ASSERT_TRUE(terminal.waitFor("sine.bin", 3000)) << terminal.screen();
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("command: ", 5000)) << terminal.screen();
    // The name with a blank is listed (at the second Tab), never put into the line.
    terminal.type("S my");
    terminal.settle(underWindows() ? 1000 : 0);
    terminal.type("\t\t");
    ASSERT_TRUE(terminal.waitFor("my file.bin", 3000)) << terminal.screen();
    terminal.type("\x15q\r"); // Ctrl-U: the line is emptied
    EXPECT_EQ(terminal.exitStatus(5000), 0);
    EXPECT_EQ(instrument.received(), "mmem:data \"waves/sine.bin\",#14sine\n");
    EXPECT_EQ(terminal.screen().find("my\\ "), std::string::npos);
}

} // namespace
