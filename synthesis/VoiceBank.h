#pragma once

// The voices: each reads the sample history at its own rate behind its delay
// point, jumping by one period under a crossfade whenever its head leaves the
// window 1.5 to 3 periods behind that point.
//
// The voices run in groups of the lane form's width (four, or eight with
// AVX-512), voice i in lane i mod width of group i / width, with their state
// as lanes (structure of arrays). In the eight-wide form each sample takes
// two steps: the heads (advance, jumps, fade step, the hold at the newest
// readable sample and the fade mixes), which write what the sample's reads
// need, and the reads (history, crossfade, sum), which change no state; the
// engine runs the heads over a stretch of samples and then their reads, so
// that the reads of many samples overlap. The pairs and four-wide forms take
// a sample at a time in two passes over the state (renderInPlace), which
// costs them less. Every voice computes exactly the values of the plain
// voice-by-voice form; only the sum differs in its order: voice i goes to
// lane sum i mod 4, each lane sum takes its voices in voice order, and the
// four lane sums are added as (0 + 1) + (2 + 3).

#include <algorithm>
#include <cstdint>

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
    // At the wrap of the write index: the positions of every slot from
    // `first` on fall by one history length.
    void rebase(int first = 0);
    // rebase for renderInPlace, which follows heads far below 0.
    void rebaseInPlace(int32_t voices);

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
    // after its period has been stored (the heads, then the reads); the sums
    // of the voices weighted by their gains (StereoOut) or with weight 1 into
    // `left`. L is the lane form (lanes::Pairs, lanes::Wide in code compiled
    // for AVX2, lanes::Wide8 for AVX-512).
    template <bool StereoOut, class L = lanes::Pairs>
    void render(const SampleHistories& histories, int32_t voices, double& left, double& right);
    // The per-sample form of render for the pairs and four-wide forms, its
    // state in the arrays: pass 1 advances the heads and decides the jumps,
    // pass 2 holds, reads, crossfades and sums; a sample with a head more
    // than one history length below 0 goes voice by voice (mixFarHeads).
    template <bool StereoOut, class L>
    void renderInPlace(const SampleHistories& histories, int32_t voices, double& left, double& right);

    // What the reads of one sample need, per group: the held head, its
    // fraction, the fading head (the held head where steady), its fraction
    // and the fade mix before this sample's step, a row of the form's width
    // each.
    static constexpr int kReadRows = 5;
    template <class L>
    static constexpr int32_t readsPerSample(int32_t voices) {
        return (voices + L::kWidth - 1) / L::kWidth * kReadRows * L::kWidth;
    }
    // The heads of one sample at write index n, whose period has been
    // stored: writes readsPerSample<L>(voices) values to `reads`. True when
    // a read lies below position `safeFrom`; its sample then takes mixAnywhere.
    template <class L>
    bool advanceHeads(const double* periods, int32_t n, int32_t voices, double safeFrom, double* reads);
    // The heads of `count` samples for voices that fill at most one group,
    // kept in registers: advanceHeads on each sample in turn, the write index
    // moving on from n, with followPitch(tickOffsets[t]) on sample tickAt[t].
    // Sample j's reads go to reads + j * stride, and below[j] says whether
    // one lies below its sample's safe position in a stretch of `count`.
    template <class L>
    void advanceRun(const double* periods, int32_t n, int32_t count, int32_t voices, const int32_t* tickAt,
                    const double (*tickOffsets)[kMaxVoices], int ticks, double* reads, int32_t stride, bool* below);
    // The sums of one sample from its reads, in `history` (the voice history
    // as it stood for that sample, every read at or above `safeFrom`).
    template <bool StereoOut, class L>
    void mix(const double* history, const double* reads, int32_t voices, double& left, double& right) const;
    // The sums of L::kWidth consecutive samples, a lane each, from their
    // reads (`stride` values apart), every one at or above its sample's safe
    // position. Each voice reads its samples as one stretch of the history
    // where its head moves on by exactly one a sample, as heads mostly do.
    template <bool StereoOut, class L>
    void mixSamples(const double* history, const double* reads, int32_t stride, int32_t voices, double* left,
                    double* right) const;
    // The same sums voice by voice, each history value at position p taken
    // as value(p), for reads anywhere.
    template <bool StereoOut, class L, class Value>
    void mixAnywhere(const Value& value, const double* reads, int32_t voices, double& left, double& right) const;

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
    static_assert(kMaxVoices % lanes::kMaxWidth == 0, "whole groups of voices");

    // Three-point parabolic read at the heads of one group: integer-valued
    // positions at least -kHistoryLength, fractions.
    template <class L>
    static typename L::Real readHistory(const double* history, typename L::Real pos, typename L::Real frac);
    template <class L>
    struct Heads;
    template <class L>
    Heads<L> loadHeads(int base) const;
    template <class L>
    void storeHeads(int base, const Heads<L>& h);
    template <class L>
    static typename L::Mask advanceLanes(Heads<L>& h, typename L::Real stepWhole, typename L::Real stepPart,
                                         typename L::Mask stepSlower, typename L::Real period, typename L::Real delayed,
                                         typename L::Mask eligible, typename L::Mask& back);
    template <class L>
    static void jumpLanes(Heads<L>& h, typename L::Mask jump, typename L::Mask back, typename L::Real period);
    template <class L>
    static bool holdLanes(Heads<L>& h, typename L::Mask active, typename L::Real newestReadable, typename L::Real step,
                          typename L::Real safeFrom, double* reads);
    template <class L>
    typename L::Mask advanceInPlace(int base, typename L::Idx writeIndex, double writeAt, const double* periods,
                                    typename L::Mask eligible);
    template <class L>
    bool jumpInPlace(int groups);
    template <class L>
    typename L::Real mixInPlace(const double* history, int base, typename L::Real newestReadable,
                                typename L::Real sharedStep, const double* steps);
    bool anyFar(int32_t voices) const;
    template <bool StereoOut>
    void mixFarHeads(const SampleHistories& histories, int32_t voices, double& left, double& right);
    template <class L, bool Partial>
    bool stepGroup(Heads<L>& h, int base, const double* periods, int32_t n, typename L::Idx delay,
                   typename L::Real delayAt, typename L::Real whole, typename L::Real part, typename L::Mask slower,
                   typename L::Mask active, double& step, typename L::Real safeFrom, double* reads);
    // Three-point reads of one voice on consecutive samples, a lane each.
    template <class L>
    static typename L::Real readSamples(const double* history, typename L::Real pos, typename L::Real frac);
    // The voices' samples of one group from its reads.
    template <class L>
    static typename L::Real mixGroup(const double* history, const double* reads);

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
    double stepWhole[kMaxVoices];    // integer part of the advance
    double stepPart[kMaxVoices];     // fractional part: r - trunc(r), or r - 1 below 1
    int64_t stepSlower[kMaxVoices];  // all ones: ratio below 1

    // Per sample: each voice's period and jump decision, and the fade step
    // that each voice uses.
    double periodOf[kMaxVoices];
    int64_t jumps[kMaxVoices];
    double stepOf[kMaxVoices];
    int64_t jumpsBack[kMaxVoices];  // renderInPlace's
    // Set while an active voice's head may lie more than one history length
    // below 0 (after a wrap or a jump back), which renderInPlace's pass 2
    // cannot read.
    bool farHeads = false;
};

