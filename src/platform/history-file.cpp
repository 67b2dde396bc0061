// The history file's rules, the same on every system, over the calls of
// history-file.h: it is read and appended to under a lock taken with a
// bound; once it would hold twice the lines kept it is cut back to its last
// lines by a new file that replaces it; what an append reads of it is bounded
// by one buffer, whatever the file's size, and only what another session
// added since this one's last write is counted.
#include "platform/history-file.h"

#include <cstring>

#include "platform/history-lines.h"
#include "platform/platform.h"

namespace {

// How long another holder of the lock may keep a line waiting: then the line
// is not stored and editing goes on.
constexpr long long kLockBoundMs = 1000;

// The file's tail while it is read and the new file written.
char fileBuffer[1 << 20];

// Takes the lock by deadline, trying again while another holds it (an
// interrupt gives up); whether it was taken.
bool lockBy(HistoryHandle file, bool exclusive, long long deadline)
{
    for (;;) {
        const int got = historyTryLock(file, exclusive);
        if (got != 0) return got > 0;
        if (platMonotonicMs() >= deadline || platInterruptPending() != 0) return false;
        historyPause();
    }
}

// Opens and locks the file found, by deadline: the same file that stands at
// its name once the lock is held.
HistoryHandle openLocked(bool forWriting, bool create, bool exclusive, long long deadline)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const HistoryHandle file = historyOpen(forWriting, create);
        if (file == kNoHistory) return kNoHistory;
        if (!lockBy(file, exclusive, deadline)) {
            historyClose(file);
            return kNoHistory;
        }
        if (historyStillThere(file)) return file;
        historyClose(file);
    }
    return kNoHistory;
}

// Reads up to capacity bytes of the file's end, a line cut by the start
// left out; the count, or -1.
long readTail(HistoryHandle file, char* out, std::size_t capacity)
{
    HistoryFacts facts;
    if (!historyFactsOf(file, &facts)) return -1;
    const long long cap = static_cast<long long>(capacity);
    const long long start = facts.size > cap ? facts.size - cap : 0;
    std::size_t done = static_cast<std::size_t>(facts.size - start);
    if (!historyRead(file, out, done, start)) return -1;
    if (start > 0) done = dropCutLine(out, done);
    return static_cast<long>(done);
}

// What this process last knew of the file after its own append or replace:
// which file it was, how long, and how many line feeds it held. The next
// append counts only what another session added since, so that storing a
// line costs the line, not the file.
struct Known {
    bool valid = false;
    HistoryFacts facts;
    long feeds = 0;
};
Known known;

void remember(const HistoryFacts& facts, long feeds)
{
    known.valid = true;
    known.facts = facts;
    known.feeds = feeds;
}

// The line feeds in the file's bytes from..size, read in pieces; -1 when a
// read fails.
long feedsBetween(HistoryHandle file, long long from, long long size)
{
    long feeds = 0;
    while (from < size) {
        const long long left = size - from;
        const std::size_t want = left > static_cast<long long>(sizeof fileBuffer)
                                     ? sizeof fileBuffer
                                     : static_cast<std::size_t>(left);
        if (!historyRead(file, fileBuffer, want, from)) return -1;
        feeds += linesIn(fileBuffer, want);
        from += static_cast<long long>(want);
    }
    return feeds;
}

// Appends line to the locked file while it holds fewer than twice keepLines
// lines; the append that would reach that replaces it with its last
// keepLines lines, line the last. The slack is what keeps a paste of many
// lines from writing a new file for each: one replace per keepLines
// appends, and loading takes only the last keepLines lines anyway.
void appendLocked(HistoryHandle file, const char* line, std::size_t length, int keepLines)
{
    HistoryFacts facts;
    if (!historyFactsOf(file, &facts)) return;
    const long long size = facts.size;
    // Room for a line feed that the file's last line lacks, the line and its own.
    const std::size_t room = sizeof fileBuffer - length - 2;
    // A file larger than the buffer is cut back at once, without counting
    // its lines: what an append costs is bounded by the buffer, whatever the
    // file's size.
    if (size <= static_cast<long long>(room)) {
        const bool same = known.valid && known.facts.volume == facts.volume &&
                          known.facts.index == facts.index && size >= known.facts.size;
        // Another session's appends since, or the whole file when it is
        // another file, shorter, or not known yet.
        const long added = same ? feedsBetween(file, known.facts.size, size) : feedsBetween(file, 0, size);
        known.valid = false;
        if (added < 0) return;
        long feeds = (same ? known.feeds : 0) + added;
        char last = '\n';
        if (size > 0 && !historyRead(file, &last, 1, size - 1)) return;
        const bool unended = last != '\n';
        const long lines = feeds + (unended ? 1 : 0);
        if (lines + 1 < 2L * keepLines) {
            std::size_t at = 0;
            if (unended) fileBuffer[at++] = '\n';
            std::memcpy(fileBuffer + at, line, length);
            at += length;
            fileBuffer[at++] = '\n';
            if (!historyWrite(file, fileBuffer, at, size)) return;
            feeds += unended ? 2 : 1;
            if (historyFactsOf(file, &facts) && facts.size == size + static_cast<long long>(at))
                remember(facts, feeds);
            return;
        }
    }
    known.valid = false;
    const long got = readTail(file, fileBuffer, room);
    if (got < 0) return;
    std::size_t total = static_cast<std::size_t>(got);
    if (total > 0 && fileBuffer[total - 1] != '\n') fileBuffer[total++] = '\n';
    const std::size_t start = lastLinesStart(fileBuffer, total, keepLines - 1);
    std::memcpy(fileBuffer + total, line, length);
    fileBuffer[total + length] = '\n';
    const std::size_t kept = total + length + 1 - start;
    HistoryFacts made;
    if (historyReplace(file, fileBuffer + start, kept, &made))
        remember(made, linesIn(fileBuffer + start, kept));
}

} // namespace

std::size_t platReadHistory(char* out, std::size_t capacity)
{
    if (!historyFind()) return 0;
    HistoryHandle file = openLocked(false, false, false, platMonotonicMs() + kLockBoundMs);
    // A lock held past the bound does not keep the history away: every
    // change is one write or one replace, which a reader sees whole.
    if (file == kNoHistory) file = historyOpen(false, false);
    historyForget();
    if (file == kNoHistory) return 0;
    const long got = readTail(file, out, capacity);
    historyClose(file);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void platAppendHistory(const char* line, std::size_t length, int keepLines)
{
    if (length + 2 > sizeof fileBuffer || keepLines <= 0) return;
    if (!historyFind()) return;
    const HistoryHandle file = openLocked(true, true, true, platMonotonicMs() + kLockBoundMs);
    if (file != kNoHistory) {
        appendLocked(file, line, length, keepLines);
        historyClose(file);
    }
    historyForget();
}
