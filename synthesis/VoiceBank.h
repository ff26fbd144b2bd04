#pragma once

// The voices: each reads the sample history at its own rate behind its delay
// point, jumping by one period under a crossfade whenever its head leaves the
// window 1.5 to 3 periods behind that point.
//
// The voices run in groups of four, voice i in lane i mod 4 of group i / 4,
// with their state as lanes (structure of arrays). Each sample takes two
// passes over the groups: the first advances every head and decides and
// performs the jumps, the second reads the history, crossfades and sums.
// Every voice computes exactly the values of the plain voice-by-voice form;
// only the sum differs in its order: each lane sums its voices in group
// order, and the four lane sums are added as (0 + 1) + (2 + 3).
//
// renderBlock gives the same bits for a stretch of samples whose inputs and
// periods are all stored first: each group runs across the stretch with its
// state in registers. The shared fade step couples the voices on a sample
// where one of them jumps; such a sample runs voice by voice as render does.

#include <cstdint>
#include <climits>

#include "synthesis/Constants.h"
#include "synthesis/Lanes.h"
#include "synthesis/SampleHistories.h"

class VoiceBank {
public:
    static constexpr int32_t kHeadLead = 35;  // samples a reset head sits behind its delay point

    VoiceBank();

    // Every head kHeadLead samples behind its delay point from `writePos`,
    // steady (resetVoices).
    void resetHeads(int32_t writePos);
    // Voice `to` takes voice `from`'s head state (a voice count that grows).
    void copyHead(int from, int to);
    // At the wrap of the write index: every slot's positions fall by one
    // history length; `voices` are the active ones.
    void rebase(int32_t voices = kMaxVoices);

    void setVoiceDelay(int voice, int32_t delay) {
        voiceDelay[voice] = delay;
        delayPoint[voice] = delay;
    }
    void setGains(int voice, double left, double right) {
        gainLeft[voice] = left;
        gainRight[voice] = right;
    }
    // The head advance of voices 0 .. voices - 1 from their pitch ratios
    // 1 + pitchOffset[i]; called whenever the offsets change.
    template <class L = lanes::Pairs>
    void followPitch(const double* pitchOffset, int32_t voices = kMaxVoices);

    // One sample of voices 0 .. voices - 1 at the histories' write index,
    // after its period has been stored; the sums of the voices weighted by
    // their gains (StereoOut) or with weight 1 into `left`.
    // L is the lane form (lanes::Pairs, or lanes::Wide in code compiled for AVX2).
    template <bool StereoOut, class L = lanes::Pairs>
    LANES_INLINE void render(const SampleHistories& histories, int32_t voices, double& left, double& right) {
        renderAt<StereoOut, L>(histories.getVoiceBuf(), histories.getPeriodBuf(), histories.getWritePos(), voices,
                               left, right);
    }
    // The same with the voice history, the period history and the write
    // index given.
    template <bool StereoOut, class L = lanes::Pairs>
    void renderAt(const double* history, const double* periods, int32_t n, int32_t voices, double& left,
                  double& right);

    // A stretch of up to kBlock samples, each of whose input and period is
    // already stored, and the modulation ticks within it.
    static constexpr int32_t kBlock = 64;
    static constexpr int32_t kMaxTicks = kBlock / 5 + 2;
    struct Block {
        int32_t first;   // write index of the stretch's first sample, before any wrap (may be kHistoryLength)
        int32_t count;   // samples, 1 .. kBlock
        int32_t wrapAt;  // the sample at which the write index wraps to 0, or -1
        int32_t ticks;   // offset sets: [0] in effect before the stretch, then one per tick
        int32_t tickAt[kMaxTicks];  // the sample of each tick ([0] is -1)
        double offsets[kMaxTicks][kMaxVoices];  // pitch offsets from each tick on
    };
    // Voices 0 .. voices - 1 over the stretch: the sums of every sample into
    // left and right (right for StereoOut only), the same bits as rebase (at
    // the wrap), followPitch (at each tick) and render sample by sample. False,
    // with every voice as it was before, when a head comes so near the oldest
    // samples that a sample stored for the stretch may lie where it reads:
    // the stretch must then run sample by sample. The heads end following
    // the last offsets.
    template <bool StereoOut, class L = lanes::Pairs>
    bool renderBlock(const double* history, const double* periods, const Block& block, int32_t voices, double* left,
                     double* right);
    // Whether renderBlock can take a stretch of `count` samples for voices
    // 0 .. voices - 1 (every delay reads periods stored before the stretch's
    // own would overwrite them).
    bool blockDelaysFit(int32_t voices, int32_t count) const;

