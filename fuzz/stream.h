// Turns a fuzz input into the instrument's side of the connection: pieces of
// bytes whose sizes the input chooses, with time-outs, socket failures and
// orderly closes where the input puts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace fuzz {

struct Stream {
    std::vector<fake::Event> events;
    std::string bytes; // every data byte, in order
    bool faults = false;
};

// Each event starts with a control byte c: c & 7 is 5 for a time-out, 6 for a
// failed receive, 7 for a close (faults only where allowed, data otherwise);
// any other value is a piece of (c >> 3) + 1 data bytes, or for c >> 3 = 31 a
// piece whose length is in the next two bytes.
inline Stream decode(const uint8_t* data, size_t size, bool allowFaults)
{
    Stream s;
    size_t at = 0;
    while (at < size) {
        const uint8_t c = data[at++];
        const int kind = c & 7;
        if (allowFaults && kind >= 5) {
            s.faults = true;
            if (kind == 5) s.events.push_back(fake::timeout());
            if (kind == 6) s.events.push_back(fake::receiveFailure(10054));
            if (kind == 7) s.events.push_back(fake::closed());
            continue;
        }
        size_t length = static_cast<size_t>(c >> 3) + 1;
        if ((c >> 3) == 31 && at + 2 <= size) {
            length = (static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8) + 1;
            at += 2;
        }
        if (length > size - at) length = size - at;
        if (length == 0) break;
        std::string piece(reinterpret_cast<const char*>(data + at), length);
        at += length;
        s.bytes += piece;
        s.events.push_back(fake::data(std::move(piece)));
    }
    return s;
}

} // namespace fuzz
