#include "core/PluginCore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/EnsembleEngine.h"

namespace {

// Each parameter's engine setter, by table row, with the engine's value.
using EngineSetter = void (*)(EnsembleEngine&, float);
const EngineSetter kEngineSetters[kParameterCount] = {
    [](EnsembleEngine& e, float index) { e.setNumVoices(kVoiceCounts[static_cast<int32_t>(index)]); },
    [](EnsembleEngine& e, float cents) { e.setVibratoVariation(cents); },
    [](EnsembleEngine& e, float cents) { e.setPitchVariation(cents); },
    [](EnsembleEngine& e, float msec) { e.setTimingVariation(msec); },
    [](EnsembleEngine& e, float ratio) { e.setStereoSpread(ratio); },
};

// The host's value as the conversions see it: NaN and values outside 0..1
// are held to the range, so no host value can push the engine outside its
// working range or into non-finite arithmetic.
double heldNormalized(float value) {
    if (!(value >= 0)) return 0;
    return value > 1 ? 1 : value;
}

void copyText(char* dst, const char* src, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    while (n + 1 < size && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

// Where the number at p ends: digits with an optional point, then an
// exponent only where one has at least one digit ("1e", "1e+", "0x3p+-3"
// end before the exponent, as strtod reads them). Null when no digit comes.
const char* numberEnd(const char* p, bool hex) {
    const auto digit = [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    };
    bool any = false;
    while (digit(*p)) ++p, any = true;
    if (*p == '.') {
        ++p;
        while (digit(*p)) ++p, any = true;
    }
    if (!any) return nullptr;
    if (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E')) {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            p = e;
        }
    }
    return p;
}

// For a number out of the double range: whether it is too large (true) or
// too small. Its first significant digit's place and the exponent decide.
bool overflows(const char* p, const char* end, bool hex) {
    int64_t place = 0;  // digits before the point, or minus the zeros after it
    bool beforePoint = true, found = false;
    const char* q = p;
    const char mark = hex ? 'p' : 'e';
    for (; q < end && std::tolower(static_cast<unsigned char>(*q)) != mark; ++q) {
        if (*q == '.') {
            beforePoint = false;
            continue;
        }
        if (!found && *q != '0') found = true;
        if (found && beforePoint) ++place;
        if (!found && !beforePoint) --place;
    }
    if (!found) return false;  // zero, whatever the exponent
    int64_t exponent = 0;
    if (q < end) {
        ++q;
        const bool negative = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        for (; q < end && exponent < 1000000000; ++q) exponent = exponent * 10 + (*q - '0');
        if (negative) exponent = -exponent;
    }
    // In bits: a hexadecimal digit is 4, the exponent counts twos; a decimal
    // digit and a power of ten are about 3.32.
    const double bits = hex ? 4.0 * static_cast<double>(place) + static_cast<double>(exponent)
                            : 3.3219 * (static_cast<double>(place) + static_cast<double>(exponent));
    return bits > 0;
}

// Reads one number the way "%f" does (leading white space, optional sign,
// decimal or exponent form), independently of the process locale, without
// reading past the terminator. NaN is not accepted as a value.
bool readNumber(const char* text, float& out) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p == '+' || *p == '-') return false;  // a second sign is not a number
    const char* end = p + std::strlen(p);
    double value = 0;
    // "%f" also takes hexadecimal floating point ("0x1.8p3").
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                     (std::isxdigit(static_cast<unsigned char>(p[2])) || (p[2] == '.' && std::isxdigit(static_cast<unsigned char>(p[3]))));
    if (hex) p += 2;
    // The extent is found here, not by from_chars, which takes an exponent
    // without digits after two signs; "inf" and "nan" are left to it.
    if (hex || (*p >= '0' && *p <= '9') || *p == '.') {
        const char* last = numberEnd(p, hex);
        if (!last) return false;
        end = last;
    }
    const auto result = std::from_chars(p, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return false;
    // Out of the double range: infinity or zero, as strtod reads it.
    if (result.ec == std::errc::result_out_of_range) value = overflows(p, result.ptr, hex) ? HUGE_VAL : 0.0;
    if (std::isnan(value)) return false;
    out = static_cast<float>(negative ? -value : value);
    return true;
}

// A number held to the parameter's physical range, as the host's float.
float heldPhysical(int32_t index, float value) {
    const float lower = static_cast<float>(parameterToPhysical(index, 0));
    const float upper = static_cast<float>(parameterToPhysical(index, 1));
    return value < lower ? lower : (value > upper ? upper : value);
}

void formatPhysical(int32_t index, float value, bool stereoOutput, char* text, size_t size) {
    if (size == 0) return;
    if (!isParameterIndex(index)) {
        copyText(text, "0", size);
        return;
    }
    const ParameterSpec& row = kParameterTable[index];
    if (row.steps > 0) {
        // A list entry: the voice count itself, beside the label "count".
        std::snprintf(text, size, row.format, static_cast<int>(kVoiceCounts[static_cast<int32_t>(value)]));
        return;
    }
    if (index == kParamSpread && !stereoOutput) {
        copyText(text, "n/a", size);
        return;
    }
    std::snprintf(text, size, row.format, static_cast<double>(value));
}

void putU32(uint8_t*& p, uint32_t v) {
    for (int b = 0; b < 4; ++b) *p++ = static_cast<uint8_t>(v >> (8 * b));
}
uint32_t getU32(const uint8_t*& p) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(*p++) << (8 * b);
    return v;
}
void putFloat(uint8_t*& p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(p, bits);
}
float getFloat(const uint8_t*& p) {
    const uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

constexpr uint32_t kStateTag = 0x4C424D45;  // "EMBL" read little-endian
constexpr uint32_t kStateVersion = 1;

}  // namespace

