#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include "core/ParameterTable.h"
#include "core/PluginCore.h"
#include "core/ProductInfo.h"
#include "core/ProgramRecord.h"
#include "engine/EnsembleEngine.h"
#include "platform/vst/AudioEffect.h"

class EnsembleEditor;

static_assert(ProgramName::kMaxChars == kVstMaxProgNameLen - 1, "program names as VST 2.4 passes them");

// The effect the host talks to: the VST 2.4 adapter over the plug-in core
// (core/PluginCore.h), which holds the five parameters, the ten live-edited
// programs and the channel configuration over one engine. This class only
// translates: opcodes and their text buffers to the core's calls, the pin
// and speaker queries to a channel configuration, and the core's
// notifications to the editor.
//
// Threads: processReplacing runs on the host's audio thread and only
// forwards to the core. Parameter and program calls may come from any
// thread, also while audio runs (the core keeps values in atomics and hands
// them to the engine lock-free; overlapping calls on one parameter or on the
// channels leave one value everywhere). Configuration calls (suspend, resume, rate,
// block size) come from the dispatcher while the host is not processing; a
// channel set-up may also come while audio runs, and reaches the engine
// between two blocks.
class EnsembleEffect : public AudioEffectX, private PluginCoreListener {
public:
    explicit EnsembleEffect(audioMasterCallback audioMaster);
    ~EnsembleEffect() override;

    // --- Lifecycle and configuration (dispatcher thread) -------------------
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(VstInt32 blockSize) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* pluginInput, VstSpeakerArrangement* pluginOutput) override;
    void inputConnected(VstInt32 index, bool state) override;
    void outputConnected(VstInt32 index, bool state) override;
    void setIoConfiguration(bool stereoIn, bool stereoOut) { core.setIoConfiguration(stereoIn, stereoOut); }
    bool isStereoOutput() const override { return core.isStereoOutput(); }

    // --- Processing (audio thread; no allocation, no lock) -----------------
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;

    // --- Parameters (any thread) -------------------------------------------
    void setParameter(VstInt32 index, float value) override { core.setParameter(index, value); }
    float getParameter(VstInt32 index) override { return core.getParameter(index); }
    float getParameterDefault(VstInt32 index) override { return parameterDefault(index); }
    bool string2parameter(VstInt32 index, char* text) override { return core.setParameterText(index, text); }
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    static double toPhysical(VstInt32 index, double normalized) { return parameterToPhysical(index, normalized); }
    static double toNormalized(VstInt32 index, double physical) { return parameterToNormalized(index, physical); }

    // --- Programs (host GUI thread) ----------------------------------------
    VstInt32 getProgram() override { return core.currentProgram(); }
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override { core.setProgramName(name); }
    void getProgramName(char* name) override { core.getProgramName(name); }
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;

    // --- Identification ----------------------------------------------------
    bool getVendorString(char* text) override;
    VstInt32 getVendorVersion() override { return ENSEMBLIX_VENDOR_VERSION; }
    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }
    // Answers one request: offscreen editor windows (kOffscreenEditorSelector),
    // for the tests and the snapshot tool.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    PluginCore& getCore() { return core; }
    EnsembleEngine& getEngine() { return core.getEngine(); }
    const ProgramRecord& getProgramRecord(VstInt32 program) const { return core.getProgramRecord(program); }

private:
    // The core's notifications, to the editor (any thread).
    void parameterChanged(int32_t index, float value) override;
    void stereoOutputChanged(bool stereo) override;
    EnsembleEditor* ensembleEditor() const;

    PluginCore core;
    std::atomic<bool> ioSetByHost;
};
