// The transfer status line.
#include "transfer/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "terminal/terminal.h"

namespace {

constexpr long long kQuietMs = 1000; // short transfers show nothing
constexpr long long kRedrawMs = 250; // at most four redraws a second
constexpr double kMiB = 1024.0 * 1024.0;

} // namespace

// Keeps the name's pointer, not a copy, so the text must outlive the last progressAdvance; a
// startMs of -1 turns drawing off.
void progressStart(Progress* p, const char* name, long long total)
{
    *p = Progress{name, total, 0, platInteractive() ? platMonotonicMs() : -1, 0};
}

void progressAdvance(Progress* p, long long bytes)
{
    p->done += bytes;
    if (p->startMs < 0) return; // not an interactive run
    const long long now = platMonotonicMs();
    // Past the first test now is at least 1000, so a drawnMs of 0 cannot delay the first drawing,
    // and seconds is at least 1 as a divisor.
    if (now - p->startMs < kQuietMs || now - p->drawnMs < kRedrawMs) return;
    p->drawnMs = now;
    const double seconds = static_cast<double>(now - p->startMs) / 1000.0;
    const double rate = static_cast<double>(p->done) / seconds;
    // 30 of 120 MiB after 30 s gives 1 MiB/s and 90 s left, shown as 1:30; with nothing done, 0
    // avoids dividing by zero.
    const long long left =
        rate > 0 ? static_cast<long long>(static_cast<double>(p->total - p->done) / rate) : 0;
    char figures[128];
    (void)std::snprintf(figures, sizeof figures, "%.1f of %.1f MiB, %.1f MiB/s, %lld:%02lld left",
                        static_cast<double>(p->done) / kMiB, static_cast<double>(p->total) / kMiB,
                        rate / kMiB, left / 60, left % 60);
    termShowStatus(p->name, figures);
}

void progressEnd(Progress* p)
{
    if (p->drawnMs != 0) termClearStatus();
    // A repeated call then erases nothing.
    p->drawnMs = 0;
}