PluginCore::PluginCore() : programs(new ProgramRecord[kNumPrograms]) {
    for (int32_t i = 0; i < kParameterCount; ++i)
        physical[i].store(static_cast<float>(kParameterTable[i].defaultValue), std::memory_order_relaxed);
    for (int i = 0; i < kNumPrograms; ++i) {
        for (int j = 0; j < kNumParams; ++j) programs[i].values[j].store(getParameter(j), std::memory_order_relaxed);
        char name[ProgramName::kMaxChars + 1];
        std::snprintf(name, sizeof name, "Prog %d", i + 1);
        programs[i].name.set(name);
    }
    engine.reset(new EnsembleEngine());
    for (int32_t i = 0; i < kParameterCount; ++i) kEngineSetters[i](*engine, physical[i].load(std::memory_order_relaxed));
}

PluginCore::~PluginCore() {
    // The programs go first, then the engine (the adapter's editor after both).
    programs.reset();
    engine.reset();
}

// --- Configuration --------------------------------------------------------------

void PluginCore::setSampleRate(double rate) {
    if (rate != 0) engine->setSampleRate(rate);
}

void PluginCore::setBlockSize(int32_t frames) { engine->setBlockSize(frames); }

void PluginCore::reset() { engine->reset(); }

void PluginCore::process(float** inputs, float** outputs, int32_t frames) { engine->process(inputs, outputs, frames); }

// --- Channels -----------------------------------------------------------------------

void PluginCore::setIoConfiguration(bool in, bool out) {
    // Two threads may configure at once. The flags are stored first; the
    // listener and the engine are then told from the stored flags, again while
    // another call has changed them meanwhile, so the last to tell them told
    // the flags that stay. (The host's audio thread may be running: the engine
    // takes the flags, and its reset, at the start of its next block.)
    uint32_t wanted = (in ? kStereoIn : 0u) | (out ? kStereoOut : 0u);
    const uint32_t before = channels.exchange(wanted);
    bool tellListener = (before ^ wanted) & kStereoOut;
    for (;;) {
        if (tellListener && listener) listener->stereoOutputChanged((wanted & kStereoOut) != 0);
        engine->requestChannels((wanted & kStereoIn) != 0, (wanted & kStereoOut) != 0);
        const uint32_t now = channels.load();
        if (now == wanted) break;
        wanted = now;
        tellListener = true;
    }
}

// --- Parameters ------------------------------------------------------------------------

