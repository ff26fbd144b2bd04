#pragma once

// A small VST 2.4 host: loads a module, creates its effect through the entry
// point with our own callback, drives it, records every callback the plug-in
// makes and answers them as the caller chooses.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/vst/AEffect.h"

namespace vsthost {

using EntryPoint = AEffect*(VSTCALLBACK*)(audioMasterCallback);

// A loaded module; unloads on destruction.
class Module {
public:
    // Null with a message in `error` when the file cannot be loaded or has no entry point.
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    EntryPoint entry() const { return entryPoint; }
    // Any exported symbol, or null.
    void* symbol(const char* name) const;

private:
    Module() = default;
    void* handle = nullptr;
    EntryPoint entryPoint = nullptr;
};

// One callback call the plug-in made.
struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    bool withEffect;  // the plug-in passed its record (false during creation's version query)
};

// What the host answers.
struct HostAnswers {
    VstIntPtr version = kVstVersion;
    // audioMasterPinConnected answers by (pin, 0 input / 1 output); 0 means connected.
    std::map<std::pair<VstInt32, VstIntPtr>, VstIntPtr> pinConnected;
    // What the host does while the plug-in waits for an answer (called on
    // the plug-in's thread after the call is recorded), if anything.
    std::function<void(const HostCall&)> onCall;
};

// One effect instance created from a module.
class Plugin {
public:
    // Null with a message in `error` when the entry point returns no effect.
    static std::unique_ptr<Plugin> create(const Module& module, HostAnswers answers, std::string& error);
    // The same through an entry point the caller holds (a module linked into the host itself).
    static std::unique_ptr<Plugin> create(EntryPoint entry, HostAnswers answers, std::string& error);
    ~Plugin();  // closes the effect if still open
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    AEffect* effect() const { return aeffect; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0);
    void setParameter(VstInt32 index, float value) { aeffect->setParameter(aeffect, index, value); }
    float getParameter(VstInt32 index) { return aeffect->getParameter(aeffect, index); }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) {
        aeffect->processReplacing(aeffect, inputs, outputs, frames);
    }

    // Text queries into a generous zero-filled buffer.
    std::string text(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0);
    std::string parameterName(VstInt32 index) { return text(effGetParamName, index); }
    std::string parameterLabel(VstInt32 index) { return text(effGetParamLabel, index); }
    std::string parameterDisplay(VstInt32 index) { return text(effGetParamDisplay, index); }

    // The usual start-up: rate, block size, resume.
    void start(float sampleRate, VstInt32 blockSize);
    // Suspends (unless told not to) and sends effClose; the record is gone afterwards.
    void close(bool suspendFirst = true);
    // Forgets the effect without closing it: the caller closes it itself
    // (through its dispatcher) and the record is gone afterwards.
    AEffect* release();

    std::vector<HostCall> calls() const;
    std::vector<HostCall> callsOf(VstInt32 opcode) const;
    void clearCalls();
    HostAnswers& answers() { return hostAnswers; }

private:
    explicit Plugin(HostAnswers answers) : hostAnswers(std::move(answers)) {}
    static VstIntPtr VSTCALLBACK callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
    VstIntPtr answer(const HostCall& call);

    AEffect* aeffect = nullptr;
    HostAnswers hostAnswers;
    mutable std::mutex callsMutex;  // the plug-in may call back from several threads
    std::vector<HostCall> recorded;
};

}  // namespace vsthost
