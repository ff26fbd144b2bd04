#include "engine/MultirateProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "engine/FilterTables.h"

MultirateProcessor::MultirateProcessor()
    : blockCapacity(0),
      hostSampleRate(0),
      decimation(1),
      decimationPhase(0),
      stereoIn(false),
      stereoOut(false),
      sectionCoefs{},
      numSections(0),
      cascadeGain(1),
      cascadeState{},
      outputLimit(HUGE_VAL),
      restAfter(0),
      resting(true),
      silentFrames(0) {}

void MultirateProcessor::reset() {
    if (decimation > 1) {
        for (int s = 0; s < numSections; ++s)
            for (auto& direction : cascadeState)
                for (auto& channel : direction)
                    for (double& v : channel[s]) v = 0;
    }
    decimationPhase = 0;
    // The random sequences start again too, so that the same input after a
    // reset gives the same output whatever the instance did before.
    random = RandomSource();
    for (RandomSource& dither : ditherRandom) dither = RandomSource();
    resting = true;
    silentFrames = 0;
}

void MultirateProcessor::setSampleRate(double rate) {
    decimation = 1;
    numSections = 0;
    hostSampleRate = rate;
    const AntiAliasSection* table = nullptr;
    if (rate > 100000) {
        decimation = 4;
        table = kDecimate4Sections;
        cascadeGain = kDecimate4Gain;
    } else if (rate > 50000) {
        decimation = 2;
        table = kDecimate2Sections;
        cascadeGain = kDecimate2Gain;
    }
    if (table) {
        for (int s = 0; s < kAntiAliasSections; ++s) {
            double* c = sectionCoefs[s];
            c[0] = 1;
            c[1] = table[s].b1;
            c[2] = 1;
            c[3] = 1;
            c[4] = table[s].a1;
            c[5] = table[s].a2;
        }
        numSections = kAntiAliasSections;
    }
    // A rate the engine cannot run at passes audio through, as with no rate.
    bool accepted = std::isfinite(rate) && rate > 0;
    if (accepted) {
        try {
            setInternalSampleRate(rate / decimation);
        } catch (...) {
            accepted = false;
        }
    }
    if (!accepted) {
        hostSampleRate = 0;
        setInternalSampleRate(0);
    }
    // The phase carries over a rate change, but only within the new pattern:
    // a phase of 3 from a quarter rate is 1 of a half rate, never past it.
    decimationPhase %= decimation;
}

void MultirateProcessor::setBlockSize(int32_t frames) {
    if (blockCapacity < frames) {
        // Allocate first: if memory runs out the old buffers stay, and longer
        // blocks pass through unprocessed.
        std::unique_ptr<float[]> grown[4];
        for (auto& buffer : grown) {
            buffer.reset(new (std::nothrow) float[frames]);
            if (!buffer) break;
        }
        if (grown[3]) {
            for (int i = 0; i < 4; ++i) scratch[i] = std::move(grown[i]);
            blockCapacity = frames;
        }
    }
    // Rounded up in 64 bits: the largest announced sizes do not overflow.
    setInternalBlockSize(static_cast<int32_t>((static_cast<int64_t>(frames) + decimation - 1) / decimation));
}

namespace {

static_assert(kAntiAliasSections % 2 == 0, "the cascade runs in passes of two sections");

// One channel's sample is a double; with GCC and Clang two channels travel
// together as the two lanes of a vector (SSE2, NEON), lane by lane the same
// operations.
#if defined(__GNUC__)
#define MULTIRATE_CHANNEL_PAIRS 1
typedef double DoublePair __attribute__((vector_size(16)));
typedef float FloatPair __attribute__((vector_size(8)));
#endif

inline double roundedToFloat(double v) { return static_cast<float>(v); }
#if MULTIRATE_CHANNEL_PAIRS
inline DoublePair roundedToFloat(DoublePair v) {
    return __builtin_convertvector(__builtin_convertvector(v, FloatPair), DoublePair);
}
#endif

// A pass of the cascade: two consecutive sections, Direct Form I with
// b0 = b2 = a0 = 1, their coefficients b1, a1, a2 and state y1, y2
// (unrounded outputs) and x1, x2 (inputs). Each section's output is rounded
// to float before it feeds the next section or the buffer.
//
// Why two sections and four samples at a time: each output waits on the
// previous one through a1 y1 (a multiply and two subtractions), so one
// section alone runs at the latency of that chain. Two sections in one pass
// let the processor overlap two independent chains; more per pass run out of
// registers. Four samples per step keep x1, x2, y1, y2 of those samples in
// registers instead of shifting them after every sample.
template <class Sample>
struct SectionPair {
    static constexpr int kCount = 2;
    double b1[kCount], a1[kCount], a2[kCount];
    Sample y1[kCount], y2[kCount], x1[kCount], x2[kCount];

