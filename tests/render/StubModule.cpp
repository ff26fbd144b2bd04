// Stand-in modules for the renderer's tests, one per STUB_KIND:
//   STUB_NO_EFFECT  the entry point creates no effect
//   STUB_NO_ENTRY   a shared library without an entry point
//   STUB_SLOW       a pass-through effect that takes 20 ms per block
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/vst/AEffect.h"

#define STUB_NO_EFFECT 1
#define STUB_NO_ENTRY 2
#define STUB_SLOW 3

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

#if STUB_KIND == STUB_NO_EFFECT

STUB_EXPORT AEffect* VSTPluginMain(audioMasterCallback) { return nullptr; }

#elif STUB_KIND == STUB_NO_ENTRY

STUB_EXPORT int stubWithoutEntry() { return 0; }

#elif STUB_KIND == STUB_SLOW

namespace {

VstIntPtr VSTCALLBACK dispatch(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }
void VSTCALLBACK setParameter(AEffect*, VstInt32, float) {}
float VSTCALLBACK getParameter(AEffect*, VstInt32) { return 0.5f; }

void VSTCALLBACK processReplacing(AEffect*, float** inputs, float** outputs, VstInt32 frames) {
    std::memcpy(outputs[0], inputs[0], sizeof(float) * static_cast<size_t>(frames));
    std::memcpy(outputs[1], inputs[0], sizeof(float) * static_cast<size_t>(frames));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

STUB_EXPORT AEffect* VSTPluginMain(audioMasterCallback) {
    static AEffect effect{};
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numPrograms = 1;
    effect.numParams = 5;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing;
    effect.processReplacing = processReplacing;
    return &effect;
}

#endif
