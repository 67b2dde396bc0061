// The line editor's cost, in process, through the session's own loop
// (termEditLine: the key decoder, the queue, the editor and the drawing)
// over the fake platform's scripted terminal, each piece one read of the
// terminal: timed per key at a 255-byte line and per byte of a 64 KiB
// single-line paste read in 1-byte and in 4 KiB pieces. Prints one
// "name=value" line a figure, for bench/bench.py.
#include <chrono>
#include <cstdio>
#include <string>

#include "fake_platform.h"
#include "terminal/terminal.h"

namespace {

std::size_t drawnBytes = 0;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A drawn terminal 80 columns wide that keeps nothing of what is written.
fake::Terminal& terminal()
{
    fake::reset();
    fake::Terminal& t = fake::state().terminal;
    t.draws = true;
    t.keepWritten = false;
    return t;
}

// Runs the session's editor over the script until the terminal is gone.
double edit()
{
    const auto start = std::chrono::steady_clock::now();
    (void)termEditLine("command: ", false);
    const double elapsed = seconds(start);
    drawnBytes += fake::state().terminal.writtenBytes;
    return elapsed;
}

// Keys typed one at a time at a line of 255 bytes (UTF-8 text, the cursor
// amid it): moves both ways, an insertion and a deletion.
double microsecondsPerKey()
{
    std::string text = "s ";
    while (text.size() < 255)
        text += text.size() % 7 == 0 ? "\xc3\xa9" : "a";
    text.resize(255);
    const std::string keys[] = {"\x1b[D",
                                "\x1b[D",
                                "x",
                                "\x7f",
                                "\x1b[C",
                                "\x1b[C",
                                "\x1b"
                                "b",
                                "\x1b"
                                "f"};
    constexpr int kRounds = 20000;
    fake::Terminal& t = terminal();
    t.script.push_back(fake::typed(text));
    for (int i = 0; i < 120; ++i)
        t.script.push_back(fake::typed("\x1b[D"));
    int count = 0;
    for (int r = 0; r < kRounds; ++r) {
        for (const std::string& key : keys) {
            t.script.push_back(fake::typed(key));
            ++count;
        }
    }
    return edit() * 1e6 / count;
}

// A 64 KiB single-line paste in pieces of the given size: bytes per second,
// and the bells it rang.
double pasteBytesPerSecond(std::size_t pieceSize, int* bells)
{
    std::string paste = "\x1b[200~s ";
    while (paste.size() < 6 + 65536)
        paste += "abcdefgh";
    paste.resize(6 + 65536);
    paste += "\x1b[201~";
    fake::Terminal& t = terminal();
    for (std::size_t at = 0; at < paste.size(); at += pieceSize)
        t.script.push_back(fake::typed(paste.substr(at, pieceSize)));
    const double elapsed = edit();
    *bells = t.bells;
    return static_cast<double>(paste.size()) / elapsed;
}

} // namespace

int main()
{
    std::printf("key_us_at_255_bytes=%.2f\n", microsecondsPerKey());
    int bells = 0;
    std::printf("paste_64k_1_byte_pieces_bytes_per_s=%.0f\n", pasteBytesPerSecond(1, &bells));
    std::printf("paste_64k_bells=%d\n", bells);
    std::printf("paste_64k_4k_pieces_bytes_per_s=%.0f\n", pasteBytesPerSecond(4096, &bells));
    std::printf("drawn_bytes=%zu\n", drawnBytes);
    return 0;
}
