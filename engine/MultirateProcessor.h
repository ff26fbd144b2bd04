#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "synthesis/RandomSource.h"

// Block processor around the engine's core: runs processInternal at the host
// rate up to 50 kHz, and above that at a half (to 100 kHz) or a quarter of
// the host rate behind a 12th-order elliptic anti-alias cascade.
//
// Threads: configuration (setSampleRate, setBlockSize, setStereoIn/Out,
// reset) comes from the host's dispatcher while no block is being processed;
// process runs on the audio thread.
class MultirateProcessor {
public:
    MultirateProcessor();
    virtual ~MultirateProcessor() = default;
    MultirateProcessor(const MultirateProcessor&) = delete;
    MultirateProcessor& operator=(const MultirateProcessor&) = delete;

    // Returns every piece of signal state to what construction left: the
    // anti-alias state, the decimation phase and the random generators.
    virtual void reset();

    // Configuration. A rate that the engine cannot run at (not finite, not
    // above 0, or refused by the filter design) leaves it passing audio through.
    void setSampleRate(double rate);
    // Grows the scratch buffers (never shrinks). Allocates; not for the audio thread.
    void setBlockSize(int32_t frames);
    // A change of channels without a reset starts that direction's cascade
    // from silence: its state is laid out by channels.
    void setStereoIn(bool stereo) {
        if (stereo != stereoIn) clearCascade(kDown);
        stereoIn = stereo;
    }
    void setStereoOut(bool stereo) {
        if (stereo != stereoOut) clearCascade(kUp);
        stereoOut = stereo;
    }
    // A new channel configuration from any thread, also while audio runs:
    // published here, applied with a reset at the start of the next block,
    // so that no block sees the channels change or the memory cleared under it.
    void requestChannels(bool stereoIn, bool stereoOut);

    // Audio thread. Input and output may be the same buffers. Passes the input
    // through unchanged while the rate or a large enough block size is unknown.
    void process(float** inputs, float** outputs, int32_t frames);

    int32_t getDecimation() const { return decimation; }
    int32_t getDecimationPhase() const { return decimationPhase; }
    int32_t getBlockCapacity() const { return blockCapacity; }
    double getHostSampleRate() const { return hostSampleRate; }

protected:
    virtual void setInternalSampleRate(double rate) = 0;  // hostSampleRate / decimation
    virtual void setInternalBlockSize(int32_t frames) = 0;  // largest block at the internal rate
    virtual void processInternal(float** inputs, float** outputs, int32_t frames) = 0;

    static constexpr int kMaxSections = 6;
    enum { kDown = 0, kUp = 1 };

    int cascadeLanes;  // the anti-alias cascades' vectors: 2 doubles (SSE2), 4 (AVX2) or 8 (AVX-512)

    int32_t blockCapacity;
    std::unique_ptr<float[]> scratch[4];  // channel c uses scratch[c] and scratch[c + 2]
    double hostSampleRate;
    int32_t decimation;
    int32_t decimationPhase;
    bool stereoIn;
    bool stereoOut;
    double sectionCoefs[kMaxSections][6];  // b0, b1, b2, a0, a1, a2
    int32_t numSections;
    double cascadeGain;
    // The anti-alias cascades' memory, per direction. Down: every section's
    // y1, y2 (unrounded outputs), x1, x2 (inputs) for each channel, and the
    // outputs on their way to the next section; up: the poles' last two
    // outputs and the zeros' history. Each in the order of the wavefront that
    // runs it (see MultirateProcessor.cpp). All 0 is silence.
    static constexpr int kCascadeStateBytes = 416;
    unsigned char cascadeState[2][kCascadeStateBytes];  // [direction]
    void clearCascade(int direction);

    // The largest magnitude the host receives at the converted rates: the
    // core's own clamp, applied again after the up-sampling cascade, whose
    // ringing would otherwise carry a clamped signal past it. None by default.
    double outputLimit;

    // The engine's own draws (input dither, pitch drift).
    RandomSource random;

    // Internal-rate samples of digital silence after which the engine holds
    // nothing but silence; 0 never rests. See process.
    int32_t restAfter;

private:
    // The channel configuration requested and not yet applied.
    enum : uint32_t { kChannelsPending = 1u << 0, kChannelsStereoIn = 1u << 1, kChannelsStereoOut = 1u << 2 };
    std::atomic<uint32_t> pendingChannels{0};
    void applyPendingChannels();

    // The anti-alias dither's own generators, one per input channel, so that
    // no draw depends on where the host cuts the stream into blocks.
    RandomSource ditherRandom[2];

    // At rest the engine is in its reset state and the output is silent, until
    // the input sounds again; silentFrames counts the host frames of digital
    // silence since the last sounding one.
    bool resting;
    int64_t silentFrames;
    void processSounding(float** inputs, float** outputs, int32_t frames);

    // The anti-alias cascade over the block in samples, channel 0's: every
    // decimation-th output from firstKept, times the cascade's gain, into
    // out. Reads samples alone.
    void decimate(float* samples, int32_t frames, int32_t firstKept, float* out);
    // The same for channels 0 and 1 at once.
    void decimatePair(float* left, float* right, int32_t frames, int32_t firstKept, float* outLeft, float* outRight);
    // The reduced block of the core's output, one channel per output, back
    // to the host rate: the cascade's response to it zero-stuffed from
    // firstKept, times the gain, held to the output limit, into outputs.
    void interpolate(float* const* internal, int32_t reduced, float* const* outputs, int32_t frames, int32_t firstKept);
};
