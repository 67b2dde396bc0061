// Inside src/terminal: the bytes a drawing writes, gathered into a caller's
// buffer and cut off silently where it ends.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

struct Output {
    char* at;
    std::size_t left;
    std::size_t used = 0;
    void put(const char* bytes, std::size_t n)
    {
        if (n > left) n = left;
        std::memcpy(at + used, bytes, n);
        used += n;
        left -= n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void repeat(char c, int count)
    {
        for (int i = 0; i < count; ++i)
            put(&c, 1);
    }
    // CSI count final: a cursor motion of count cells (none for 0).
    void move(char final, int count)
    {
        if (count <= 0) return;
        char sequence[16];
        const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d%c", count, final);
        if (n > 0) put(sequence, static_cast<std::size_t>(n));
    }
};
