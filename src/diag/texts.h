// The failure texts that awgterm shows, in one table. These are what
// operators see and what their scripts match on standard error, byte for
// byte: none of them may change, not even the ones that look wrong. The
// misspelt "conect failed" and "select timeouted", the contexts that end in
// a line feed (so that "fwrite failed\n: No space left on device" shows on
// two lines), and the two messages that some failures give ("send error
// ret = %d" then "write to socket : ..."; "can not open ..." then
// "receiveIntoFile: ...") are all as instruments' users have always seen
// them. The socket error names are in diag.cpp, beside their lookup.
#pragma once

namespace text {

// The forms of the reports.
constexpr char kSocketReport[] = "%s : WSAGetLastError returned %d:%s\n";
// For a code no row names; it ends in a line feed, inside the report.
constexpr char kUnknownSocketError[] = "unknown WSAError %d\n";
constexpr char kFileReport[] = "%s: %s\n";
constexpr char kFileReportAlone[] = "%s\n";

// Contexts of socket failures, shown as "<context> : WSAGetLastError
// returned <code>:<name>".
constexpr char kStartupFailed[] = "WSAStartup error";
constexpr char kSocketFailed[] = "socket() failed";
constexpr char kBindFailed[] = "bind failed";
constexpr char kResolveFailed[] = "gethostbyname failed\n";
constexpr char kConnectFailed[] = "conect failed";
constexpr char kWriteFailed[] = "write to socket";
constexpr char kWaitFailed[] = "select failed";
constexpr char kReceiveFailed[] = "recv failed";

// The connection.
constexpr char kSendError[] = "send error ret = %d\n";
constexpr char kTimedOut[] = "select timeouted\n";
constexpr char kClosedByServer[] = "connection closed by server\n";

// Contexts of file failures, shown as "<context>: <the system's text>".
constexpr char kReceiveIntoFile[] = "receiveIntoFile";
constexpr char kSendFromFile[] = "sendFromFile";
constexpr char kStat[] = "stat";
constexpr char kFwriteFailed[] = "fwrite failed\n";

// The download.
constexpr char kCannotWrite[] = "can not open %s for write\n";
constexpr char kCannotReplace[] = "can not replace %s\n";
constexpr char kInvalidName[] = "invalid file name %s\n";
constexpr char kRemoteNameTooLong[] = "remote name too long: %s\n";
constexpr char kNoBlockHeader[] = "failed to get block header\n";
constexpr char kNotABlock[] = "error: first char is not '#'\n";
constexpr char kBadDigitCount[] = "error: invalid numDigits char %c\n";
constexpr char kNoLengthDigits[] = "failed to get numDigits\n";
constexpr char kBadBlockLength[] = "invalid block length \"%s\"\n";
constexpr char kNoTerminator[] = "failed to get terminator char (LF)\n";

// The upload.
constexpr char kCannotRead[] = "can not open %s for read\n";
constexpr char kFileEnded[] = "%s ended after %lld of %lld bytes\n";
constexpr char kSendFailed[] = "AwgSend failed\n";
constexpr char kStatFailed[] = "stat %s failed\n";
constexpr char kFileTooLarge[] = "%s has %lld bytes: a block holds at most %lld\n";

} // namespace text
