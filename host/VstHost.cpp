/*
 * Loads a VST 2 module, gets an effect record from its entry function and carries calls both ways:
 * dispatch goes to the plug-in, callback takes what the plug-in asks of the host. A callback is
 * recorded under a mutex, then answered from the HostAnswers given at creation. The effect's user
 * field leads a callback to its Plugin; until that is set, a thread-local pointer does. A Module
 * has to outlive the plug-ins made from it, since its destructor unloads their code.
 */
#include "host/VstHost.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vsthost {

namespace {
// The plug-in under creation: its callbacks arrive before the host knows its record.
thread_local Plugin* creating = nullptr;
}  // namespace

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
    // Owned from the start, so each early return runs the destructor, which unloads the library if
    // it was loaded.
    std::unique_ptr<Module> module(new Module());
#if defined(_WIN32)
    const int wide = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wpath(wide > 0 ? static_cast<size_t>(wide) : 0, L'\0');
    if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wpath[0], wide);
    module->handle = LoadLibraryW(wpath.c_str());
    if (!module->handle) {
        error = "cannot load module " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
#else
    // A bare file name means the file in the current directory, not a library search.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call into the plug-in.
    module->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) {
        const char* message = dlerror();
        error = message ? message : ("cannot load module " + path);
        return nullptr;
    }
#endif
    module->entryPoint = reinterpret_cast<EntryPoint>(module->symbol("VSTPluginMain"));
    if (!module->entryPoint) module->entryPoint = reinterpret_cast<EntryPoint>(module->symbol("main"));
    if (!module->entryPoint) {
        error = path + " is not a VST 2 module (no VSTPluginMain or main)";
        return nullptr;
    }
    return module;
}

Module::~Module() {
    if (!handle) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* Module::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

std::unique_ptr<Plugin> Plugin::create(const Module& module, HostAnswers answers, std::string& error) {
    return create(module.entry(), std::move(answers), error);
}

std::unique_ptr<Plugin> Plugin::create(EntryPoint entry, HostAnswers answers, std::string& error) {
    std::unique_ptr<Plugin> plugin(new Plugin(std::move(answers)));
    // Set only around the entry call, so callbacks made on this thread before the effect has a
    // user pointer still reach this Plugin.
    creating = plugin.get();
    AEffect* effect = entry(&Plugin::callback);
    creating = nullptr;
    if (!effect) {
        error = "the module did not create its effect";
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        error = "the module returned a record without the VST magic number";
        return nullptr;
    }
    // Must precede effOpen: creating is null again, so callbacks during the open find the Plugin
    // only through this field.
    effect->user = plugin.get();
    plugin->aeffect = effect;
    plugin->dispatch(effOpen);
    return plugin;
}

Plugin::~Plugin() { close(); }

// Clearing aeffect makes a second close, such as the destructor's after an explicit one, do
// nothing.
void Plugin::close(bool suspendFirst) {
    if (!aeffect) return;
    if (suspendFirst) dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
    aeffect = nullptr;
}

// Hands the effect to the caller, who then has to close it: with aeffect null the destructor sends
// no effClose.
AEffect* Plugin::release() {
    AEffect* effect = aeffect;
    aeffect = nullptr;
    return effect;
}

VstIntPtr Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

std::string Plugin::text(VstInt32 opcode, VstInt32 index, VstIntPtr value) {
    char buffer[256] = {};
    dispatch(opcode, index, value, buffer);
    buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}

void Plugin::start(float sampleRate, VstInt32 blockSize) {
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
    // Switched on last, so the plug-in already knows its rate and block size when it resumes.
    dispatch(effMainsChanged, 0, 1);
}

VstIntPtr VSTCALLBACK Plugin::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*,
                                       float opt) {
    Plugin* self = effect && effect->user ? static_cast<Plugin*>(effect->user) : creating;
    // With no Plugin to ask, as for a callback from another thread during the entry call, only the
    // version query is answered; the rest get 0.
    if (!self) return opcode == audioMasterVersion ? kVstVersion : 0;
    const HostCall call{opcode, index, value, opt, effect != nullptr};
    {
        // The lock ends before answer runs, so an onCall hook may itself use calls() or
        // clearCalls() without deadlock.
        std::lock_guard<std::mutex> lock(self->callsMutex);
        self->recorded.push_back(call);
    }
    return self->answer(call);
}

VstIntPtr Plugin::answer(const HostCall& call) {
    if (hostAnswers.onCall) hostAnswers.onCall(call);
    switch (call.opcode) {
    case audioMasterVersion: return hostAnswers.version;
    case audioMasterPinConnected: {
        // Looked up by index and value together; a pair that was not configured answers 0.
        const auto found = hostAnswers.pinConnected.find({call.index, call.value});
        return found == hostAnswers.pinConnected.end() ? 0 : found->second;
    }
    default: return 0;
    }
}

std::vector<HostCall> Plugin::calls() const {
    std::lock_guard<std::mutex> lock(callsMutex);
    return recorded;
}

std::vector<HostCall> Plugin::callsOf(VstInt32 opcode) const {
    std::vector<HostCall> found;
    // Filters the copy that calls() returns, so the mutex is not held during the loop.
    for (const HostCall& call : calls())
        if (call.opcode == opcode) found.push_back(call);
    return found;
}

void Plugin::clearCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    recorded.clear();
}

}  // namespace vsthost
