// awg-sim: a small SCPI instrument that speaks what awgterm speaks, for
// demos and tests. It serves one TCP connection at a time on one IPv4
// address, keeps an error queue, and stores mass memory in a directory,
// streaming definite-length blocks to and from disk.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef AWGSIM_VERSION
// A build may define this beforehand, but it must be a quoted string, because the *IDN? answer
// joins it to the string literals beside it.
#define AWGSIM_VERSION "0"
#endif

namespace {

constexpr char kUsage[] = "usage: awg-sim [--address A] [--port P] [--root DIR] [--verbose]\n"
                          "\n"
                          "A simulated arbitrary waveform generator for awgterm. It listens on TCP\n"
                          "port P (default 4000) of the IPv4 address A (default 127.0.0.1), serves one\n"
                          "connection at a time, and answers SCPI commands ending in a line feed:\n"
                          "  *IDN?  *RST  *CLS  *OPC?  SYSTem:ERRor?\n"
                          "  MMEMory:DATA \"name\",#<definite-length block>   store a file\n"
                          "  MMEMory:DATA? \"name\"                           answer a file as a block\n"
                          "  MMEMory:CATalog?   MMEMory:DELete \"name\"\n"
                          "Mass memory is the directory DIR; without --root a new temporary directory,\n"
                          "seeded with sample.wfm and removed at exit. --verbose logs each command\n"
                          "and transfer to standard error. SIGINT or SIGTERM ends it.\n";

// The length field of a block has at most nine digits, so this is the largest size that a block
// header can announce.
constexpr long long kMaxBlock = 999'999'999;
constexpr int kQueueDepth = 10;
// The terminating NUL is counted, so a unit holds at most 4095 characters; one more sets the
// parser's overflow flag.
constexpr size_t kUnitCapacity = 4096;
constexpr size_t kPathCapacity = 4096;

// The signal handler does nothing but set this flag, which is why it has the type that a handler
// may write. The loops in serve and main look at it after each wait of at most half a second.
volatile sig_atomic_t stopRequested = 0;
bool verbose = false;
char root[kPathCapacity / 2]; // leaves room for a name inside it
// Set only after mkdtemp has made the directory, so that a directory given with --root is not
// removed at exit.
bool rootIsOurs = false;

void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* format, ...)
{
    if (!verbose) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("awg-sim: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// --- the error queue ---------------------------------------------------------

struct ErrorEntry {
    // The text is kept as a pointer and not copied, so it must outlive the entry. The callers here
    // pass string literals.
    int code;
    const char* text;
};

ErrorEntry errorQueue[kQueueDepth];
int errorCount = 0;

// Adds an error at the end of the queue. When ten are waiting, the newest is replaced by -350 and
// the nine older ones stay, so the reader still gets the first causes and learns that later ones
// were lost. The log shows the error that was really raised, even when the queue has no place for
// it.
void pushError(int code, const char* text)
{
    logf("error %d,\"%s\"", code, text);
    if (errorCount == kQueueDepth) {
        errorQueue[kQueueDepth - 1] = {-350, "Queue overflow"};
        return;
    }
    errorQueue[errorCount++] = {code, text};
}

// --- the connection ----------------------------------------------------------

// Sends everything; false once the connection is gone.
bool sendAll(int fd, const char* bytes, size_t length)
{
    // send may take only part of the bytes, so the loop moves on by what was taken and tries
    // again. A signal that interrupts the call is no failure; another error ends the loop.
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sendText(int fd, const char* text) { return sendAll(fd, text, std::strlen(text)); }

// --- names in mass memory ----------------------------------------------------

// Takes the quoted name at the start of params ("name" or 'name') and makes
// it a path inside the root. Refuses absolute names, "..", backslashes and
// control bytes: nothing outside the root is ever touched. 0 or -1.
int resolveName(const char* params, char* path, size_t capacity, const char** after)
{
    while (*params == ' ' || *params == '\t')
        ++params;
    // Whichever quote opens the name must also close it, so the other kind may stand inside. An
    // unclosed or empty name is refused.
    const char quote = *params;
    if (quote != '"' && quote != '\'') return -1;
    const char* start = params + 1;
    const char* end = std::strchr(start, quote);
    if (end == nullptr || end == start) return -1;
    if (after != nullptr) *after = end + 1;
    if (*start == '/') return -1;
    const char* element = start;
    // The loop runs one step past the last character, so that the closing quote ends the last path
    // element just as a slash ends the others. With "a/b.wfm" the elements checked are a and
    // b.wfm, while "a//b" fails on the empty element and "a/" on the empty last one.
    for (const char* p = start; p <= end; ++p) {
        if (p < end && (static_cast<unsigned char>(*p) < 0x20 || *p == '\\' || *p == 0x7f)) return -1;
        if (p == end || *p == '/') {
            const size_t length = static_cast<size_t>(p - element);
            if (length == 0 || (length == 1 && element[0] == '.') ||
                (length == 2 && element[0] == '.' && element[1] == '.'))
                return -1;
            element = p + 1;
        }
    }
    // A path that does not fit is refused instead of being used cut short, since the shorter path
    // would name another file.
    const int n = std::snprintf(path, capacity, "%s/%.*s", root, static_cast<int>(end - start), start);
    return (n < 0 || static_cast<size_t>(n) >= capacity) ? -1 : 0;
}

// Creates the subfolders of a path inside the root.
void makeParents(char* path)
{
    const size_t rootLength = std::strlen(root);
    for (char* p = path + rootLength + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        (void)::mkdir(path, 0777);
        *p = '/';
    }
}

// --- SCPI headers ------------------------------------------------------------

// Whether word (one node, any case) is the node's short form (its upper-case
// letters) or its long form.
bool nodeMatches(const char* node, size_t nodeLength, const char* word, size_t wordLength)
{
    size_t shortLength = 0;
    while (shortLength < nodeLength && (std::isupper(static_cast<unsigned char>(node[shortLength])) ||
                                        node[shortLength] == '*' || node[shortLength] == '?'))
        ++shortLength;
    auto same = [&](size_t length) {
        if (wordLength != length) return false;
        for (size_t i = 0; i < length; ++i) {
            if (std::toupper(static_cast<unsigned char>(node[i])) !=
                std::toupper(static_cast<unsigned char>(word[i])))
                return false;
        }
        return true;
    };
    return same(nodeLength) || same(shortLength);
}

// Whether header matches pattern node by node, such as "MMEMory:DATA?".
// A trailing '?' must be on both.
bool headerIs(const char* header, const char* pattern)
{
    if (*header == ':') ++header;
    const size_t hl = std::strlen(header);
    const size_t pl = std::strlen(pattern);
    const bool hq = hl > 0 && header[hl - 1] == '?';
    const bool pq = pl > 0 && pattern[pl - 1] == '?';
    if (hq != pq) return false;
    const char* h = header;
    const char* hEnd = header + hl - (hq ? 1 : 0);
    const char* p = pattern;
    const char* pEnd = pattern + pl - (pq ? 1 : 0);
    while (h < hEnd && p < pEnd) {
        const char* hn = h;
        while (hn < hEnd && *hn != ':')
            ++hn;
        const char* pn = p;
        while (pn < pEnd && *pn != ':')
            ++pn;
        if (!nodeMatches(p, static_cast<size_t>(pn - p), h, static_cast<size_t>(hn - h))) return false;
        h = hn < hEnd ? hn + 1 : hn;
        p = pn < pEnd ? pn + 1 : pn;
        // Both must run out of nodes together. This keeps SYST:ERR? from matching
        // SYSTem:ERRor:NEXT?, which has one node more.
        if ((h == hEnd) != (p == pEnd)) return false;
    }
    return h == hEnd && p == pEnd;
}

// --- commands ----------------------------------------------------------------

void answerFile(int fd, const char* params)
{
    char path[kPathCapacity];
    if (resolveName(params, path, sizeof path, nullptr) != 0) {
        pushError(-257, "File name error");
        return;
    }
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a directory for reading succeeds, so the type is checked as well. The descriptor is
    // closed here if open worked and a later check failed.
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) ::close(file);
        pushError(-256, "File name not found");
        return;
    }
    if (st.st_size > kMaxBlock) {
        ::close(file);
        pushError(-223, "Too much data");
        return;
    }
    char length[24];
    std::snprintf(length, sizeof length, "%lld", static_cast<long long>(st.st_size));
    char header[48];
    // The header is a hash sign, the number of digits in the length, and the length itself. A file
    // of 12000 bytes has a length of five digits and gives #512000.
    std::snprintf(header, sizeof header, "#%zu%s", std::strlen(length), length);
    logf("sending %s: %s bytes", path, length);
    bool up = sendText(fd, header);
    // The buffer is static to keep 256 KiB off the stack. One connection is served at a time, so
    // no two transfers share it.
    static char chunk[256 * 1024];
    // Reads no more than the announced size, so a file that grows meanwhile cannot push extra
    // bytes into the stream after its block.
    for (long long left = st.st_size; up && left > 0;) {
        const ssize_t n = ::read(
            file, chunk, sizeof chunk < static_cast<size_t>(left) ? sizeof chunk : static_cast<size_t>(left));
        if (n <= 0) break; // the file shrank: the block stays short, as it would on a real instrument
        up = sendAll(fd, chunk, static_cast<size_t>(n));
        left -= n;
    }
    ::close(file);
    if (up) (void)sendText(fd, "\n");
}

// Answers the bytes used, a fixed figure, and one quoted entry for each regular file directly in
// the root. Names that start with a dot and subfolders are left out. If the root cannot be opened,
// the answer is the two numbers with no entries. A single file of 5 bytes gives
// 5,1000000000,"a.wfm,BIN,5".
void answerCatalog(int fd)
{
    char line[8192 + 64];
    long long used = 0;
    char entries[8192] = "";
    size_t at = 0;
    if (DIR* dir = ::opendir(root)) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char path[kPathCapacity];
            std::snprintf(path, sizeof path, "%s/%s", root, e->d_name);
            struct stat st {};
            if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
            used += st.st_size;
            // Each entry brings its own leading comma, so the list can follow the second number
            // directly, and an empty list leaves no stray comma.
            const int w = std::snprintf(entries + at, sizeof entries - at, ",\"%s,BIN,%lld\"", e->d_name,
                                        static_cast<long long>(st.st_size));
            if (w < 0 || static_cast<size_t>(w) >= sizeof entries - at) break;
            at += static_cast<size_t>(w);
        }
        ::closedir(dir);
    }
    std::snprintf(line, sizeof line, "%lld,%lld%s\n", used, 1000000000LL, entries);
    (void)sendText(fd, line);
}

