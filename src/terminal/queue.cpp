// The key queue's two rings: records (a typed key, or a run of pasted text)
// and the pasted text itself.
#include "terminal/queue.h"

namespace {

static_assert(kQueueTextCapacity >= std::size_t{4} * 1024 * 1024, "a paste of 4 MiB fits whole");
static_assert(kQueueTextCapacity <= UINT32_MAX, "a run's length holds any paste that fits");

QueueRecord& recordAt(KeyQueue& q, std::uint64_t at)
{
    return q.records[(at - q.recordOrigin) % kQueueRecordCapacity];
}
char& textAt(KeyQueue& q, std::uint64_t at) { return q.text[(at - q.textOrigin) % kQueueTextCapacity]; }

// A record marked gone in the middle still holds its slot and counts here until skipGone passes
// it.
bool recordsFull(const KeyQueue& q) { return q.lastRecord - q.firstRecord == kQueueRecordCapacity; }

// Taken records at either end are freed at once, so that neither end of
// the queue is ever a taken record: the queue is empty exactly when its
// two ends meet.
void skipGone(KeyQueue& q)
{
    while (q.firstRecord < q.lastRecord && recordAt(q, q.firstRecord).kind == QueueRecord::Kind::gone)
        ++q.firstRecord;
    while (q.firstRecord < q.lastRecord && recordAt(q, q.lastRecord - 1).kind == QueueRecord::Kind::gone)
        --q.lastRecord;
    if (q.firstRecord == q.lastRecord) {
        q.recordOrigin = q.firstRecord;
        if (q.firstText == q.lastText) q.textOrigin = q.firstText;
    }
}

// The paste does not fit: what came of its last line goes, and so does the
// rest of it as it comes.
void refuseRest(KeyQueue& q)
{
    // The reader may already have taken the start of this line, and those bytes can't be called
    // back, so the cut begins at the later of the two positions.
    const std::uint64_t from = q.lineStart > q.firstText ? q.lineStart : q.firstText;
    const std::uint64_t dropped = q.lastText - from;
    if (dropped > 0 && q.runOpen) {
        QueueRecord& run = recordAt(q, q.lastRecord - 1);
        run.length -= static_cast<std::uint32_t>(dropped);
        q.lastText = from;
        const bool isFirst = q.lastRecord - 1 == q.firstRecord;
        // With 10 bytes in the first run, 4 taken and no line end yet, 6 are dropped and length
        // becomes 4, equal to takenOfFirst. Left in place, the record would make queuePop hand out
        // a byte that isn't there.
        if (run.length == (isFirst ? q.takenOfFirst : 0)) {
            // Nothing of the run is left to take: it goes.
            --q.lastRecord;
            if (isFirst) q.takenOfFirst = 0;
            q.runOpen = false;
        }
    }
    // The one more is the byte that found no room.
    q.refused += dropped + 1;
    q.refusing = true;
}

} // namespace

void queueTyped(KeyQueue& q, const KeyEvent& key)
{
    if (q.inPaste) queuePasteEnd(q); // a typed key comes only after a paste's end
    if (recordsFull(q)) {
        ++q.lostTyped;
        return;
    }
    QueueRecord& r = recordAt(q, q.lastRecord++);
    r.kind = key.quoted ? QueueRecord::Kind::quoted : QueueRecord::Kind::typed;
    r.key = key.key;
    r.modifiers = static_cast<std::uint8_t>(key.modifiers);
    r.byte = key.byte;
    r.length = 0;
}

void queuePasteBegin(KeyQueue& q)
{
    q.inPaste = true;
    q.runOpen = false;
    q.refusing = false;
    // A refusal cuts back to lineStart at most, so text of earlier pastes stays whole.
    q.lineStart = q.lastText;
}