    // Samples x[0..3] through both sections, in place.
    void run4(Sample (&x)[4]) {
        for (int s = 0; s < kCount; ++s) {
            Sample y[4];
            y[0] = ((b1[s] * x1[s] + x[0]) + x2[s]) - a1[s] * y1[s] - a2[s] * y2[s];
            y[1] = ((b1[s] * x[0] + x[1]) + x1[s]) - a1[s] * y[0] - a2[s] * y1[s];
            y[2] = ((b1[s] * x[1] + x[2]) + x[0]) - a1[s] * y[1] - a2[s] * y[0];
            y[3] = ((b1[s] * x[2] + x[3]) + x[1]) - a1[s] * y[2] - a2[s] * y[1];
            x2[s] = x[2];
            x1[s] = x[3];
            y2[s] = y[2];
            y1[s] = y[3];
            for (int i = 0; i < 4; ++i) x[i] = roundedToFloat(y[i]);
        }
    }

    // One sample through both sections.
    Sample run1(Sample x) {
        for (int s = 0; s < kCount; ++s) {
            const Sample y = ((b1[s] * x1[s] + x) + x2[s]) - a1[s] * y1[s] - a2[s] * y2[s];
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            x = roundedToFloat(y);
        }
        return x;
    }
};

}  // namespace

// Every anti-alias section over one channel's block, in place, as three
// passes of two sections.
void MultirateProcessor::runCascade(int direction, int channel, float* samples, int32_t frames) {
    for (int first = 0; first < kAntiAliasSections; first += SectionPair<double>::kCount) {
        SectionPair<double> pass;
        for (int s = 0; s < pass.kCount; ++s) {
            const double* state = cascadeState[direction][channel][first + s];
            pass.b1[s] = sectionCoefs[first + s][1];
            pass.a1[s] = sectionCoefs[first + s][4];
            pass.a2[s] = sectionCoefs[first + s][5];
            pass.y1[s] = state[0];
            pass.y2[s] = state[1];
            pass.x1[s] = state[2];
            pass.x2[s] = state[3];
        }
        int32_t k = 0;
        for (; k + 4 <= frames; k += 4) {
            double x[4] = {samples[k], samples[k + 1], samples[k + 2], samples[k + 3]};
            pass.run4(x);
            for (int i = 0; i < 4; ++i) samples[k + i] = static_cast<float>(x[i]);
        }
        for (; k < frames; ++k) samples[k] = static_cast<float>(pass.run1(samples[k]));
        for (int s = 0; s < pass.kCount; ++s) {
            double* state = cascadeState[direction][channel][first + s];
            state[0] = pass.y1[s];
            state[1] = pass.y2[s];
            state[2] = pass.x1[s];
            state[3] = pass.x2[s];
        }
    }
}