float PluginCore::physicalOf(int32_t index, float normalized) {
    if (!isParameterIndex(index)) return 0;
    const double v = heldNormalized(normalized);
    const int32_t steps = kParameterTable[index].steps;
    if (steps > 0) return static_cast<float>(std::min(steps, static_cast<int32_t>(parameterToPhysical(index, v) + 0.01)));
    return static_cast<float>(parameterToPhysical(index, v));
}

void PluginCore::apply(int32_t index, float value) {
    const float x = physicalOf(index, value);
    physical[index].store(x);
    kEngineSetters[index](*engine, x);
    notify(index, value);
}

void PluginCore::notify(int32_t index, float normalized) {
    if (listener) listener->parameterChanged(index, normalized);
}

void PluginCore::setParameter(int32_t index, float value) {
    if (!isParameterIndex(index)) {
        notify(index, value);
        return;
    }
    // Two threads may set one parameter at once (automation on the audio
    // thread, a drag in the editor). The program's entry is the one stored
    // copy: the value, the engine and the listener are written from it, again
    // while another call has changed it meanwhile, so whichever call writes
    // them last wrote the value that stays, and getParameter, the program,
    // the listener and the engine agree after any interleaving. Each pass is
    // a few stores; a call repeats only for a value another thread stored
    // during it.
    std::atomic<float>& stored = programs[currentProgram()].values[index];
    stored.store(value);
    for (;;) {
        apply(index, value);
        const float now = stored.load();
        if (std::memcmp(&now, &value, sizeof now) == 0) break;
        value = now;
    }
}

float PluginCore::getParameter(int32_t index) const {
    if (!isParameterIndex(index)) return 0;
    return static_cast<float>(parameterToNormalized(index, physical[index].load(std::memory_order_acquire)));
}

bool PluginCore::setParameterText(int32_t index, const char* text) {
    if (!isParameterIndex(index) || kParameterTable[index].steps > 0) {
        if (isParameterIndex(index)) programs[currentProgram()].values[index].store(getParameter(index), std::memory_order_relaxed);
        return false;
    }
    float value = physical[index].load(std::memory_order_acquire);
    if (text) readNumber(text, value);
    physical[index].store(heldPhysical(index, value));
    programs[currentProgram()].values[index].store(getParameter(index), std::memory_order_relaxed);
    return true;
}

void PluginCore::parameterDisplay(int32_t index, char* text, size_t size) const {
    const float value = isParameterIndex(index) ? physical[index].load(std::memory_order_acquire) : 0;
    formatPhysical(index, value, isStereoOutput(), text, size);
}

void PluginCore::displayOf(int32_t index, float normalized, char* text, size_t size) const {
    formatPhysical(index, physicalOf(index, normalized), isStereoOutput(), text, size);
}

void PluginCore::displayOf(int32_t index, float normalized, bool stereoOutput, char* text, size_t size) {
    formatPhysical(index, physicalOf(index, normalized), stereoOutput, text, size);
}

bool PluginCore::normalizedOf(int32_t index, const char* text, float& normalized) const {
    if (!isParameterIndex(index) || kParameterTable[index].steps > 0 || !text) return false;
    float value = 0;
    if (!readNumber(text, value)) return false;
    normalized = static_cast<float>(parameterToNormalized(index, heldPhysical(index, value)));
    return true;
}

// --- Programs ----------------------------------------------------------------------------

void PluginCore::setProgram(int32_t index) {
    if (index < 0 || index >= kNumPrograms) return;
    program.store(index, std::memory_order_release);
    for (int32_t i = 0; i < kNumParams; ++i) setParameter(i, programs[index].values[i].load(std::memory_order_relaxed));
}

void PluginCore::setProgramName(const char* name) { programs[currentProgram()].name.set(name); }

void PluginCore::getProgramName(char* name) const { programs[currentProgram()].name.get(name); }

bool PluginCore::getProgramNameIndexed(int32_t index, char* text) const {
    if (index < 0 || index >= kNumPrograms) return false;
    char name[ProgramName::kMaxChars + 1];
    programs[index].name.get(name);
    if (std::strcmp(name, "Init") == 0)
        std::snprintf(text, ProgramName::kMaxChars + 1, "Init %d", static_cast<int>(index + 1));
    else
        copyText(text, name, ProgramName::kMaxChars + 1);
    return true;
}