    int32_t getReadPos(int i) const { return static_cast<int32_t>(readPos[i]); }
    double getReadFrac(int i) const { return readFrac[i]; }
    int32_t getFadePos(int i) const { return static_cast<int32_t>(fadePos[i]); }
    double getFadeFrac(int i) const { return fadeFrac[i]; }
    double getFadeMix(int i) const { return fadeMix[i]; }
    double getFadeStep() const { return fadeStep; }
    int32_t getVoiceDelay(int i) const { return voiceDelay[i]; }
    double getGainLeft(int i) const { return gainLeft[i]; }
    double getGainRight(int i) const { return gainRight[i]; }

    // Direct set-up of one voice's heads and of the shared fade step, for tests.
    void setHead(int voice, int32_t pos, double frac, int32_t fadeAt, double fadeAtFrac, double mix);
    void setFadeStep(double step) { fadeStep = step; }

private:
    static constexpr int kGroups = kMaxVoices / lanes::kWidth;
    static_assert(kMaxVoices % lanes::kWidth == 0, "whole groups of voices");

    // Three-point parabolic read at the heads of one group: integer-valued
    // positions at least -kHistoryLength, fractions.
    template <class L>
    static typename L::Real readHistory(const double* history, typename L::Real pos, typename L::Real frac);
    template <class L>
    typename L::Mask advanceGroup(int base, lanes::Index writeIndex, double writeAt, const double* periods,
                                  typename L::Mask eligible);
    // Whether a head of voices 0 .. voices - 1 lies more than one history
    // length below 0.
    bool anyFar(int32_t voices) const;
    template <bool StereoOut, class L>
    void mixGroup(const double* history, int base, typename L::Real newestReadable, typename L::Real sharedStep,
                  const double* steps, typename L::Real& sumLeft, typename L::Real& sumRight);
    // The jumps of the groups that have one (pass 1, second half); true when
    // a head jumped to more than one history length below 0.
    template <class L>
    bool jump(int groups);
    // Pass 2 voice by voice, for a sample on which a head lies more than one
    // history length below 0 (its read takes the full remainder).
    template <bool StereoOut>
    void mixFarHeads(const double* history, int32_t n, int32_t voices, double& left, double& right);

    // One group across samples from .. limit - 1 of a stretch, with the
    // shared fade step fixed: stops before the first sample on which one of
    // its voices jumps and returns it (limit if none). Adds the group's
    // terms into the lane sums (Sum) and marks in `tooOld` the lanes that read
    // closer than `nearest` samples to the oldest in the history.
    template <bool StereoOut, class L, int G, bool Partial, bool Sum>
    int32_t runGroup(int base, int32_t from, int32_t limit, const Block& block, const double* history,
                     const double* periods, typename L::Mask active, typename L::Real* sumLeft,
                     typename L::Real* sumRight, double nearest, typename L::Mask& tooOld);
    // Unit u of a stretch: two whole groups at a time (two independent
    // chains for the processor to overlap), then a whole group left over,
    // then the part-filled group.
    struct Units {
        int32_t count;
        int32_t first[kMaxVoices / lanes::kWidth + 1];  // first voice of each unit, and the slots after the last
        int8_t kind[kMaxVoices / lanes::kWidth];       // 2: two groups, 1: one, 0: the part-filled one
    };
    template <bool StereoOut, class L, bool Sum>
    LANES_INLINE int32_t runUnit(const Units& units, int u, int32_t from, int32_t limit, const Block& block,
                                 const double* history, const double* periods, typename L::Mask active,
                                 typename L::Real* sumLeft, typename L::Real* sumRight, double nearest,
                                 typename L::Mask& tooOld) {
        const int base = units.first[u];
        if (units.kind[u] == 4)
            return runGroup<StereoOut, L, 4, false, Sum>(base, from, limit, block, history, periods, active, sumLeft,
                                                         sumRight, nearest, tooOld);
        if (units.kind[u] == 2)
            return runGroup<StereoOut, L, 2, false, Sum>(base, from, limit, block, history, periods, active, sumLeft,
                                                         sumRight, nearest, tooOld);
        if (units.kind[u] == 1)
            return runGroup<StereoOut, L, 1, false, Sum>(base, from, limit, block, history, periods, active, sumLeft,
                                                         sumRight, nearest, tooOld);
        return runGroup<StereoOut, L, 1, true, Sum>(base, from, limit, block, history, periods, active, sumLeft,
                                                    sumRight, nearest, tooOld);
    }
    // The head state of every slot, for going back.
    struct Heads {
        double readPos[kMaxVoices], readFrac[kMaxVoices], fadePos[kMaxVoices], fadeFrac[kMaxVoices],
            fadeMix[kMaxVoices];
    };
    void saveHeads(Heads& to, int32_t slots) const;
    void restoreHeads(const Heads& from, int32_t first, int32_t slots);

