// The download: the "mmem:data?" query, the definite-length block answer
// read in portions of known size, and its data streamed into a new file that
// replaces the local file only once the whole block has been read.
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

// Names the file that cannot be written and tells why (errno); -1. A name
// the system cannot take (on Windows "a<b", "con:x") is told as such.
int cannotWrite(const char* localPath)
{
    showMessage(errno == EINVAL ? text::kInvalidName : text::kCannotWrite, localPath);
    reportFileError(text::kReceiveIntoFile);
    return -1;
}

// Receives the block's data, length bytes, and its terminator, the data
// into the local file that platOpenTarget found. A regular file (or a new
// one) is written under a new name beside it and moved over it once the
// block has been read and the file closed; a device or FIFO is written in
// place, and so is a writable file in a directory that takes no new file; a
// symbolic link keeps pointing where it did. An interrupt meanwhile removes
// the new file. 0, or -1 after reporting.
int receiveIntoFile(int handle, const char* localPath, int length)
{
    // Once the header is accepted the whole block is read, whatever becomes
    // of the file: a stream that cannot be had or a write that fails loses
    // the data, not the connection's step. Left queued, the rest of the data
    // would be taken by the next command for an answer of its own (a later R
    // could find a block in it and replace an unrelated file with it).
    std::FILE* out = platWriteTarget();
    bool writing = out != nullptr;
    if (writing) {
        (void)std::setvbuf(out, fileBuffer, _IOFBF, sizeof fileBuffer);
    } else {
        (void)cannotWrite(localPath);
    }

    bool received = true;
    Progress progress;
    // Data that goes to the operator's own terminal would have the status
    // line drawn among it.
    progressStart(&progress, localPath, length, !platTargetIsTerminal(), -1);
    for (int remaining = length; remaining > 0;) {
        const int want = remaining < kTransferPieceSize ? remaining : kTransferPieceSize;
        const int got = AwgReceive(handle, transferBuffer, want);
        if (got < 0) {
            // The instrument stopped or went, or an interrupt came: nothing
            // more is read.
            received = false;
            break;
        }
        if (writing) {
            const int wrote = platWriteFile(transferBuffer, static_cast<size_t>(got), out);
            if (wrote == kPlatInterrupted) {
                received = false;
                break;
            }
            if (wrote != 0) {
                reportFileError(text::kFwriteFailed);
                writing = false; // the rest is read and dropped
            }
        }
        remaining -= got;
        progressAdvance(&progress, got);
    }
    // Deliberate: exactly one byte ends the block, whatever it is; the LF of
    // an instrument that ends with CR LF stays queued. A missing one leaves
    // the complete data standing.
    bool ended = false;
    if (received) {
        char terminator = 0;
        ended = AwgReceive(handle, &terminator, 1) == 1;
        if (!ended) showMessage(text::kNoTerminator);
    }
    progressEnd(&progress);
    if (!received || !writing || platInterruptPending() != 0) return -1;

    const int finished = platFinishTarget();
    if (finished == -1) {
        // The close writes what the stdio buffer still held: a full disk shows here.
        if (platInterruptPending() == 0) reportFileError(text::kFwriteFailed);
        return -1;
    }
    if (finished != 0) {
        showMessage(text::kCannotReplace, localPath);
        reportFileError(text::kReceiveIntoFile);
        return -1;
    }
    return ended ? 0 : -1;
}

// The query and the block answer, the local file already opened.
int receiveAnswer(int handle, const char* query, const char* localPath)
{
    // A failed send was reported; the wait for the answer then fails too.
    (void)AwgSendString(handle, query);

    char header[20];
    // Deliberate: '#' and the digit count must come in one receive; an
    // instrument that sends '#' alone fails here, as it always has.
    if (AwgReceive(handle, header, kBlockMarkerBytes) != kBlockMarkerBytes) {
        showMessage(text::kNoBlockHeader);
        return -1;
    }
    if (!blockMarkerIsValid(header)) {
        showMessage(text::kNotABlock);
        return -1;
    }
    const int digits = blockDigitCount(header);
    if (digits == 0) {
        showMessage(text::kBadDigitCount, header[1]);
        return -1;
    }
    // Deliberate: the D length digits come in one receive too.
    if (AwgReceive(handle, header, digits) != digits) {
        showMessage(text::kNoLengthDigits);
        return -1;
    }
    header[digits] = '\0';
    if (!blockLengthIsValid(header)) {
        // The stream is read as for an empty block, the byte after the field
        // taken as the terminator, but no file is touched.
        showMessage(text::kBadBlockLength, header);
        char terminator = 0;
        (void)AwgReceive(handle, &terminator, 1);
        return -1;
    }
    return receiveIntoFile(handle, localPath, blockLength(header));
}

} // namespace

int receiveFile(int handle, const char* remoteName, const char* localPath)
{
    char query[kWireTextCapacity];
    if (formatDownloadQuery(query, sizeof query, remoteName) < 0) {
        showMessage(text::kRemoteNameTooLong, remoteName);
        return -1;
    }
    // Whatever refuses the local file (a link the system would not follow,
    // another user's file in a shared directory, a FIFO nobody reads) is
    // told before anything is asked.
    if (platOpenTarget(localPath) != 0) return cannotWrite(localPath);
    const int result = receiveAnswer(handle, query, localPath);
    platCloseTarget();
    return result;
}
