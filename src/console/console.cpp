// The console: the operator's side of awgterm. Everything it prints goes to
// standard output; failures of the operations it calls are reported by them.
#include "console/console.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "platform/platform.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"

namespace {

constexpr char kHelpText[] = "s command: send command (example: s *idn?)\n"
                             "r: receive\n"
                             "l: receive until LF\n"
                             "S local_file [remote_file]: send file (example: S test.wfm)\n"
                             "R remote_file [local_file]: receive file (example: R test.wfm)\n"
                             "q: quit\n"
                             "? or h: show this help\n";

constexpr char kUsageHead[] = "usage: awgterm [HOST]\n"
                              "       awgterm --help | --version\n"
                              "\n"
                              "A console terminal for a networked arbitrary waveform generator. awgterm\n"
                              "connects to TCP port 4000 of HOST (a host name or a dotted IPv4 address;\n"
                              "asked for when not given) and reads one command a line:\n"
                              "\n";
constexpr char kUsageTail[] = "\n"
                              "S and R move files as IEEE 488.2 definite-length blocks (mmem:data,\n"
                              "mmem:data?). Failures are shown at once: when standard input is a terminal\n"
                              "in a box on it, to be acknowledged with Enter, otherwise on standard error.\n"
                              "The exit status is 1 when the connection cannot be made, 0 otherwise.\n";

#ifndef AWGTERM_VERSION
#define AWGTERM_VERSION "0"
#endif

constexpr char kLineTooLong[] = "line too long (more than 255 bytes), ignored\n";
constexpr char kHostTooLong[] = "host name too long (more than 255 characters)\n";
constexpr char kConnectFailed[] = "AwgConnect: failed\n";

// What a receive into the command line with capacity 255 shows: the bytes up
// to the first zero byte, flushed at once.
void echoReceived(char* line, int count)
{
    if (count <= 0) return;
    line[count] = '\0';
    std::printf("%s", line);
    std::fflush(stdout);
    const std::size_t shown = std::strlen(line);
    termOutputEnded(shown > 0 && line[shown - 1] == '\n');
}

using Handler = bool (*)(int handle, char* line);

bool sendCommandLine(int handle, char* line)
{
    const char* text = commandLineText(line);
    if (text == nullptr) {
        std::fputs("need an argument\n", stdout);
        return true;
    }
    (void)AwgSendString(handle, text);
    return true;
}

bool receiveOnce(int handle, char* line)
{
    echoReceived(line, AwgReceive(handle, line, kMaxLineLength));
    return true;
}

bool receiveLine(int handle, char* line)
{
    echoReceived(line, AwgReceiveLine(handle, line, kMaxLineLength));
    return true;
}

// Reads the names of S and R; false after telling the operator none was given.
bool readNames(const char* line, char* first, char* second)
{
    if (readTwoNames(line + 1, first, second) == 0) {
        std::fputs("need at least one argument\n", stdout);
        return false;
    }
    return true;
}

bool upload(int handle, char* line)
{
    char local[kNameCapacity];
    char remote[kNameCapacity];
    if (readNames(line, local, remote)) (void)sendFile(handle, local, remote);
    return true;
}

bool download(int handle, char* line)
{
    char remote[kNameCapacity];
    char local[kNameCapacity];
    if (readNames(line, remote, local)) (void)receiveFile(handle, remote, local);
    return true;
}

bool quit(int, char*) { return false; }

bool help(int, char*)
{
    std::fputs(kHelpText, stdout);
    return true;
}

bool unknown(int, char* line)
{
    std::printf("unknown command %c\n", line[0]);
    return true;
}

// transfer: an interrupt during the command closes the connection at once
// (a download's new file is removed, an upload cut short), where any other
// command's lets the close go in order, as q does.
struct CommandRow {
    char letter;
    Handler handler;
    bool transfer = false;
};

constexpr std::array<CommandRow, 8> commandTable{{
    {'s', sendCommandLine},
    {'r', receiveOnce},
    {'l', receiveLine},
    {'S', upload, true},
    {'R', download, true},
    {'q', quit},
    {'?', help},
    {'h', help},
}};

constexpr bool lettersAreDistinct()
{
    for (std::size_t i = 0; i < commandTable.size(); ++i) {
        for (std::size_t j = i + 1; j < commandTable.size(); ++j) {
            if (commandTable[i].letter == commandTable[j].letter) return false;
        }
    }
    return true;
}
static_assert(lettersAreDistinct(), "one row per letter");

// A terminal shows the prompt at once; for a script's output it goes with
// what follows, flushed before the next line is waited for (or when data
// received is shown), so that a command costs no write of its own.
void prompt(const char* text)
{
    std::fputs(text, stdout);
    if (platInteractive()) std::fflush(stdout);
}

// Shows the prompt and reads a line by the same rules wherever it comes
// from: an edited line on a terminal, plain line input otherwise.
LineRead promptedLine(const char* text, std::FILE* in, char* line, bool isCommand)
{
    if (in != stdin || !platDrawsOnTerminal()) {
        prompt(text);
        // A line a message on a dumb terminal kept comes first.
        const char* kept = in == stdin ? termKeptLine() : nullptr;
        if (kept == nullptr) return readLine(in, line, kMaxLineLength);
        const std::size_t length = std::strlen(kept);
        if (length > static_cast<std::size_t>(kMaxLineLength)) {
            line[0] = '\0';
            return LineRead::tooLong;
        }
        std::memcpy(line, kept, length + 1);
        return LineRead::line;
    }
    const char* edited = termEditLine(text, isCommand);
    if (edited == nullptr) return LineRead::end;
    const std::size_t length = std::strlen(edited);
    // A refused line is kept too: Up brings it back for shortening.
    if (isCommand) termRememberLine(edited);
    if (length > static_cast<std::size_t>(kMaxLineLength)) {
        line[0] = '\0';
        return LineRead::tooLong;
    }
    std::memcpy(line, edited, length + 1);
    return LineRead::line;
}

// Standard input, read in blocks into a buffer of our own: a line costs one
// wait and one read, not one of each per byte, and nothing read ahead hides
// from the wait (it looks at what is here first). The end of input, a
// failure and an interrupt are each an EOF of the read that met them.
struct StandardInput {
    char bytes[4096];
    int at = 0;
    int length = 0;
};
StandardInput standardInput;

int nextInputByte()
{
    StandardInput& in = standardInput;
    if (in.at == in.length) {
        std::fflush(stdout); // the prompt, before the wait for the line
        const int got = platReadStandardInput(in.bytes, static_cast<int>(sizeof in.bytes));
        if (got <= 0) return EOF;
        in.at = 0;
        in.length = got;
    }
    return static_cast<unsigned char>(in.bytes[in.at++]);
}

} // namespace

