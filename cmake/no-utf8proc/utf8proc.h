// The Windows build's stand-in for utf8proc: there the operator's text is in
// the single-byte ANSI code page (see platLocale in console-win32.cpp), so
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
inline bool utf8proc_grapheme_break(utf8proc_int32_t, utf8proc_int32_t) { return true; }
inline bool utf8proc_grapheme_break_stateful(utf8proc_int32_t, utf8proc_int32_t, utf8proc_int32_t*)
{
    return true;
}

enum utf8proc_category_t {
    UTF8PROC_CATEGORY_CN,
    UTF8PROC_CATEGORY_LU,
    UTF8PROC_CATEGORY_LL,
    UTF8PROC_CATEGORY_LT,
    UTF8PROC_CATEGORY_LM,
    UTF8PROC_CATEGORY_LO,
    UTF8PROC_CATEGORY_ND,
    UTF8PROC_CATEGORY_NL,
    UTF8PROC_CATEGORY_NO,
};
inline utf8proc_category_t utf8proc_category(utf8proc_int32_t) { return UTF8PROC_CATEGORY_CN; }

enum utf8proc_boundclass_t { UTF8PROC_BOUNDCLASS_OTHER = 1 };
struct utf8proc_property_t {
    int boundclass;
};
inline const utf8proc_property_t* utf8proc_get_property(utf8proc_int32_t)
{
    static constexpr utf8proc_property_t kOther{UTF8PROC_BOUNDCLASS_OTHER};
    return &kOther;
}

inline utf8proc_int32_t utf8proc_toupper(utf8proc_int32_t c) { return c; }
inline utf8proc_int32_t utf8proc_tolower(utf8proc_int32_t c) { return c; }
inline utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t, utf8proc_uint8_t*) { return 0; }
