// Creation under memory exhaustion: this host replaces operator new and
// exports it, so the module's allocations come here and the n-th one can be
// made to fail. Whatever allocation fails, the entry point answers null and
// nothing unwinds into the host. The same counting shows that closing an
// effect gives back everything it took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/VstHost.h"

namespace {
long allocationsLeft = -1;  // -1: never fail
long liveAllocations = 0;   // made through operator new and not yet deleted
}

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
VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}
}  // namespace

TEST(AllocationFailure, EveryFailedAllocationDuringCreationGivesNull) {
    std::string error;
    auto module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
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