// The three-point read between the samples before, at and after a head,
// at fraction frac of the way on: a double or a vector of them, the same
// operations.
namespace synthesis {
template <class T, class F>
LANES_INLINE T threePoint(T y0, T y1, T y2, F frac) {
    return y1 + frac * ((y2 - y0) * 0.5 + frac * ((y0 + y2) * 0.5 - y1));
}
}  // namespace synthesis

template <class L>
LANES_INLINE typename L::Real VoiceBank::readHistory(const double* history, typename L::Real pos,
                                                     typename L::Real frac) {
    using Real = typename L::Real;
    typename L::Idx at = L::toIndex(pos);
    at += (at < 0) & kHistoryLength;
    // The samples before, at and after each head (the history's guard
    // entries mirror both ends).
    Real y0, y1, y2;
    L::readRows(history, at, y0, y1, y2);
    return synthesis::threePoint(y0, y1, y2, frac);
}

template <class L>
LANES_INLINE typename L::Real VoiceBank::mixGroup(const double* history, const double* reads) {
    using Real = typename L::Real;
    constexpr int w = L::kWidth;
    Real v = readHistory<L>(history, L::load(reads), L::load(reads + w));
    const Real mix = L::load(reads + 4 * w);
    const typename L::Mask fading = mix < 1.0;
    if (L::any(fading)) {
        const Real faded = readHistory<L>(history, L::load(reads + 2 * w), L::load(reads + 3 * w));
        v = L::select(fading, faded * (1.0 - mix) + mix * v, v);
    }
    return v;
}