void deleteFile(const char* params)
{
    char path[kPathCapacity];
    if (resolveName(params, path, sizeof path, nullptr) != 0) {
        pushError(-257, "File name error");
        return;
    }
    if (::unlink(path) != 0) pushError(-256, "File name not found");
}

// Runs one program message unit that carries no block.
void execute(int fd, char* unit)
{
    while (std::isspace(static_cast<unsigned char>(*unit)))
        ++unit;
    size_t length = std::strlen(unit);
    // Trimming the end also drops the carriage return of a client that ends its lines with CR LF.
    while (length > 0 && std::isspace(static_cast<unsigned char>(unit[length - 1])))
        unit[--length] = '\0';
    // An empty unit is no error. The line feed after a block arrives here as one, since the parser
    // clears the unit when the block starts.
    if (length == 0) return;
    logf("command: %s", unit);
    char* params = unit;
    while (*params != '\0' && !std::isspace(static_cast<unsigned char>(*params)))
        ++params;
    // Without parameters, params stays on the terminating NUL and is an empty string, which
    // resolveName then refuses as a bad name.
    if (*params != '\0') *params++ = '\0';
    const char* header = unit;

    char answer[128];
    if (headerIs(header, "*IDN?")) {
        (void)sendText(fd, "awgterm project,awg-sim,SIM0001," AWGSIM_VERSION "\n");
    } else if (headerIs(header, "*RST")) {
    } else if (headerIs(header, "*CLS")) {
        errorCount = 0;
    } else if (headerIs(header, "*OPC?")) {
        (void)sendText(fd, "1\n");
    } else if (headerIs(header, "SYSTem:ERRor?") || headerIs(header, "SYSTem:ERRor:NEXT?")) {
        if (errorCount == 0) {
            (void)sendText(fd, "0,\"No error\"\n");
        } else {
            // The oldest error is copied into the answer before the others move down over it. The
            // count is lowered within the size expression, so with three errors waiting, two
            // entries are moved.
            std::snprintf(answer, sizeof answer, "%d,\"%s\"\n", errorQueue[0].code, errorQueue[0].text);
            std::memmove(errorQueue, errorQueue + 1,
                         sizeof errorQueue[0] * static_cast<size_t>(--errorCount));
            (void)sendText(fd, answer);
        }
    } else if (headerIs(header, "MMEMory:DATA?")) {
        answerFile(fd, params);
    } else if (headerIs(header, "MMEMory:DATA")) {
        // A block is taken by feed at its hash sign, so a DATA unit that gets this far ended
        // without one.
        pushError(-109, "Missing parameter");
    } else if (headerIs(header, "MMEMory:CATalog?")) {
        answerCatalog(fd);
    } else if (headerIs(header, "MMEMory:DELete")) {
        deleteFile(params);
    } else {
        pushError(-113, "Undefined header");
    }
}

