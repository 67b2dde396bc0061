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

// The bytes done of the total, the rate and the time left.
void drawMoving(Progress* p, long long now)
{
    p->drawnMs = now;
    const double seconds = static_cast<double>(now - p->startMs) / 1000.0;
    const double rate = static_cast<double>(p->done) / seconds;
    const long long left =
        rate > 0 ? static_cast<long long>(static_cast<double>(p->total - p->done) / rate) : 0;
    char figures[128];
    (void)std::snprintf(figures, sizeof figures, kMovingFigures, mebibytes(p->done), mebibytes(p->total),
                        rate / kMiB, left / 60, left % 60);
    termShowStatus(p->name, figures);
}

// While nothing moves the waits call this: the stall, in whole seconds, is
// drawn as each second passes, and the next one is asked for.
long long stallTick(void* context)
{
    Progress* p = static_cast<Progress*>(context);
    const long long now = platMonotonicMs();
    // A send that waits for room within a piece: the bytes the socket took
    // meanwhile are no stall.
    const long long sent = platSentBytes();
    if (sent != p->sentSeen) {
        p->sentSeen = sent;
        p->movedMs = now;
        if (p->stalledShown != 0) drawMoving(p, now);
        p->stalledShown = 0;
    }
    const long long quiet = now - p->movedMs;
    if (quiet >= kStallMs && now - p->startMs >= kQuietMs && quiet / 1000 != p->stalledShown) {
        p->stalledShown = quiet / 1000;
        p->drawnMs = now;
        char figures[128];
        (void)std::snprintf(figures, sizeof figures, kStalledFigures, mebibytes(p->done), mebibytes(p->total),
                            p->stalledShown);
        termShowStatus(p->name, figures);
    }
    return 1000 - quiet % 1000;
}

} // namespace

void progressStart(Progress* p, const char* name, long long total, bool shown)
{
    const long long now = shown && platInteractive() ? platMonotonicMs() : -1;
    *p = Progress{name, total, 0, now, 0, now, 0, platSentBytes()};
    if (now >= 0) platSetWaitTick(stallTick, p);
}

void progressAdvance(Progress* p, long long bytes)
{
    p->done += bytes;
    if (p->startMs < 0) return; // not an interactive run
    const long long now = platMonotonicMs();
    p->movedMs = now;
    // A stall that ends is redrawn at once: the line would say "stalled"
    // while bytes move.
    const bool stalled = p->stalledShown != 0;
    p->stalledShown = 0;
    if (now - p->startMs < kQuietMs || (!stalled && now - p->drawnMs < kRedrawMs)) return;
    drawMoving(p, now);
}

void progressEnd(Progress* p)
{
    if (p->startMs >= 0) platSetWaitTick(nullptr, nullptr);
    if (p->drawnMs != 0) termClearStatus();
    p->drawnMs = 0;
}