template <class L>
LANES_INLINE void VoiceBank::followPitch(const double* pitchOffset, int32_t voices) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    for (int32_t base = 0; base < voices; base += L::kWidth) {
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

// The heads of one group's voices as lanes.
template <class L>
struct VoiceBank::Heads {
    typename L::Real pos, frac, fadeAt, fadeFrac, mix;
};

template <class L>
LANES_INLINE VoiceBank::Heads<L> VoiceBank::loadHeads(int base) const {
    return {L::load(readPos + base), L::load(readFrac + base), L::load(fadePos + base), L::load(fadeFrac + base),
            L::load(fadeMix + base)};
}

template <class L>
LANES_INLINE void VoiceBank::storeHeads(int base, const Heads<L>& h) {
    L::store(readPos + base, h.pos);
    L::store(readFrac + base, h.frac);
    L::store(fadePos + base, h.fadeAt);
    L::store(fadeFrac + base, h.fadeFrac);
    L::store(fadeMix + base, h.mix);
}

// Advances both heads of every lane by its ratio (whole, part, slower; exactly
// 1 where no period is known at the delay point) and decides the jumps of the
// steady lanes that `eligible` marks, from the period at the delay point and
// the delay point's position `delayed`. Returns the jumps; `back` those back.
template <class L>
LANES_INLINE typename L::Mask VoiceBank::advanceLanes(Heads<L>& h, typename L::Real stepWhole,
                                                      typename L::Real stepPart, typename L::Mask stepSlower,
                                                      typename L::Real period, typename L::Real delayed,
                                                      typename L::Mask eligible, typename L::Mask& back) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    const Real one = L::splat(1.0);
    const Mask pitched = period != 0.0;
    const Real whole = L::select(pitched, stepWhole, one);
    const Real part = L::keep(pitched, stepPart);
    const Mask slower = pitched & stepSlower;
    const Real pos = h.pos + whole;
    const Real frac = h.frac + part;
    const Real fadeAt = h.fadeAt + whole;
    const Real fadeAtFrac = h.fadeFrac + part;
    // Back into [-0.5, 0.5): upward for ratios of 1 and more, downward below.
    const Real readCarry = L::keep(~slower & (frac >= 0.5), one) - L::keep(slower & (frac < -0.5), one);
    const Real fadeCarry = L::keep(~slower & (fadeAtFrac >= 0.5), one) - L::keep(slower & (fadeAtFrac < -0.5), one);
    h.pos = pos + readCarry;
    h.frac = frac - readCarry;
    h.fadeAt = fadeAt + fadeCarry;
    h.fadeFrac = fadeAtFrac - fadeCarry;

    // The jump test while steady: back by one period at the near limit,
    // forward by one at the far limit.
    const Mask steady = eligible & (h.mix >= 1.0);
    back = steady & (h.pos >= delayed - 1.5 * period);
    return back | (steady & (h.pos <= delayed - 3 * period));
}

