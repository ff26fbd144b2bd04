// Creation under memory exhaustion: the n-th allocation the module makes is
// made to fail. Whatever allocation fails, the entry point answers null and
// nothing unwinds into the host.
//
// On Linux this host replaces operator new and exports it, so the module's
// allocations come here. A Windows DLL carries its own operator new, which
// takes its memory from the C runtime's malloc: there the host redirects the
// DLL's import of malloc to a counting one.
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
}

#if defined(_WIN32)

namespace {
using MallocFunction = void*(__cdecl*)(size_t);
MallocFunction realMalloc = nullptr;

// Fails the one allocation the count reaches and none after it: the C
// runtime itself needs memory to throw and unwind (the exception's thread
// state), and with none at all it ends the process, in this host as in any.
void* __cdecl countingMalloc(size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    return realMalloc(size);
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

// Routes the module's malloc through countingMalloc (once per module).
void watchAllocationsOf(const vsthost::Module& module) {
    HMODULE handle = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(module.symbol("VSTPluginMain")), &handle));
    void** slot = importSlot(handle, "malloc");
    ASSERT_NE(slot, nullptr) << "the module does not import malloc";
    if (*slot == reinterpret_cast<void*>(&countingMalloc)) return;
    realMalloc = reinterpret_cast<MallocFunction>(*slot);
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection));
    *slot = reinterpret_cast<void*>(&countingMalloc);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}
}  // namespace

#else

void* operator new(std::size_t size) {
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(size ? size : 1)) return p;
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
