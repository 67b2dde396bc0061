// Fuzzes the session's own loop (termEditLine: the key decoder, the queue,
// the editor and the drawing) on the tests' scripted terminal: typed bytes,
// cut into pieces where the input says (a silence past the wait for a
// sequence's rest before some), at a width of 1 to 300 columns, everything
// written read back by a small terminal model. Whenever the session reads
// the terminal again (it has drawn what came before): the line within its
// capacity, the cursor on a character's start; no row wider than the width
// as measured, the screen exactly the prompt and the line as wrapped, the
// cursor on its character. In the plain mode the keys are printable ASCII
// and the editing keys, and the line must equal a model of them. Ctrl-C and
// Ctrl-\ are left out of the input (they end the process), and Ctrl-Z finds
// no job control.
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"
#include "terminal/text.h"

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "terminal invariant broken: %s\n", what);
        std::abort();
    }
}

// --- a terminal that wraps as xterm does, enough for the drawings ------------

// What a drawing is to write: the prompt's and the line's characters, each
// shown as the terminal shows it and as wide as measured, and (for the
// line's) the byte offset it starts at.
struct Token {
    const char* bytes;
    std::size_t length;
    int columns;
    std::size_t lineAt; // SIZE_MAX for the prompt's
};

void tokensOf(const char* prompt, const Editor& e, int width, std::vector<Token>& tokens)
{
    tokens.clear();
    auto add = [&](const char* text, std::size_t length, bool isLine) {
        for (std::size_t at = 0; at < length;) {
            const Cluster c = clusterAt(text, length, at, e.charset);
            std::size_t n = 0;
            const char* shown = shownBytes(text + at, c, &n);
            tokens.push_back({shown, n, c.columns > width ? 1 : c.columns, isLine ? at : SIZE_MAX});
            at += c.bytes;
        }
    };
    add(prompt, std::strlen(prompt), false);
    add(e.line, e.length, true);
}

// A cell of the model's screen: which drawing wrote it, and which of its
// tokens (-1 a blank, -2 the second column of a wide character).
struct Cell {
    int drawing = 0; // 0: empty
    int token = 0;
};

struct Place {
    int row;
    int column;
};

// A terminal that wraps as xterm does, enough for the drawings.
struct Model {
    int width = 80;
    int row = 0; // from the prompt's first row
    int column = 0;
    int drawing = 0;
    std::vector<std::vector<Cell>> cells;
    std::vector<Place> placed; // where each token of the drawing went

    void reset(int w)
    {
        width = w;
        row = column = 0;
        cells.clear();
    }
    void ensure(int r)
    {
        check(r >= 0, "a drawing climbed above the prompt's row");
        while (static_cast<int>(cells.size()) <= r)
            cells.emplace_back(static_cast<std::size_t>(width));
    }
    void print(int token, int columns)
    {
        if (column + columns > width) {
            ++row;
            column = 0;
        }
        ensure(row);
        check(column + columns <= width, "a row is wider than the terminal");
        std::vector<Cell>& r = cells[static_cast<std::size_t>(row)];
        r[static_cast<std::size_t>(column)] = {drawing, token};
        for (int k = 1; k < columns; ++k)
            r[static_cast<std::size_t>(column + k)] = {drawing, -2};
        if (token >= 0) placed[static_cast<std::size_t>(token)] = {row, column};
        column += columns;
    }
    void eraseBelow()
    {
        ensure(row);
        for (int c = column; c < width; ++c)
            cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = Cell{};
        cells.resize(static_cast<std::size_t>(row) + 1);
    }
    // Takes what a drawing of tokens wrote.
    void feed(const char* bytes, std::size_t n, const std::vector<Token>& tokens)
    {
        ++drawing;
        placed.assign(tokens.size(), Place{-1, -1});
        std::size_t i = 0;
        std::size_t next = 0;
        while (i < n) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == '\r') {
                column = 0;
                ++i;
                continue;
            }
            if (b == '\n') {
                ++row;
                ensure(row);
                ++i;
                continue;
            }
            if (b == 0x1b) {
                check(i + 1 < n && bytes[i + 1] == '[', "a drawing holds an escape other than CSI");
                std::size_t k = i + 2;
                int count = 0;
                while (k < n && bytes[k] >= '0' && bytes[k] <= '9')
                    count = count * 10 + (bytes[k++] - '0');
                check(k < n, "a drawing ends inside a sequence");
                const char final = bytes[k];
                if (final == 'A') row -= count;
                if (final == 'C') column += count;
                if (final == 'J') eraseBelow();
                check(final == 'A' || final == 'C' || final == 'J', "a drawing holds an unknown sequence");
                check(row >= 0, "a drawing climbed above the prompt's row");
                check(column <= width, "the cursor went past the row's end");
                i = k + 1;
                continue;
            }
            // Text: the next character the drawing is to write, or the
            // blank before a wide one that does not fit the row's end, or
            // the blank that takes a wrap pending at the end.
            if (next < tokens.size() && i + tokens[next].length <= n &&
                std::memcmp(bytes + i, tokens[next].bytes, tokens[next].length) == 0) {
                print(static_cast<int>(next), tokens[next].columns);
                i += tokens[next].length;
                ++next;
                continue;
            }
            check(b == ' ', "the drawing is not the prompt and the line");
            const bool padding =
                next < tokens.size() && column < width && column + tokens[next].columns > width;
            const bool pendingWrap = next == tokens.size() && column == width;
            check(padding || pendingWrap, "a blank drawn where no character needs one");
            print(-1, 1);
            ++i;
        }
        check(next == tokens.size(), "the drawing left out part of the prompt and the line");
    }
};