// The jumps: the fading head carries on from the main head; the main head
// moves by one period to the nearest integer position (halves upward).
template <class L>
LANES_INLINE void VoiceBank::jumpLanes(Heads<L>& h, typename L::Mask jump, typename L::Mask back,
                                       typename L::Real period) {
    using Real = typename L::Real;
    const Real target = L::select(back, h.pos - period, h.pos + period) + h.frac;
    const Real rounded = L::floorOf(target + 0.5);
    h.fadeAt = L::select(jump, h.pos, h.fadeAt);
    h.fadeFrac = L::select(jump, h.frac, h.fadeFrac);
    h.mix = L::select(jump, L::splat(0.0), h.mix);
    h.pos = L::select(jump, rounded, h.pos);
    h.frac = L::select(jump, target - rounded, h.frac);
}

// The hold, after the jumps. A head that has caught up with the input is held
// at the newest position it may read (its three-point read ends on the newest
// sample), so it never plays the oldest samples instead; a fading head
// likewise. Then the fade mixes step by `step`. Lanes outside `active` keep
// their state and read the newest readable position, steady. Writes the
// group's reads; true when one of them lies below `safeFrom`.
template <class L>
LANES_INLINE bool VoiceBank::holdLanes(Heads<L>& h, typename L::Mask active, typename L::Real newestReadable,
                                       typename L::Real step, typename L::Real safeFrom, double* reads) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    constexpr int w = L::kWidth;
    const Real held = L::smaller(h.pos, newestReadable);
    const Real pos = L::select(active, held, newestReadable);
    h.pos = L::select(active, held, h.pos);
    const Real mix = L::select(active, h.mix, L::splat(1.0));
    const Mask fading = mix < 1.0;
    // A steady lane's fading head is not heard and may lie anywhere (it runs
    // on unheld after its crossfade): such lanes read at the main head
    // instead, which is always in the history.
    Real fadeAt = pos;
    Mask below = pos < safeFrom;
    if (L::any(fading)) {
        const Real heldAt = L::smaller(h.fadeAt, newestReadable);
        h.fadeAt = L::select(fading, heldAt, h.fadeAt);
        fadeAt = L::select(fading, heldAt, pos);
        below |= fadeAt < safeFrom;
        h.mix = L::select(fading, mix + step, h.mix);
    }
    L::store(reads, pos);
    L::store(reads + w, h.frac);
    L::store(reads + 2 * w, fadeAt);
    L::store(reads + 3 * w, h.fadeFrac);
    L::store(reads + 4 * w, mix);
    return L::any(below);
}

// One sample of one group's heads: the advance, the jumps, each voice's fade
// step and the hold. `step` is the shared fade step as the earlier voices of
// this sample left it: a jump sets it for itself and every later voice, in
// voice order. Lanes outside `active` keep their state (Partial).
template <class L, bool Partial>
LANES_INLINE bool VoiceBank::stepGroup(Heads<L>& h, int base, const double* periods, int32_t n, typename L::Idx delay,
                                       typename L::Real delayAt, typename L::Real whole, typename L::Real part,
                                       typename L::Mask slower, typename L::Mask active, double& step,
                                       typename L::Real safeFrom, double* reads) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    typename L::Idx at = L::splatIdx(n) - delay;
    at += (at < 0) & kHistoryLength;
    const Real period = L::gather(periods, at);
    const Heads<L> before = h;
    Mask back;
    const Mask jump = advanceLanes<L>(h, whole, part, slower, period, static_cast<double>(n) - delayAt, active, back);
    if (Partial) {
        h.pos = L::select(active, h.pos, before.pos);
        h.frac = L::select(active, h.frac, before.frac);
        h.fadeAt = L::select(active, h.fadeAt, before.fadeAt);
        h.fadeFrac = L::select(active, h.fadeFrac, before.fadeFrac);
    }
    Real steps;
    if (L::any(jump)) {
        jumpLanes<L>(h, jump, back, period);
        L::store(periodOf + base, period);
        L::storeMask(jumps + base, jump);
        for (int i = base; i < base + L::kWidth; ++i) {
            if (jumps[i] != 0) step = periodOf[i] > 0 ? 0.1 / periodOf[i] : 0.1;
            stepOf[i] = step;
        }
        steps = L::load(stepOf + base);
    } else {
        steps = L::splat(step);
    }
    return holdLanes<L>(h, active, L::splat(n - 1), steps, safeFrom, reads);
}

