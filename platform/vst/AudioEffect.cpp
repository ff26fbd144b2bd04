/*
 * Turns the host's calls through plain function pointers into virtual calls on a C++ object. The
 * host holds the AEffect record embedded in an AudioEffect; its pointers lead to the entry
 * functions here, which find the object through the record and call the matching method. For an
 * AudioEffectX, opcodes reach its dispatcher first, and those it doesn't handle fall through to
 * AudioEffect::dispatcher. Calls in the other direction go through callHost, which hands the host
 * the same record. effClose destroys the object together with its record, so it must be the last
 * call.
 */
#include "platform/vst/AudioEffect.h"

#include <cstring>

namespace {

AudioEffect* effectOf(AEffect* e) { return static_cast<AudioEffect*>(e->object); }

// Entry points of the record. Nothing may unwind into the host: the
// dispatcher answers 0 when an operation fails by exception.
VstIntPtr VSTCALLBACK dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt) {
    try {
        return effectOf(e)->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        // 0 is also the answer for an unknown opcode, so the host can't tell the two cases apart.
        return 0;
    }
}

// Filled in so that the record has no null function pointer here. It leaves the output buffers
// untouched.
void VSTCALLBACK processEntry(AEffect*, float**, float**, VstInt32) {}  // deprecated accumulating path

void VSTCALLBACK processReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    effectOf(e)->processReplacing(inputs, outputs, frames);
}

// The default processDoubleReplacing is empty, so a class that announces double precision with
// canDoubleReplacing must override it or its outputs stay unwritten.
void VSTCALLBACK processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs, VstInt32 frames) {
    effectOf(e)->processDoubleReplacing(inputs, outputs, frames);
}

void VSTCALLBACK setParameterEntry(AEffect* e, VstInt32 index, float value) {
    try {
        effectOf(e)->setParameter(index, value);
    } catch (...) {
    }
}

float VSTCALLBACK getParameterEntry(AEffect* e, VstInt32 index) {
    try {
        return effectOf(e)->getParameter(index);
    } catch (...) {
        // Looks to the host like a parameter that stands at 0.
        return 0;
    }
}

}  // namespace

// Constructing an editor with an owner also attaches it: setEditor stores the pointer, and the
// effect's destructor deletes it. An attached editor must therefore come from new and must not be
// deleted elsewhere while still attached.
AEffEditor::AEffEditor(AudioEffect* owner) : effect(owner) {
    if (effect) effect->setEditor(this);
}

// Writes through rect without a test; the dispatcher has already rejected a null pointer.
bool AEffEditor::getRect(ERect** rect) {
    *rect = nullptr;
    return false;
}

// Only remembers the parent window the host passed. An override that relies on systemWindow has to
// call this or set the field itself.
bool AEffEditor::open(void* ptr) {
    systemWindow = ptr;
    return true;
}

void AEffEditor::close() { systemWindow = nullptr; }

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : audioMaster(master), numPrograms(programs), numParams(params) {
    // Must come before the assignments below. It gives the fields not set here, such as flags, the
    // reserved fields and future, a defined zero.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    // The counts exist twice: the host reads the record, while the dispatcher checks program
    // numbers against the member.
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = fourCharCode('N', 'o', 'E', 'f');
    cEffect.version = 1;
    // Both replacing entries are installed whatever the plug-in supports. What it supports is told
    // by the flags, which start at 0 and are set with canProcessReplacing and canDoubleReplacing.
    cEffect.processReplacing = processReplacingEntry;
    cEffect.processDoubleReplacing = processDoubleReplacingEntry;
}

// Runs after the derived effect's destructor, so an editor's destructor must not rely on the
// derived part of the effect. Without an editor, deleting null does nothing.
AudioEffect::~AudioEffect() { delete editor; }

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Keeps the pointer and the flag the host sees in step; null clears both. A previous editor isn't
// deleted, so whoever replaces one has to dispose of it.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