// --- the input parser --------------------------------------------------------

enum class State { text, blockDigit, blockLength, blockData, resync };

// Holds what one connection has sent so far, so that a command or block may be split anywhere
// between two reads. The states run from text through blockDigit, blockLength and blockData back
// to text, and resync drops the rest of a message whose block header was bad. While file is not
// negative, the parser owns it and the temporary file at tmpPath.
struct Parser {
    State state = State::text;
    char unit[kUnitCapacity];
    size_t unitLength = 0;
    bool inQuote = false;
    char quote = 0;
    bool overflow = false;
    int digits = 0;
    // Room for nine digits and the terminating NUL, which is the most that a single digit count
    // can ask for.
    char lengthText[10];
    int lengthAt = 0;
    long long remaining = 0;
    int file = -1; // the block's destination, or -1 to skip its data
    char tmpPath[kPathCapacity + 8];
    char path[kPathCapacity];
    long long blockSize = 0;
};

// Whether the unit so far is "MMEMory:DATA <name>," waiting for its block.
bool unitAwaitsBlock(Parser& p)
{
    p.unit[p.unitLength] = '\0';
    // The header is cut off in a copy, because when the answer is no, the parser goes on adding
    // characters to the unit.
    char copy[kUnitCapacity];
    std::memcpy(copy, p.unit, p.unitLength + 1);
    char* s = copy;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    char* params = s;
    while (*params != '\0' && !std::isspace(static_cast<unsigned char>(*params)))
        ++params;
    if (*params == '\0') return false;
    *params++ = '\0';
    if (!headerIs(s, "MMEMory:DATA")) return false;
    size_t l = std::strlen(params);
    while (l > 0 && std::isspace(static_cast<unsigned char>(params[l - 1])))
        --l;
    return l > 0 && params[l - 1] == ',';
}

