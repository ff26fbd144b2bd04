#include "tools/render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/render/Errors.h"
#include "tools/render/Options.h"
#include "tools/render/Resampler.h"

namespace render {

namespace {

// Normalized values of the module's parameters from the tool's units, by
// the module's own conversions.
float normalized(int32_t index, double physical) { return static_cast<float>(parameterToNormalized(index, physical)); }
float normalizedVoices(int voices) { return normalized(kParamVoices, std::max(0, voiceIndex(voices))); }

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == 0;
}

constexpr long kEveryVoice = 32;

VstSpeakerArrangement arrangement(bool stereo) {
    VstSpeakerArrangement a{};
    a.type = stereo ? kSpeakerArrStereo : kSpeakerArrMono;
    a.numChannels = stereo ? 2 : 1;
    return a;
}

// Frames read from the file at a time (a whole number of blocks): fewer,
// larger reads of the same samples.
constexpr int kReadFrames = 8192;

// The larger of `peak` and every |v[k]|, as std::max(peak, std::fabs(v[k]))
// in turn gives it: a NaN is never taken, and the largest magnitude is
// one value whatever the order. Four lanes at a time.
float largestMagnitude(const float* v, size_t count, float peak) {
    typedef float Four __attribute__((vector_size(16)));
    typedef int32_t Mask __attribute__((vector_size(16)));
    constexpr Mask kMagnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    size_t k = 0;
    if (count >= 4) {
        Four lanes = {peak, peak, peak, peak};
        for (; k + 4 <= count; k += 4) {
            Four x;
            std::memcpy(&x, v + k, sizeof x);
            const Four magnitude = (Four)((Mask)x & kMagnitude);
            const Mask larger = magnitude > lanes;
            lanes = (Four)(((Mask)magnitude & larger) | ((Mask)lanes & ~larger));
        }
        for (int i = 0; i < 4; ++i) peak = std::max(peak, lanes[i]);
    }
    for (; k < count; ++k) peak = std::max(peak, std::fabs(v[k]));
    return peak;
}

}  // namespace

// --- The effect ---------------------------------------------------------------

EffectHost::EffectHost(const std::string& modulePath) {
    std::string error;
    module = vsthost::Module::load(modulePath, error);
    if (!module) throw ToolError("cannot load the module: " + error);
    // Every pin reads as connected until start() says otherwise.
    plugin = vsthost::Plugin::create(*module, vsthost::HostAnswers{}, error);
    if (!plugin) throw ToolError("cannot create the effect from " + modulePath + ": " + error);
    if (!(plugin->effect()->flags & effFlagsCanReplacing))
        throw ToolError(modulePath + " does not process audio in place of its output (no processReplacing)");
}

EffectHost::~EffectHost() {
    if (plugin) {
        stop();
        plugin->close();
    }
    plugin.reset();  // before the module's code goes away
}

void EffectHost::start(const EffectSettings& settings, double sampleRate, int blockSize, bool stereoOutput) {
    if (settings.program) plugin->dispatch(effSetProgram, 0, *settings.program - 1);
    if (settings.voices) plugin->setParameter(kVoices, normalizedVoices(*settings.voices));
    if (settings.vibratoCents) plugin->setParameter(kVibrato, normalized(kParamVibratoVar, *settings.vibratoCents));
    if (settings.pitchCents) plugin->setParameter(kPitch, normalized(kParamPitchVar, *settings.pitchCents));
    if (settings.timingMs) plugin->setParameter(kTiming, normalized(kParamTimingVar, *settings.timingMs));
    if (settings.spread) plugin->setParameter(kSpread, normalized(kParamSpread, *settings.spread));

    // The channel configuration comes after the settings: it resets the
    // engine, which places every voice's read head at its own delay for the
    // voice count and timing set now. (Set later, added voices would start
    // from the first voice's place and changed delays would be reached only
    // through pitch-period jumps.)
    // The ensemble is made from one channel: the input is always mono.
    plugin->answers().pinConnected[{1, 0}] = 1;
    plugin->answers().pinConnected[{1, 1}] = stereoOutput ? 0 : 1;
    VstSpeakerArrangement in = arrangement(false);
    VstSpeakerArrangement out = arrangement(stereoOutput);
    plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);

    plugin->dispatch(effSetProcessPrecision, 0, 0);  // 32-bit floats
    plugin->start(static_cast<float>(sampleRate), blockSize);
    plugin->dispatch(effStartProcess);
    processing = true;
}

void EffectHost::stop() {
    if (!processing) return;
    plugin->dispatch(effStopProcess);
    processing = false;
}

std::string EffectHost::parameterText(Parameter parameter) {
    const std::string display = trimmed(plugin->parameterDisplay(parameter));
    const std::string label = trimmed(plugin->parameterLabel(parameter));
    // A unit follows a number; a count needs none ("16", not "16 count").
    if (!isNumber(display) || label.empty() || label == "count") return display;
    return display + " " + label;
}

std::string EffectHost::programName() { return trimmed(plugin->text(effGetProgramName)); }