    // Positions are integer-valued doubles on the write index's scale. The
    // lane arrays ask for no alignment beyond a double's (the lanes load
    // them unaligned), so that the engine needs no over-aligned allocation.
    double readPos[kMaxVoices];
    double readFrac[kMaxVoices];
    double fadePos[kMaxVoices];
    double fadeFrac[kMaxVoices];
    double fadeMix[kMaxVoices];
    double fadeStep;
    int32_t voiceDelay[kMaxVoices];
    double delayPoint[kMaxVoices];  // voiceDelay as doubles
    double gainLeft[kMaxVoices];
    double gainRight[kMaxVoices];

    // The head advance for each voice's ratio, used while a period is known
    // at its delay point.
    double stepWhole[kMaxVoices];   // integer part of the advance
    double stepPart[kMaxVoices];    // fractional part: r - trunc(r), or r - 1 below 1
    int64_t stepSlower[kMaxVoices]; // all ones: ratio below 1

    // Per sample: each voice's period and jump decision, and the fade step
    // that each voice uses.
    double periodOf[kMaxVoices];
    int64_t jumpsBack[kMaxVoices];
    int64_t jumps[kMaxVoices];
    double stepOf[kMaxVoices];
    // Set while an active voice's head may lie more than one history length
    // below 0 (after a wrap or a jump back), which pass 2 cannot read.
    bool farHeads = false;
    // The state of the last group's lanes beyond the voice count, while it runs.
    double partialKept[5][lanes::kWidth] = {};
};

template <class L>
LANES_INLINE typename L::Real VoiceBank::readHistory(const double* history, typename L::Real pos, typename L::Real frac) {
    using Real = typename L::Real;
    lanes::Index at = L::toIndex(pos);
    at += (at < 0) & kHistoryLength;
    // Four samples from one before each head (the history's guard entries
    // mirror both ends), turned into the three columns y0, y1, y2.
    const Real r0 = L::load(history + at[0] - 1);
    const Real r1 = L::load(history + at[1] - 1);
    const Real r2 = L::load(history + at[2] - 1);
    const Real r3 = L::load(history + at[3] - 1);
    Real y0, y1, y2;
    L::columns(r0, r1, r2, r3, y0, y1, y2);
    return y1 + frac * ((y2 - y0) * 0.5 + frac * ((y0 + y2) * 0.5 - y1));
}

template <class L>
LANES_INLINE bool VoiceBank::jump(int groups) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    const Real farBelow = L::splat(-kHistoryLength);
    Mask farSeen = L::noLanes();
    for (int g = 0; g < groups; ++g) {
        const int base = g * lanes::kWidth;
        const Mask jump = L::loadMask(jumps + base);
        if (!L::any(jump)) continue;
        const Mask back = L::loadMask(jumpsBack + base);
        const Real period = L::load(periodOf + base);
        const Real pos = L::load(readPos + base);
        const Real frac = L::load(readFrac + base);
        // The fading head carries on from the main head; the main head moves
        // by one period to the nearest integer position (halves upward).
        const Real target = L::select(back, pos - period, pos + period) + frac;
        const Real rounded = L::floorOf(target + 0.5);
        L::store(fadePos + base, L::select(jump, pos, L::load(fadePos + base)));
        L::store(fadeFrac + base, L::select(jump, frac, L::load(fadeFrac + base)));
        L::store(fadeMix + base, L::select(jump, L::splat(0.0), L::load(fadeMix + base)));
        const Real moved = L::select(jump, rounded, pos);
        farSeen |= moved < farBelow;
        L::store(readPos + base, moved);
        L::store(readFrac + base, L::select(jump, target - rounded, frac));
    }
    return L::any(farSeen);
}

