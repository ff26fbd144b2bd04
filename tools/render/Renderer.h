#pragma once

// The module driven as a DAW drives it, and the rendering loop from an
// input file through the effect into an output file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "tools/render/AudioFile.h"
#include "tools/render/Options.h"

namespace render {

// The module's parameters, in its order.
enum Parameter : int32_t {
    kVoices = kParamVoices,
    kVibrato = kParamVibratoVar,
    kPitch = kParamPitchVar,
    kTiming = kParamTimingVar,
    kSpread = kParamSpread,
    kParameterCount = ::kParameterCount
};

// One effect created from a loaded module.
class EffectHost {
public:
    // Throws ToolError with the loader's message when the module cannot be
    // loaded or creates no effect.
    explicit EffectHost(const std::string& modulePath);
    ~EffectHost();

    // Program and parameters, then the channel set-up (which resets the
    // engine), rate, block size and resume.
    void start(const EffectSettings& settings, double sampleRate, int blockSize, bool stereoOutput);
    void stop();

    // The module's own text for a parameter: its display, and its unit label
    // after a numeric display ("30 cents", "n/a").
    std::string parameterText(Parameter parameter);
    std::string programName();
    // The voice count the module displays; 32 (every voice) if it shows no count.
    int voiceCount();
    // The timing variation the module holds, in ms.
    float timingMs();
    // The tail the module reports (effGetTailSize), 0 if none.
    int64_t reportedTail();
    // Processing delay the module reports; the host compensates it.
    int64_t latency() const;

    int inputCount() const;
    int outputCount() const;
    void process(float** inputs, float** outputs, int frames);

private:
    std::unique_ptr<vsthost::Module> module;
    std::unique_ptr<vsthost::Plugin> plugin;
    bool processing = false;
};

// Sees every block on its way: the channel fed to the effect (at the
// input's rate, after the gain), and the output channels as written (after
// latency compensation, resampling back and the mix).
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void input(const float* fed, int frames) = 0;
    virtual void output(const float* const* channels, int channelCount, int frames) = 0;
};

// RenderPlan::inputChannel for the mean of all channels.
constexpr int kMixOfChannels = -1;

struct RenderPlan {
    int inputChannel = kMixOfChannels;  // from 0, or the mix
    int blockSize = 512;                // frames per call, at the module's rate
    int outputChannels = 2;
    int64_t tailFrames = 0;  // at the input's rate
    float gain = 1;          // on the channel fed to the module
    double mix = 1;          // the ensemble's share of the output, 0 to 1; the rest is that channel dry
    // The rate the module runs at when it is not the input's: the input is
    // resampled to it and the output back. 0: the input's own rate.
    double moduleRate = 0;
};

struct RenderResult {
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    float peak = 0;      // largest magnitude written
    double seconds = 0;  // wall-clock time of the loop
};

// Called now and then with the frames processed so far and the expected total.
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

RenderResult renderFile(AudioReader& reader, AudioWriter& writer, EffectHost& effect, const RenderPlan& plan,
                        BlockObserver* observer, const ProgressCallback& progress);

}  // namespace render