int EffectHost::voiceCount() {
    const std::string display = trimmed(plugin->parameterDisplay(kVoices));
    char* end = nullptr;
    const long count = std::strtol(display.c_str(), &end, 10);
    return !display.empty() && *end == 0 && count >= 1 && count <= kEveryVoice ? static_cast<int>(count) : kEveryVoice;
}

float EffectHost::timingMs() {
    // The module's conversion of its normalized value.
    const double value = std::clamp(plugin->getParameter(kTiming), 0.0f, 1.0f);
    return static_cast<float>(parameterToPhysical(kParamTimingVar, value));
}

int64_t EffectHost::reportedTail() {
    // 0 means "not known", 1 means "none".
    const VstIntPtr tail = plugin->dispatch(effGetTailSize);
    return tail > 1 ? tail : 0;
}

int64_t EffectHost::latency() const { return std::max<VstInt32>(0, plugin->effect()->initialDelay); }
int EffectHost::inputCount() const { return std::max<VstInt32>(0, plugin->effect()->numInputs); }
int EffectHost::outputCount() const { return std::max<VstInt32>(0, plugin->effect()->numOutputs); }

void EffectHost::process(float** inputs, float** outputs, int frames) {
    plugin->processReplacing(inputs, outputs, frames);
    plugin->clearCalls();  // the host library records callbacks; nothing here needs them
}

// --- The loop -----------------------------------------------------------------