// Drops a block that cannot be completed and removes its temporary file; a file stored earlier
// under the same name is untouched. With no file open it does nothing, so serve can call it
// whenever a connection ends.
void abandonBlock(Parser& p)
{
    if (p.file >= 0) {
        ::close(p.file);
        ::unlink(p.tmpPath);
        p.file = -1;
    }
}

// Opens the block's destination under a temporary name; its data is skipped
// when the name is refused.
void startBlock(Parser& p)
{
    p.unit[p.unitLength] = '\0';
    const char* params = p.unit;
    while (std::isspace(static_cast<unsigned char>(*params)))
        ++params;
    while (*params != '\0' && !std::isspace(static_cast<unsigned char>(*params)))
        ++params;
    // Set before the first check, so that each early return leaves the parser skipping the data of
    // the block. The data must still be consumed, or it would be read as commands.
    p.file = -1;
    if (resolveName(params, p.path, sizeof p.path, nullptr) != 0) {
        pushError(-257, "File name error");
        return;
    }
    makeParents(p.path);
    // The temporary file lies beside its target, so the rename in finishBlock stays within one
    // directory and replaces an older file in one step. Until then a reader gets the old contents.
    std::snprintf(p.tmpPath, sizeof p.tmpPath, "%s.part", p.path);
    p.file = ::open(p.tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (p.file < 0) pushError(-250, "Mass storage error");
}

void finishBlock(Parser& p)
{
    // The block was refused or given up earlier and its error is already queued, so no second one
    // is added.
    if (p.file < 0) return;
    // close may report a write error that came late, so its result is checked before the file
    // takes its final name.
    const bool ok = ::close(p.file) == 0;
    p.file = -1;
    if (!ok || ::rename(p.tmpPath, p.path) != 0) {
        ::unlink(p.tmpPath);
        pushError(-250, "Mass storage error");
        return;
    }
    logf("stored %s: %lld bytes", p.path, p.blockSize);
}

void endUnit(int fd, Parser& p)
{
    p.unit[p.unitLength] = '\0';
    // A unit that was too long has lost characters, so it is not run: the part that was kept could
    // be a different valid command.
    if (p.overflow) {
        pushError(-112, "Program mnemonic too long");
    } else {
        execute(fd, p.unit);
    }
    p.unitLength = 0;
    p.overflow = false;
    p.inQuote = false;
}

// Feeds received bytes through the parser.
void feed(int fd, Parser& p, const char* bytes, size_t length)
{
    size_t i = 0;
    while (i < length) {
        switch (p.state) {
        case State::text: {
            const char c = bytes[i++];
            // Inside quotes a semicolon, line feed or hash sign is part of the name and neither
            // ends the unit nor starts a block.
            if (p.inQuote) {
                if (c == p.quote) p.inQuote = false;
            } else if (c == '"' || c == '\'') {
                p.inQuote = true;
                p.quote = c;
            } else if (c == '\n' || c == ';') {
                endUnit(fd, p);
                continue;
            } else if (c == '#' && unitAwaitsBlock(p)) {
                p.state = State::blockDigit;
                continue;
            }
            if (p.unitLength + 1 < sizeof p.unit) {
                p.unit[p.unitLength++] = c;
            } else {
                p.overflow = true;
            }
            break;
        }
        case State::blockDigit: {
            const char c = bytes[i++];
            // The digit tells how many length digits follow. Zero would announce a block of
            // indefinite length, which is not accepted.
            if (c >= '1' && c <= '9') {
                p.digits = c - '0';
                p.lengthAt = 0;
                p.state = State::blockLength;
            } else {
                pushError(-161, "Invalid block data");
                // If the bad byte is itself the line feed, the message is already over. Going to
                // resync then would swallow the next message too.
                p.state = c == '\n' ? State::text : State::resync;
                p.unitLength = 0;
            }
            break;
        }
        case State::blockLength: {
            const char c = bytes[i++];
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                pushError(-161, "Invalid block data");
                p.state = c == '\n' ? State::text : State::resync;
                p.unitLength = 0;
                break;
            }
            p.lengthText[p.lengthAt++] = c;
            // In #3100 the first digit asks for three more, so the length is complete after 100
            // and the block has a hundred bytes.
            if (p.lengthAt < p.digits) break;
            p.lengthText[p.lengthAt] = '\0';
            p.remaining = std::atoll(p.lengthText);
            p.blockSize = p.remaining;
            startBlock(p);
            // The name has been used, so the unit starts afresh and the text after the block is
            // not joined to the DATA command.
            p.unitLength = 0;
            p.state = State::blockData;
            // An empty block, sent as #10, is finished at once. In the data state it would wait
            // for a further byte before the file appeared.
            if (p.remaining == 0) {
                finishBlock(p);
                p.state = State::text;
            }
            break;
        }
        case State::blockData: {
            size_t n = length - i;
            // Takes only the bytes that belong to the block. If 300 are in the buffer and 100 are
            // still due, 100 are stored and the other 200 are parsed as text.
            if (static_cast<long long>(n) > p.remaining) n = static_cast<size_t>(p.remaining);
            if (p.file >= 0) {
                size_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(p.file, bytes + i + done, n - done);
                    if (w <= 0) {
                        // This sets file to -1, so the rest of the block is counted and skipped
                        // and the error is queued once.
                        abandonBlock(p);
                        pushError(-250, "Mass storage error");
                        break;
                    }
                    done += static_cast<size_t>(w);
                }
            }
            i += n;
            p.remaining -= static_cast<long long>(n);
            if (p.remaining == 0) {
                finishBlock(p);
                p.state = State::text; // the line feed that follows ends the message
            }
            break;
        }
        case State::resync: {
            const void* lf = std::memchr(bytes + i, '\n', length - i);
            if (lf == nullptr) {
                i = length;
            } else {
                i = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
                p.state = State::text;
            }
            break;
        }
        }
    }
}

