// The settings' commands. A value is checked whole before anything changes:
// one beyond its range queues -222, one that is none of those allowed -224,
// and the setting keeps the value it had.
#include "settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "instrument.h"
#include "scpi.h"

namespace {

enum class Unit { hertz, volt };

// A unit suffix and its multiplier as a power of ten. M is milli, as
// IEEE 488.2 has it, but in MHZ, which is mega (MAHZ too).
struct Suffix {
    const char* name;
    Unit unit;
    int power;
};

constexpr std::array kSuffixes{
    Suffix{"HZ", Unit::hertz, 0},  Suffix{"UHZ", Unit::hertz, -6}, Suffix{"KHZ", Unit::hertz, 3},
    Suffix{"MHZ", Unit::hertz, 6}, Suffix{"MAHZ", Unit::hertz, 6}, Suffix{"V", Unit::volt, 0},
    Suffix{"MV", Unit::volt, -3},  Suffix{"UV", Unit::volt, -6},
};

struct NumericSetting {
    const char* header;
    double Channel::*field;
    double minimum;
    double maximum;
    double reset;
    Unit unit;
};

constexpr std::array kNumericSettings{
    NumericSetting{"[SOURce#:]FREQuency", &Channel::frequency, 1e-6, 20e6, 1e3, Unit::hertz},
    NumericSetting{"[SOURce#:]VOLTage", &Channel::amplitude, 1e-3, 10.0, 0.1, Unit::volt},
    NumericSetting{"[SOURce#:]VOLTage:OFFSet", &Channel::offset, -5.0, 5.0, 0.0, Unit::volt},
};

// Each *RST value inside its range.
constexpr bool resetsInRange()
{
    for (const NumericSetting& s : kNumericSettings) {
        if (!(s.minimum <= s.reset && s.reset <= s.maximum)) return false;
    }
    return true;
}
static_assert(resetsInRange());

// The functions; a query answers the short form.
struct WaveformName {
    const char* name;
    const char* answer;
    Waveform waveform;
};

constexpr std::array kWaveforms{
    WaveformName{"SINusoid", "SIN", Waveform::sine}, WaveformName{"SQUare", "SQU", Waveform::square},
    WaveformName{"RAMP", "RAMP", Waveform::ramp},    WaveformName{"PULSe", "PULS", Waveform::pulse},
    WaveformName{"NOISe", "NOIS", Waveform::noise},  WaveformName{"DC", "DC", Waveform::dc},
    WaveformName{"USER", "USER", Waveform::user},
};

// In the order of Waveform, each answer the name's upper-case letters.
constexpr bool waveformsInOrder()
{
    for (std::size_t i = 0; i < kWaveforms.size(); ++i) {
        const std::string_view name = kWaveforms[i].name;
        const std::string_view answer = kWaveforms[i].answer;
        if (kWaveforms[i].waveform != static_cast<Waveform>(i) || name.substr(0, answer.size()) != answer)
            return false;
        if (answer.size() < name.size() && name[answer.size()] >= 'A' && name[answer.size()] <= 'Z')
            return false;
    }
    return true;
}
static_assert(waveformsInOrder());

constexpr const char kFunction[] = "[SOURce#:]FUNCtion";
constexpr const char kUser[] = "[SOURce#:]FUNCtion:USER";
constexpr const char kOutput[] = "OUTPut#[:STATe]";

// Whether header is the command pattern or its query; the channel its
// suffix names.
bool headerIs(const char* header, const char* pattern, bool query, int* channel)
{
    if (!query) return scpiHeaderMatches(header, pattern, channel);
    char asked[64];
    std::snprintf(asked, sizeof asked, "%s?", pattern);
    return scpiHeaderMatches(header, asked, channel);
}

const char* skipBlanks(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// Reads one word of letters and digits at *text into out; false when it is
// longer than out holds.
bool readWord(const char** text, char* out, std::size_t capacity)
{
    const char* p = *text;
    std::size_t n = 0;
    while (std::isalnum(static_cast<unsigned char>(*p))) {
        if (n + 1 >= capacity) return false;
        out[n++] = *p++;
    }
    out[n] = '\0';
    *text = p;
    return true;
}

// Character data as the one parameter: 0 with the word in out, or the error.
int oneWord(const char* params, char* out, std::size_t capacity)
{
    const char* p = skipBlanks(params);
    if (*p == '\0') return -109;
    if (std::strchr(p, ',') != nullptr) return -108;
    if (!std::isalpha(static_cast<unsigned char>(*p)) || !readWord(&p, out, capacity)) return -224;
    return *skipBlanks(p) == '\0' ? 0 : -224;
}

// MINimum or MAXimum as the one parameter: 0 with its value, or the error.
int limit(const NumericSetting& s, const char* params, double* value)
{
    char word[16];
    const int code = oneWord(params, word, sizeof word);
    if (code != 0) return code;
    if (scpiHeaderIs(word, "MINimum")) {
        *value = s.minimum;
    } else if (scpiHeaderIs(word, "MAXimum")) {
        *value = s.maximum;
    } else {
        return -224;
    }
    return 0;
}

// The one numeric parameter of a setting, with its suffix, or MIN or MAX:
// 0 with the value, or the error.
int readValue(const NumericSetting& s, const char* params, double* value)
{
    const char* p = skipBlanks(params);
    if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '\0') return limit(s, params, value);
    if (std::strchr(p, ',') != nullptr) return -108;
    const int read = scpiReadNumber(&p, value);
    if (read == -1) return -224;
    p = skipBlanks(p);
    char suffix[8] = "";
    if (std::isalpha(static_cast<unsigned char>(*p)) && !readWord(&p, suffix, sizeof suffix)) return -131;
    if (*skipBlanks(p) != '\0') return -224;
    if (suffix[0] != '\0') {
        const Suffix* found = nullptr;
        for (const Suffix& x : kSuffixes) {
            if (x.unit == s.unit && scpiHeaderIs(suffix, x.name)) found = &x;
        }
        if (found == nullptr) return -131;
        // One multiplication or division by a power of ten (which a double
        // holds exactly), so that 10000 MV is 10 V exactly.
        double scale = 1;
        for (int i = 0; i < (found->power < 0 ? -found->power : found->power); ++i)
            scale *= 10;
        *value = found->power < 0 ? *value / scale : *value * scale;
    }
    if (read == -2 || !(*value >= s.minimum && *value <= s.maximum)) return -222;
    return 0;
}

// A boolean parameter: ON, OFF, 1 or 0.
int readSwitch(const char* params, bool* on)
{
    const char* p = skipBlanks(params);
    if (*p != '\0' && !std::isalpha(static_cast<unsigned char>(*p))) {
        if (std::strchr(p, ',') != nullptr) return -108;
        double value = 0;
        if (scpiReadNumber(&p, &value) != 0 || *skipBlanks(p) != '\0') return -224;
        if (value != 0.0 && value != 1.0) return -224;
        *on = value == 1.0;
        return 0;
    }
    char word[8];
    const int code = oneWord(params, word, sizeof word);
    if (code != 0) return code;
    if (scpiHeaderIs(word, "ON")) {
        *on = true;
    } else if (scpiHeaderIs(word, "OFF")) {
        *on = false;
    } else {
        return -224;
    }
    return 0;
}

// A function's name, long or short.
int readWaveform(const char* params, Waveform* waveform)
{
    char word[16];
    const int code = oneWord(params, word, sizeof word);
    if (code != 0) return code;
    for (const WaveformName& w : kWaveforms) {
        if (scpiHeaderIs(word, w.name)) {
            *waveform = w.waveform;
            return 0;
        }
    }
    return -224;
}

std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%+.14E", value);
    return text;
}

