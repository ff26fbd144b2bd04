#pragma once

#include <cstdint>

#include "synthesis/Constants.h"
#include "synthesis/Lanes.h"
#include "synthesis/RandomSource.h"

// Per-voice pitch modulation, advanced on every tick of the fine tracker: a
// clamped random drift plus a sinusoidal vibrato whose time base restarts at
// every acquisition reset. pitchOffset = pitchDrift + vibratoOffset; a
// voice's pitch ratio is 1 + pitchOffset.
class PitchModulation {
public:
    PitchModulation();

    // Each voice's vibrato rate in Hz and depth (a ratio offset, negative).
    void setVoiceShape(int voice, double rate, double depth);
    void setVibratoScale(double scale) { vibratoScale = scale; }
    void setDrift(double coef, double scale) {
        driftCoef = coef;
        driftScale = scale;
    }

    // Drift, vibrato and offsets of every voice to 0 (resetVoices).
    void resetVoices();
    // The vibrato starts again from phase 0 (an acquisition reset).
    void restartClock() { vibratoClock = 0; }

    // One tick for voices 0 .. voices - 1: one draw of `random` per voice in
    // voice order for the drift, then the vibrato at `sampleRate` (internal).
    // Four voices at a time, each with the operations of one at a time; the
    // draws of a group come from the generator's jump-ahead.
    // L is the lane form (lanes::Pairs, lanes::Wide in code compiled for AVX2,
    // or lanes::Wide8, eight voices at a time, in code compiled for AVX-512).
    template <class L = lanes::Pairs>
    void update(RandomSource& random, int32_t voices, double sampleRate);

    const double* getPitchOffset() const { return pitchOffset; }
    double getPitchOffset(int i) const { return pitchOffset[i]; }
    double getPitchDrift(int i) const { return pitchDrift[i]; }
    double getVibratoOffset(int i) const { return vibratoOffset[i]; }
    double getVibratoRate(int i) const { return vibratoRate[i]; }
    double getVibratoDepth(int i) const { return vibratoDepth[i]; }
    double getVibratoClock() const { return vibratoClock; }
    double getVibratoScale() const { return vibratoScale; }
    double getDriftCoef() const { return driftCoef; }
    double getDriftScale() const { return driftScale; }

    // Direct set-up of one voice's drift, for tests.
    void setPitchDrift(int voice, double drift) { pitchDrift[voice] = drift; }

private:
    double pitchDrift[kMaxVoices];
    double vibratoOffset[kMaxVoices];
    double pitchOffset[kMaxVoices];
    double vibratoRate[kMaxVoices];
    double vibratoDepth[kMaxVoices];
    double vibratoClock;
    double vibratoScale;
    double driftCoef;
    double driftScale;
};

// The generator's draws 1 + base .. L::kWidth + base from `state`, from its
// jumps, as reals (0 to 32767).
template <class L>
LANES_INLINE typename L::Real tickDraws(const RandomSource::Jumps& jumps, int32_t base, uint32_t state) {
    const lanes::Word start = {state, state, state, state};
    const lanes::Word next = lanes::loadWord(jumps.multiplier + base) * start + lanes::loadWord(jumps.increment + base);
    return L::toReal((lanes::Index)((next >> 16) & 0x7FFFu));
}

#if LANES_WIDE8
template <>
__attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"))) inline lanes::Wide8::Real tickDraws<lanes::Wide8>(
    const RandomSource::Jumps& jumps, int32_t base, uint32_t state) {
    const __m256i multiplier = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(jumps.multiplier + base));
    const __m256i increment = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(jumps.increment + base));
    const __m256i next =
        _mm256_add_epi32(_mm256_mullo_epi32(multiplier, _mm256_set1_epi32(static_cast<int32_t>(state))), increment);
    return {_mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(next, 16), _mm256_set1_epi32(0x7FFF)))};
}
#endif

template <class L>
LANES_INLINE void PitchModulation::update(RandomSource& random, int32_t voices, double sampleRate) {
    using Mask = typename L::Mask;
    using Real = typename L::Real;
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kDriftLimit = 0.3;
    static constexpr double kAlternate[lanes::kMaxWidth] = {1, 0, 1, 0, 1, 0, 1, 0};
    const Real clock = L::splat(vibratoClock);
    const double ticksPerSecond = 0.2 * sampleRate;
    const RandomSource::Jumps& jumps = RandomSource::jumps();
    const uint32_t start = random.getState();
    // Even voices start upward: their phase is negated.
    const Mask even = L::load(kAlternate) > 0.5;
    for (int32_t base = 0; base < voices; base += L::kWidth) {
        // The drift: voice i takes the generator's draw i + 1 of this tick.
        const Real u = tickDraws<L>(jumps, base, start) / 32767.0;
        Real drift = L::splat(driftCoef) * L::load(pitchDrift + base) + driftScale * (u - 0.5);
        drift = L::select(drift < -kDriftLimit, L::splat(-kDriftLimit),
                          L::select(drift > kDriftLimit, L::splat(kDriftLimit), drift));

        // The vibrato.
        const Real phase = kTwoPi * L::load(vibratoRate + base) * clock / ticksPerSecond;
        const Real wave = L::sine(L::select(even, -phase, phase));
        const Real vibrato = wave * L::load(vibratoDepth + base) * vibratoScale;
        const Real offset = drift + vibrato;

        // Lanes beyond the voice count keep their values.
        if (base + L::kWidth <= voices) {
            L::store(pitchDrift + base, drift);
            L::store(vibratoOffset + base, vibrato);
            L::store(pitchOffset + base, offset);
        } else {
            const Mask active = L::iota() < L::splat(voices - base);
            L::store(pitchDrift + base, L::select(active, drift, L::load(pitchDrift + base)));
            L::store(vibratoOffset + base, L::select(active, vibrato, L::load(vibratoOffset + base)));
            L::store(pitchOffset + base, L::select(active, offset, L::load(pitchOffset + base)));
        }
    }
    if (voices > 0) random.skip(voices);
    vibratoClock = vibratoClock + 1;
}