// Serves one client until it closes, the connection fails, or a stop is asked for. The parser is
// new for each connection, while the error queue is global and carries over to the next client.
void serve(int fd)
{
    Parser parser;
    static char buffer[256 * 1024];
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, 500);
        // Tested before the result of poll, because a signal makes poll fail and that case would
        // otherwise only start another wait.
        if (stopRequested) break;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feed(fd, parser, buffer, static_cast<size_t>(n));
    }
    // A connection that ends in the middle of a block leaves neither a partial file nor an open
    // descriptor.
    abandonBlock(parser);
}

// --- start and stop ----------------------------------------------------------

void onSignal(int) { stopRequested = 1; }

// Removes the contents first, since rmdir takes only an empty directory. Failures below are
// ignored, but they make the final rmdir fail in turn.
int removeTree(const char* path)
{
    struct stat st {};
    // lstat does not follow symbolic links, so a link is unlinked itself and the directory it
    // points to is not entered.
    if (::lstat(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path)) {
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                char child[kPathCapacity];
                std::snprintf(child, sizeof child, "%s/%s", path, e->d_name);
                (void)removeTree(child);
            }
            ::closedir(dir);
        }
        return ::rmdir(path);
    }
    return ::unlink(path);
}

// The sample waveform: one period of a sine as 1000 comma-separated values.
int seedSample()
{
    char path[kPathCapacity];
    std::snprintf(path, sizeof path, "%s/sample.wfm", root);
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return -1;
    for (int i = 0; i < 1000; ++i) {
        // The values start at 0.0000, reach 1.0000 at index 250 and -1.0000 at index 750. Index
        // 1000 would repeat the first value, so it is left out and the period can be looped.
        std::fprintf(out, "%s%.4f", i == 0 ? "" : ",", std::sin(2.0 * 3.14159265358979 * i / 1000.0));
    }
    std::fputc('\n', out);
    return std::fclose(out) == 0 ? 0 : -1;
}

