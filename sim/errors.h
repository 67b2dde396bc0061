// awg-sim's error texts: every error it queues, code and text as
// SYSTem:ERRor? answers them, kept in this one table.
#pragma once

#include <array>
#include <cstddef>

struct ScpiError {
    int code;
    const char* text;
};

inline constexpr std::array kScpiErrors{
    ScpiError{0, "No error"},
    ScpiError{-108, "Parameter not allowed"},
    ScpiError{-109, "Missing parameter"},
    ScpiError{-112, "Program mnemonic too long"},
    ScpiError{-113, "Undefined header"},
    ScpiError{-114, "Header suffix out of range"},
    ScpiError{-131, "Invalid suffix"},
    ScpiError{-151, "Invalid string data"},
    ScpiError{-161, "Invalid block data"},
    ScpiError{-222, "Data out of range"},
    ScpiError{-223, "Too much data"},
    ScpiError{-224, "Illegal parameter value"},
    ScpiError{-250, "Mass storage error"},
    ScpiError{-256, "File name not found"},
    ScpiError{-257, "File name error"},
    ScpiError{-350, "Queue overflow"},
};

// In falling order, so that each code is there once.
constexpr bool errorsInOrder()
{
    for (std::size_t i = 1; i < kScpiErrors.size(); ++i) {
        if (kScpiErrors[i].code >= kScpiErrors[i - 1].code) return false;
    }
    return true;
}
static_assert(errorsInOrder());

// The text of code; a code missing from the table is a fault of the caller.
constexpr const char* scpiErrorText(int code)
{
    for (const ScpiError& e : kScpiErrors) {
        if (e.code == code) return e.text;
    }
    return "Error";
}