// One group of pass 2. A head that has caught up with the input is held at
// the newest position it may read (its three-point read ends on the newest
// sample), so it never plays the oldest samples instead. `steps` holds each
// voice's fade step, or is null when every voice uses `sharedStep`.
template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::mixGroup(const double* history, int base, typename L::Real newestReadable,
                                      typename L::Real sharedStep, const double* steps, typename L::Real& sumLeft,
                                      typename L::Real& sumRight) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    const Real pos = L::smaller(L::load(readPos + base), newestReadable);
    L::store(readPos + base, pos);
    Real v = readHistory<L>(history, pos, L::load(readFrac + base));
    const Real mix = L::load(fadeMix + base);
    const Mask fading = mix < 1.0;
    if (L::any(fading)) {
        const Real fadeAt = L::load(fadePos + base);
        const Real heldFadeAt = L::select(fading, L::smaller(fadeAt, newestReadable), fadeAt);
        L::store(fadePos + base, heldFadeAt);
        // A steady lane's fading head is not heard and may lie anywhere (it
        // runs on unheld after its crossfade): such lanes read at the main
        // head instead, which is always in the history.
        const Real w = readHistory<L>(history, L::select(fading, heldFadeAt, pos), L::load(fadeFrac + base));
        v = L::select(fading, w * (1.0 - mix) + mix * v, v);
        const Real step = steps ? L::load(steps + base) : sharedStep;
        L::store(fadeMix + base, L::select(fading, mix + step, mix));
    }
    if (StereoOut) {
        sumLeft += v * L::load(gainLeft + base);
        sumRight += v * L::load(gainRight + base);
    } else {
        sumLeft += v;
    }
}

template <class L>
LANES_INLINE void VoiceBank::followPitch(const double* pitchOffset, int32_t voices) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    for (int32_t base = 0; base < voices; base += lanes::kWidth) {
        // Ratios of 1 and more advance by their integer part and carry the
        // rest; ratios below 1 advance by 1 and carry ratio - 1 (negative).
        // Lanes beyond `voices` take their own offsets too: the derivation
        // depends on nothing else.
        const Real ratio = 1.0 + L::load(pitchOffset + base);
        const Mask below = ratio < 1.0;
        const Real whole = L::select(below, L::splat(1.0), L::toReal(L::toIndex(ratio)));
        L::store(stepWhole + base, whole);
        L::store(stepPart + base, ratio - whole);
        L::storeMask(stepSlower + base, below);
    }
}

// Pass 1 for one group: advances both heads of every lane by its ratio
// (exactly 1 where no period is known at the delay point) and decides the
// jumps of the steady lanes that `eligible` marks. Stores the heads, and the
// period and jump decisions for the jumps and the fade step.
template <class L>
LANES_INLINE typename L::Mask VoiceBank::advanceGroup(int base, lanes::Index writeIndex, double writeAt,
                                                 const double* periods, typename L::Mask eligible) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    const Real one = L::splat(1.0);
    lanes::Index at = writeIndex - lanes::loadIndex(voiceDelay + base);
    at += (at < 0) & kHistoryLength;
    const Real period = L::make(periods[at[0]], periods[at[1]], periods[at[2]], periods[at[3]]);
    const Mask pitched = period != 0.0;
    const Real whole = L::select(pitched, L::load(stepWhole + base), one);
    const Real part = L::keep(pitched, L::load(stepPart + base));
    const Mask slower = pitched & L::loadMask(stepSlower + base);
    Real pos = L::load(readPos + base) + whole;
    Real frac = L::load(readFrac + base) + part;
    Real fadeAt = L::load(fadePos + base) + whole;
    Real fadeAtFrac = L::load(fadeFrac + base) + part;
    // Back into [-0.5, 0.5): upward for ratios of 1 and more, downward below.
    const Real readCarry = L::keep(~slower & (frac >= 0.5), one) - L::keep(slower & (frac < -0.5), one);
    L::store(readFrac + base, frac - readCarry);
    pos = pos + readCarry;
    const Real fadeCarry =
        L::keep(~slower & (fadeAtFrac >= 0.5), one) - L::keep(slower & (fadeAtFrac < -0.5), one);
    L::store(fadeFrac + base, fadeAtFrac - fadeCarry);
    L::store(fadePos + base, fadeAt + fadeCarry);
    L::store(readPos + base, pos);

    // The jump test while steady: back by one period at the tooOld limit,
    // forward by one at the far limit.
    const Real delayed = writeAt - L::load(delayPoint + base);
    const Mask steady = eligible & (L::load(fadeMix + base) >= 1.0);
    const Mask back = steady & (pos >= delayed - 1.5 * period);
    const Mask jump = back | (steady & (pos <= delayed - 3 * period));
    L::store(periodOf + base, period);
    L::storeMask(jumpsBack + base, back);
    L::storeMask(jumps + base, jump);
    return jump;
}