// Reports errno, so it must be called before anything else can change it. The result is the exit
// status for a failed system call; bad arguments give 2.
int fail(const char* what)
{
    std::fprintf(stderr, "awg-sim: %s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* address = "127.0.0.1";
    long port = 4000;
    const char* rootOption = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(a, "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(a, "--address") == 0 && i + 1 < argc) {
            address = argv[++i];
        } else if (std::strcmp(a, "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // Text after the number, as in 80x, leaves end short of the NUL. An empty value reads
            // as 0 and is refused by the range.
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "awg-sim: bad port %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(a, "--root") == 0 && i + 1 < argc) {
            rootOption = argv[++i];
        } else {
            std::fprintf(stderr, "awg-sim: unknown option %s\n%s", a, kUsage);
            return 2;
        }
    }

    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address, &at.sin_addr) != 1) {
        std::fprintf(stderr, "awg-sim: not an IPv4 address: %s\n", address);
        return 2;
    }

    if (rootOption != nullptr) {
        if (::realpath(rootOption, root) == nullptr) return fail(rootOption);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in root itself, so root then holds the real name
        // of the directory.
        std::snprintf(root, sizeof root, "%s/awg-sim-XXXXXX", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
        if (::mkdtemp(root) == nullptr) return fail("mkdtemp");
        rootIsOurs = true;
        if (seedSample() != 0) return fail("sample.wfm");
    }

    struct sigaction action {};
    // No restart flag is set, and a signal therefore interrupts a waiting call so that the stop
    // flag is seen soon.
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGINT, &action, nullptr);
    (void)::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 4) != 0) {
        // The message is printed before the directory is removed, because removing it may change
        // errno.
        const int code = fail("listen");
        if (rootIsOurs) (void)removeTree(root);
        return code;
    }
    logf("mass memory in %s", root);
    std::fprintf(stderr, "awg-sim: listening on %s port %ld\n", address, port);

    while (!stopRequested) {
        pollfd watched{listener, POLLIN, 0};
        if (::poll(&watched, 1, 500) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        logf("connection accepted");
        // Returns only when this client is done. Others that connect meanwhile wait in the backlog
        // of the listener.
        serve(fd);
        ::close(fd);
        logf("connection closed");
    }
    ::close(listener);
    if (rootIsOurs) (void)removeTree(root);
    return 0;
}