template <class L>
LANES_INLINE bool VoiceBank::advanceHeads(const double* periods, int32_t n, int32_t voices, double safeFrom,
                                          double* reads) {
    constexpr int kWidth = L::kWidth;
    const int whole = voices / kWidth;
    const typename L::Real safe = L::splat(safeFrom);
    double step = fadeStep;
    bool below = false;
    for (int g = 0; g <= whole; ++g) {
        const int base = g * kWidth;
        if (base == voices) break;
        Heads<L> h = loadHeads<L>(base);
        const typename L::Idx delay = L::loadIdx(voiceDelay + base);
        const typename L::Real delayAt = L::load(delayPoint + base);
        const typename L::Real stepW = L::load(stepWhole + base), stepP = L::load(stepPart + base);
        const typename L::Mask stepS = L::loadMask(stepSlower + base);
        double* const groupReads = reads + g * kReadRows * kWidth;
        if (g < whole)
            below |= stepGroup<L, false>(h, base, periods, n, delay, delayAt, stepW, stepP, stepS, L::allLanes(), step,
                                         safe, groupReads);
        else  // the lanes beyond the voice count keep their state
            below |= stepGroup<L, true>(h, base, periods, n, delay, delayAt, stepW, stepP, stepS,
                                        L::iota() < L::splat(voices - base), step, safe, groupReads);
        storeHeads<L>(base, h);
    }
    fadeStep = step;
    return below;
}

template <class L>
LANES_INLINE void VoiceBank::advanceRun(const double* periods, int32_t n, int32_t count, int32_t voices,
                                        const int32_t* tickAt, const double (*tickOffsets)[kMaxVoices], int ticks,
                                        double* reads, int32_t stride, bool* below) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    constexpr int kWidth = L::kWidth;
    const Mask active = L::iota() < L::splat(voices);
    const typename L::Idx delay = L::loadIdx(voiceDelay);
    const Real delayAt = L::load(delayPoint);
    Real whole = L::load(stepWhole), part = L::load(stepPart);
    Mask slower = L::loadMask(stepSlower);
    Heads<L> h = loadHeads<L>(0);
    double step = fadeStep;
    for (int32_t j = 0, tick = 0; j < count; ++j) {
        if (++n == kHistoryLength) {
            n = 0;
            h.pos = h.pos - static_cast<double>(kHistoryLength);
            h.fadeAt = h.fadeAt - static_cast<double>(kHistoryLength);
            rebase(kWidth);
        }
        if (tick < ticks && tickAt[tick] == j) {
            followPitch<L>(tickOffsets[tick++], voices);
            whole = L::load(stepWhole);
            part = L::load(stepPart);
            slower = L::loadMask(stepSlower);
        }
        // The stretch's first sample on this sample's scale, less the history.
        const Real safe = L::splat((n - j - 1) + count - kHistoryLength + 2.0);
        if (voices < kWidth)
            below[j] = stepGroup<L, true>(h, 0, periods, n, delay, delayAt, whole, part, slower, active, step, safe,
                                          reads + j * stride);
        else
            below[j] = stepGroup<L, false>(h, 0, periods, n, delay, delayAt, whole, part, slower, active, step, safe,
                                           reads + j * stride);
    }
    storeHeads<L>(0, h);
    fadeStep = step;
}

