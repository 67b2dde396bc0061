// The line editor's cost, in process: the key decoder, the editor and the
// drawing as the session drives them (one drawing for each piece read),
// timed per key at a 255-byte line and per byte of a 64 KiB single-line
// paste read in 1-byte and in 4 KiB pieces. Prints one "name=value" line a
// figure, for bench/bench.py.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/render.h"

namespace {

Editor editor;
char drawn[1 << 17];
std::size_t drawnBytes = 0; // kept, so that no drawing is optimized away

struct Run {
    KeyDecoder decoder;
    RenderState render;
    int width = 80;
    int bells = 0;

    // One piece read from the terminal: decoded, edited, drawn once.
    void piece(const char* bytes, std::size_t n)
    {
        bool draw = false;
        KeyEvent events[kMaxEventsPerByte];
        for (std::size_t i = 0; i < n; ++i) {
            const int count = keyFeed(decoder, static_cast<unsigned char>(bytes[i]), events);
            for (int k = 0; k < count; ++k) {
                if (editorKey(editor, events[k]) == EditResult::bell) ++bells;
                draw = draw || editor.drawNeeded;
            }
        }
        if (!draw) return;
        drawnBytes += renderLine(render, "command: ", editor.line, editor.length, editor.cursor, width,
                                 Charset::utf8, drawn, sizeof drawn);
    }
    void piece(const std::string& bytes) { piece(bytes.data(), bytes.size()); }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
    Run run;
    editorStart(editor, nullptr, Charset::utf8);
    run.piece(text);
    for (int i = 0; i < 120; ++i)
        run.piece("\x1b[D");
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    for (int r = 0; r < kRounds; ++r) {
        for (const std::string& key : keys) {
            run.piece(key);
            ++count;
        }
    }
    return seconds(start) * 1e6 / count;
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
    Run run;
    editorStart(editor, nullptr, Charset::utf8);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < paste.size(); at += pieceSize)
        run.piece(paste.data() + at, paste.size() - at < pieceSize ? paste.size() - at : pieceSize);
    const double elapsed = seconds(start);
    *bells = run.bells;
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
