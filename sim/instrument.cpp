// The commands of awg-sim and its error queue. Parameters are checked as a
// careful instrument checks them: a missing one queues -109, a surplus one
// -108, and a name that is not there -256 with the name. The settings'
// commands are in settings.cpp.
#include "instrument.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors.h"

#ifndef AWGSIM_VERSION
// Joined to the *IDN? reply as a string literal, so a version set by the build must be a quoted
// literal too.
#define AWGSIM_VERSION "0"
#endif

namespace {

// Splits a unit into its header and the parameters after it.
const char* splitHeader(char* unit)
{
    char* p = unit;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // Without white space the result points at the NUL that ends the header, so the parameters are
    // an empty string, not a null pointer.
    if (*p == '\0') return p;
    *p++ = '\0';
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

bool onlyBlanks(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0';
}

// Lets blockStart() tell a block after a known command (-108) from one after an unknown header
// (-113). unit() does not read this table, so a command added there has to be added here as well.
constexpr const char* kHeaders[] = {"*IDN?",         "*RST",          "*CLS",
                                    "*OPC?",         "SYSTem:ERRor?", "SYSTem:ERRor:NEXT?",
                                    "MMEMory:DATA?", "MMEMory:DATA",  "MMEMory:CATalog?",
                                    "MMEMory:DELete"};

bool isKnownHeader(const char* header)
{
    for (const char* known : kHeaders) {
        if (scpiHeaderIs(header, known)) return true;
    }
    return settingsKnowHeader(header);
}

} // namespace

void Instrument::log(const char* format, ...) const
{
    if (!verbose_) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("awg-sim: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void Instrument::pushError(int code, const char* detail)
{
    const char* text = scpiErrorText(code);
    log("error %d,\"%s%s%s\"", code, text, detail != nullptr ? ";" : "", detail != nullptr ? detail : "");
    // With ten errors queued, an eleventh turns the last entry into -350 and the count stays at
    // ten. The nine oldest are kept, and further errors write the same -350 again.
    if (errorCount_ == kErrorQueueDepth) {
        // The newest place tells that errors were lost.
        errors_[kErrorQueueDepth - 1].code = -350;
        std::snprintf(errors_[kErrorQueueDepth - 1].text, sizeof errors_[0].text, "%s", scpiErrorText(-350));
        return;
    }
    ErrorEntry& entry = errors_[errorCount_++];
    entry.code = code;
    // A detail too long for the entry is cut off. With the detail a.wfm, -256 is kept as: File
    // name not found;a.wfm
    std::snprintf(entry.text, sizeof entry.text, "%s%s%s", text, detail != nullptr ? ";" : "",
                  detail != nullptr ? detail : "");
}

std::string Instrument::popError()
{
    if (errorCount_ == 0) return std::string("0,\"") + scpiErrorText(0) + "\"";
    char answer[400];
    std::snprintf(answer, sizeof answer, "%d,\"%s\"", errors_[0].code, errors_[0].text);
    // The count drops before the size is worked out: with three errors queued two entries move
    // down, with one nothing moves.
    std::memmove(errors_, errors_ + 1, sizeof errors_[0] * static_cast<std::size_t>(--errorCount_));
    return answer;
}

int Client::oneName(const char* params, char* name, std::size_t capacity, bool optional)
{
    const int code = scpiOneString(params, name, capacity, optional);
    if (code != 0) instrument_.pushError(code);
    return code;
}

void Client::memoryError(int code, const char* name)
{
    // Only -256 carries the name; other codes go out with their bare text.
    instrument_.pushError(code, code == -256 ? name : nullptr);
}

// A client may go while an upload is half done or files wait to be sent. It owns the upload's
// temporary file and the descriptors in both queues, so they are released here.
Client::~Client()
{
    memoryStoreAbandon(&store_);
    for (auto* queue : {&building_, &output_}) {
        for (OutSegment& s : *queue) {
            if (s.fd >= 0) ::close(s.fd);
        }
    }
}

void Client::reply(const std::string& text)
{
    // Replies to one program message share one response, so each after the first is preceded by a
    // ';'.
    if (replies_++ > 0) building_.push_back({";", -1, 0});
    building_.push_back({text, -1, 0});
}

void Client::replyFile(const std::string& head, int fd, long long size)
{
    if (replies_++ > 0) building_.push_back({";", -1, 0});
    building_.push_back({head, -1, 0});
    // Ownership of fd has passed to the client: a segment holds it while there are bytes to send,
    // and an empty file, which gets no segment, is closed at once.
    if (size > 0) {
        building_.push_back({"", fd, size});
    } else {
        ::close(fd);
    }
}

void Client::messageEnd()
{
    // A message that produced no reply gets no terminator either. Replies reach output_ only here,
    // so what is queued there is whole responses.
    if (replies_ > 0) {
        building_.push_back({instrument_.terminator(), -1, 0});
        for (OutSegment& s : building_)
            output_.push_back(std::move(s));
    }
    building_.clear();
    replies_ = 0;
}

void Client::syntaxError(int code, const char*) { instrument_.pushError(code); }

void Client::unit(const char* text)
{
    instrument_.log("command: %s", text);
    // splitHeader() writes a NUL into the text it splits, and the parser's text is const, hence
    // the copy.
    char copy[kUnitCapacity];
    std::snprintf(copy, sizeof copy, "%s", text);
    const char* params = splitHeader(copy);
    const char* header = copy;
    const bool noParams = onlyBlanks(params);
    char name[kNameCapacity];

    // Checks before it acts: *RST with a parameter queues -108 and resets nothing.
    auto withoutParams = [&](auto action) {
        if (!noParams) {
            instrument_.pushError(-108);
            return;
        }
        action();
    };

    if (scpiHeaderIs(header, "*IDN?")) {
        withoutParams([&] { reply("awgterm project,awg-sim,SIM0001," AWGSIM_VERSION); });
    } else if (scpiHeaderIs(header, "*RST")) {
        withoutParams([&] { settingsReset(instrument_.settings()); });
    } else if (scpiHeaderIs(header, "*CLS")) {
        withoutParams([&] { instrument_.clearErrors(); });
    } else if (scpiHeaderIs(header, "*OPC?")) {
        withoutParams([&] { reply("1"); });
    } else if (scpiHeaderIs(header, "SYSTem:ERRor?") || scpiHeaderIs(header, "SYSTem:ERRor:NEXT?")) {
        withoutParams([&] { reply(instrument_.popError()); });
    } else if (scpiHeaderIs(header, "MMEMory:DATA?")) {
        if (oneName(params, name, sizeof name) != 0) return;
        int fd = -1;
        long long size = 0;
        const int code = instrument_.memory().openFile(name, &fd, &size);
        if (code != 0) {
            memoryError(code, name);
            return;
        }
        // Formatted here, not with awgterm's wire code: on purpose, so that
        // the simulator checks awgterm independently (the same holds for the
        // block parser in scpi.cpp).
        const std::string length = std::to_string(size);
        instrument_.log("sending %s: %lld bytes", name, size);
        // The first figure counts the digits of the length: 1000 bytes give the head #41000.
        replyFile("#" + std::to_string(length.size()) + length, fd, size);
    } else if (scpiHeaderIs(header, "MMEMory:DATA")) {
        // A block would have been taken apart by the parser: none came.
        instrument_.pushError(-109);
    } else if (scpiHeaderIs(header, "MMEMory:CATalog?")) {
        // Without a parameter name becomes empty, which catalog() takes for the root.
        if (oneName(params, name, sizeof name, true) != 0) return;
        // catalog() builds its entries in 8192 bytes; the 64 more are for the two figures in front
        // of them.
        char answer[8192 + 64];
        const int code = instrument_.memory().catalog(name, answer, sizeof answer);
        if (code != 0) {
            memoryError(code, name);
            return;
        }
        reply(answer);
    } else if (scpiHeaderIs(header, "MMEMory:DELete")) {
        if (oneName(params, name, sizeof name) != 0) return;
        const int code = instrument_.memory().remove(name);
        // The settings are tried last, and false from them leads to -113. An empty answer means
        // there is nothing to reply.
        if (code != 0) memoryError(code, name);
    } else if (std::string answer; settingsCommand(instrument_, header, params, &answer)) {
        if (!answer.empty()) reply(answer);
    } else {
        instrument_.pushError(-113);
    }
}

void Client::blockStart(const char* unitSoFar, long long length)
{
    // Cleared first, so that after any early return below blockData() and blockEnd() ignore the
    // block, whose bytes the parser still delivers.
    storing_ = false;
    char copy[kUnitCapacity];
    std::snprintf(copy, sizeof copy, "%s", unitSoFar);
    char* start = copy;
    // The parser trims a unit only when the unit ends, so the text before a block may still begin
    // with blanks.
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char* params = splitHeader(start);
    if (!scpiHeaderIs(start, "MMEMory:DATA")) {
        // A block where this command takes none: its data is dropped.
        if (isKnownHeader(start)) {
            instrument_.pushError(-108);
        } else {
            instrument_.pushError(-113);
        }
        return;
    }
    char name[kNameCapacity];
    const char* p = params;
    if (scpiReadString(&p, name, sizeof name) != 0) {
        instrument_.pushError(-151);
        return;
    }
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // Between the name and the block there must be one comma, with nothing but blanks around it.
    if (*p != ',' || !onlyBlanks(p + 1)) {
        instrument_.pushError(-108);
        return;
    }
    const int code = instrument_.memory().storeBegin(&store_, name, length);
    if (code != 0) {
        memoryError(code, name);
        return;
    }
    storing_ = true;
}

void Client::blockData(const char* bytes, std::size_t length)
{
    if (!storing_) return;
    if (memoryStoreWrite(&store_, bytes, length) != 0) {
        // The failed write has already abandoned the store. Clearing the flag keeps it to one -250
        // per upload, however many pieces follow, and keeps blockEnd() quiet.
        storing_ = false;
        instrument_.pushError(-250);
    }
}

void Client::blockEnd()
{
    if (!storing_) return;
    storing_ = false;
    if (memoryStoreFinish(&store_) != 0) {
        instrument_.pushError(-250);
        return;
    }
    instrument_.log("stored %s: %lld bytes", store_.path, store_.size);
}
