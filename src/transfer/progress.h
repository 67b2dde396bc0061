// The status line of a long transfer: after about a second, and only in an
// interactive run, bytes done of the total, the rate and the time left, redrawn a
// few times a second and erased when the transfer ends. When no byte has
// moved for a second or more it says so instead of the rate and the time
// left ("stalled 6 s"), redrawn as each second passes: the waits call it
// back meanwhile (platSetWaitTick). An upload's bytes are done as the
// instrument takes them (platSentBytes): a large send buffer holds a slow
// one's next seconds, which its send waits for room behind.
#pragma once

struct Progress {
    const char* name;
    long long total;
    long long done; // handed to the socket (an upload), or written (a download)
    long long startMs;
    long long drawnMs;      // 0 until the line was first drawn
    long long movedMs;      // when a byte last moved (the start until one has)
    long long stalledShown; // the whole seconds of the stall shown, 0: none
    int sending;            // the upload's socket, -1: a download
    long long sentBase;     // platSentBytes at the start
    long long takenSeen;    // platSentBytes when last looked at
};

// shown false: no line at all (the data goes to the operator's terminal).
// sending: the socket an upload sends on, -1 for a download.
void progressStart(Progress* p, const char* name, long long total, bool shown, int sending);
void progressAdvance(Progress* p, long long bytes);
// Erases the line, if it was drawn. Every progressStart has its progressEnd.
void progressEnd(Progress* p);
