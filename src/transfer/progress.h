// The status line of a long transfer: after about a second, and only in an
// interactive run, bytes done of the total, the rate and the time left, redrawn a
// few times a second and erased when the transfer ends.
#pragma once

struct Progress {
    const char* name;
    long long total;
    long long done;
    long long startMs;
    long long drawnMs; // 0 until the line was first drawn
};

void progressStart(Progress* p, const char* name, long long total);
void progressAdvance(Progress* p, long long bytes);
// Erases the line, if it was drawn.
void progressEnd(Progress* p);