LineRead readLine(std::FILE* in, char* line, int maxLength)
{
    int n = 0;
    int previous = 0;
    int c = 0;
    if (in != stdin) std::fflush(stdout); // the prompt, before the line is read
    auto next = [in]() { return in == stdin ? nextInputByte() : std::getc(in); };
    while ((c = next()) != EOF && c != '\n') {
        if (n < maxLength) line[n] = static_cast<char>(c);
        if (n <= maxLength + 1) ++n; // saturates: too long even after a CR comes off
        previous = c;
    }
    if (c == EOF && n == 0) return LineRead::end;
    if (c == '\n' && n > 0 && previous == '\r') --n; // the CR belongs to the terminator
    if (n > maxLength) {
        line[0] = '\0';
        return LineRead::tooLong;
    }
    line[n] = '\0';
    return LineRead::line;
}

int readTwoNames(const char* rest, char* first, char* second)
{
    static_assert(kNameCapacity == 256, "the widths below leave room for the NUL");
    const int words = std::sscanf(rest, "%255s %255s", first, second);
    if (words <= 0) return 0;
    if (words == 1) std::memcpy(second, first, std::strlen(first) + 1);
    return words;
}

const char* commandLineText(char* line)
{
    const std::size_t length = std::strlen(line);
    if (length < 2) return nullptr;
    if (line[length - 1] == '\\') {
        line[length - 1] = '\0';
    } else {
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    return line + 2;
}

bool runCommand(int handle, char* line)
{
    for (const CommandRow& row : commandTable) {
        if (row.letter != line[0]) continue;
        if (row.transfer) AwgCloseOnInterrupt(false);
        const bool goOn = row.handler(handle, line);
        if (row.transfer) AwgCloseOnInterrupt(true);
        return goOn;
    }
    return unknown(handle, line);
}

void promptLoop(int handle, std::FILE* in)
{
    static char commandLine[kCommandLineCapacity];
    for (;;) {
        const LineRead read = promptedLine("command: ", in, commandLine, true);
        if (read == LineRead::end) return;
        if (read == LineRead::tooLong) {
            std::fputs(kLineTooLong, stdout);
            continue;
        }
        if (!runCommand(handle, commandLine)) return;
        if (platInterruptPending() != 0) return;
    }
}

int runConsole(int argc, char** argv)
{
    static char hostText[kMaxLineLength + 1];

    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageHead, stdout);
        std::fputs(kHelpText, stdout);
        std::fputs(kUsageTail, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("awgterm " AWGTERM_VERSION "\n", stdout);
        return 0;
    }
    platTakeStandardOutput();
    termStart();
    if (argc > 1) {
        const std::size_t length = std::strlen(argv[1]);
        if (length > static_cast<std::size_t>(kMaxLineLength)) {
            std::fputs(kHostTooLong, stdout);
            std::fputs(kConnectFailed, stdout);
            return 1;
        }
        std::memcpy(hostText, argv[1], length + 1);
    } else {
        const LineRead read = promptedLine("input server name or ip-address: ", stdin, hostText, false);
        if (platInterruptPending() != 0) platEndByInterrupt();
        if (read != LineRead::line) {
            if (read == LineRead::tooLong) std::fputs(kHostTooLong, stdout);
            std::fputs(kConnectFailed, stdout);
            return 1;
        }
    }

    const int handle = AwgConnect(hostText);
    if (platInterruptPending() != 0) {
        if (handle >= 0) (void)AwgDisconnect(handle);
        platEndByInterrupt();
    }
    if (handle < 0) {
        std::fputs(kConnectFailed, stdout);
        return 1;
    }
    std::fputs("AwgConnect succeeded\n", stdout);

    promptLoop(handle, stdin);
    // An interrupt ends the run where it stands: the connection closed as q
    // closes it (or at once after a transfer it cut short), the terminal put
    // back, the process ended as the signal would.
    const int status = AwgDisconnect(handle);
    if (platInterruptPending() != 0) platEndByInterrupt();
    return status;
}