enum class Kind { none, numeric, function, user, output };

struct Found {
    Kind kind;
    bool query;
    const NumericSetting* numeric;
};

// Which of the settings' commands header is, and the channel it names.
Found find(const char* header, int* channel)
{
    const std::size_t length = std::strlen(header);
    const bool query = length > 0 && header[length - 1] == '?';
    for (const NumericSetting& s : kNumericSettings) {
        if (headerIs(header, s.header, query, channel)) return {Kind::numeric, query, &s};
    }
    if (headerIs(header, kFunction, query, channel)) return {Kind::function, query, nullptr};
    if (headerIs(header, kUser, query, channel)) return {Kind::user, query, nullptr};
    if (headerIs(header, kOutput, query, channel)) return {Kind::output, query, nullptr};
    return {Kind::none, query, nullptr};
}

} // namespace

void settingsReset(Settings& settings)
{
    for (Channel& c : settings) {
        for (const NumericSetting& s : kNumericSettings)
            c.*s.field = s.reset;
        c.function = Waveform::sine;
        c.output = false;
        c.user[0] = '\0';
    }
}

bool settingsKnowHeader(const char* header)
{
    int channel = 1;
    return find(header, &channel).kind != Kind::none;
}

bool settingsCommand(Instrument& instrument, const char* header, const char* params, std::string* answer)
{
    answer->clear();
    int channel = 1;
    const Found found = find(header, &channel);
    if (found.kind == Kind::none) return false;
    if (channel < 1 || channel > kChannelCount) {
        instrument.pushError(-114);
        return true;
    }
    Channel& c = instrument.settings()[static_cast<std::size_t>(channel - 1)];
    const bool noParams = *skipBlanks(params) == '\0';
    // Only the numeric queries take a parameter (MIN or MAX).
    if (found.query && found.kind != Kind::numeric && !noParams) {
        instrument.pushError(-108);
        return true;
    }
    int code = 0;
    switch (found.kind) {
    case Kind::none: break;
    case Kind::numeric:
        if (found.query) {
            double value = c.*found.numeric->field;
            if (!noParams) code = limit(*found.numeric, params, &value);
            if (code == 0) *answer = number(value);
        } else {
            double value = 0;
            code = readValue(*found.numeric, params, &value);
            if (code == 0) c.*found.numeric->field = value;
        }
        break;
    case Kind::function:
        if (found.query) {
            *answer = kWaveforms[static_cast<std::size_t>(c.function)].answer;
            break;
        }
        code = readWaveform(params, &c.function);
        break;
    case Kind::user:
        if (found.query) {
            char quoted[2 * kNameCapacity + 2];
            *answer = scpiQuoteString(c.user, quoted, sizeof quoted) > 0 ? quoted : "\"\"";
            break;
        }
        char name[kNameCapacity];
        code = scpiOneString(params, name, sizeof name, false);
        if (code == 0) code = instrument.memory().findFile(name);
        if (code == 0) std::snprintf(c.user, sizeof c.user, "%s", name);
        if (code == -256) {
            // Which name names nothing is told, as for the mass memory's commands.
            instrument.pushError(code, name);
            return true;
        }
        break;
    case Kind::output:
        if (found.query) {
            *answer = c.output ? "1" : "0";
        } else {
            bool on = false;
            code = readSwitch(params, &on);
            if (code == 0) c.output = on;
        }
        break;
    }
    if (code != 0) instrument.pushError(code);
    return true;
}
