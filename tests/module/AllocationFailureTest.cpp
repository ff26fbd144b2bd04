// Creation under memory exhaustion: the n-th allocation the module makes is
// made to fail. Whatever allocation fails, the entry point answers null and
// nothing unwinds into the host. The same counting shows that closing an
// effect gives back everything it took.
//
// On Linux this host replaces operator new and exports it, so the module's
// allocations come here. A Windows DLL carries its own operator new, which
// takes its memory from the C runtime's malloc: there the host redirects the
// DLL's imports of malloc and free to counting ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/VstHost.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#endif

namespace {
long allocationsLeft = -1;  // -1: never fail
long liveAllocations = 0;   // made by the module and not yet given back
}

#if defined(_WIN32)

namespace {
using MallocFunction = void*(__cdecl*)(size_t);
using FreeFunction = void(__cdecl*)(void*);
MallocFunction realMalloc = nullptr;
FreeFunction realFree = nullptr;

// Fails the one allocation the count reaches and none after it: the C
// runtime itself needs memory to throw and unwind (the exception's thread
// state), and with none at all it ends the process, in this host as in any.
void* __cdecl countingMalloc(size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    void* p = realMalloc(size);
    if (p) ++liveAllocations;
    return p;
}

void __cdecl countingFree(void* p) {
    if (p) --liveAllocations;
    realFree(p);
}

// The module's import-table slot for `function`, from any DLL, or null.
void** importSlot(HMODULE module, const char* function) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

template <class Function>
void redirect(HMODULE module, const char* name, Function replacement, Function& original) {
    void** slot = importSlot(module, name);
    ASSERT_NE(slot, nullptr) << "the module does not import " << name;
    if (*slot == reinterpret_cast<void*>(replacement)) return;  // done for this module already
    original = reinterpret_cast<Function>(*slot);
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection));
    *slot = reinterpret_cast<void*>(replacement);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// Routes the module's malloc and free through the counting ones.
void watchAllocationsOf(const vsthost::Module& module) {
    HMODULE handle = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(module.symbol("VSTPluginMain")), &handle));
    redirect(handle, "malloc", &countingMalloc, realMalloc);
    redirect(handle, "free", &countingFree, realFree);
}
}  // namespace

#else

void* operator new(std::size_t size) {
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(size ? size : 1)) {
        ++liveAllocations;
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
namespace {
void release(void* p) {
    if (p) --liveAllocations;
    std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {
void watchAllocationsOf(const vsthost::Module&) {}
}  // namespace

#endif

namespace {
VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}
}  // namespace

TEST(AllocationFailure, EveryFailedAllocationDuringCreationGivesNull) {
    std::string error;
    auto module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    watchAllocationsOf(*module);
    int failures = 0;
    for (long n = 0;; ++n) {
        allocationsLeft = n;
        AEffect* effect = module->entry()(host);
        allocationsLeft = -1;
        if (effect) {
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
            break;
        }
        ++failures;
        ASSERT_LT(n, 1000) << "creation never succeeded";
    }
    EXPECT_GE(failures, 5) << "program store, editor, engine and its three histories each allocate";
}

TEST(AllocationFailure, ScratchBuffersThatCannotGrowLeaveAudioPassingThrough) {
    std::string error;
    auto module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    watchAllocationsOf(*module);
    AEffect* e = module->entry()(host);
    ASSERT_TRUE(e);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 96000);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    allocationsLeft = 2;  // the third of four scratch buffers fails
    e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0);
    allocationsLeft = -1;
    float left[256], right[256];
    for (int k = 0; k < 256; ++k) left[k] = right[k] = 0.001f * k;
    float out0[256], out1[256];
    float* in[2] = {left, right};
    float* out[2] = {out0, out1};
    e->processReplacing(e, in, out, 256);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(out0[k], left[k]);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

TEST(AllocationFailure, CloseGivesBackEverythingTheEffectTook) {
    std::string error;
    auto module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    watchAllocationsOf(*module);
    const long before = liveAllocations;
    AEffect* e = module->entry()(host);
    ASSERT_TRUE(e);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 96000);
    e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, effSetBlockSize, 0, 1024, nullptr, 0);  // the buffers grow once more
    float left[256] = {}, right[256] = {};
    float* io[2] = {left, right};
    e->processReplacing(e, io, io, 256);
    const long whileOpen = liveAllocations - before;
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
    EXPECT_GE(whileOpen, 10) << "program store, editor, engine, histories, scratch buffers";
    EXPECT_EQ(liveAllocations, before);
}
