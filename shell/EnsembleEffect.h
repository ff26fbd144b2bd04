#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>
#include <memory>

#include "engine/EnsembleEngine.h"
#include "platform/vst/AudioEffect.h"
#include "shell/ParameterTable.h"
#include "shell/ProductInfo.h"
#include "shell/ProgramRecord.h"

class EnsembleEditor;

// The effect the host talks to: five parameters, ten live-edited programs,
// the host queries and the channel configuration, over one engine.
//
// Threads: processReplacing runs on the host's audio thread and only
// forwards to the engine. Parameter and program calls may come from any
// thread, also while audio runs; parameter values are kept in atomics and
// reach the engine through its lock-free hand-over; two calls on one
// parameter, or two channel set-ups, that overlap on different threads leave
// the effect, the editor and the engine on the same value. Configuration calls
// (suspend, resume, rate, block size) come from the dispatcher while the host
// is not processing; a channel set-up may also come while audio runs, and
// reaches the engine between two blocks.
class EnsembleEffect : public AudioEffectX {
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
    void setIoConfiguration(bool stereoIn, bool stereoOut);
    bool isStereoOutput() const { return (channels.load() & kStereoOut) != 0; }

    // --- Processing (audio thread; no allocation, no lock) -----------------
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;

    // --- Parameters (any thread) -------------------------------------------
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    float getParameterDefault(VstInt32 index) { return parameterDefault(index); }
    bool string2parameter(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    static double toPhysical(VstInt32 index, double normalized) { return parameterToPhysical(index, normalized); }
    static double toNormalized(VstInt32 index, double physical) { return parameterToNormalized(index, physical); }

    // --- Programs (host GUI thread) ----------------------------------------
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;

    // --- Identification ----------------------------------------------------
    bool getVendorString(char* text) override;
    VstInt32 getVendorVersion() override { return ENSEMBLIX_VENDOR_VERSION; }
    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }
    // Answers one request: offscreen editor windows (kOffscreenEditorSelector),
    // for the tests and the snapshot tool.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    EnsembleEngine& getEngine() { return *engine; }
    const ProgramRecord& getProgramRecord(VstInt32 program) const { return programs[program]; }

private:
    enum : unsigned { kStereoIn = 1u, kStereoOut = 2u };
    void updateEngine();
    // Member, engine and editor for one normalized value of a parameter.
    void applyParameter(VstInt32 index, float value);
    EnsembleEditor* ensembleEditor() const;

    std::unique_ptr<ProgramRecord[]> programs;
    std::unique_ptr<EnsembleEngine> engine;
    std::atomic<VstInt32> voiceIndex;
    std::atomic<float> vibratoVariation;
    std::atomic<float> pitchVariation;
    std::atomic<float> timingVariation;
    std::atomic<float> stereoSpread;
    // kStereoIn | kStereoOut: the one copy of the channel configuration.
    std::atomic<unsigned> channels;
    std::atomic<bool> ioSetByHost;
    VstInt32 voiceCounts[4];
};
