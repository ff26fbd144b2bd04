#include "shell/EnsembleEffect.h"

#include <cstring>

#include "editor/EnsembleEditor.h"

static_assert(kParameterCount == kNumParams, "one parameter table");

namespace {

constexpr const char* kVendor = ENSEMBLIX_VENDOR_NAME;
constexpr size_t kMaxNameText = 31;    // longest parameter name is 17 characters
constexpr size_t kMaxShortText = kVstMaxParamStrLen;

// Copies at most maxChars characters and always terminates.
void copyText(char* dst, const char* src, size_t maxChars) {
    size_t n = 0;
    while (n < maxChars && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

}  // namespace

EnsembleEffect::EnsembleEffect(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams), ioSetByHost(false) {
    setNumInputs(2);
    setNumOutputs(2);
    hasVu(false);
    canMono(true);
    canProcessReplacing(true);
    setUniqueID(fourCharCode('E', 'n', 's', 'B'));

    new EnsembleEditor(this);  // registers itself through setEditor; the base owns it
    core.setListener(this);
}

EnsembleEffect::~EnsembleEffect() {
    // The window closes while the effect is whole, so that the host hears
    // the end of a gesture still going on (in the base destructor this is no
    // longer an effect that can tell it). The core (programs, then engine)
    // goes with the members; the base destructor deletes the editor.
    if (editor) editor->close();
    core.setListener(nullptr);
}

EnsembleEditor* EnsembleEffect::ensembleEditor() const { return static_cast<EnsembleEditor*>(editor); }

void EnsembleEffect::parameterChanged(int32_t index, float value) { ensembleEditor()->setParameter(index, value); }

void EnsembleEffect::stereoOutputChanged(bool stereo) { ensembleEditor()->setStereoOutput(stereo); }

// --- Lifecycle ---------------------------------------------------------------

void EnsembleEffect::suspend() { core.reset(); }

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
    core.setSampleRate(rate);
}

void EnsembleEffect::setBlockSize(VstInt32 size) {
    blockSize = size;
    core.setBlockSize(size);
}

void EnsembleEffect::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    core.process(inputs, outputs, sampleFrames);
}

// --- Channel configuration ---------------------------------------------------

bool EnsembleEffect::setSpeakerArrangement(VstSpeakerArrangement* pluginInput, VstSpeakerArrangement* pluginOutput) {
    const auto isStereo = [](const VstSpeakerArrangement* a) {
        return a->type != kSpeakerArrEmpty && a->type != kSpeakerArrMono;
    };
    bool in = core.isStereoInput();
    bool out = core.isStereoOutput();
    if (pluginInput) in = isStereo(pluginInput);
    if (pluginOutput) out = isStereo(pluginOutput);
    setIoConfiguration(in, out);
    ioSetByHost = true;
    return true;
}

void EnsembleEffect::inputConnected(VstInt32 index, bool state) {
    if (index != 1) return;
    setIoConfiguration(state, core.isStereoOutput());
    ioSetByHost = true;
}

void EnsembleEffect::outputConnected(VstInt32 index, bool state) {
    if (index != 1) return;
    setIoConfiguration(core.isStereoInput(), state);
    ioSetByHost = true;
}

// --- Parameters ----------------------------------------------------------------

void EnsembleEffect::getParameterName(VstInt32 index, char* text) {
    copyText(text, isParameterIndex(index) ? kParameterTable[index].name : "-", kMaxNameText);
}

void EnsembleEffect::getParameterLabel(VstInt32 index, char* label) {
    copyText(label, isParameterIndex(index) ? kParameterTable[index].label : "-", kMaxShortText);
}

void EnsembleEffect::getParameterDisplay(VstInt32 index, char* text) { core.parameterDisplay(index, text, kMaxShortText + 1); }

// --- Programs ------------------------------------------------------------------

void EnsembleEffect::setProgram(VstInt32 program) {
    if (program < 0 || program >= kNumPrograms) return;
    curProgram = program;
    core.setProgram(program);
}

bool EnsembleEffect::getProgramNameIndexed(VstInt32, VstInt32 index, char* text) {
    return core.getProgramNameIndexed(index, text);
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