// --- State ---------------------------------------------------------------------------------

void PluginCore::writeState(uint8_t (&out)[kStateBytes], const float* newer) const {
    const int32_t current = currentProgram();
    const auto pending = [newer](int32_t j) { return newer && !std::isnan(newer[j]); };
    uint8_t* p = out;
    putU32(p, kStateTag);
    putU32(p, kStateVersion);
    putU32(p, static_cast<uint32_t>(current));
    for (int i = 0; i < kNumPrograms; ++i) {
        // A value the host gave outside 0..1 acted as the nearest end: saved as that.
        for (int j = 0; j < kNumParams; ++j) {
            const float value = i == current && pending(j) ? newer[j] : programs[i].values[j].load(std::memory_order_relaxed);
            putFloat(p, static_cast<float>(heldNormalized(value)));
        }
        char name[ProgramName::kMaxChars + 1] = {};
        programs[i].name.get(name);
        std::memcpy(p, name, sizeof name);
        p += sizeof name;
    }
    // The engine's own values, so that a restored instance gives the same bits.
    for (int32_t j = 0; j < kParameterCount; ++j)
        putFloat(p, pending(j) ? physicalOf(j, newer[j]) : physical[j].load(std::memory_order_acquire));
}

namespace {

struct ParsedState {
    uint32_t current;
    float values[kNumPrograms][kNumParams];
    char names[kNumPrograms][ProgramName::kMaxChars + 1];
    float currentPhysical[kParameterCount];
};

// A physical value the parameter can hold: in its range, a whole index for a list.
bool validPhysical(int32_t index, float value) {
    if (!(value >= static_cast<float>(parameterToPhysical(index, 0)) && value <= static_cast<float>(parameterToPhysical(index, 1))))
        return false;
    return kParameterTable[index].steps == 0 || value == std::floor(value);
}

bool parseState(const uint8_t* bytes, size_t size, ParsedState& state) {
    if (!bytes || size != PluginCore::kStateBytes) return false;
    const uint8_t* p = bytes;
    if (getU32(p) != kStateTag || getU32(p) != kStateVersion) return false;
    state.current = getU32(p);
    if (state.current >= static_cast<uint32_t>(kNumPrograms)) return false;
    const auto valid = [](float v) { return v >= 0 && v <= 1; };
    for (int i = 0; i < kNumPrograms; ++i) {
        for (int j = 0; j < kNumParams; ++j)
            if (!valid(state.values[i][j] = getFloat(p))) return false;
        std::memcpy(state.names[i], p, sizeof state.names[i]);
        p += sizeof state.names[i];
        state.names[i][ProgramName::kMaxChars] = 0;  // a name without its terminator ends at the last character
    }
    for (int32_t j = 0; j < kParameterCount; ++j)
        if (!validPhysical(j, state.currentPhysical[j] = getFloat(p))) return false;
    return true;
}

}  // namespace

bool PluginCore::peekState(const uint8_t* bytes, size_t size, int32_t& program, float (&values)[kParameterCount]) {
    ParsedState state;
    if (!parseState(bytes, size, state)) return false;
    program = static_cast<int32_t>(state.current);
    for (int32_t j = 0; j < kParameterCount; ++j) values[j] = state.values[state.current][j];
    return true;
}

bool PluginCore::readState(const uint8_t* bytes, size_t size) {
    ParsedState state;
    if (!parseState(bytes, size, state)) return false;
    for (int i = 0; i < kNumPrograms; ++i) {
        for (int j = 0; j < kNumParams; ++j) programs[i].values[j].store(state.values[i][j], std::memory_order_relaxed);
        programs[i].name.set(state.names[i]);
    }
    program.store(static_cast<int32_t>(state.current), std::memory_order_release);
    for (int32_t j = 0; j < kParameterCount; ++j) {
        physical[j].store(state.currentPhysical[j]);
        kEngineSetters[j](*engine, state.currentPhysical[j]);
        notify(j, getParameter(j));
    }
    return true;
}
