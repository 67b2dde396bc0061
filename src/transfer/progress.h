// The status line of a long transfer: after about a second, and only in an
// interactive run, bytes done of the total, the rate and the time left, redrawn a
// few times a second and erased when the transfer ends. When no byte has
// moved for a second or more it says so instead of the rate and the time
// left ("stalled 6 s"), redrawn as each second passes: the waits call it
// back while nothing comes (platSetWaitTick). An upload's bytes move as the
// socket takes them, within a piece too (platSentBytes).
#pragma once

struct Progress {
    const char* name;
    long long total;
    long long done;
    long long startMs;
    long long drawnMs;      // 0 until the line was first drawn
    long long movedMs;      // when a byte last moved (the start until one has)
    long long stalledShown; // the whole seconds of the stall shown, 0: none
    long long sentSeen;     // platSentBytes when the waits last called back
};

// shown false: no line at all (the data goes to the operator's terminal).
void progressStart(Progress* p, const char* name, long long total, bool shown);
void progressAdvance(Progress* p, long long bytes);
// Erases the line, if it was drawn. Every progressStart has its progressEnd.
void progressEnd(Progress* p);