// The same for channels 0 and 1 at once, in place: the two channels are the
// two lanes of every operation.
void MultirateProcessor::runCascadePair(int direction, float* left, float* right, int32_t frames) {
#if MULTIRATE_CHANNEL_PAIRS
    const auto load = [left, right](int32_t k) {
        const FloatPair in = {left[k], right[k]};
        return __builtin_convertvector(in, DoublePair);
    };
    const auto store = [left, right](int32_t k, DoublePair v) {
        const FloatPair out = __builtin_convertvector(v, FloatPair);
        left[k] = out[0];
        right[k] = out[1];
    };
    for (int first = 0; first < kAntiAliasSections; first += SectionPair<DoublePair>::kCount) {
        SectionPair<DoublePair> pass;
        for (int s = 0; s < pass.kCount; ++s) {
            const double* l = cascadeState[direction][0][first + s];
            const double* r = cascadeState[direction][1][first + s];
            pass.b1[s] = sectionCoefs[first + s][1];
            pass.a1[s] = sectionCoefs[first + s][4];
            pass.a2[s] = sectionCoefs[first + s][5];
            pass.y1[s] = DoublePair{l[0], r[0]};
            pass.y2[s] = DoublePair{l[1], r[1]};
            pass.x1[s] = DoublePair{l[2], r[2]};
            pass.x2[s] = DoublePair{l[3], r[3]};
        }
        int32_t k = 0;
        for (; k + 4 <= frames; k += 4) {
            DoublePair x[4] = {load(k), load(k + 1), load(k + 2), load(k + 3)};
            pass.run4(x);
            for (int i = 0; i < 4; ++i) store(k + i, x[i]);
        }
        for (; k < frames; ++k) store(k, pass.run1(load(k)));
        for (int s = 0; s < pass.kCount; ++s) {
            double* l = cascadeState[direction][0][first + s];
            double* r = cascadeState[direction][1][first + s];
            l[0] = pass.y1[s][0];
            l[1] = pass.y2[s][0];
            l[2] = pass.x1[s][0];
            l[3] = pass.x2[s][0];
            r[0] = pass.y1[s][1];
            r[1] = pass.y2[s][1];
            r[2] = pass.x1[s][1];
            r[3] = pass.x2[s][1];
        }
    }
#else
    runCascade(direction, 0, left, frames);
    runCascade(direction, 1, right, frames);
#endif
}

void MultirateProcessor::requestChannels(bool in, bool out) {
    // Sequentially consistent, as the parameter hand-over.
    pendingChannels.store(kChannelsPending | (in ? kChannelsStereoIn : 0u) | (out ? kChannelsStereoOut : 0u));
}

void MultirateProcessor::applyPendingChannels() {
    const uint32_t request = pendingChannels.exchange(0, std::memory_order_acquire);
    if (!(request & kChannelsPending)) return;
    stereoIn = (request & kChannelsStereoIn) != 0;
    stereoOut = (request & kChannelsStereoOut) != 0;
    reset();
}