template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::mix(const double* history, const double* reads, int32_t voices, double& left,
                                 double& right) const {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    using Sum = typename L::Sum;
    constexpr int kWidth = L::kWidth;
    const int whole = voices / kWidth;
    const int last = whole * kWidth;
    Sum sumLeft = L::zeroSum();
    Sum sumRight = L::zeroSum();
    const Mask active = L::iota() < L::splat(voices - last);
    for (int g = 0; g * kWidth < voices; ++g) {
        const int base = g * kWidth;
        Real v = mixGroup<L>(history, reads + g * kReadRows * kWidth);
        // The lanes beyond the voice count add nothing.
        if (g == whole) v = L::keep(active, v);
        if (StereoOut) {
            L::accumulate(sumLeft, v * L::load(gainLeft + base));
            L::accumulate(sumRight, v * L::load(gainRight + base));
        } else {
            L::accumulate(sumLeft, v);
        }
    }
    left = L::sum(sumLeft);
    right = StereoOut ? L::sum(sumRight) : 0.0;
}

template <class L>
LANES_INLINE typename L::Real VoiceBank::readSamples(const double* history, typename L::Real pos,
                                                     typename L::Real frac) {
    using Real = typename L::Real;
    const double first = L::first(pos);
    int32_t at = static_cast<int32_t>(first);
    if (at < 0) at += kHistoryLength;
    Real y0, y1, y2;
    if (!L::readNear(history + at, pos, first, kHistoryLength - at, y0, y1, y2)) {
        typename L::Idx index = L::toIndex(pos);
        index += (index < 0) & kHistoryLength;
        y0 = L::gather(history - 1, index);
        y1 = L::gather(history, index);
        y2 = L::gather(history + 1, index);
    }
    return synthesis::threePoint(y0, y1, y2, frac);
}

template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::mixSamples(const double* history, const double* reads, int32_t stride, int32_t voices,
                                        double* left, double* right) const {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    constexpr int w = L::kWidth;
    // The four lane sums, each over the samples.
    Real sumLeft[lanes::kWidth], sumRight[lanes::kWidth];
    for (int c = 0; c < lanes::kWidth; ++c) sumLeft[c] = sumRight[c] = L::splat(0.0);
    // The held heads and their fractions of a group on each sample, turned
    // into each voice's samples; a fading voice's other rows taken alone.
    Real column[2][w];
    const typename L::Idx apart = L::toIndex(L::iota() * static_cast<double>(stride));
    for (int32_t base = 0; base < voices; base += w) {
        const double* const group = reads + base / w * kReadRows * w;
        Mask fadingSeen = L::noLanes();
        for (int k = 0; k < w; ++k) {
            column[0][k] = L::load(group + k * stride);
            column[1][k] = L::load(group + k * stride + w);
            fadingSeen |= L::load(group + k * stride + 4 * w) < 1.0;
        }
        L::transpose(column[0]);
        L::transpose(column[1]);
        const unsigned fading = L::laneBits(fadingSeen);
        const int lanes = std::min(w, voices - base);
        for (int l = 0; l < lanes; ++l) {
            Real v = readSamples<L>(history, column[0][l], column[1][l]);
            if (fading >> l & 1) {
                const Real mix = L::gather(group + 4 * w + l, apart);
                const Real u =
                    readSamples<L>(history, L::gather(group + 2 * w + l, apart), L::gather(group + 3 * w + l, apart));
                v = L::select(mix < 1.0, u * (1.0 - mix) + mix * v, v);
            }
            const int i = base + l;
            if (StereoOut) {
                sumLeft[i % lanes::kWidth] += v * gainLeft[i];
                sumRight[i % lanes::kWidth] += v * gainRight[i];
            } else {
                sumLeft[i % lanes::kWidth] += v;
            }
        }
    }
    L::store(left, (sumLeft[0] + sumLeft[1]) + (sumLeft[2] + sumLeft[3]));
    if (StereoOut) L::store(right, (sumRight[0] + sumRight[1]) + (sumRight[2] + sumRight[3]));
}

