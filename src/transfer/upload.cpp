// The upload: the "mmem:data" header, the file streamed through
// transferBuffer in pieces of at most 8192 bytes, and the closing line feed.
#include <cerrno>
#include <cstdio>

#include "diag/diag.h"
#include "diag/texts.h"
#include "link/link.h"
#include "platform/platform.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "transfer/wire.h"

namespace {

// The size of a local file in bytes, or -1 after reporting why it could not
// be taken.
long long fileSize(const char* path)
{
    long long size = 0;
    if (platFileSize(path, &size) != 0) {
        showMessage(text::kStatFailed, path);
        reportFileError(text::kStat);
        return -1;
    }
    return size;
}

// Sends the header once the first piece has been read, then every piece,
// exactly size bytes in all. Returns 0, or -1 after reporting; a file that
// fails on its first read puts nothing on the connection.
int sendPieces(int handle, std::FILE* stream, const char* localPath, const char* header, long long size,
               Progress* progress)
{
    long long remaining = size;
    bool headerSent = false;
    while (remaining > 0) {
        const size_t want = remaining < kTransferPieceSize ? static_cast<size_t>(remaining)
                                                           : static_cast<size_t>(kTransferPieceSize);
        const size_t got = std::fread(transferBuffer, 1, want, stream);
        if (got < want) {
            if (std::ferror(stream)) {
                reportFileError(text::kSendFromFile);
            } else {
                showMessage(text::kFileEnded, localPath, size - remaining + static_cast<long long>(got),
                            size);
            }
            return -1;
        }
        if (!headerSent) {
            if (AwgSendString(handle, header) != 0) return -1;
            headerSent = true;
        }
        if (AwgSend(handle, transferBuffer, static_cast<int>(got)) != 0) {
            showMessage(text::kSendFailed);
            return -1;
        }
        remaining -= static_cast<long long>(got);
        progressAdvance(progress, static_cast<long long>(got));
    }
    return 0;
}

// sendPieces with the status line of a long upload.
int sendFromFile(int handle, std::FILE* stream, const char* localPath, const char* header, long long size)
{
    Progress progress;
    progressStart(&progress, localPath, size, true, handle);
    const int result = sendPieces(handle, stream, localPath, header, size, &progress);
    progressEnd(&progress);
    return result;
}

// Names the file that cannot be read and tells why (errno); -1.
int cannotRead(const char* localPath)
{
    showMessage(text::kCannotRead, localPath);
    reportFileError(text::kSendFromFile);
    return -1;
}

} // namespace

int sendFile(int handle, const char* localPath, const char* remoteName)
{
    // Decided on what was opened: the size the header gives is the opened
    // file's. A name that does not open is looked at only to tell why, as
    // it always was told: a failed stat, or a file that cannot be read.
    long long size = 0;
    bool directory = false;
    std::FILE* stream = platOpenSource(localPath, &size, &directory);
    const int openError = errno;
    if (stream == nullptr) {
        size = fileSize(localPath);
        if (size < 0) return -1;
        directory = platIsDirectory(localPath);
    }
    char header[kWireTextCapacity];
    if (directory) {
        // No file to read, whatever size the system gives it (Windows gives
        // 0, which would pass for an empty file).
        errno = EISDIR;
        (void)cannotRead(localPath);
    } else if (size == 0) {
        // An empty file is refused without a word.
    } else if (size > kMaxBlockLength) {
        showMessage(text::kFileTooLarge, localPath, size, kMaxBlockLength);
    } else if (formatUploadHeader(header, sizeof header, remoteName, size) < 0) {
        showMessage(text::kRemoteNameTooLong, remoteName);
    } else if (stream == nullptr) {
        errno = openError;
        (void)cannotRead(localPath);
    } else {
        (void)std::setvbuf(stream, fileBuffer, _IOFBF, sizeof fileBuffer);
        const int sent = sendFromFile(handle, stream, localPath, header, size);
        (void)std::fclose(stream);
        return sent == 0 ? AwgSendString(handle, "\n") : -1;
    }
    if (stream != nullptr) (void)std::fclose(stream);
    return -1;
}
