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

constexpr char kUsage[] = "usage: awgterm [-p PORT] [-t SECONDS] [HOST]\n"
                          "       awgterm --help | --version\n";
constexpr char kUsageBody[] = "\n"
                              "A console terminal for a networked arbitrary waveform generator. awgterm\n"
                              "connects to TCP port 4000 (or PORT) of HOST (a host name or a dotted IPv4\n"
                              "address; asked for when not given) and reads one command a line:\n"
                              "\n";
constexpr char kOptionsText[] = "\n"
                                "Options, before HOST:\n"
                                "  -p, --port PORT        the instrument's TCP port, 1-65535 (default 4000;\n"
                                "                         many instruments listen on 5025). Text after a\n"
                                "                         dotted address's fourth number is ignored, so a\n"
                                "                         port goes here, not after a colon.\n"
                                "  -t, --timeout SECONDS  how long each receive waits for the instrument\n"
                                "                         (default 2; decimals allowed; at most 3600)\n"
                                "  --help, --version\n";
constexpr char kUsageTail[] = "\n"
                              "S and R move files as IEEE 488.2 definite-length blocks (mmem:data,\n"
                              "mmem:data?). Failures are shown at once: when standard input is a terminal,\n"
                              "in a box on it to be acknowledged with Enter, otherwise on standard error\n"
                              "(on Windows always in a message box, to be acknowledged with OK).\n"
                              "The exit status is 0 after q or the end of input, 1 when the connection\n"
                              "cannot be made (on Windows also for an argument the ANSI code page cannot\n"
                              "hold), 2 for a bad option; after a signal, what the signal gives.\n";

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

// A port: decimal digits only, 1 to 65535.
int parsePort(const char* text, unsigned short* port)
{
    long value = 0;
    if (*text == '\0') return -1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > 65535) return -1;
    }
    if (value < 1) return -1;
    *port = static_cast<unsigned short>(value);
    return 0;
}

// Seconds as digits with an optional decimal point and fraction, read
// without the locale (whose decimal mark may be a comma); more than 0 and
// at most an hour, kept to the microsecond.
int parseSeconds(const char* text, long long* microseconds)
{
    long long whole = 0;
    long long fraction = 0;
    long long scale = 1'000'000;
    bool digits = false;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        whole = whole * 10 + (*p - '0');
        if (whole > kLongestReceiveWaitUs / 1'000'000) return -1;
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            digits = true;
            if (scale > 1) {
                scale /= 10;
                fraction += (*p - '0') * scale;
            }
        }
    }
    if (!digits || *p != '\0') return -1;
    const long long total = whole * 1'000'000 + fraction;
    if (total < 1 || total > kLongestReceiveWaitUs) return -1;
    *microseconds = total;
    return 0;
}

// What one option that takes a value wants: its value from "--name=V",
// "--name V", "-xV" or "-x V". nullptr when arg is not that option; sets
// *missing when it is but no value follows.
const char* optionValue(int argc, char** argv, int* i, const char* shortName, const char* longName,
                        bool* missing)
{
    const char* arg = argv[*i];
    if (arg == nullptr) return nullptr;
    const std::size_t longLength = std::strlen(longName);
    const char* value = nullptr;
    if (std::strncmp(arg, longName, longLength) == 0 && arg[longLength] == '=') {
        return arg + longLength + 1;
    }
    if (std::strcmp(arg, longName) == 0) {
        value = "";
    } else if (std::strncmp(arg, shortName, 2) == 0) {
        if (arg[2] != '\0') return arg + 2;
        value = "";
    } else {
        return nullptr;
    }
    if (*i + 1 >= argc) {
        *missing = true;
        return value;
    }
    ++*i;
    return argv[*i];
}

} // namespace

int parseOptions(int argc, char** argv, Options* options)
{
    *options = Options{};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            if (i + 1 < argc) options->host = argv[i + 1];
            return 0;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            // The host; what follows it has always been ignored.
            options->host = arg;
            return 0;
        }
        if (std::strcmp(arg, "--help") == 0) {
            options->help = true;
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            options->version = true;
            return 0;
        }
        bool missing = false;
        const char* value = optionValue(argc, argv, &i, "-p", "--port", &missing);
        if (value != nullptr) {
            if (missing) {
                std::fprintf(stderr, "awgterm: %s needs a port\n", arg);
                return -1;
            }
            if (parsePort(value, &options->port) != 0) {
                std::fprintf(stderr, "awgterm: bad port '%s' (1-65535)\n", value);
                return -1;
            }
            continue;
        }
        value = optionValue(argc, argv, &i, "-t", "--timeout", &missing);
        if (value != nullptr) {
            if (missing) {
                std::fprintf(stderr, "awgterm: %s needs a number of seconds\n", arg);
                return -1;
            }
            if (parseSeconds(value, &options->waitUs) != 0) {
                std::fprintf(stderr, "awgterm: bad timeout '%s' (seconds, more than 0, at most 3600)\n",
                             value);
                return -1;
            }
            continue;
        }
        std::fprintf(stderr, "awgterm: unknown option '%s'\n", arg);
        return -1;
    }
    return 0;
}

namespace {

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

    Options options;
    const int parsed = parseOptions(argc, argv, &options);
    if (parsed != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kUsageBody, stdout);
        std::fputs(kHelpText, stdout);
        std::fputs(kOptionsText, stdout);
        std::fputs(kUsageTail, stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("awgterm " AWGTERM_VERSION "\n", stdout);
        return 0;
    }
    AwgSetPort(options.port);
    AwgSetReceiveWait(options.waitUs);
    platTakeStandardOutput();
    termStart();
    if (options.host != nullptr) {
        const std::size_t length = std::strlen(options.host);
        if (length > static_cast<std::size_t>(kMaxLineLength)) {
            std::fputs(kHostTooLong, stdout);
            std::fputs(kConnectFailed, stdout);
            return 1;
        }
        std::memcpy(hostText, options.host, length + 1);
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
    termFinish();
    // An interrupt ends the run where it stands: the connection closed as q
    // closes it (or at once after a transfer it cut short), the terminal put
    // back, the process ended as the signal would.
    const int status = AwgDisconnect(handle);
    if (platInterruptPending() != 0) platEndByInterrupt();
    return status;
}