// Where the prompt and the line are to stand, worked out from the tokens
// alone; the model's screen must hold them there and nothing of an earlier
// drawing, and the cursor must stand on its character.
void checkScreen(const Model& m, const std::vector<Token>& tokens, std::size_t cursor)
{
    int row = 0;
    int column = 0;
    Place want{-1, -1};
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const int w = tokens[t].columns;
        if (column + w > m.width) {
            ++row;
            column = 0;
        }
        if (tokens[t].lineAt == cursor) want = {row, column};
        check(m.placed[t].row == row && m.placed[t].column == column, "a character is not where it belongs");
        const Cell& cell = m.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        check(cell.drawing == m.drawing && cell.token == static_cast<int>(t), "a character was drawn over");
        column += w;
    }
    if (want.row < 0) want = column >= m.width ? Place{row + 1, 0} : Place{row, column};
    check(m.row == want.row && m.column == want.column, "the cursor is not on its character");
    for (const std::vector<Cell>& r : m.cells) {
        for (const Cell& cell : r)
            check(cell.drawing == 0 || cell.drawing == m.drawing, "an earlier drawing is left on the screen");
    }
}

// --- the plain mode's model ---------------------------------------------------------

struct PlainKey {
    const char* bytes;
    char what; // 'i' insert bytes[0], or the key
};

constexpr PlainKey kPlainKeys[] = {
    {"a", 'i'},      {"b", 'i'},      {" ", 'i'},      {"x", 'i'},       {"/", 'i'},       {"\x7f", 'h'},
    {"\x1b[D", 'l'}, {"\x1b[C", 'r'}, {"\x01", 'a'},   {"\x05", 'e'},    {"\x1b[3~", 'd'}, {"\x0b", 'k'},
    {"\x15", 'u'},   {"\x19", 'y'},   {"\x1bOH", 'a'}, {"\x1b[4~", 'e'},
};

struct Plain {
    std::string line;
    std::size_t cursor = 0;
    std::string killed;
    bool killing = false;

    void key(char what, char byte)
    {
        const bool wasKilling = killing;
        killing = false;
        switch (what) {
        case 'i':
            if (line.size() + 1 < kLineCapacity) line.insert(cursor++, 1, byte);
            break;
        case 'h':
            if (cursor > 0) line.erase(--cursor, 1);
            break;
        case 'd':
            if (cursor < line.size()) line.erase(cursor, 1);
            break;
        case 'l':
            if (cursor > 0) --cursor;
            break;
        case 'r':
            if (cursor < line.size()) ++cursor;
            break;
        case 'a': cursor = 0; break;
        case 'e': cursor = line.size(); break;
        case 'k': // killing nothing is no kill
            if (cursor == line.size()) break;
            killed = (wasKilling ? killed : "") + line.substr(cursor);
            line.erase(cursor);
            killing = true;
            break;
        case 'u':
            if (cursor == 0) break;
            killed = line.substr(0, cursor) + (wasKilling ? killed : "");
            line.erase(0, cursor);
            cursor = 0;
            killing = true;
            break;
        case 'y':
            if (!killed.empty() && line.size() + killed.size() < kLineCapacity) {
                line.insert(cursor, killed);
                cursor += killed.size();
            }
            break;
        default: break;
        }
    }
};

// The history file's lines, loaded once by the session.
constexpr char kHistory[] = "s first\ns caf\xc3\xa9 e\xcc\x81\nR wave.bin \xe4\xb8\xad\n"
                            "s \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa flag\ns third\n";

constexpr std::size_t kPlainKeyCount = sizeof kPlainKeys / sizeof kPlainKeys[0];

// What one run checks, set up by LLVMFuzzerTestOneInput for the hooks.
struct Run {
    int width = 80;
    bool plain = false;
    Model model;
    std::vector<Token> tokens;
    bool drawn = false; // a drawing came since the model was reset
    // The plain mode: the keys of each piece of the script, and the model of
    // those the session has read.
    std::vector<std::vector<std::size_t>> pieces;
    std::size_t readPieces = 0;
    Plain plainModel;
    std::size_t checkedPieces = 0; // the pieces of the input: the rest closes the run
};
Run run;

