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
// shown as the terminal shows it and as wide as measured.
struct Token {
    std::string bytes;
    int columns;
};

std::vector<Token> tokensOf(const std::string& prompt, const Editor& e, int width)
{
    std::vector<Token> tokens;
    auto add = [&](const char* text, std::size_t length) {
        for (std::size_t at = 0; at < length;) {
            const Cluster c = clusterAt(text, length, at, e.charset);
            std::size_t n = 0;
            const char* shown = shownBytes(text + at, c, &n);
            tokens.push_back({std::string(shown, n), c.columns > width ? 1 : c.columns});
            at += c.bytes;
        }
    };
    add(prompt.data(), prompt.size());
    add(e.line, e.length);
    return tokens;
}

struct Model {
    int width = 80;
    Charset charset = Charset::utf8;
    int row = 0; // from the prompt's first row
    int column = 0;
    std::vector<std::vector<std::string>>
        cells; // per row, width cells ("" empty, "\x01" the rest of a wide one)

    void ensure(int r)
    {
        check(r >= 0, "a drawing climbed above the prompt's row");
        while (static_cast<int>(cells.size()) <= r)
            cells.emplace_back(static_cast<std::size_t>(width));
    }
    void print(const std::string& text, int columns)
    {
        if (column + columns > width) {
            ++row;
            column = 0;
        }
        ensure(row);
        check(column + columns <= width, "a row is wider than the terminal");
        cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
        for (int k = 1; k < columns; ++k)
            cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column + k)] = "\x01";
        column += columns;
    }
    void eraseBelow()
    {
        ensure(row);
        for (int c = column; c < width; ++c)
            cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)].clear();
        cells.resize(static_cast<std::size_t>(row) + 1);
    }
    // Takes what a drawing of tokens wrote.
    void feed(const char* bytes, std::size_t n, const std::vector<Token>& tokens)
    {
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
            if (next < tokens.size() &&
                std::strncmp(bytes + i, tokens[next].bytes.data(), tokens[next].bytes.size()) == 0 &&
                i + tokens[next].bytes.size() <= n) {
                print(tokens[next].bytes, tokens[next].columns);
                i += tokens[next].bytes.size();
                ++next;
                continue;
            }
            check(b == ' ', "the drawing is not the prompt and the line");
            const bool padding =
                next < tokens.size() && column < width && column + tokens[next].columns > width;
            const bool pendingWrap = next == tokens.size() && column == width;
            check(padding || pendingWrap, "a blank drawn where no character needs one");
            print(" ", 1);
            ++i;
        }
        check(next == tokens.size(), "the drawing left out part of the prompt and the line");
    }
};

// Where the prompt and the line are to stand: the same wrap, worked out
// from the text alone. Checks the model's screen against it and the cursor.
void checkScreen(const Model& m, const std::string& prompt, const Editor& e)
{
    std::vector<std::vector<std::string>> want;
    int row = 0;
    int column = 0;
    int cursorRow = -1;
    int cursorColumn = -1;
    auto place = [&](const char* text, std::size_t length, bool isLine) {
        for (std::size_t at = 0; at < length;) {
            const Cluster c = clusterAt(text, length, at, e.charset);
            const int w = c.columns > m.width ? 1 : c.columns;
            if (column + w > m.width) {
                ++row;
                column = 0;
            }
            if (isLine && at == e.cursor) {
                cursorRow = row;
                cursorColumn = column;
            }
            while (static_cast<int>(want.size()) <= row)
                want.emplace_back(static_cast<std::size_t>(m.width));
            std::size_t n = 0;
            const char* shown = shownBytes(text + at, c, &n);
            want[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = std::string(shown, n);
            for (int k = 1; k < w; ++k)
                want[static_cast<std::size_t>(row)][static_cast<std::size_t>(column + k)] = "\x01";
            column += w;
            at += c.bytes;
        }
    };
    place(prompt.data(), prompt.size(), false);
    place(e.line, e.length, true);
    if (cursorRow < 0) {
        cursorRow = column >= m.width ? row + 1 : row;
        cursorColumn = column >= m.width ? 0 : column;
    }
    check(m.row == cursorRow && m.column == cursorColumn, "the cursor is not on its character");
    const std::size_t rows = want.size() > m.cells.size() ? want.size() : m.cells.size();
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(m.width); ++c) {
            const std::string got = r < m.cells.size() ? m.cells[r][c] : "";
            const std::string expected = r < want.size() ? want[r][c] : "";
            // A blank the drawing leaves before a wide character that wraps.
            if (expected.empty() && got == " ") continue;
            check(got == expected, "the screen is not the prompt and the line");
        }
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
        case 'k':
            killed = (wasKilling ? killed : "") + line.substr(cursor);
            line.erase(cursor);
            killing = true;
            break;
        case 'u':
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
    model.width = width;
    model.charset = charset;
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
            model.feed(drawn, n, tokensOf(shown, e, width));
            model = Model{};
            model.width = width;
            model.charset = charset;
            editorStart(e, used, charset);
            plainModel = Plain{};
        } else if (r == EditResult::clearScreen) {
            render = RenderState{};
            model = Model{};
            model.width = width;
            model.charset = charset;
        }
        return r;
    };
    auto drawNow = [&]() {
        char prompt[kSearchCapacity + 64];
        const std::string shown = editorPrompt(e, "command: ", prompt, sizeof prompt);
        const std::size_t n = renderLine(render, shown.c_str(), e.line, e.length, e.cursor, width, charset,
                                         drawn, sizeof drawn);
        check(n < sizeof drawn, "a drawing did not fit its buffer");
        model.feed(drawn, n, tokensOf(shown, e, width));
        checkScreen(model, shown, e);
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
