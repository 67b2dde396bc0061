// Uploads into and downloads from the instrument's mass memory.
#pragma once

constexpr int kTransferPieceSize = 8192;

// The 8192 bytes that every piece of an upload or download passes through
// (defined in buffers.cpp).
extern char transferBuffer[kTransferPieceSize];

// The local file's stdio buffer, shared like transferBuffer: the file is read
// and written in large blocks, few system calls for many pieces.
constexpr int kFileBufferSize = 1024 * 1024;
extern char fileBuffer[kFileBufferSize];

// Uploads localPath as remoteName: 0 when the whole upload message went out;
// -1 otherwise, after a report (none for an empty file). Nothing reaches the
// instrument unless the file could be measured, opened and read.
int sendFile(int handle, const char* localPath, const char* remoteName);

// Downloads remoteName into localPath: 0 when the whole block was read and
// its data written; -1 after a report. A regular local file is replaced only
// by a complete download; until then it stays as it was. Once the header is
// accepted the block is read to its terminator whatever fails locally (the
// data then dropped), so that the next command starts after it; only the
// instrument's silence or close, or an interrupt, leaves the rest queued.
int receiveFile(int handle, const char* remoteName, const char* localPath);