// The tokens point into the prompt: it stays until the next call.
void tokensNow()
{
    static char prompt[kSearchCapacity + 64];
    tokensOf(termEditorPrompt(prompt, sizeof prompt), termEditor(), run.width, run.tokens);
}

// A write of the session's: the bell alone and the clearing of the screen
// (Ctrl-L) are no drawing of the line; anything else is.
void written(const char* bytes, std::size_t length)
{
    if (length == 1 && bytes[0] == '\a') return;
    // The session's questions to the terminal, and the measuring of an
    // emoji sequence's width on the cursor's row (drawn over right after),
    // are no drawing of the line.
    const std::string_view w(bytes, length);
    if (w == "\x1b[6n" || w == "\x1b[>c" || w == "\r") return;
    if (length > 1 && bytes[0] == '\r') {
        const Cluster c = clusterAt(bytes + 1, length - 1, 0, Charset::utf8);
        if (c.disputed && c.bytes == length - 1) return;
    }
    static constexpr char kClear[] = "\x1b[H\x1b[2J";
    if (length == sizeof kClear - 1 && std::memcmp(bytes, kClear, length) == 0) {
        run.model.reset(run.width);
        run.drawn = false;
        return;
    }
    tokensNow();
    run.model.feed(bytes, length, run.tokens);
    run.drawn = true;
}

// The session reads the terminal again: what came before is drawn. In the
// plain mode each read takes one piece whole.
void reading()
{
    const std::size_t read = run.readPieces++;
    if (read > run.checkedPieces) return; // the run is closing
    const Editor& e = termEditor();
    check(e.length < kLineCapacity, "the line is past its capacity");
    check(e.cursor <= e.length, "the cursor is past the line");
    check(clusterStart(e.line, e.length, e.cursor, e.charset) == e.cursor,
          "the cursor is inside a character");
    if (run.plain) {
        check(std::string(e.line, e.length) == run.plainModel.line && e.cursor == run.plainModel.cursor,
              "the line is not the model's");
        if (read < run.pieces.size())
            for (const std::size_t k : run.pieces[read])
                run.plainModel.key(kPlainKeys[k].what, kPlainKeys[k].bytes[0]);
    }
    if (!run.drawn) return;
    tokensNow();
    checkScreen(run.model, run.tokens, e.cursor);
}

std::size_t plainKey(const char* bytes)
{
    for (std::size_t k = 0; k < kPlainKeyCount; ++k)
        if (std::strcmp(kPlainKeys[k].bytes, bytes) == 0) return k;
    std::abort();
}

// The script's next piece.
void typed(fake::Terminal& t, std::string bytes, bool afterSilence)
{
    t.script.push_back(fake::typed(std::move(bytes), afterSilence ? kSequenceWaitMs + 100 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    fake::reset();
    fake::State& state = fake::state();
    state.history = kHistory;
    fake::Terminal& t = state.terminal;
    t.draws = true;
    t.keepWritten = false;
    t.jobControl = false;
    t.onWrite = written;
    t.onRead = reading;
    run = Run{};
    run.width = (data[0] | (data[1] & 1) << 8) % 300 + 1;
    t.columns = run.width;
    run.plain = (data[2] & 4) != 0;
    const bool withHistory = (data[2] & 8) != 0;
    data += 3;
    size -= 3;

    // The kill kept from an earlier run is set to a known one first: Ctrl-U
    // kills the line "x" (the line is empty at every start).
    typed(t, "x\x15", false);
    run.pieces.push_back({plainKey("x"), plainKey("\x15")});
    std::size_t at = 0;
    while (at < size) {
        // A piece: c & 0x3f + 1 bytes (keys in the plain mode); c & 0x40 a
        // silence before it.
        const uint8_t c = data[at++];
        std::size_t length = static_cast<std::size_t>(c & 0x3f) + 1;
        if (length > size - at) length = size - at;
        std::string piece;
        std::vector<std::size_t> keys;
        for (std::size_t i = 0; i < length; ++i) {
            const uint8_t b = data[at + i];
            if (run.plain) {
                keys.push_back(b % kPlainKeyCount);
                piece += kPlainKeys[keys.back()].bytes;
            } else if (b != 0x03 && b != 0x1c) {
                piece += static_cast<char>(b);
            }
        }
        at += length;
        typed(t, piece, (c & 0x40) != 0 && !run.plain);
        run.pieces.push_back(keys);
    }
    // Then the run closes, so that nothing of it is left to the next: a
    // silence ends a sequence begun, and the end of a paste one begun.
    run.checkedPieces = run.pieces.size();
    typed(t, "", true);
    typed(t, "\x1b[201~", false);

    // Lines accepted start again on a fresh model, until the terminal is
    // gone with nothing left in the session's queue.
    while (!t.wentAway) {
        run.model.reset(run.width);
        run.drawn = false;
        (void)termEditLine("command: ", withHistory);
    }
    // Everything allocated is freed within the run, so that libFuzzer sees
    // no leak to look for.
    run = Run{};
    fake::reset();
    return 0;
}