template <bool StereoOut, class L, class Value>
void VoiceBank::mixAnywhere(const Value& value, const double* reads, int32_t voices, double& left,
                            double& right) const {
    constexpr int kWidth = L::kWidth;
    const auto read = [&value](double at, double a) {
        const int32_t i = static_cast<int32_t>(at);
        const double y0 = value(i - 1), y1 = value(i), y2 = value(i + 1);
        return synthesis::threePoint(y0, y1, y2, a);
    };
    double sumLeft[lanes::kWidth] = {}, sumRight[lanes::kWidth] = {};
    for (int32_t i = 0; i < voices; ++i) {
        const double* const r = reads + i / kWidth * kReadRows * kWidth + i % kWidth;
        double v = read(r[0], r[kWidth]);
        const double mix = r[4 * kWidth];
        if (mix < 1) {
            const double w = read(r[2 * kWidth], r[3 * kWidth]);
            v = w * (1.0 - mix) + mix * v;
        }
        sumLeft[i % lanes::kWidth] += StereoOut ? v * gainLeft[i] : v;
        if (StereoOut) sumRight[i % lanes::kWidth] += v * gainRight[i];
    }
    left = (sumLeft[0] + sumLeft[1]) + (sumLeft[2] + sumLeft[3]);
    right = StereoOut ? (sumRight[0] + sumRight[1]) + (sumRight[2] + sumRight[3]) : 0.0;
}

// The jumps that pass 1 of renderInPlace decided; true when a head moved
// more than one history length below 0.
template <class L>
LANES_INLINE bool VoiceBank::jumpInPlace(int groups) {
    using Mask = typename L::Mask;
    Mask farSeen = L::noLanes();
    for (int g = 0; g < groups; ++g) {
        const int base = g * L::kWidth;
        const Mask jump = L::loadMask(jumps + base);
        if (!L::any(jump)) continue;
        Heads<L> h = loadHeads<L>(base);
        jumpLanes<L>(h, jump, L::loadMask(jumpsBack + base), L::load(periodOf + base));
        farSeen |= h.pos < L::splat(-kHistoryLength);
        storeHeads<L>(base, h);
    }
    return L::any(farSeen);
}

// One group of the second pass of renderInPlace. A head that has caught up with the input is held at
// the newest position it may read (its three-point read ends on the newest
// sample), so it never plays the oldest samples instead. `steps` holds each
// voice's fade step, or is null when every voice uses `sharedStep`. Returns
// the voices' samples.
template <class L>
LANES_INLINE typename L::Real VoiceBank::mixInPlace(const double* history, int base, typename L::Real newestReadable,
                                                    typename L::Real sharedStep, const double* steps) {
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
    return v;
}

// The first pass of renderInPlace for one group: advances both heads of
// every lane by its ratio (exactly 1 where no period is known at the delay
// point) and decides the jumps of the steady lanes that `eligible` marks.
// Stores the heads, and the period and jump decisions for the jumps and the
// fade step.
template <class L>
LANES_INLINE typename L::Mask VoiceBank::advanceInPlace(int base, typename L::Idx writeIndex, double writeAt,
                                                        const double* periods, typename L::Mask eligible) {
    using Mask = typename L::Mask;
    typename L::Idx at = writeIndex - L::loadIdx(voiceDelay + base);
    at += (at < 0) & kHistoryLength;
    const typename L::Real period = L::gather(periods, at);
    Heads<L> h = loadHeads<L>(base);
    Mask back;
    const Mask jump =
        advanceLanes<L>(h, L::load(stepWhole + base), L::load(stepPart + base), L::loadMask(stepSlower + base), period,
                        writeAt - L::load(delayPoint + base), eligible, back);
    storeHeads<L>(base, h);
    L::store(periodOf + base, period);
    L::storeMask(jumpsBack + base, back);
    L::storeMask(jumps + base, jump);
    return jump;
}

