// The effect object linked directly, for what a host cannot see.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "editor/EnsembleEditor.h"
#include "shell/EnsembleEffect.h"

namespace {

// Answers the version query with 2400 and every other opcode with 0, so the values the tests read
// come from the effect's own defaults or from their own calls.
VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Records the order in which memory blocks are released while armed.
struct FreeLog {
    // Recording is gated because the test framework and the setup code release blocks too; only
    // those released while the effect closes matter. It is also false while the threaded tests
    // run, so their threads only read this log.
    bool armed = false;
    int count = 0;
    // A plain array, because entries are written from inside operator delete: a growing container
    // would release its old storage there and re-enter the log.
    const void* blocks[64] = {};
    // Gives the position of the first release of p, so a smaller index means an earlier release,
    // or -1 if p was not recorded. Only the start address of a block matches.
    int indexOf(const void* p) const {
        for (int i = 0; i < count; ++i)
            if (blocks[i] == p) return i;
        return -1;
    }
} freeLog;

}  // namespace

// The matching allocation side, so that every block is malloc'd and free'd.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms report failure by returning null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
static void release(void* p) noexcept {
    // After 64 entries blocks are still freed but no longer recorded, and indexOf then gives -1
    // for them.
    if (freeLog.armed && freeLog.count < 64) freeLog.blocks[freeLog.count++] = p;
    std::free(p);
}
void operator delete(void* p) noexcept { release(p); }
// free needs only the pointer, so the sized forms drop the size and share the same log.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

TEST(Effect, EngineStartsFromTheDefaults) {
    EnsembleEffect effect(quietHost);
    EnsembleEngine& engine = effect.getEngine();
    // Control changes wait in the engine until this call takes them over; the tests make it
    // themselves because they process no audio.
    engine.applyPendingControls();
    EXPECT_EQ(engine.getNumVoices(), 8);
    EXPECT_NEAR(engine.getModulation().getVibratoScale(), 0.30, 1e-12);
    EXPECT_NEAR(engine.getModulation().getDriftScale(), 7.5e-4, 1e-15);  // 30 cents
    // Timing variation 100 out of 200 halves the table entry: 8732 * 0.5 = 4366.
    EXPECT_EQ(engine.getVoices().getVoiceDelay(9), 4366);
    EXPECT_EQ(engine.getSpread(), 100);
    // No rate has been handed to the engine yet, while the effect already reports default values
    // of its own.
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
    // The out-of-range test below covers indices 0 to 4; 5 is one past them, and the checks that
    // follow show that writing it leaves their values alone.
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
    // Selecting the program hands its stored values to the engine, which is how the typed 50
    // finally arrives as a scale of 0.50.
    effect.setProgram(0);
    engine.applyPendingControls();
    EXPECT_NEAR(engine.getModulation().getVibratoScale(), 0.50, 1e-6);
}

TEST(Effect, OutOfRangeHostValuesKeepTheEngineFinite) {
    EnsembleEffect effect(quietHost);
    // NAN needs its own place in the list because every ordered comparison with it is false, so a
    // range limit can treat it differently from a huge number.
    for (float v : {-1e30f, 1e30f, NAN, INFINITY, -INFINITY})
        for (VstInt32 i = 0; i < 5; ++i) effect.setParameter(i, v);
    EnsembleEngine& engine = effect.getEngine();
    engine.applyPendingControls();
    EXPECT_GE(engine.getNumVoices(), 4);
    EXPECT_LE(engine.getNumVoices(), 32);
    EXPECT_TRUE(std::isfinite(engine.getModulation().getVibratoScale()) && std::isfinite(engine.getModulation().getDriftScale()) && std::isfinite(engine.getSpread()));
    // The table holds the delays at full timing variation, so it is the upper bound for every
    // voice.
    for (int i = 0; i < kMaxVoices; ++i) EXPECT_LE(engine.getVoices().getVoiceDelay(i), engine.getDelayTable(i));
}

TEST(Effect, CloseFreesProgramsThenEngineThenEditor) {
    // Allocated with new and never deleted here, because handling effClose destroys the effect.
    auto* effect = new EnsembleEffect(quietHost);
    // The addresses are collected while the objects still exist; afterwards they are only compared
    // with the log, never dereferenced.
    const void* programs = &effect->getProgramRecord(0);
    const void* engine = &effect->getEngine();
    const void* editor = effect->getEditor();
    AEffect* record = effect->getAeffect();
    freeLog = FreeLog{};
    freeLog.armed = true;
    record->dispatcher(record, effClose, 0, 0, nullptr, 0);
    // Disarmed before the checks, since assertions may allocate and free memory of their own.
    freeLog.armed = false;
    const int p = freeLog.indexOf(programs), e = freeLog.indexOf(engine), d = freeLog.indexOf(editor);
    // Must be an ASSERT: with p at -1 for an unrecorded block, the next comparison would pass for
    // any recorded engine.
    ASSERT_GE(p, 0);
    EXPECT_GT(e, p);
    EXPECT_GT(d, e);
    EXPECT_GE(freeLog.indexOf(effect), d) << "the effect itself last";
}

