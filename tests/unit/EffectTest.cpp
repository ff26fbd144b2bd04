// The effect object linked directly, for what a host cannot see.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "editor/EnsembleEditor.h"
#include "shell/EnsembleEffect.h"

namespace {

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Records the order in which memory blocks are released while armed.
struct FreeLog {
    bool armed = false;
    int count = 0;
    const void* blocks[64] = {};
    int indexOf(const void* p) const {
        for (int i = 0; i < count; ++i)
            if (blocks[i] == p) return i;
        return -1;
    }
} freeLog;

}  // namespace

// The matching allocation side, so that every block is malloc'd and free'd.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
static void release(void* p) noexcept {
    if (freeLog.armed && freeLog.count < 64) freeLog.blocks[freeLog.count++] = p;
    std::free(p);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

TEST(Effect, EngineStartsFromTheDefaults) {
    EnsembleEffect effect(quietHost);
    EnsembleEngine& engine = effect.getEngine();
    engine.applyPendingControls();
    EXPECT_EQ(engine.getNumVoices(), 8);
    EXPECT_NEAR(engine.getModulation().getVibratoScale(), 0.30, 1e-12);
    EXPECT_NEAR(engine.getModulation().getDriftScale(), 7.5e-4, 1e-15);  // 30 cents
    EXPECT_EQ(engine.getVoices().getVoiceDelay(9), 4366);
    EXPECT_EQ(engine.getSpread(), 100);
    EXPECT_EQ(engine.getHostSampleRate(), 0);
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
    EXPECT_EQ(effect.getBlockSize(), 1024);
}

TEST(Effect, ParameterChangesReachTheEngineAndTheProgram) {
    EnsembleEffect effect(quietHost);
    EnsembleEngine& engine = effect.getEngine();
    effect.setParameter(kParamPitchVar, 0.3f);
    EXPECT_EQ(effect.getProgramRecord(0).values[kParamPitchVar].load(), 0.3f) << "stored as received";
    effect.setParameter(kParamVoices, 1.0f);
    effect.setParameter(kParamTimingVar, 0.0f);
    effect.setParameter(5, 0.5f);
    engine.applyPendingControls();
    EXPECT_EQ(engine.getNumVoices(), 32);
    EXPECT_NEAR(engine.getModulation().getDriftScale(), 9.25e-4, 1e-15);  // 37 cents
    EXPECT_EQ(engine.getVoices().getVoiceDelay(9), 873);  // 20 ms: a tenth of 8732, truncated

    // Text entry changes the value and the program, not the engine.
    EXPECT_TRUE(effect.string2parameter(kParamVibratoVar, const_cast<char*>("50")));
    EXPECT_EQ(effect.getProgramRecord(0).values[kParamVibratoVar].load(), effect.getParameter(kParamVibratoVar));
    engine.applyPendingControls();
    EXPECT_NEAR(engine.getModulation().getVibratoScale(), 0.30, 1e-12);
    effect.setProgram(0);
    engine.applyPendingControls();
    EXPECT_NEAR(engine.getModulation().getVibratoScale(), 0.50, 1e-6);
}

TEST(Effect, OutOfRangeHostValuesKeepTheEngineFinite) {
    EnsembleEffect effect(quietHost);
    for (float v : {-1e30f, 1e30f, NAN, INFINITY, -INFINITY})
        for (VstInt32 i = 0; i < 5; ++i) effect.setParameter(i, v);
    EnsembleEngine& engine = effect.getEngine();
    engine.applyPendingControls();
    EXPECT_GE(engine.getNumVoices(), 4);
    EXPECT_LE(engine.getNumVoices(), 32);
    EXPECT_TRUE(std::isfinite(engine.getModulation().getVibratoScale()) && std::isfinite(engine.getModulation().getDriftScale()) && std::isfinite(engine.getSpread()));
    for (int i = 0; i < kMaxVoices; ++i) EXPECT_LE(engine.getVoices().getVoiceDelay(i), engine.getDelayTable(i));
}

TEST(Effect, CloseFreesProgramsThenEngineThenEditor) {
    auto* effect = new EnsembleEffect(quietHost);
    const void* programs = &effect->getProgramRecord(0);
    const void* engine = &effect->getEngine();
    const void* editor = effect->getEditor();
    AEffect* record = effect->getAeffect();
    freeLog = FreeLog{};
    freeLog.armed = true;
    record->dispatcher(record, effClose, 0, 0, nullptr, 0);
    freeLog.armed = false;
    const int p = freeLog.indexOf(programs), e = freeLog.indexOf(engine), d = freeLog.indexOf(editor);
    ASSERT_GE(p, 0);
    EXPECT_GT(e, p);
    EXPECT_GT(d, e);
    EXPECT_GE(freeLog.indexOf(effect), d) << "the effect itself last";
}