void MultirateProcessor::process(float** inputs, float** outputs, int32_t frames) {
    applyPendingChannels();
    const int nOut = stereoOut ? 2 : 1;
    if (frames > blockCapacity || frames <= 0 || hostSampleRate == 0) {
        if (frames <= 0) return;
        for (int ch = 0; ch < nOut; ++ch)
            if (outputs[ch] != inputs[ch])
                std::memmove(outputs[ch], inputs[ch], sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (restAfter <= 0) {
        processSounding(inputs, outputs, frames);
        return;
    }

    // Digital silence longer than the engine remembers (the longest history,
    // and the anti-alias cascades' settling) leaves nothing in it but silence:
    // there it resets, so that the generators and the voices' drift start
    // again, and rests, writing silence and advancing nothing, until the input
    // sounds. An instance at rest is in the state of a new one, so the same
    // phrase after a pause renders the same whatever came before. The switch
    // falls on the same frame whatever the block size.
    // The engine sings from the first input channel alone.
    const int64_t restThreshold = static_cast<int64_t>(restAfter) * decimation + 2048;
    const auto silent = [&](int32_t k) { return inputs[0][k] == 0.0f; };
    int32_t at = 0;
    while (at < frames) {
        if (resting) {
            int32_t sounding = at;
            while (sounding < frames && silent(sounding)) ++sounding;
            for (int ch = 0; ch < nOut; ++ch) std::fill(outputs[ch] + at, outputs[ch] + sounding, 0.0f);
            at = sounding;
            if (at == frames) return;
            resting = false;
            silentFrames = 0;
        }
        int32_t end = at;
        while (end < frames && silentFrames < restThreshold) {
            silentFrames = silent(end) ? silentFrames + 1 : 0;
            ++end;
        }
        float* in[2] = {inputs[0] + at, inputs[1] ? inputs[1] + at : nullptr};
        float* out[2] = {outputs[0] + at, outputs[1] ? outputs[1] + at : nullptr};
        processSounding(in, out, end - at);
        at = end;
        if (silentFrames >= restThreshold) reset();
    }
}

void MultirateProcessor::processSounding(float** inputs, float** outputs, int32_t frames) {
    const int nOut = stereoOut ? 2 : 1;
    if (decimation == 1) {
        processInternal(inputs, outputs, frames);
        return;
    }

    const int nIn = stereoIn ? 2 : 1;
    const double ditherScale = 1.0 / RandomSource::kMax;
    const int32_t phase = decimationPhase;
    int32_t reduced = 0;

    // Down: dither into scratch[ch], anti-alias there, keep every
    // decimation-th sample in scratch[ch + 2].
    for (int ch = 0; ch < nIn; ++ch) {
        float* a = scratch[ch].get();
        const float* in = inputs[ch];
        RandomSource& dither = ditherRandom[ch];
        for (int32_t k = 0; k < frames; ++k) {
            // A non-finite sample enters as silence, so the cascade never holds one.
            const float x = std::isfinite(in[k]) ? in[k] : 0.0f;
            a[k] = static_cast<float>(x + (dither.next() * ditherScale - 0.5) * 1e-16);
        }
    }
    if (nIn == 2)
        runCascadePair(kDown, scratch[0].get(), scratch[1].get(), frames);
    else
        runCascade(kDown, 0, scratch[0].get(), frames);
    // The first kept sample is the first at decimation phase 0.
    const int32_t firstKept = (decimation - phase) % decimation;
    for (int ch = 0; ch < nIn; ++ch) {
        const float* a = scratch[ch].get();
        float* b = scratch[ch + 2].get();
        int32_t h = 0;
        for (int32_t k = firstKept; k < frames; k += decimation) b[h++] = static_cast<float>(a[k] * cascadeGain);
        reduced = h;
    }

    // Core at the internal rate: reads scratch[ch + 2], writes scratch[ch].
    float* internalIn[2] = {scratch[2].get(), scratch[3].get()};
    float* internalOut[2] = {scratch[0].get(), scratch[1].get()};
    processInternal(internalIn, internalOut, reduced);

    // Up: zero-stuff into scratch[ch + 2], anti-alias there, gain into the
    // host's buffer.
    const float stuffGain = static_cast<float>(decimation);
    for (int ch = 0; ch < nOut; ++ch) {
        const float* produced = scratch[ch].get();
        float* b = scratch[ch + 2].get();
        std::fill_n(b, frames, 0.0f);
        int32_t j = 0;
        for (int32_t k = firstKept; k < frames; k += decimation) b[k] = produced[j++] * stuffGain;
    }
    if (nOut == 2)
        runCascadePair(kUp, scratch[2].get(), scratch[3].get(), frames);
    else
        runCascade(kUp, 0, scratch[2].get(), frames);
    // The cascade rings past the core's clamp on clamped input: the output
    // is held to the clamp again, so that it stays within full scale.
    const double limit = outputLimit;
    const auto gained = [this, limit](float v) {
        const double y = v * cascadeGain;
        return static_cast<float>(y < -limit ? -limit : (y > limit ? limit : y));
    };
    for (int ch = 0; ch < nOut; ++ch) {
        const float* b = scratch[ch + 2].get();
        float* out = outputs[ch];
        int32_t k = 0;
        for (; k + 4 <= frames; k += 4) {
            out[k] = gained(b[k]);
            out[k + 1] = gained(b[k + 1]);
            out[k + 2] = gained(b[k + 2]);
            out[k + 3] = gained(b[k + 3]);
        }
        for (; k < frames; ++k) out[k] = gained(b[k]);
    }
    decimationPhase = static_cast<int32_t>((phase + frames) % decimation);
}
