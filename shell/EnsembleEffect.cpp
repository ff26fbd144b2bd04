#include "shell/EnsembleEffect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "editor/EnsembleEditor.h"

static_assert(kParameterCount == kNumParams, "one parameter table");

namespace {

constexpr const char* kVendor = ENSEMBLIX_VENDOR_NAME;
constexpr size_t kMaxNameText = 31;    // longest parameter name is 17 characters
constexpr size_t kMaxShortText = kVstMaxParamStrLen;

bool isParameter(VstInt32 index) { return isParameterIndex(index); }

// Copies at most maxChars characters and always terminates.
void copyText(char* dst, const char* src, size_t maxChars) {
    size_t n = 0;
    while (n < maxChars && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

// The host's value as the conversions see it: NaN and values outside 0..1
// are held to the range, so no host value can push the engine outside its
// working range or into non-finite arithmetic.
double heldNormalized(float value) {
    if (!(value >= 0)) return 0;
    return value > 1 ? 1 : value;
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
    const auto result = std::from_chars(p, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtof does.
        const char* e = std::find_if(p, result.ptr, [hex](char c) { return hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E'); });
        value = (e != result.ptr && e + 1 < result.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
    if (std::isnan(value)) return false;
    out = static_cast<float>(negative ? -value : value);
    return true;
}

}  // namespace

EnsembleEffect::EnsembleEffect(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams),
      voiceIndex(static_cast<VstInt32>(kParameterTable[kParamVoices].defaultValue)),
      vibratoVariation(static_cast<float>(kParameterTable[kParamVibratoVar].defaultValue)),
      pitchVariation(static_cast<float>(kParameterTable[kParamPitchVar].defaultValue)),
      timingVariation(static_cast<float>(kParameterTable[kParamTimingVar].defaultValue)),
      stereoSpread(static_cast<float>(kParameterTable[kParamSpread].defaultValue)),
      channels(kStereoIn | kStereoOut),
      ioSetByHost(false),
      voiceCounts{kVoiceCounts[0], kVoiceCounts[1], kVoiceCounts[2], kVoiceCounts[3]} {
    setNumInputs(2);
    setNumOutputs(2);
    hasVu(false);
    canMono(true);
    canProcessReplacing(true);
    setUniqueID(fourCharCode('E', 'n', 's', 'B'));

    programs.reset(new ProgramRecord[kNumPrograms]);
    for (int i = 0; i < kNumPrograms; ++i) {
        for (int j = 0; j < kNumParams; ++j) programs[i].values[j].store(getParameter(j), std::memory_order_relaxed);
        char name[kVstMaxProgNameLen];
        std::snprintf(name, sizeof name, "Prog %d", i + 1);
        programs[i].name.set(name);
    }

    new EnsembleEditor(this);  // registers itself through setEditor; the base owns it
    engine.reset(new EnsembleEngine());
    updateEngine();
}

EnsembleEffect::~EnsembleEffect() {
    // The window closes while the effect is whole, so that the host hears
    // the end of a gesture still going on (in the base destructor this is no
    // longer an effect that can tell it). The base destructor deletes the
    // editor.
    if (editor) editor->close();
    programs.reset();
    engine.reset();
}

EnsembleEditor* EnsembleEffect::ensembleEditor() const { return static_cast<EnsembleEditor*>(editor); }

void EnsembleEffect::updateEngine() {
    engine->setNumVoices(voiceCounts[voiceIndex.load(std::memory_order_relaxed)]);
    engine->setVibratoVariation(vibratoVariation.load(std::memory_order_relaxed));
    engine->setPitchVariation(pitchVariation.load(std::memory_order_relaxed));
    engine->setTimingVariation(timingVariation.load(std::memory_order_relaxed));
    engine->setStereoSpread(stereoSpread.load(std::memory_order_relaxed));
}

// --- Lifecycle ---------------------------------------------------------------

void EnsembleEffect::suspend() { engine->reset(); }

void EnsembleEffect::resume() {
    // Deliberately not the base resume: the effect takes no MIDI.
    if (!ioSetByHost) {
        const bool in = isInputConnected(1);
        const bool out = isOutputConnected(1);
        setIoConfiguration(in, out);
    }
}

void EnsembleEffect::setSampleRate(float rate) {
    sampleRate = rate;
    if (rate != 0) engine->setSampleRate(rate);
}

void EnsembleEffect::setBlockSize(VstInt32 size) {
    blockSize = size;
    engine->setBlockSize(size);
}

void EnsembleEffect::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    engine->process(inputs, outputs, sampleFrames);
}

// --- Channel configuration ---------------------------------------------------

void EnsembleEffect::setIoConfiguration(bool in, bool out) {
    // Two threads may configure at once. The flags are stored first; the
    // editor and the engine are then told from the stored flags, again while
    // another call has changed them meanwhile, so the last to tell them told
    // the flags that stay. (The host's audio thread may be running: the engine
    // takes the flags, and its reset, at the start of its next block.)
    unsigned wanted = (in ? kStereoIn : 0u) | (out ? kStereoOut : 0u);
    const unsigned before = channels.exchange(wanted);
    bool tellEditor = (before ^ wanted) & kStereoOut;
    for (;;) {
        if (tellEditor) ensembleEditor()->setStereoOutput((wanted & kStereoOut) != 0);
        engine->requestChannels((wanted & kStereoIn) != 0, (wanted & kStereoOut) != 0);
        const unsigned now = channels.load();
        if (now == wanted) break;
        wanted = now;
        tellEditor = true;
    }
}

bool EnsembleEffect::setSpeakerArrangement(VstSpeakerArrangement* pluginInput, VstSpeakerArrangement* pluginOutput) {
    const auto isStereo = [](const VstSpeakerArrangement* a) {
        return a->type != kSpeakerArrEmpty && a->type != kSpeakerArrMono;
    };
    const unsigned current = channels.load();
    bool in = (current & kStereoIn) != 0;
    bool out = (current & kStereoOut) != 0;
    if (pluginInput) in = isStereo(pluginInput);
    if (pluginOutput) out = isStereo(pluginOutput);
    setIoConfiguration(in, out);
    ioSetByHost = true;
    return true;
}

void EnsembleEffect::inputConnected(VstInt32 index, bool state) {
    if (index != 1) return;
    setIoConfiguration(state, isStereoOutput());
    ioSetByHost = true;
}

void EnsembleEffect::outputConnected(VstInt32 index, bool state) {
    if (index != 1) return;
    setIoConfiguration((channels.load() & kStereoIn) != 0, state);
    ioSetByHost = true;
}

// --- Parameters ----------------------------------------------------------------

void EnsembleEffect::setParameter(VstInt32 index, float value) {
    if (!isParameter(index)) {
        ensembleEditor()->setParameter(index, value);
        return;
    }
    // Two threads may set one parameter at once (automation on the audio
    // thread, a drag in the editor). The program's entry is the one stored
    // copy: member, engine and editor are written from it, again while another
    // call has changed it meanwhile, so whichever call writes them last wrote
    // the value that stays, and getParameter, the program, the editor and the
    // engine agree after any interleaving. Each pass is a few stores; a call
    // repeats only for a value another thread stored during it.
    std::atomic<float>& stored = programs[curProgram].values[index];
    stored.store(value);
    for (;;) {
        applyParameter(index, value);
        const float now = stored.load();
        if (std::memcmp(&now, &value, sizeof now) == 0) break;
        value = now;
    }
}

void EnsembleEffect::applyParameter(VstInt32 index, float value) {
    const double v = heldNormalized(value);
    switch (index) {
    case kParamVoices: {
        const VstInt32 voices = std::min(3, static_cast<VstInt32>(toPhysical(index, v) + 0.01));
        voiceIndex.store(voices);
        engine->setNumVoices(voiceCounts[voices]);
        break;
    }
    case kParamVibratoVar: {
        const float cents = static_cast<float>(toPhysical(index, v));
        vibratoVariation.store(cents);
        engine->setVibratoVariation(cents);
        break;
    }
    case kParamPitchVar: {
        const float cents = static_cast<float>(toPhysical(index, v));
        pitchVariation.store(cents);
        engine->setPitchVariation(cents);
        break;
    }
    case kParamTimingVar: {
        const float msec = static_cast<float>(toPhysical(index, v));
        timingVariation.store(msec);
        engine->setTimingVariation(msec);
        break;
    }
    case kParamSpread: {
        const float ratio = static_cast<float>(toPhysical(index, v));
        stereoSpread.store(ratio);
        engine->setStereoSpread(ratio);
        break;
    }
    default: break;
    }
    ensembleEditor()->setParameter(index, value);
}

float EnsembleEffect::getParameter(VstInt32 index) {
    switch (index) {
    case kParamVoices: return static_cast<float>(toNormalized(index, voiceIndex.load(std::memory_order_relaxed)));
    case kParamVibratoVar: return static_cast<float>(toNormalized(index, vibratoVariation.load(std::memory_order_relaxed)));
    case kParamPitchVar: return static_cast<float>(toNormalized(index, pitchVariation.load(std::memory_order_relaxed)));
    case kParamTimingVar: return static_cast<float>(toNormalized(index, timingVariation.load(std::memory_order_relaxed)));
    case kParamSpread: return static_cast<float>(toNormalized(index, stereoSpread.load(std::memory_order_relaxed)));
    default: return 0;
    }
}

bool EnsembleEffect::string2parameter(VstInt32 index, char* text) {
    if (index < kParamVibratoVar || index > kParamSpread) {
        if (isParameter(index)) programs[curProgram].values[index].store(getParameter(index), std::memory_order_relaxed);
        return false;
    }
    std::atomic<float>* members[] = {nullptr, &vibratoVariation, &pitchVariation, &timingVariation, &stereoSpread};
    std::atomic<float>& member = *members[index];
    float value = member.load(std::memory_order_relaxed);
    if (text) readNumber(text, value);
    const float lower = static_cast<float>(toPhysical(index, 0));
    const float upper = static_cast<float>(toPhysical(index, 1));
    value = value < lower ? lower : (value > upper ? upper : value);
    member.store(value, std::memory_order_relaxed);
    programs[curProgram].values[index].store(getParameter(index), std::memory_order_relaxed);
    return true;
}

void EnsembleEffect::getParameterName(VstInt32 index, char* text) {
    copyText(text, isParameter(index) ? kParameterTable[index].name : "-", kMaxNameText);
}

void EnsembleEffect::getParameterLabel(VstInt32 index, char* label) {
    copyText(label, isParameter(index) ? kParameterTable[index].label : "-", kMaxShortText);
}

void EnsembleEffect::getParameterDisplay(VstInt32 index, char* text) {
    float value = 0;
    switch (index) {
    case kParamVoices:
        // The voice count itself, beside the label "count".
        std::snprintf(text, kMaxShortText + 1, kParameterTable[index].format,
                      static_cast<int>(voiceCounts[voiceIndex.load(std::memory_order_relaxed)]));
        return;
    case kParamVibratoVar: value = vibratoVariation.load(std::memory_order_relaxed); break;
    case kParamPitchVar: value = pitchVariation.load(std::memory_order_relaxed); break;
    case kParamTimingVar: value = timingVariation.load(std::memory_order_relaxed); break;
    case kParamSpread:
        if (!isStereoOutput()) {
            copyText(text, "n/a", kMaxShortText);
            return;
        }
        value = stereoSpread.load(std::memory_order_relaxed);
        break;
    default: copyText(text, "0", kMaxShortText); return;
    }
    std::snprintf(text, kMaxShortText + 1, kParameterTable[index].format, static_cast<double>(value));
}

// --- Programs ------------------------------------------------------------------

void EnsembleEffect::setProgram(VstInt32 program) {
    if (program < 0 || program >= kNumPrograms) return;
    curProgram = program;
    for (VstInt32 i = 0; i < kNumParams; ++i) setParameter(i, programs[program].values[i].load(std::memory_order_relaxed));
}

void EnsembleEffect::setProgramName(char* name) { programs[curProgram].name.set(name); }

void EnsembleEffect::getProgramName(char* name) { programs[curProgram].name.get(name); }

bool EnsembleEffect::getProgramNameIndexed(VstInt32, VstInt32 index, char* text) {
    if (index < 0 || index >= kNumPrograms) return false;
    char name[kVstMaxProgNameLen];
    programs[index].name.get(name);
    if (std::strcmp(name, "Init") == 0)
        std::snprintf(text, kVstMaxProgNameLen, "Init %d", static_cast<int>(index + 1));
    else
        copyText(text, name, kVstMaxProgNameLen - 1);
    return true;
}

// --- Identification --------------------------------------------------------------

bool EnsembleEffect::getVendorString(char* text) {
    std::strncpy(text, kVendor, kVstMaxVendorStrLen);
    text[kVstMaxVendorStrLen] = 0;
    return true;
}

VstIntPtr EnsembleEffect::vendorSpecific(VstInt32 index, VstIntPtr, void* ptr, float) {
    if (index != kOffscreenEditorSelector) return 0;
    return ensembleEditor()->useOffscreenWindows(static_cast<OffscreenEditorAccess*>(ptr)) ? 1 : 0;
}
