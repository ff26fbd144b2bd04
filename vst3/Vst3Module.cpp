// The VST 3 module: its factory and entry points.
#include <atomic>
#include <cstring>
#include <new>

#include "core/ProductInfo.h"
#include "platform/vst3/Vst3Interfaces.h"
#include "vst3/Vst3Plugin.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/ModuleInstance.h"
// The export list is vst3/exports.def: undecorated names.
#define ENSEMBLIX_EXPORT extern "C"
#else
#define ENSEMBLIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace vst3;

namespace {

// N comes from the array, so a field's size cannot be passed wrongly. At most N - 1 characters are
// copied over zeros, which leaves a terminator in place: a field of 4 gets "Ens" from "Ensemblix".
template <size_t N>
void copyText(char (&out)[N], const char* text) {
    std::memset(out, 0, N);
    for (size_t n = 0; n + 1 < N && text[n]; ++n) out[n] = text[n];
}

// The 16-bit form of the same. Going through unsigned char keeps a byte such as 0xE9 at 0x00E9,
// where a signed char would widen to 0xFFE9.
template <size_t N>
void copyText(char16 (&out)[N], const char* text) {
    std::memset(out, 0, sizeof out);
    for (size_t n = 0; n + 1 < N && text[n]; ++n) out[n] = static_cast<unsigned char>(text[n]);
}

constexpr const char* kCategory = "Audio Module Class";
constexpr const char* kSubCategories = "Fx";
constexpr const char* kSdkVersion = "VST 3.7.0";

// One factory for the module's lifetime; the host's references are counted
// so that its last release can be seen to reach zero.
class Factory final : public IPluginFactory3 {
public:
    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        // The four interfaces form one chain of inheritance, so a single pointer answers for each
        // of them. A null iid is treated as an unknown interface.
        if (iid && (sameUid(iid, FUnknown::iid) || sameUid(iid, IPluginFactory::iid) || sameUid(iid, IPluginFactory2::iid) ||
                    sameUid(iid, IPluginFactory3::iid))) {
            *obj = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 VST3_CALL addRef() override { return ++references; }
    // Does not delete at zero, unlike the plugin's release: the factory is a static object, and
    // the host may ask for it again.
    uint32 VST3_CALL release() override { return --references; }

    tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, ENSEMBLIX_VENDOR_NAME);
        // Announces the 16-bit class information that getClassInfoUnicode gives.
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    // One class is enough because the component is also its own controller; there is no second
    // class to list.
    int32 VST3_CALL countClasses() override { return 1; }
    tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) override {
        if (index != 0 || !info) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        // The id is 16 raw bytes and not text, so it is copied whole, zeros included.
        // createInstance compares against the same bytes.
        std::memcpy(info->cid, Vst3Plugin::kClassId.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(info->category, kCategory);
        copyText(info->name, ENSEMBLIX_PRODUCT_NAME);
        return kResultOk;
    }
    tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index != 0 || !info) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, Vst3Plugin::kClassId.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(info->category, kCategory);
        copyText(info->name, ENSEMBLIX_PRODUCT_NAME);
        copyText(info->subCategories, kSubCategories);
        copyText(info->vendor, ENSEMBLIX_VENDOR_NAME);
        copyText(info->version, ENSEMBLIX_VERSION_TEXT);
        copyText(info->sdkVersion, kSdkVersion);
        return kResultOk;
    }
    tresult VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (index != 0 || !info) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, Vst3Plugin::kClassId.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(info->category, kCategory);
        copyText(info->name, ENSEMBLIX_PRODUCT_NAME);
        copyText(info->subCategories, kSubCategories);
        copyText(info->vendor, ENSEMBLIX_VENDOR_NAME);
        copyText(info->version, ENSEMBLIX_VERSION_TEXT);
        copyText(info->sdkVersion, kSdkVersion);
        return kResultOk;
    }
    tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // The result was cleared just above, so a caller that ignores the error code finds null
        // and not a stale pointer.
        if (!cid || !iid || !sameUid(cid, Vst3Plugin::kClassId)) return kNoInterface;
        Vst3Plugin* plugin = nullptr;
        try {
            plugin = new Vst3Plugin();
        } catch (...) {
            return kOutOfMemory;  // nothing unwinds into the host
        }
        // Relies on a new plugin already counting one reference. When the interface is known the
        // count goes 1, 2 and back to 1, which is the caller's. When it is not, the release below
        // takes it from 1 to 0 and the plugin deletes itself.
        const tresult result = plugin->queryInterface(iid, obj);
        plugin->release();  // the caller's reference, if any, remains
        return result;
    }
    tresult VST3_CALL setHostContext(FUnknown*) override { return kResultOk; }

private:
    // Atomic because the host may take and drop references on different threads.
    std::atomic<uint32> references{0};
};

Factory factory;

}  // namespace

ENSEMBLIX_EXPORT IPluginFactory* VST3_CALL GetPluginFactory() {
    // Each call hands out a reference that the host gives back with release.
    factory.addRef();
    return &factory;
}

#if defined(_WIN32)
// Hosts look this pair up by name around loading and unloading. The factory is a static object, so
// there is nothing to set up or tear down.
ENSEMBLIX_EXPORT bool InitDll() { return true; }
ENSEMBLIX_EXPORT bool ExitDll() { return true; }

// Keeps the module's instance handle for the editor toolkit; nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    hInstance = instance;
    return TRUE;
}
#else
// The counterparts for the other systems, with nothing to do for the same reason.
ENSEMBLIX_EXPORT bool ModuleEntry(void*) { return true; }
ENSEMBLIX_EXPORT bool ModuleExit() { return true; }
#endif
