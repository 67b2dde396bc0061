// The reporting operations and the table of socket error names.
#include "diag/diag.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "diag/texts.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace {

// Pairs a code with a string literal, so a name found in the table stays valid for the whole run,
// unlike one formatted for an unlisted code.
struct SocketErrorName {
    int code;
    const char* name;
};

constexpr std::size_t kNameWidth = 24;

// Two names for 11004: the linear search below always finds WSANO_DATA first.
constexpr std::array<SocketErrorName, 52> socketErrorNames{{
    {10004, "WSAEINTR                "}, {10009, "WSAEBADF                "},
    {10013, "WSAEACCES               "}, {10014, "WSAEFAULT               "},
    {10022, "WSAEINVAL               "}, {10024, "WSAEMFILE               "},
    {10035, "WSAEWOULDBLOCK          "}, {10036, "WSAEINPROGRESS          "},
    {10037, "WSAEALREADY             "}, {10038, "WSAENOTSOCK             "},
    {10039, "WSAEDESTADDRREQ         "}, {10040, "WSAEMSGSIZE             "},
    {10041, "WSAEPROTOTYPE           "}, {10042, "WSAENOPROTOOPT          "},
    {10043, "WSAEPROTONOSUPPORT      "}, {10044, "WSAESOCKTNOSUPPORT      "},
    {10045, "WSAEOPNOTSUPP           "}, {10046, "WSAEPFNOSUPPORT         "},
    {10047, "WSAEAFNOSUPPORT         "}, {10048, "WSAEADDRINUSE           "},
    {10049, "WSAEADDRNOTAVAIL        "}, {10050, "WSAENETDOWN             "},
    {10051, "WSAENETUNREACH          "}, {10052, "WSAENETRESET            "},
    {10053, "WSAECONNABORTED         "}, {10054, "WSAECONNRESET           "},
    {10055, "WSAENOBUFS              "}, {10056, "WSAEISCONN              "},
    {10057, "WSAENOTCONN             "}, {10058, "WSAESHUTDOWN            "},
    {10059, "WSAETOOMANYREFS         "}, {10060, "WSAETIMEDOUT            "},
    {10061, "WSAECONNREFUSED         "}, {10062, "WSAELOOP                "},
    {10063, "WSAENAMETOOLONG         "}, {10064, "WSAEHOSTDOWN            "},
    {10065, "WSAEHOSTUNREACH         "}, {10066, "WSAENOTEMPTY            "},
    {10067, "WSAEPROCLIM             "}, {10068, "WSAEUSERS               "},
    {10069, "WSAEDQUOT               "}, {10070, "WSAESTALE               "},
    {10071, "WSAEREMOTE              "}, {10091, "WSASYSNOTREADY          "},
    {10092, "WSAVERNOTSUPPORTED      "}, {10093, "WSANOTINITIALISED       "},
    {10101, "WSAEDISCON              "}, {11001, "WSAHOST_NOT_FOUND       "},
    {11002, "WSATRY_AGAIN            "}, {11003, "WSANO_RECOVERY          "},
    {11004, "WSANO_DATA              "}, {11004, "WSANO_ADDRESS           "},
}};

// Evaluated at compile time only. The last non-blank must sit at index 17 or lower:
// WSAEPROTONOSUPPORT has 18 letters, ends at index 17 and just passes. An all-blank name fails
// too, because find_last_not_of then returns npos, which is larger than 18.
constexpr bool namesArePadded()
{
    for (const SocketErrorName& row : socketErrorNames) {
        const std::string_view name(row.name);
        if (name.size() != kNameWidth || name.find_last_not_of(' ') >= 18) return false;
    }
    return true;
}

// Equal neighbours pass, as the two rows for 11004 need; only a step down fails.
constexpr bool codesAscend()
{
    for (std::size_t i = 1; i < socketErrorNames.size(); ++i) {
        if (socketErrorNames[i].code < socketErrorNames[i - 1].code) return false;
    }
    return true;
}

static_assert(namesArePadded(), "every name has 24 characters, at least 6 of them trailing blanks");
static_assert(codesAscend(), "rows stand in ascending order of code");
// Together with the ascending order this pins every code in the table to the range 10004 to 11004.
static_assert(socketErrorNames.front().code == 10004 && socketErrorNames.back().code == 11004);

constexpr std::size_t kMessageCapacity = 256;

// Static because socketErrorName returns a pointer to it, which must outlive the call.
char fallbackName[100];
char fileErrorText[kMessageCapacity];

} // namespace

void showMessage(const char* format, ...)
{
    // What an interrupt cut short is no failure to show: the run is ending.
    if (platInterruptPending() != 0) return;
    char message[kMessageCapacity];
    va_list args;
    va_start(args, format);
    // Cutting at 255 characters is the rule for every message.
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // After a formatting error the buffer's content can't be relied on, so an empty message is
    // shown instead.
    if (n < 0) message[0] = '\0';
    termShowMessage(message);
}

// An unlisted code brings its own line feed, so its report ends in two: code 5 with context "bind
// failed" gives "bind failed : WSAGetLastError returned 5:unknown WSAError 5", then an empty line.
void reportSocketError(const char* context)
{
    const int code = platLastSocketError();
    showMessage(text::kSocketReport, context, code, socketErrorName(code));
}

// A linear search that takes the first match, so the order of rows matters only where a code
// repeats.
const char* socketErrorName(int code)
{
    for (const SocketErrorName& row : socketErrorNames) {
        if (row.code == code) return row.name;
    }
    std::snprintf(fallbackName, sizeof fallbackName, text::kUnknownSocketError, code);
    return fallbackName;
}

void reportFileError(const char* context)
{
    // Saved first, since the library calls below may change errno.
    const int error = errno;
    const char* text = std::strerror(error);
    // A text cut here is cut at 255 characters when shown all the same.
    if (context == nullptr || context[0] == '\0') {
        std::snprintf(fileErrorText, sizeof fileErrorText, text::kFileReportAlone, text);
    } else {
        std::snprintf(fileErrorText, sizeof fileErrorText, text::kFileReport, context, text);
    }
    // The finished text goes through "%s" so that a percent sign in the context, from a file name
    // for instance, is not read as a conversion.
    showMessage("%s", fileErrorText);
    // Put back so that the caller still sees the error of its failed operation, even when an
    // interrupt kept the message from showing.
    errno = error;
}