template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::renderAt(const double* history, const double* periods, int32_t n, int32_t voices,
                                      double& left, double& right) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    using lanes::kWidth;
    const double writeAt = n;
    const lanes::Index writeIndex = lanes::splatIndex(n);
    const int whole = voices / kWidth;
    const bool partial = voices % kWidth != 0;
    const int groups = whole + (partial ? 1 : 0);
    const int last = whole * kWidth;
    const Mask every = L::allLanes();
    // Lanes of the last group beyond the voice count keep their state.
    const Mask active = L::make(0, 1, 2, 3) < L::splat(voices - last);
    double (&kept)[5][kWidth] = partialKept;
    const auto keepPartial = [&] {
        L::store(kept[0], L::load(readPos + last));
        L::store(kept[1], L::load(readFrac + last));
        L::store(kept[2], L::load(fadePos + last));
        L::store(kept[3], L::load(fadeFrac + last));
        L::store(kept[4], L::load(fadeMix + last));
    };
    const auto restorePartial = [&] {
        double* const arrays[5] = {readPos, readFrac, fadePos, fadeFrac, fadeMix};
        for (int a = 0; a < 5; ++a)
            L::store(arrays[a] + last, L::select(active, L::load(arrays[a] + last), L::load(kept[a])));
    };

    // Pass 1: advance the heads and decide the jumps.
    Mask jumpSeen = L::noLanes();
    for (int g = 0; g < whole; ++g) jumpSeen |= advanceGroup<L>(g * kWidth, writeIndex, writeAt, periods, every);
    if (partial) {
        keepPartial();
        jumpSeen |= advanceGroup<L>(last, writeIndex, writeAt, periods, active);
    }

    bool uniformStep = true;
    if (L::any(jumpSeen)) {
        if (jump<L>(groups)) farHeads = true;
        // The shared fade step: a jump sets it for itself and every later
        // voice on this sample, in voice order.
        uniformStep = false;
        double step = fadeStep;
        for (int32_t i = 0; i < groups * kWidth; ++i) {
            if (jumps[i] != 0) {
                const double period = periodOf[i];
                step = period > 0 ? 0.1 / period : 0.1;
            }
            stepOf[i] = step;
        }
        fadeStep = step;
    }
    if (partial) restorePartial();
    if (farHeads) {
        farHeads = anyFar(voices);
        if (farHeads) {
            if (uniformStep)
                for (int32_t i = 0; i < kMaxVoices; ++i) stepOf[i] = fadeStep;
            mixFarHeads<StereoOut>(history, n, voices, left, right);
            return;
        }
    }

    // Pass 2: read, crossfade, sum.
    const Real newestReadable = L::splat(n - 1);
    const Real sharedStep = L::splat(fadeStep);
    const double* const steps = uniformStep ? nullptr : stepOf;
    Real sumLeft = L::splat(0.0);
    Real sumRight = L::splat(0.0);
    for (int g = 0; g < whole; ++g)
        mixGroup<StereoOut, L>(history, g * kWidth, newestReadable, sharedStep, steps, sumLeft, sumRight);
    if (partial) {
        // The lanes beyond the voice count read a safe place, steady, and
        // their state comes back afterwards; they add nothing.
        keepPartial();
        L::store(readPos + last, L::select(active, L::load(readPos + last), newestReadable));
        L::store(fadeMix + last, L::select(active, L::load(fadeMix + last), L::splat(1.0)));
        Real groupLeft = L::splat(0.0), groupRight = L::splat(0.0);
        mixGroup<StereoOut, L>(history, last, newestReadable, sharedStep, steps, groupLeft, groupRight);
        restorePartial();
        sumLeft += L::keep(active, groupLeft);
        sumRight += L::keep(active, groupRight);
    }
    left = L::sum(sumLeft);
    right = StereoOut ? L::sum(sumRight) : 0.0;
}

template <bool StereoOut>
void VoiceBank::mixFarHeads(const double* history, int32_t n, int32_t voices, double& left, double& right) {
    const int32_t newestReadable = n - 1;
    const auto read = [history](double at, double a) {
        const int32_t i = synthesis::historyIndex(static_cast<int32_t>(at));
        const double y0 = history[i - 1], y1 = history[i], y2 = history[i + 1];
        return y1 + a * ((y2 - y0) * 0.5 + a * ((y0 + y2) * 0.5 - y1));
    };
    double sumLeft[lanes::kWidth] = {}, sumRight[lanes::kWidth] = {};
    for (int32_t i = 0; i < voices; ++i) {
        if (readPos[i] > newestReadable) readPos[i] = newestReadable;
        double v = read(readPos[i], readFrac[i]);
        const double mix = fadeMix[i];
        if (mix < 1) {
            if (fadePos[i] > newestReadable) fadePos[i] = newestReadable;
            const double w = read(fadePos[i], fadeFrac[i]);
            v = w * (1.0 - mix) + mix * v;
            fadeMix[i] = mix + stepOf[i];
        }
        sumLeft[i % lanes::kWidth] += StereoOut ? v * gainLeft[i] : v;
        if (StereoOut) sumRight[i % lanes::kWidth] += v * gainRight[i];
    }
    left = (sumLeft[0] + sumLeft[1]) + (sumLeft[2] + sumLeft[3]);
    right = StereoOut ? (sumRight[0] + sumRight[1]) + (sumRight[2] + sumRight[3]) : 0.0;
}

