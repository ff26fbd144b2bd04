#include "engine/MultirateProcessor.h"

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
      cascadeState{} {}

void MultirateProcessor::reset() {
    if (decimation > 1) {
        for (int s = 0; s < numSections; ++s)
            for (auto& direction : cascadeState)
                for (auto& channel : direction)
                    for (double& v : channel[s]) v = 0;
    }
    decimationPhase = 0;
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
    setInternalBlockSize((frames + decimation - 1) / decimation);
}

// Runs every anti-alias section over the block, alternating between the
// channel's two buffers: section 0 reads `first` and writes `second`, and so
// on. With an even number of sections the result ends in `first`.
void MultirateProcessor::runCascade(int direction, int channel, float* first, float* second, int32_t frames) {
    float* from = first;
    float* to = second;
    for (int s = 0; s < numSections; ++s) {
        const double b1 = sectionCoefs[s][1];
        const double a1 = sectionCoefs[s][4];
        const double a2 = sectionCoefs[s][5];
        double* state = cascadeState[direction][channel][s];
        double y1 = state[0], y2 = state[1];
        double x1 = state[2], x2 = state[3];
        int32_t k = 0;
        for (; k + 4 <= frames; k += 4) {
            const double i0 = from[k], i1 = from[k + 1], i2 = from[k + 2], i3 = from[k + 3];
            const double o0 = ((b1 * x1 + i0) + x2) - a1 * y1 - a2 * y2;
            const double o1 = ((b1 * i0 + i1) + x1) - a1 * o0 - a2 * y1;
            const double o2 = ((b1 * i1 + i2) + i0) - a1 * o1 - a2 * o0;
            const double o3 = ((b1 * i2 + i3) + i1) - a1 * o2 - a2 * o1;
            to[k] = static_cast<float>(o0);
            to[k + 1] = static_cast<float>(o1);
            to[k + 2] = static_cast<float>(o2);
            to[k + 3] = static_cast<float>(o3);
            x2 = i2;
            x1 = i3;
            y2 = o2;
            y1 = o3;
        }
        for (; k < frames; ++k) {
            const double x = from[k];
            const double y = ((b1 * x1 + x) + x2) - a1 * y1 - a2 * y2;
            to[k] = static_cast<float>(y);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
        state[0] = y1;
        state[1] = y2;
        state[2] = x1;
        state[3] = x2;
        std::swap(from, to);
    }
}

void MultirateProcessor::process(float** inputs, float** outputs, int32_t frames) {
    const int nOut = stereoOut ? 2 : 1;
    if (frames > blockCapacity || frames <= 0 || hostSampleRate == 0) {
        if (frames <= 0) return;
        for (int ch = 0; ch < nOut; ++ch)
            if (outputs[ch] != inputs[ch])
                std::memmove(outputs[ch], inputs[ch], sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (decimation == 1) {
        processInternal(inputs, outputs, frames);
        return;
    }

    const int nIn = stereoIn ? 2 : 1;
    const double ditherScale = 1.0 / RandomSource::kMax;
    const int32_t phase = decimationPhase;
    int32_t reduced = 0;

    // Down: dither into scratch[ch], anti-alias (the cascade ends in
    // scratch[ch]), keep every decimation-th sample in scratch[ch + 2].
    for (int ch = 0; ch < nIn; ++ch) {
        float* a = scratch[ch].get();
        float* b = scratch[ch + 2].get();
        const float* in = inputs[ch];
        for (int32_t k = 0; k < frames; ++k) {
            // A non-finite sample enters as silence, so the cascade never holds one.
            const float x = std::isfinite(in[k]) ? in[k] : 0.0f;
            a[k] = static_cast<float>(x + (random.next() * ditherScale - 0.5) * 1e-16);
        }
        runCascade(kDown, ch, a, b, frames);
        int32_t h = 0;
        int32_t p = phase;
        for (int32_t k = 0; k < frames; ++k) {
            if (p == 0) b[h++] = static_cast<float>(a[k] * cascadeGain);
            if (++p == decimation) p = 0;
        }
        reduced = h;
    }

    // Core at the internal rate: reads scratch[ch + 2], writes scratch[ch].
    float* internalIn[2] = {scratch[2].get(), scratch[3].get()};
    float* internalOut[2] = {scratch[0].get(), scratch[1].get()};
    processInternal(internalIn, internalOut, reduced);

    // Up: zero-stuff into scratch[ch + 2], anti-alias (ends in
    // scratch[ch + 2]), gain into the host's buffer.
    const float stuffGain = static_cast<float>(decimation);
    for (int ch = 0; ch < nOut; ++ch) {
        const float* produced = scratch[ch].get();
        float* b = scratch[ch + 2].get();
        int32_t j = 0;
        int32_t p = phase;
        for (int32_t k = 0; k < frames; ++k) {
            b[k] = p == 0 ? produced[j++] * stuffGain : 0.0f;
            if (++p == decimation) p = 0;
        }
        runCascade(kUp, ch, b, scratch[ch].get(), frames);
        float* out = outputs[ch];
        int32_t k = 0;
        for (; k + 4 <= frames; k += 4) {
            out[k] = static_cast<float>(b[k] * cascadeGain);
            out[k + 1] = static_cast<float>(b[k + 1] * cascadeGain);
            out[k + 2] = static_cast<float>(b[k + 2] * cascadeGain);
            out[k + 3] = static_cast<float>(b[k + 3] * cascadeGain);
        }
        for (; k < frames; ++k) out[k] = static_cast<float>(b[k] * cascadeGain);
    }
    decimationPhase = static_cast<int32_t>((phase + frames) % decimation);
}
