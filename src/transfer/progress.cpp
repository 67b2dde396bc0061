// The transfer status line.
#include "transfer/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "terminal/terminal.h"

namespace {

constexpr long long kQuietMs = 1000; // short transfers show nothing
constexpr long long kRedrawMs = 250; // at most four redraws a second
constexpr long long kStallMs = 1000; // a second without a byte is a stall, counted in whole seconds
constexpr double kMiB = 1024.0 * 1024.0;

// The figures, ", "-separated: the status row drops them from the end when
// it is narrow, so that the bytes done of the total stay longest.
constexpr char kMovingFigures[] = "%.1f of %.1f MiB, %.1f MiB/s, %lld:%02lld left";
constexpr char kStalledFigures[] = "%.1f of %.1f MiB, stalled %lld s";

double mebibytes(long long bytes) { return static_cast<double>(bytes) / kMiB; }

// The bytes done: of an upload, those the instrument has taken.
long long bytesDone(const Progress* p)
{
    if (p->sending < 0) return p->done;
    const long long taken = p->takenSeen - p->sentBase;
    return taken < 0 ? 0 : taken < p->done ? taken : p->done;
}

// The bytes done of the total, the rate and the time left.
void drawMoving(Progress* p, long long now)
{
    p->drawnMs = now;
    if (p->sending >= 0) p->takenSeen = platSentBytes(p->sending);
    const long long done = bytesDone(p);
    const double seconds = static_cast<double>(now - p->startMs) / 1000.0;
    const double rate = static_cast<double>(done) / seconds;
    const long long left = rate > 0 ? static_cast<long long>(static_cast<double>(p->total - done) / rate) : 0;
    char figures[128];
    (void)std::snprintf(figures, sizeof figures, kMovingFigures, mebibytes(done), mebibytes(p->total),
                        rate / kMiB, left / 60, left % 60);
    termShowStatus(p->name, figures);
}

// Bytes moved now: drawn once the line is due, and at once where it said
// "stalled".
void moved(Progress* p, long long now)
{
    const bool stalled = p->stalledShown != 0;
    p->movedMs = now;
    p->stalledShown = 0;
    if (now - p->startMs < kQuietMs || (!stalled && now - p->drawnMs < kRedrawMs)) return;
    drawMoving(p, now);
}

// The waits call this meanwhile: an upload's bytes that the instrument took
// are drawn at the redraw's pace; a stall, in whole seconds, as each second
// passes. When it is due again.
long long stallTick(void* context)
{
    Progress* p = static_cast<Progress*>(context);
    const long long now = platMonotonicMs();
    // The socket is asked a redraw's time after the last piece went out,
    // and then at the redraw's pace.
    long long askAt = p->movedMs + kRedrawMs;
    if (p->sending >= 0 && now >= askAt) {
        askAt = now + kRedrawMs;
        const long long taken = platSentBytes(p->sending);
        if (taken != p->takenSeen) {
            p->takenSeen = taken;
            moved(p, now);
        }
    }
    const long long quiet = now - p->movedMs;
    if (quiet >= kStallMs && now - p->startMs >= kQuietMs && quiet / 1000 != p->stalledShown) {
        p->stalledShown = quiet / 1000;
        p->drawnMs = now;
        char figures[128];
        (void)std::snprintf(figures, sizeof figures, kStalledFigures, mebibytes(bytesDone(p)),
                            mebibytes(p->total), p->stalledShown);
        termShowStatus(p->name, figures);
    }
    const long long stallDue = 1000 - quiet % 1000;
    if (p->sending < 0) return stallDue;
    return askAt - now < stallDue ? askAt - now : stallDue;
}

} // namespace

void progressStart(Progress* p, const char* name, long long total, bool shown, int sending)
{
    const long long now = shown && platInteractive() ? platMonotonicMs() : -1;
    const long long sent = sending >= 0 ? platSentBytes(sending) : 0;
    *p = Progress{name, total, 0, now, 0, now, 0, sending, sent, sent};
    if (now >= 0) platSetWaitTick(stallTick, p);
}

void progressAdvance(Progress* p, long long bytes)
{
    p->done += bytes;
    if (p->startMs < 0) return; // not an interactive run
    moved(p, platMonotonicMs());
}

void progressEnd(Progress* p)
{
    if (p->startMs >= 0) platSetWaitTick(nullptr, nullptr);
    if (p->drawnMs != 0) termClearStatus();
    p->drawnMs = 0;
}
