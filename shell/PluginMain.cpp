// Module entry points.
#include "shell/EnsembleEffect.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/ModuleInstance.h"
// The export list is shell/exports.def: undecorated names, "main" included.
#define ENSEMBLIX_EXPORT extern "C"
#else
#define ENSEMBLIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Returns the effect's record, or null when the host speaks no VST 2 or the
// effect cannot be created (memory, an internal check): nothing unwinds into
// the host.
ENSEMBLIX_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
    try {
        return (new EnsembleEffect(audioMaster))->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

#if !defined(_WIN32)
// Older hosts look for "main": the same function under a second name.
ENSEMBLIX_EXPORT AEffect* legacyMain(audioMasterCallback) __asm__("main") __attribute__((alias("VSTPluginMain")));
#endif

// Exported for compatibility; they do nothing.
ENSEMBLIX_EXPORT void BiQuadWorkaround() {}
ENSEMBLIX_EXPORT void DownsampleWorkaround() {}

#if defined(_WIN32)
// Keeps the module's instance handle for the editor toolkit; nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    hInstance = instance;
    return TRUE;
}
#endif
