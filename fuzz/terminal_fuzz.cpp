// Fuzzes the terminal core as a session drives it: typed bytes, cut into
// pieces where the input says (a wait's time-out between some), through the
// key decoder into the editor, the line drawn at a width of 1 to 300 columns
// after each piece and read back by a small terminal model. After every
// event: the line within its capacity, the cursor on a character's start,
// every byte event standing for a byte given, in order; after every
// drawing: no row wider than the width as measured, the screen exactly the
// prompt and the line as wrapped, the cursor on its character. In the plain
// mode the keys are printable ASCII and the editing keys, and the line must
// equal a model of them.
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/editor.h"
#include "terminal/history.h"
#include "terminal/keys.h"
#include "terminal/render.h"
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

// The same few lines at the start of every run (a run adds the lines it
// accepts).
History& sampleHistory()
{
    static History h;
    h.count = 0;
    {
        for (const char* line : {"s first", "s caf\xc3\xa9 e\xcc\x81", "R wave.bin \xe4\xb8\xad",
                                 "s \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa flag", "s third"})
            (void)historyAdd(h, line, std::strlen(line));
    }
    return h;
}

Editor editor;
char drawn[1 << 17];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int width = (data[0] | (data[1] & 1) << 8) % 300 + 1;
    const Charset charsets[] = {Charset::utf8, Charset::utf8, Charset::eightBit, Charset::ascii};
    const Charset charset = charsets[data[2] & 3];
    const bool plain = (data[2] & 4) != 0;
    History& history = sampleHistory();
    History* used = (data[2] & 8) != 0 ? &history : nullptr;
    data += 3;
    size -= 3;

    // Nothing kept from an earlier run (the kill and the last search are kept
    // across lines, so editorStart keeps them).
    static const Editor blank;
    Editor& e = editor;
    e = blank;
    editorStart(e, used, charset);
    KeyDecoder decoder;
    RenderState render;
    Model model;
    model.reset(width);
    std::vector<Token> tokens;
    Plain plainModel;

    std::string given; // every byte fed to the decoder
    std::size_t matched = 0;
    auto apply = [&](const KeyEvent& k) {
        if (k.key == Key::byte) {
            // A byte event stands for a byte given, in order.
            while (matched < given.size() && static_cast<unsigned char>(given[matched]) != k.byte)
                ++matched;
            check(matched < given.size(), "an event's byte was never given");
            ++matched;
        }
        const EditResult r = editorKey(e, k);
        check(e.length < kLineCapacity, "the line is past its capacity");
        check(e.cursor <= e.length, "the cursor is past the line");
        check(clusterStart(e.line, e.length, e.cursor, e.charset) == e.cursor,
              "the cursor is inside a character");
        if (r == EditResult::accept || r == EditResult::end) {
            if (r == EditResult::accept) (void)historyAdd(history, e.line, e.length);
            char prompt[kSearchCapacity + 64];
            const char* shown = editorPrompt(e, "command: ", prompt, sizeof prompt);
            const std::size_t n =
                renderDone(render, shown, e.line, e.length, width, charset, drawn, sizeof drawn);
            tokensOf(shown, e, width, tokens);
            model.feed(drawn, n, tokens);
            model.reset(width);
            editorStart(e, used, charset);
            plainModel = Plain{};
        } else if (r == EditResult::clearScreen) {
            render = RenderState{};
            model.reset(width);
        }
        return r;
    };
    auto drawNow = [&]() {
        char prompt[kSearchCapacity + 64];
        const char* shown = editorPrompt(e, "command: ", prompt, sizeof prompt);
        const std::size_t n =
            renderLine(render, shown, e.line, e.length, e.cursor, width, charset, drawn, sizeof drawn);
        check(n < sizeof drawn, "a drawing did not fit its buffer");
        tokensOf(shown, e, width, tokens);
        model.feed(drawn, n, tokens);
        checkScreen(model, tokens, e.cursor);
    };

    KeyEvent events[kMaxEventsPerByte];
    std::size_t at = 0;
    while (at < size) {
        // A piece: c & 0x3f + 1 bytes (keys in the plain mode); c & 0x40 a
        // time-out after it.
        const uint8_t c = data[at++];
        std::size_t length = static_cast<std::size_t>(c & 0x3f) + 1;
        if (length > size - at) length = size - at;
        for (std::size_t i = 0; i < length; ++i) {
            const uint8_t b = data[at + i];
            if (plain) {
                const PlainKey& key = kPlainKeys[b % (sizeof kPlainKeys / sizeof kPlainKeys[0])];
                int count = 0;
                for (const char* p = key.bytes; *p != '\0'; ++p) {
                    given += *p;
                    const int n = keyFeed(decoder, static_cast<unsigned char>(*p), events);
                    for (int k = 0; k < n; ++k) {
                        (void)apply(events[k]);
                        ++count;
                    }
                }
                check(count == 1, "a plain key was not one event");
                plainModel.key(key.what, key.bytes[0]);
                check(std::string(e.line, e.length) == plainModel.line && e.cursor == plainModel.cursor,
                      "the line is not the model's");
            } else {
                given += static_cast<char>(b);
                const int n = keyFeed(decoder, b, events);
                for (int k = 0; k < n; ++k)
                    (void)apply(events[k]);
            }
        }
        at += length;
        if ((c & 0x40) != 0 && !plain) {
            const int n = keyTimeout(decoder, events);
            for (int k = 0; k < n; ++k)
                (void)apply(events[k]);
        }
        drawNow();
    }
    return 0;
}