void queuePasted(KeyQueue& q, unsigned char byte)
{
    if (!q.inPaste) queuePasteBegin(q);
    if (q.refusing) {
        ++q.refused;
        return;
    }
    if (q.lastText - q.firstText == kQueueTextCapacity || (!q.runOpen && recordsFull(q))) {
        refuseRest(q);
        return;
    }
    if (!q.runOpen) {
        QueueRecord& r = recordAt(q, q.lastRecord++);
        r = QueueRecord{};
        r.kind = QueueRecord::Kind::pasted;
        q.runOpen = true;
    }
    textAt(q, q.lastText) = static_cast<char>(byte);
    ++q.lastText;
    ++recordAt(q, q.lastRecord - 1).length;
    if (byte == '\r' || byte == '\n') q.lineStart = q.lastText;
}

void queuePasteEnd(KeyQueue& q)
{
    q.inPaste = false;
    q.runOpen = false;
    q.refusing = false;
}

bool queueEmpty(const KeyQueue& q) { return q.firstRecord == q.lastRecord; }

bool queuePop(KeyQueue& q, KeyEvent* key)
{
    skipGone(q);
    if (q.firstRecord == q.lastRecord) return false;
    QueueRecord& r = recordAt(q, q.firstRecord);
    *key = KeyEvent{};
    key->key = r.key;
    key->modifiers = r.modifiers;
    key->byte = r.byte;
    key->quoted = r.kind == QueueRecord::Kind::quoted;
    if (r.kind == QueueRecord::Kind::pasted) {
        key->key = Key::byte;
        key->modifiers = 0;
        key->byte = static_cast<unsigned char>(textAt(q, q.firstText));
        key->pasted = true;
        ++q.firstText;
        if (++q.takenOfFirst < r.length) return true;
        q.takenOfFirst = 0;
        if (q.firstRecord + 1 == q.lastRecord) q.runOpen = false; // the paste goes on in a new run
    }
    ++q.firstRecord;
    skipGone(q);
    return true;
}

std::uint64_t queueMark(const KeyQueue& q) { return q.lastRecord; }

namespace {

bool anyKey(const KeyEvent&) { return true; }

} // namespace

bool queueTakeTyped(KeyQueue& q, std::uint64_t* from, KeyEvent* key)
{
    return queueTakeTypedIf(q, from, anyKey, key);
}

bool queueTakeTypedIf(KeyQueue& q, std::uint64_t* from, bool (*takes)(const KeyEvent&), KeyEvent* key)
{
    // What lies before *from was looked at already and is no typed key: it
    // is pasted text or taken, and stays so. A taken key freed at the end
    // puts the end back, and the next key pushed comes there.
    std::uint64_t at = *from > q.firstRecord ? *from : q.firstRecord;
    if (at > q.lastRecord) at = q.lastRecord;
    for (; at < q.lastRecord; ++at) {
        QueueRecord& r = recordAt(q, at);
        if (r.kind != QueueRecord::Kind::typed && r.kind != QueueRecord::Kind::quoted) continue;
        KeyEvent event;
        event.key = r.key;
        event.modifiers = r.modifiers;
        event.byte = r.byte;
        event.quoted = r.kind == QueueRecord::Kind::quoted;
        if (!takes(event)) continue;
        *key = event;
        r.kind = QueueRecord::Kind::gone;
        skipGone(q);
        *from = at + 1 < q.lastRecord ? at + 1 : q.lastRecord;
        return true;
    }
    *from = at;
    return false;
}

std::size_t queueRoom(const KeyQueue& q)
{
    const std::uint64_t text = kQueueTextCapacity - (q.lastText - q.firstText);
    const std::uint64_t records = kQueueRecordCapacity - (q.lastRecord - q.firstRecord);
    return static_cast<std::size_t>(text < records ? text : records);
}

std::uint64_t queueTakeRefused(KeyQueue& q)
{
    // Each lost typed key counts as one, like a refused byte.
    const std::uint64_t n = q.refused + q.lostTyped;
    q.refused = 0;
    q.lostTyped = 0;
    return n;
}

bool boxAcknowledges(const KeyEvent& key)
{
    return !key.pasted && !key.quoted && key.key == Key::byte && key.modifiers == 0 &&
           (key.byte == '\r' || key.byte == '\n');
}

bool questionAnswer(const KeyEvent& key)
{
    return !key.pasted && !key.quoted && key.key == Key::byte && key.modifiers == 0 &&
           (key.byte == 'y' || key.byte == 'Y' || key.byte == ' ');
}