// Without a host callback the answer is 0, so an effect can also be driven without a host.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The value is stored before the host is told, so a host that reads the parameter back during
    // the callback gets the new one.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen: open(); return 0;
    case effClose:
        close();
        // The order matters: close() runs while the object is still complete. The effect must have
        // been created with new, and nothing after this line may touch a member, hence the
        // constant result.
        delete this;
        return 1;
    case effSetProgram:
        // Compared before narrowing, so on 64-bit builds 0x100000000 is ignored and doesn't turn
        // into program 0.
        if (value < numPrograms) setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName:
        if (ptr) setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr) getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
    case effMainsChanged:
        // Any nonzero value switches on. In AudioEffectX, resume also sends the MIDI request, so
        // an override that wants events should call it.
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effGetVu: return 0;
    case effEditGetRect:
        if (!editor || !ptr) return 0;
        // The host receives a pointer to the rectangle and not a copy, so the ERect must outlive
        // the call.
        return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen: return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effIdentify: return kEffectIdentify;
    case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    // Here value carries the byte count. A null ptr is passed on, so an override has to check it.
    case effSetChunk: return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default: return 0;
    }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effProcessEvents: return processEvents(ptr);
    case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
    // Text may be null here and is still passed on; an override must test it before reading.
    case effString2Parameter: return string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The arguments change places: value goes first and index second.
        return text && getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
    case effConnectInput: inputConnected(index, value != 0); return 1;
    case effConnectOutput: outputConnected(index, value != 0); return 1;
    case effGetInputProperties: return getInputProperties(index, ptr) ? 1 : 0;
    case effGetOutputProperties: return getOutputProperties(index, ptr) ? 1 : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
        // Two pointers travel in one call, the input arrangement in value and the output one in
        // ptr. This works because VstIntPtr is as wide as a pointer.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effGetSpeakerArrangement:
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case effSetBlockSizeAndSampleRate:
        // Recorded only; the plug-in is told through the separate opcodes.
        blockSize = static_cast<VstInt32>(value);
        sampleRate = opt;
        return 1;
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName: return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString: return text && getVendorString(text) ? 1 : 0;
    case effGetProductString: return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effCanDo: return text ? canDo(text) : 0;
    case effGetTailSize: return getTailSize();
    case effGetParameterProperties: return getParameterProperties(index, ptr) ? 1 : 0;
    case effGetVstVersion: return getVstVersion();
    case effSetProcessPrecision: return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels: return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels: return getNumMidiOutputChannels();
    case effBeginSetProgram: return beginSetProgram();
    case effEndSetProgram: return endSetProgram();
    case effStartProcess: return startProcess();
    case effStopProcess: return stopProcess();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    // Also takes effClose, after which this object no longer exists, so nothing may follow the
    // call.
    default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** pluginInput, VstSpeakerArrangement** pluginOutput) {
    // Cleared even though the answer is false, so a host that ignores the result finds null and
    // not a stale pointer.
    if (pluginInput) *pluginInput = nullptr;
    if (pluginOutput) *pluginOutput = nullptr;
    return false;
}

bool AudioEffectX::isInputConnected(VstInt32 input) {
    // The host answers 0 for a connected pin, so a host that doesn't know the opcode and returns 0
    // counts as connected, just like no host.
    return audioMaster ? callHost(audioMasterPinConnected, input, 0) == 0 : true;
}

bool AudioEffectX::isOutputConnected(VstInt32 output) {
    return audioMaster ? callHost(audioMasterPinConnected, output, 1) == 0 : true;
}

// False when the host answers 0 or there is no host. Each beginEdit needs its endEdit, with the
// setParameterAutomated calls of the gesture between them.
bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

// The filter travels in value, and the host's answer is dropped.
void AudioEffectX::wantEvents(VstInt32 filter) { callHost(audioMasterWantMidi, 0, filter); }