template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::renderInPlace(const SampleHistories& histories, int32_t voices, double& left,
                                           double& right) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    using Sum = typename L::Sum;
    constexpr int kWidth = L::kWidth;
    const double* const history = histories.getVoiceBuf();
    const double* const periods = histories.getPeriodBuf();
    const int32_t n = histories.getWritePos();
    const double writeAt = n;
    const typename L::Idx writeIndex = L::splatIdx(n);
    const int whole = voices / kWidth;
    const bool partial = voices % kWidth != 0;
    const int groups = whole + (partial ? 1 : 0);
    const int last = whole * kWidth;
    const Mask every = L::allLanes();
    // Lanes of the last group beyond the voice count keep their state.
    const Mask active = L::iota() < L::splat(voices - last);
    // The state of the last group's lanes beyond the voice count, while it runs.
    double kept[5][lanes::kMaxWidth];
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
    for (int g = 0; g < whole; ++g) jumpSeen |= advanceInPlace<L>(g * kWidth, writeIndex, writeAt, periods, every);
    if (partial) {
        keepPartial();
        jumpSeen |= advanceInPlace<L>(last, writeIndex, writeAt, periods, active);
    }

    bool uniformStep = true;
    if (L::any(jumpSeen)) {
        if (jumpInPlace<L>(groups)) farHeads = true;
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
            mixFarHeads<StereoOut>(histories, voices, left, right);
            return;
        }
    }

    // Pass 2: read, crossfade, sum.
    const Real newestReadable = L::splat(n - 1);
    const Real sharedStep = L::splat(fadeStep);
    const double* const steps = uniformStep ? nullptr : stepOf;
    Sum sumLeft = L::zeroSum();
    Sum sumRight = L::zeroSum();
    const auto add = [&](int base, Real v) {
        if (StereoOut) {
            L::accumulate(sumLeft, v * L::load(gainLeft + base));
            L::accumulate(sumRight, v * L::load(gainRight + base));
        } else {
            L::accumulate(sumLeft, v);
        }
    };
    for (int g = 0; g < whole; ++g)
        add(g * kWidth, mixInPlace<L>(history, g * kWidth, newestReadable, sharedStep, steps));
    if (partial) {
        // The lanes beyond the voice count read a safe place, steady, and
        // their state comes back afterwards; they add nothing.
        keepPartial();
        L::store(readPos + last, L::select(active, L::load(readPos + last), newestReadable));
        L::store(fadeMix + last, L::select(active, L::load(fadeMix + last), L::splat(1.0)));
        const Real v = mixInPlace<L>(history, last, newestReadable, sharedStep, steps);
        restorePartial();
        add(last, L::keep(active, v));
    }
    left = L::sum(sumLeft);
    right = StereoOut ? L::sum(sumRight) : 0.0;
}

template <bool StereoOut, class L>
LANES_INLINE void VoiceBank::render(const SampleHistories& histories, int32_t voices, double& left, double& right) {
    if constexpr (L::kWidth < 8) {
        renderInPlace<StereoOut, L>(histories, voices, left, right);
        return;
    }
    double reads[kMaxVoices * kReadRows];
    static_assert(kMaxVoices % lanes::kMaxWidth == 0, "whole groups fill the reads");
    const int32_t n = histories.getWritePos();
    const double* const history = histories.getVoiceBuf();
    // Below n - kHistoryLength + 2 a read may need the full remainder.
    if (advanceHeads<L>(histories.getPeriodBuf(), n, voices, n - kHistoryLength + 2.0, reads))
        mixAnywhere<StereoOut, L>([history](int32_t p) { return history[synthesis::historyIndex(p)]; }, reads, voices,
                                  left, right);
    else
        mix<StereoOut, L>(history, reads, voices, left, right);
}

template <bool StereoOut>
void VoiceBank::mixFarHeads(const SampleHistories& histories, int32_t voices, double& left, double& right) {
    const double* const history = histories.getVoiceBuf();
    const int32_t newestReadable = histories.getWritePos() - 1;
    const auto read = [history](double at, double a) {
        const int32_t i = synthesis::historyIndex(static_cast<int32_t>(at));
        const double y0 = history[i - 1], y1 = history[i], y2 = history[i + 1];
        return synthesis::threePoint(y0, y1, y2, a);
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
