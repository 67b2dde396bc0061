// awg-sim's settings: each channel's frequency, amplitude, offset, function,
// user waveform and output, their ranges and *RST values, and the commands
// that set and query them.
#pragma once

#include <array>
#include <string>

#include "memory.h"

constexpr int kChannelCount = 2;

enum class Waveform { sine, square, ramp, pulse, noise, dc, user };

struct Channel {
    double frequency; // hertz
    double amplitude; // volts peak to peak
    double offset;    // volts
    Waveform function;
    bool output;
    char user[kNameCapacity]; // the user waveform: a name in the mass memory, "" for none
};

using Settings = std::array<Channel, kChannelCount>;

// The *RST values, on every channel.
void settingsReset(Settings& settings);

class Instrument;

// Runs a unit whose header is one of the settings' commands, queuing any
// error on the instrument and putting a query's answer in *answer (left
// empty when there is none). false, with nothing done, for another header.
[[nodiscard]] bool settingsCommand(Instrument& instrument, const char* header, const char* params,
                                   std::string* answer);
// Whether header is one of the settings' commands.
[[nodiscard]] bool settingsKnowHeader(const char* header);
