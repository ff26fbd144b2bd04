// A pass-through VST 2.4 plug-in that records what a host does to it: every
// block it processes (the samples it receives) and every configuration call,
// in order, into a file in $ENSEMBLIX_PROBE_DIR. Placed before and after the
// effect in a DAW's chain, it shows exactly what the effect received and
// gave, so that the same stream can be replayed through host/.
//
// Record format (native byte order): a four-character tag, then
//   "PROC" int32 frames, frames floats of channel 0, frames floats of channel 1
//   "RATE" float   "BLKS" int32   "MAIN" int32 (0 suspend, 1 resume)
//   "ARRG" int32 input type, int32 output type (-100 for a null arrangement)
//   "CONI" / "CONO" int32 index, int32 state
//   "PINS" int32 answer for input pin 1, int32 answer for output pin 1 (at resume)

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/vst/AudioEffect.h"

#ifndef PROBE_ROLE
#define PROBE_ROLE "in"
#endif
#ifndef PROBE_ID
#define PROBE_ID 'E', 'n', 'P', 'i'
#endif

namespace {

std::atomic<int> instances{0};

class ProbeEffect : public AudioEffectX {
public:
    explicit ProbeEffect(audioMasterCallback master) : AudioEffectX(master, 1, 0) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing(true);
        setUniqueID(fourCharCode(PROBE_ID));
        if (const char* dir = std::getenv("ENSEMBLIX_PROBE_DIR")) {
            const std::string path = std::string(dir) + "/probe-" + PROBE_ROLE + "-" + std::to_string(getpid()) + "-" +
                                     std::to_string(instances.fetch_add(1)) + ".log";
            log = std::fopen(path.c_str(), "wb");
        }
    }
    ~ProbeEffect() override {
        if (log) std::fclose(log);
    }

    void processReplacing(float** in, float** out, VstInt32 frames) override {
        if (log && frames > 0) {
            tag("PROC");
            put(frames);
            std::fwrite(in[0], sizeof(float), static_cast<size_t>(frames), log);
            std::fwrite(in[1], sizeof(float), static_cast<size_t>(frames), log);
            std::fflush(log);
        }
        for (int ch = 0; ch < 2; ++ch)
            if (out[ch] != in[ch]) std::memmove(out[ch], in[ch], sizeof(float) * static_cast<size_t>(frames > 0 ? frames : 0));
    }
    void setSampleRate(float rate) override {
        AudioEffectX::setSampleRate(rate);
        if (!log) return;
        tag("RATE");
        std::fwrite(&rate, sizeof rate, 1, log);
        std::fflush(log);
    }
    void setBlockSize(VstInt32 size) override {
        AudioEffectX::setBlockSize(size);
        record("BLKS", size);
    }
    void suspend() override { record("MAIN", 0); }
    void resume() override {
        record("MAIN", 1);
        record("PINS", static_cast<VstInt32>(callHost(audioMasterPinConnected, 1, 0)),
               static_cast<VstInt32>(callHost(audioMasterPinConnected, 1, 1)));
    }
    bool setSpeakerArrangement(VstSpeakerArrangement* in, VstSpeakerArrangement* out) override {
        record("ARRG", in ? in->type : -100, out ? out->type : -100);
        return true;
    }
    void inputConnected(VstInt32 index, bool state) override { record("CONI", index, state ? 1 : 0); }
    void outputConnected(VstInt32 index, bool state) override { record("CONO", index, state ? 1 : 0); }
    bool getEffectName(char* name) override {
        std::snprintf(name, kVstMaxEffectNameLen, "Ensemblix Probe %s", PROBE_ROLE);
        return true;
    }
    bool getProductString(char* text) override { return getEffectName(text); }
    bool getVendorString(char* text) override {
        std::snprintf(text, kVstMaxVendorStrLen, "Ensemblix tests");
        return true;
    }
    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }

private:
    void tag(const char* t) { std::fwrite(t, 1, 4, log); }
    void put(VstInt32 v) { std::fwrite(&v, sizeof v, 1, log); }
    void record(const char* t, VstInt32 a) {
        if (!log) return;
        tag(t);
        put(a);
        std::fflush(log);
    }
    void record(const char* t, VstInt32 a, VstInt32 b) {
        if (!log) return;
        tag(t);
        put(a);
        put(b);
        std::fflush(log);
    }
    FILE* log = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master) {
    if (!master || master(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
    return (new ProbeEffect(master))->getAeffect();
}
