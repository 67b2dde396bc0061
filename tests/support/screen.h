// A terminal emulator for the tests: libvterm (the library neovim uses) fed
// the bytes awgterm writes, read back as the rows a person would see and
// the cursor's place.
#pragma once

#include <string>
#include <vector>

struct VTerm;

namespace test {

class Screen {
public:
    Screen(int rows, int columns);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(const std::string& bytes);
    void resize(int rows, int columns);
    // Row r as UTF-8, trailing blanks left out.
    [[nodiscard]] std::string row(int r) const;
    // Every row, the empty ones at the bottom left out.
    [[nodiscard]] std::vector<std::string> rows() const;
    // All rows joined with line feeds.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] int cursorRow() const;
    [[nodiscard]] int cursorColumn() const;
    // What the terminal answered to what was fed (a cursor position report
    // for ESC [ 6 n), since the last call: to be typed back.
    [[nodiscard]] std::string takeAnswers();

private:
    VTerm* vt_;
    int rows_;
    int columns_;
};

} // namespace test