namespace {

// Runs first and second at the same moment on two threads, trials times,
// and calls check on this thread after each trial; counts the failed checks.
template <class First, class Second, class Check>
int raceTrials(int trials, First first, Second second, Check check) {
    // round starts at -1 so that both workers spin until trial 0 is published.
    std::atomic<int> round{-1}, done{0};
    auto worker = [&](auto op) {
        for (int t = 0; t < trials; ++t) {
            // Spinning instead of sleeping lets both threads leave the loop almost together, which
            // makes the two operations likely to overlap.
            while (round.load() != t) {
            }
            op();
            // The atomic increment also publishes what op wrote, so the checking thread sees it
            // once it reads the new count.
            done.fetch_add(1);
        }
    };
    std::thread a(worker, first), b(worker, second);
    int failures = 0;
    for (int t = 0; t < trials; ++t) {
        round.store(t);
        // done is never reset: it reaches 2 after the first trial, 4 after the second. Once it
        // does, both workers are waiting for the next round, so check runs with neither operation
        // active.
        while (done.load() != 2 * (t + 1)) {
        }
        if (!check()) ++failures;
    }
    a.join();
    b.join();
    return failures;
}

}  // namespace

// Automation on the audio thread against a drag in the editor: whichever
// value stays, the program, getParameter and the engine all hold it.
TEST(Effect, TwoThreadsSettingOneParameterLeaveOneValue) {
    EnsembleEffect effect(quietHost);
    EnsembleEngine& engine = effect.getEngine();
    // What the engine runs with, in the parameter's physical units.
    const struct {
        VstInt32 index;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        double (*engineValue)(EnsembleEngine&);
    } cases[] = {
        {kParamVoices, [](EnsembleEngine& e) { return double(e.getNumVoices()); }},
        {kParamVibratoVar, [](EnsembleEngine& e) { return e.getModulation().getVibratoScale() * 100; }},
        {kParamPitchVar, [](EnsembleEngine& e) { return e.getModulation().getDriftScale() * 4e4; }},
        {kParamSpread, [](EnsembleEngine& e) { return e.getSpread(); }},
    };
    for (const auto& c : cases) {
        const int failures = raceTrials(
            5000, [&] { effect.setParameter(c.index, 0.0f); }, [&] { effect.setParameter(c.index, 1.0f); },
            [&] {
                const float stored = effect.getProgramRecord(0).values[c.index].load();
                // The voice count moves in steps, so its two possible results are written out: 0.0
                // gives 4 voices and 1.0 gives 32. The other parameters go through toPhysical.
                const double physical = c.index == kParamVoices ? (stored == 0.0f ? 4 : 32)
                                                                : static_cast<float>(EnsembleEffect::toPhysical(c.index, stored));
                // The program keeps the raw 1.0, but getParameter reports 32 voices as 0.75, so
                // stored and reported values differ for this parameter alone.
                const float reported = c.index == kParamVoices ? (stored == 0.0f ? 0.0f : 0.75f) : stored;
                engine.applyPendingControls();
                return std::fabs(c.engineValue(engine) - physical) < 1e-4 && effect.getParameter(c.index) == reported;
            });
        EXPECT_EQ(failures, 0) << "parameter " << c.index;
    }
}

// The same for the channel configuration: the output the effect reports is
// the output the engine runs with (a mono output leaves the second channel alone).
TEST(Effect, TwoThreadsConfiguringTheChannelsLeaveOneConfiguration) {
    EnsembleEffect effect(quietHost);
    effect.setSampleRate(44100);
    effect.setBlockSize(64);
    float in[2][64] = {}, out[2][64];
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    const int failures = raceTrials(
        5000, [&] { effect.setIoConfiguration(true, true); }, [&] { effect.setIoConfiguration(false, false); },
        [&] {
            // Refilled in every trial so that a 7 left by an earlier one cannot be mistaken for
            // this one's result. The input is silent, so a processed sample will not be 7.
            for (auto& channel : out)
                for (float& v : channel) v = 7.0f;
            effect.processReplacing(inputs, outputs, 64);
            return (out[1][0] != 7.0f) == effect.isStereoOutput();
        });
    EXPECT_EQ(failures, 0);
}
