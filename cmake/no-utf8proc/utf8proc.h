// The Windows build's stand-in for utf8proc: there the operator's text is in
// the single-byte ANSI code page (see platLocale in terminal-win32.cpp), so
// src/terminal never measures it as UTF-8 and nothing below is reached. Each
// call answers as for bytes that are no UTF-8 at all (shown as '?').
#pragma once

#include <cstddef>
#include <cstdint>

using utf8proc_int32_t = std::int32_t;
using utf8proc_uint8_t = std::uint8_t;
using utf8proc_ssize_t = std::ptrdiff_t;

inline utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t*, utf8proc_ssize_t, utf8proc_int32_t* value)
{
    *value = -1;
    return -1;
}
inline int utf8proc_charwidth(utf8proc_int32_t) { return 1; }
inline bool utf8proc_grapheme_break_stateful(utf8proc_int32_t, utf8proc_int32_t, utf8proc_int32_t*)
{
    return true;
}