template <bool StereoOut, class L, int G, bool Partial, bool Sum>
LANES_INLINE int32_t VoiceBank::runGroup(int base, int32_t from, int32_t limit, const Block& block,
                                         const double* history, const double* periods, typename L::Mask active,
                                         typename L::Real* sumLeft, typename L::Real* sumRight, double nearest,
                                         typename L::Mask& tooOld) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    using lanes::kWidth;
    constexpr int kLast = G - 1;  // the group that `active` limits (Partial)
    const Real one = L::splat(1.0);
    Real pos[G], frac[G], fadeAt[G], fadeAtFrac[G], mix[G], point[G], left[G], right[G];
    lanes::Index delay[G];
    for (int j = 0; j < G; ++j) {
        const int at = base + j * kWidth;
        pos[j] = L::load(readPos + at);
        frac[j] = L::load(readFrac + at);
        fadeAt[j] = L::load(fadePos + at);
        fadeAtFrac[j] = L::load(fadeFrac + at);
        mix[j] = L::load(fadeMix + at);
        point[j] = L::load(delayPoint + at);
        delay[j] = lanes::loadIndex(voiceDelay + at);
        left[j] = L::load(gainLeft + at);
        right[j] = L::load(gainRight + at);
    }
    const Real sharedStep = L::splat(fadeStep);
    Mask old = L::noLanes();

    // The head advance in effect at `from`: the last offsets set before it.
    int32_t tick = 0;
    while (tick + 1 < block.ticks && block.tickAt[tick + 1] <= from) ++tick;
    int32_t nextTick = tick + 1 < block.ticks ? block.tickAt[tick + 1] : INT32_MAX;
    Real whole[G], part[G];
    Mask slowerLanes[G];
    const auto follow = [&](const double* offsets) {
        for (int j = 0; j < G; ++j) {
            const Real ratio = 1.0 + L::load(offsets + base + j * kWidth);
            slowerLanes[j] = ratio < 1.0;
            whole[j] = L::select(slowerLanes[j], one, L::toReal(L::toIndex(ratio)));
            part[j] = ratio - whole[j];
        }
    };
    follow(block.offsets[tick]);

    int32_t n = block.first + from;
    if (block.wrapAt >= 0 && from >= block.wrapAt) n -= kHistoryLength;
    int32_t k = from;
    for (; k < limit; ++k) {
        const bool wraps = k == block.wrapAt;
        if (wraps) n = 0;  // the write index wraps here: the positions fall by one history length
        if (k == nextTick) {
            follow(block.offsets[++tick]);
            nextTick = tick + 1 < block.ticks ? block.tickAt[tick + 1] : INT32_MAX;
        }
        const double writeAt = n;

        // Pass 1, as advanceGroup and jump, for every group before any is kept.
        Real nextPos[G], movedFrac[G], movedFadeAt[G], movedFadeFrac[G], movedMix[G];
        bool coupled = false;
        for (int j = 0; j < G; ++j) {
            const Mask eligible = Partial && j == kLast ? active : L::allLanes();
            const Real startPos = wraps ? pos[j] - static_cast<double>(kHistoryLength) : pos[j];
            const Real startFadeAt = wraps ? fadeAt[j] - static_cast<double>(kHistoryLength) : fadeAt[j];
            lanes::Index at = lanes::splatIndex(n) - delay[j];
            at += (at < 0) & kHistoryLength;
            const Real period = L::make(periods[at[0]], periods[at[1]], periods[at[2]], periods[at[3]]);
            const Mask pitched = period != 0.0;
            const Real stepW = L::select(pitched, whole[j], one);
            const Real stepP = L::keep(pitched, part[j]);
            const Mask slower = pitched & slowerLanes[j];
            Real p = startPos + stepW;
            const Real f = frac[j] + stepP;
            const Real fa = startFadeAt + stepW;
            const Real ff = fadeAtFrac[j] + stepP;
            const Real readCarry = L::keep(~slower & (f >= 0.5), one) - L::keep(slower & (f < -0.5), one);
            p = p + readCarry;
            const Real fadeCarry = L::keep(~slower & (ff >= 0.5), one) - L::keep(slower & (ff < -0.5), one);
            const Real delayed = writeAt - point[j];
            const Mask steady = eligible & (mix[j] >= 1.0);
            const Mask back = steady & (p >= delayed - 1.5 * period);
            const Mask jump = back | (steady & (p <= delayed - 3 * period));
            Real mf = f - readCarry;
            Real mff = ff - fadeCarry;
            Real mfa = fa + fadeCarry;
            Real mm = mix[j];
            if (L::any(jump)) {
                // A jump that sets the shared fade step to another value
                // couples the voices: that sample runs voice by voice. One
                // that sets it to the value it has (every jump where no
                // period is known, and any whose period gives the step in
                // effect) is the group's own, as in jump.
                const Real jumpStep = L::select(period > 0.0, 0.1 / period, L::splat(0.1));
                coupled |= L::any(jump & (jumpStep != sharedStep));
                const Real target = L::select(back, p - period, p + period) + mf;
                const Real rounded = L::floorOf(target + 0.5);
                mfa = L::select(jump, p, mfa);
                mff = L::select(jump, mf, mff);
                mm = L::select(jump, L::splat(0.0), mm);
                p = L::select(jump, rounded, p);
                mf = L::select(jump, target - rounded, mf);
            }
            nextPos[j] = p;
            movedFrac[j] = mf;
            movedFadeAt[j] = mfa;
            movedFadeFrac[j] = mff;
            movedMix[j] = mm;
        }
        if (coupled) break;  // this sample runs voice by voice

        // Pass 2, as mixGroup. The lanes beyond the voice count read a safe
        // place, steady; their state is not kept.
        const Real newestReadable = L::splat(n - 1);
        const Real oldest = L::splat(writeAt - nearest);
        for (int j = 0; j < G; ++j) {
            const bool partial = Partial && j == kLast;
            frac[j] = movedFrac[j];
            fadeAtFrac[j] = movedFadeFrac[j];
            fadeAt[j] = movedFadeAt[j];
            mix[j] = movedMix[j];
            pos[j] = L::smaller(nextPos[j], newestReadable);
            const Real readAt = partial ? L::select(active, pos[j], newestReadable) : pos[j];
            const Real heard = partial ? L::select(active, mix[j], one) : mix[j];
            old |= readAt < oldest;
            Real v;
            if (Sum) v = readHistory<L>(history, readAt, frac[j]);
            const Mask fading = heard < 1.0;
            if (L::any(fading)) {
                const Real heldFadeAt = L::select(fading, L::smaller(fadeAt[j], newestReadable), fadeAt[j]);
                fadeAt[j] = heldFadeAt;
                const Real fadeRead = L::select(fading, heldFadeAt, readAt);
                old |= fadeRead < oldest;
                if (Sum) {
                    const Real w = readHistory<L>(history, fadeRead, fadeAtFrac[j]);
                    v = L::select(fading, w * (1.0 - heard) + heard * v, v);
                }
                mix[j] = L::select(fading, heard + sharedStep, mix[j]);
            }
            if (Sum) {
                if (partial) {
                    sumLeft[k] += L::keep(active, L::splat(0.0) + (StereoOut ? v * left[j] : v));
                    if (StereoOut) sumRight[k] += L::keep(active, L::splat(0.0) + v * right[j]);
                } else {
                    sumLeft[k] += StereoOut ? v * left[j] : v;
                    if (StereoOut) sumRight[k] += v * right[j];
                }
            }
        }
        ++n;
    }
    for (int j = 0; j < G; ++j) {
        const int at = base + j * kWidth;
        if (Partial && j == kLast) {
            L::store(readPos + at, L::select(active, pos[j], L::load(readPos + at)));
            L::store(readFrac + at, L::select(active, frac[j], L::load(readFrac + at)));
            L::store(fadePos + at, L::select(active, fadeAt[j], L::load(fadePos + at)));
            L::store(fadeFrac + at, L::select(active, fadeAtFrac[j], L::load(fadeFrac + at)));
            L::store(fadeMix + at, L::select(active, mix[j], L::load(fadeMix + at)));
        } else {
            L::store(readPos + at, pos[j]);
            L::store(readFrac + at, frac[j]);
            L::store(fadePos + at, fadeAt[j]);
            L::store(fadeFrac + at, fadeAtFrac[j]);
            L::store(fadeMix + at, mix[j]);
        }
    }
    tooOld |= old;
    return k;
}