RenderResult renderFile(AudioReader& reader, AudioWriter& writer, EffectHost& effect, const RenderPlan& plan,
                        BlockObserver* observer, const ProgressCallback& progress) {
    const auto began = std::chrono::steady_clock::now();
    const int block = plan.blockSize;
    const int channels = reader.channels();
    const int outChannels = plan.outputChannels;
    const int64_t latency = effect.latency();
    if (plan.inputChannel >= channels)
        throw ToolError("the input has no channel " + std::to_string(plan.inputChannel + 1));
    const double inputRate = reader.sampleRate();
    const bool resampling = plan.moduleRate > 0 && plan.moduleRate != inputRate;
    std::unique_ptr<Resampler> up, down;
    if (resampling) {
        up = std::make_unique<Resampler>(inputRate, plan.moduleRate, 1);
        down = std::make_unique<Resampler>(plan.moduleRate, inputRate, outChannels);
    }

    // The effect gets as many buffers as it declares, at least two each way.
    std::vector<std::vector<float>> inputs(std::max(2, effect.inputCount()), std::vector<float>(block));
    std::vector<std::vector<float>> outputs(std::max(2, effect.outputCount()), std::vector<float>(block));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& buffer : inputs) inputPointers.push_back(buffer.data());
    for (auto& buffer : outputs) outputPointers.push_back(buffer.data());
    std::vector<float> fileFrames;  // whole blocks of file frames
    std::vector<float> interleaved(static_cast<size_t>(block) * outChannels);
    std::vector<float> written;                           // interleaved, after the mix
    std::vector<std::vector<float>> planar(outChannels);  // the same for the observer

    RenderResult result;
    int64_t toDiscard = latency;  // the first output frames are the module's delay
    int64_t fedFrames = 0;        // at the input's rate, the tail's silence too
    const int64_t expected = std::max<int64_t>(0, reader.frames()) + plan.tailFrames;
    // With resampling, where the output ends: set once the input has ended.
    int64_t outputEnd = -1;

    // The dry channel, kept at the input's rate until its output frames come.
    const bool blending = plan.mix < 1;
    std::vector<float> dry;
    size_t dryAt = 0;

    // Output frames at the input's rate: mixed, measured, written.
    const auto emit = [&](const float* frames, int64_t count) {
        if (outputEnd >= 0) count = std::min(count, outputEnd - result.outputFrames);
        if (count <= 0) return;
        // Only the mix needs a copy to change.
        const float* out = frames;
        if (blending) {
            written.assign(frames, frames + count * outChannels);
            if (dry.size() - dryAt < static_cast<size_t>(count)) dry.resize(dryAt + static_cast<size_t>(count), 0.0f);
            for (int64_t k = 0; k < count; ++k) {
                const double d = dry[dryAt + static_cast<size_t>(k)];
                for (int c = 0; c < outChannels; ++c) {
                    float& v = written[static_cast<size_t>(k) * outChannels + c];
                    v = plan.mix == 0 ? static_cast<float>(d) : static_cast<float>(d * (1 - plan.mix) + v * plan.mix);
                }
            }
            dryAt += static_cast<size_t>(count);
            if (dryAt > 65536 && dryAt * 2 > dry.size()) {
                dry.erase(dry.begin(), dry.begin() + static_cast<long>(dryAt));
                dryAt = 0;
            }
            out = written.data();
        }
        result.peak = largestMagnitude(out, static_cast<size_t>(count) * outChannels, result.peak);
        writer.write(out, count);
        result.outputFrames += count;
        if (observer) {
            for (int c = 0; c < outChannels; ++c) {
                planar[c].resize(static_cast<size_t>(count));
                for (int64_t k = 0; k < count; ++k) planar[c][k] = out[static_cast<size_t>(k) * outChannels + c];
            }
            const float* starts[2] = {planar[0].data(), planar[outChannels - 1].data()};
            observer->output(starts, outChannels, static_cast<int>(count));
        }
    };

    // Runs `frames` of inputs[0] (other inputs silent) through the module
    // and passes on what comes out.
    const auto runBlock = [&](int frames) {
        for (size_t c = 1; c < inputs.size(); ++c) std::fill_n(inputs[c].begin(), frames, 0.0f);
        effect.process(inputPointers.data(), outputPointers.data(), frames);
        const int skip = static_cast<int>(std::min<int64_t>(toDiscard, frames));
        toDiscard -= skip;
        const int keep = frames - skip;
        if (keep <= 0) return;
        float* const to = interleaved.data();
        if (outChannels == 2) {
            const float* const left = outputs[0].data() + skip;
            const float* const right = outputs[1].data() + skip;
            for (int k = 0; k < keep; ++k) {
                to[2 * k] = left[k];
                to[2 * k + 1] = right[k];
            }
        } else if (outChannels == 1) {
            std::copy_n(outputs[0].data() + skip, keep, to);
        } else {
            for (int k = 0; k < keep; ++k)
                for (int c = 0; c < outChannels; ++c)
                    to[static_cast<size_t>(k) * outChannels + c] = outputs[c][skip + k];
        }
        if (down) {
            down->process(interleaved.data(), static_cast<size_t>(keep));
            emit(down->output().data(), static_cast<int64_t>(down->outputFrames()));
        } else {
            emit(interleaved.data(), keep);
        }
    };

    // `frames` of the channel the ensemble is made from, at the input's rate,
    // after the gain: kept for the mix, shown, and fed to the module (through
    // the resampler into whole blocks).
    std::vector<float> raw(static_cast<size_t>(block));
    int filled = 0;  // of inputs[0], when resampling
    const auto feed = [&](float* fed, int frames, bool fromInput) {
        if (blending) dry.insert(dry.end(), fed, fed + frames);
        if (observer && fromInput) observer->input(fed, frames);
        fedFrames += frames;
        if (!up) {
            runBlock(frames);
        } else {
            up->process(fed, static_cast<size_t>(frames));
            const float* converted = up->output().data();
            for (size_t left = up->outputFrames(); left > 0;) {
                const int take = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(block - filled)));
                std::copy_n(converted, take, inputs[0].data() + filled);
                converted += take;
                left -= static_cast<size_t>(take);
                filled += take;
                if (filled == block) {
                    runBlock(block);
                    filled = 0;
                }
            }
        }
        if (progress) progress(fedFrames, std::max(expected, fedFrames));
    };

    // The input, reduced to the channel the ensemble is made from.
    float* fed = up ? raw.data() : inputs[0].data();
    const int chunk = std::max(1, kReadFrames / block) * block;
    fileFrames.resize(static_cast<size_t>(chunk) * channels);
    for (;;) {
        const int got = static_cast<int>(reader.read(fileFrames.data(), chunk));
        if (got == 0) break;
        for (int at = 0; at < got; at += block) {
            const int frames = std::min(block, got - at);
            const float* const from = fileFrames.data() + static_cast<size_t>(at) * channels;
            if (plan.inputChannel >= 0) {
                if (channels == 1) {
                    std::copy_n(from, frames, fed);
                } else {
                    for (int k = 0; k < frames; ++k)
                        fed[k] = from[static_cast<size_t>(k) * channels + plan.inputChannel];
                }
            } else if (channels == 2) {
                for (int k = 0; k < frames; ++k) {
                    double sum = 0;
                    sum += from[2 * k];
                    sum += from[2 * k + 1];
                    fed[k] = static_cast<float>(sum / 2);
                }
            } else {
                for (int k = 0; k < frames; ++k) {
                    const float* frame = from + static_cast<size_t>(k) * channels;
                    double sum = 0;
                    for (int c = 0; c < channels; ++c) sum += frame[c];
                    fed[k] = static_cast<float>(sum / channels);
                }
            }
            if (plan.gain != 1)
                for (int k = 0; k < frames; ++k) fed[k] *= plan.gain;
            result.inputFrames += frames;
            feed(fed, frames, true);
        }
    }

    if (!up) {
        // Silence while the voices finish, and for the module's delay.
        for (int64_t left = plan.tailFrames + latency; left > 0;) {
            const int frames = static_cast<int>(std::min<int64_t>(left, block));
            std::fill_n(fed, frames, 0.0f);
            feed(fed, frames, false);
            left -= frames;
        }
    } else {
        // Silence until the resamplers and the module have given the whole
        // output: the input's length and the tail, at the input's rate.
        outputEnd = result.inputFrames + plan.tailFrames;
        // (The resamplers hold back a few filter lengths at most.)
        const int64_t limit = outputEnd + latency + std::max<int64_t>(static_cast<int64_t>(inputRate) * 10, 1 << 20);
        while (result.outputFrames < outputEnd) {
            if (fedFrames > limit) throw ToolError("the resampler gave too little output");
            std::fill_n(fed, block, 0.0f);
            feed(fed, block, false);
        }
    }

    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

}  // namespace render
