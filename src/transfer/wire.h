// The forms that travel on the connection for file transfers: the upload
// message's header, the download query and the definite-length block answer.
#pragma once

// The most data bytes a definite-length block with nine length digits holds.
constexpr long long kMaxBlockLength = 999'999'999;
// Header and query buffers hold at most 99 characters and the NUL.
constexpr int kWireTextCapacity = 100;
// Fields 1 and 2 of the block answer: the number sign and the digit count.
constexpr int kBlockMarkerBytes = 2;

// Writes "mmem:data \"<remote>\",#<D><N>" into out. Returns its length, or
// -1 when it would not fit or length is outside 1..999,999,999.
[[nodiscard]] int formatUploadHeader(char* out, int capacity, const char* remoteName, long long length);

// Writes "mmem:data? \"<remote>\"\n" into out. Returns its length, or -1
// when it would not fit.
[[nodiscard]] int formatDownloadQuery(char* out, int capacity, const char* remoteName);

// Whether a block answer's first byte is the block marker '#'.
[[nodiscard]] bool blockMarkerIsValid(const char marker[kBlockMarkerBytes]);
// The digit count in a block answer's second byte: 1 to 9, or 0 for any other
// byte (0 included: the indefinite form is not accepted).
[[nodiscard]] int blockDigitCount(const char marker[kBlockMarkerBytes]);

// Reads the NUL-terminated length field as a decimal number: leading white
// space, one sign, digits up to the first other byte; no digits read as 0.
[[nodiscard]] int blockLength(const char* digits);

// Whether the length field says how much data follows: it reads as more
// than 0, or it is all zero digits (an empty block). A field that reads as
// 0 or less any other way (blanks, a sign, letters) announces nothing.
[[nodiscard]] bool blockLengthIsValid(const char* digits);