template <bool StereoOut, class L>
LANES_INLINE bool VoiceBank::renderBlock(const double* history, const double* periods, const Block& block,
                                         int32_t voices, double* left, double* right) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    using lanes::kWidth;
    const int32_t count = block.count;
    const int32_t whole = voices / kWidth;
    const int32_t groups = whole + (voices % kWidth != 0 ? 1 : 0);
    const int32_t slots = groups * kWidth;
    const Mask active = L::make(0, 1, 2, 3) < L::splat(voices - whole * kWidth);
    Units units;
    units.count = 0;
    for (int32_t g = 0; g < groups;) {
        const int kind = g + 3 < whole ? 4 : g + 1 < whole ? 2 : (g < whole ? 1 : 0);
        units.first[units.count] = g * kWidth;
        units.kind[units.count++] = static_cast<int8_t>(kind);
        g += kind == 0 ? 1 : kind;
    }
    units.first[units.count] = slots;
    // A read this tooOld the oldest sample (or nearer) may meet a sample that
    // the stretch has stored over an older one.
    const double nearest = kHistoryLength - count - 3;
    Mask tooOld = L::noLanes();

    Heads before, round;
    saveHeads(before, slots);
    const double stepBefore = fadeStep;
    const bool farBefore = farHeads;
    int32_t followed = 0;  // the offset set the head advance follows
    const auto followAt = [&](int32_t k) {
        int32_t tick = 0;
        while (tick + 1 < block.ticks && block.tickAt[tick + 1] <= k) ++tick;
        if (tick != followed) followPitch<L>(block.offsets[tick], voices);
        followed = tick;
    };

    Real sumLeft[kBlock], sumRight[kBlock];
    int32_t from = 0;
    while (from < count) {
        for (int32_t k = from; k < count; ++k) sumLeft[k] = sumRight[k] = L::splat(0.0);
        saveHeads(round, slots);
        int32_t limit = count;
        for (int32_t u = 0; u < units.count; ++u) {
            const int32_t stop = runUnit<StereoOut, L, true>(units, u, from, limit, block, history, periods, active,
                                                             sumLeft, sumRight, nearest, tooOld);
            if (stop < limit) {
                // The earlier units went past this one's jump: back to the
                // start of the round and on to the jump only.
                restoreHeads(round, 0, units.first[u]);
                for (int32_t h = 0; h < u; ++h)
                    runUnit<StereoOut, L, false>(units, h, from, stop, block, history, periods, active, sumLeft,
                                                 sumRight, nearest, tooOld);
                limit = stop;
            }
        }
        for (int32_t k = from; k < limit; ++k) {
            left[k] = L::sum(sumLeft[k]);
            if (StereoOut) right[k] = L::sum(sumRight[k]);
        }
        if (limit == count) break;

        // A voice jumps on this sample: it runs voice by voice.
        const int32_t k = limit;
        followAt(k);
        int32_t n = block.first + k;
        if (block.wrapAt >= 0 && k >= block.wrapAt) n -= kHistoryLength;
        if (k == block.wrapAt)
            for (int32_t i = 0; i < voices; ++i) {
                readPos[i] -= kHistoryLength;
                fadePos[i] -= kHistoryLength;
            }
        double mixBefore[kMaxVoices];
        for (int32_t i = 0; i < voices; ++i) mixBefore[i] = fadeMix[i];
        double sumL = 0, sumR = 0;
        renderAt<StereoOut, L>(history, periods, n, voices, sumL, sumR);
        left[k] = sumL;
        if (StereoOut) right[k] = sumR;
        const double oldest = n - nearest;
        bool nearHere = false;
        for (int32_t i = 0; i < voices; ++i)
            nearHere |= (readPos[i] < oldest) | (((mixBefore[i] < 1) | (fadeMix[i] < 1)) & (fadePos[i] < oldest));
        if (nearHere) tooOld = L::allLanes();
        from = k + 1;
        if (L::any(tooOld)) break;
    }

    if (L::any(tooOld)) {
        restoreHeads(before, 0, slots);
        fadeStep = stepBefore;
        farHeads = farBefore;
        if (followed != 0) followPitch<L>(block.offsets[0], voices);
        return false;
    }
    // The slots beyond the voice count take the wrap too.
    if (block.wrapAt >= 0)
        for (int32_t i = voices; i < kMaxVoices; ++i) {
            readPos[i] -= kHistoryLength;
            fadePos[i] -= kHistoryLength;
        }
    if (followed != block.ticks - 1) followPitch<L>(block.offsets[block.ticks - 1], voices);
    farHeads = anyFar(voices);
    return true;
}
