#pragma once

// What the cases share: test inputs, the host's set-up of an effect (rate,
// block size, voice count, channels by one of the three configuration
// paths), guarded host buffers, a stream runner that checks every block, and
// a twin engine linked into this program that mirrors an effect's engine so
// that the cases can watch the tracker's state the module keeps to itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "host/VstHost.h"
#include "tests/validate/Suite.h"

namespace validate {

constexpr float kOutputClamp = 0.99999f;  // the engine's output clamp, at every rate
constexpr int kHistory = 12400;           // samples of each history at the internal rate
constexpr double kSilenceLevel = 1e-6;    // -120 dBFS

using Channels = std::vector<std::vector<float>>;

// --- Inputs ----------------------------------------------------------------

// A deterministic generator for noise, block lengths and choices.
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    double uniform() { return static_cast<double>(next() >> 8) / 16777216.0; }  // [0, 1)
    int range(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }  // lo..hi
};

// One held sung note from the test singer (no vibrato, no jitter).
std::vector<float> sungNote(double rate, double hz, double seconds, double amplitude = 0.3);
// The test singer's eight-second phrase (vibrato, a glide, rests).
std::vector<float> sungPhrase(double rate);
std::vector<float> noise(size_t frames, double amplitude, uint32_t seed);
// The same samples on both channels.
Channels stereo(const std::vector<float>& mono);
// `frames` of silence appended to every channel.
Channels withSilence(Channels in, size_t frames);

double decibels(double amplitude);  // dBFS of a peak; -inf for 0

// --- Set-up ------------------------------------------------------------------

enum class ChannelPath { Arrangement, Connections, Probe };
const char* nameOf(ChannelPath path);

struct Setup {
    double rate = 44100;
    int blockSize = 512;
    int voices = 8;  // 4, 8, 16 or 32
    ChannelPath path = ChannelPath::Probe;
    bool stereoIn = true;
    bool stereoOut = true;
    std::string describe() const;
};

// The parameter conversions between the host's 0..1 and physical units, as
// the interface defines them (written here, not taken from the effect).
double toPhysical(int index, double normalized);
double toNormalized(int index, double physical);

int decimationFor(double rate);
float voicesNormalized(int voices);  // the parameter value that selects the count
// Host answers that make the resume probe find the set-up's channels.
vsthost::HostAnswers probeAnswers(const Setup& setup);
// A new effect configured as a host does: voice count, rate, block size,
// channels, resume. Null (and the case failed) if creation fails.
std::unique_ptr<vsthost::Plugin> createConfigured(Case& c, const Setup& setup);
// The configuration steps on an existing effect (the probe path needs the
// answers given at creation, or set through Plugin::answers()).
void configure(vsthost::Plugin& plugin, const Setup& setup);

// --- Buffers and streams ---------------------------------------------------------

// Host channel buffers with guard zones before and after every channel,
// filled with a bit pattern the plug-in has no reason to write.
class GuardedChannels {
public:
    static constexpr int kGuard = 64;  // floats on each side
    GuardedChannels(int channels, int frames);
    float* operator[](int ch) { return storage[ch].data() + kGuard; }
    float** pointers() { return ptrs.data(); }
    int frames() const { return length; }
    // Fills every frame with the sentinel (unwritten samples then stay recognisable).
    void poison();
    static bool isSentinel(float v);
    // Guard floats that are no longer the sentinel, over all channels.
    int guardHits() const;

private:
    int length;
    std::vector<std::vector<float>> storage;
    std::vector<float*> ptrs;
};

struct BlockPlan {
    int fixed = 512;        // frames per call when not random
    bool random = false;    // uniform lengths from 1 to `fixed`
    uint32_t seed = 7;
};

struct StreamStats {
    size_t frames = 0;
    int blocks = 0;
    size_t nonFinite = 0;    // output samples that are NaN or infinite
    size_t beyondClamp = 0;  // output samples above the clamp in magnitude
    size_t unwritten = 0;    // output samples of a used channel the plug-in did not write
    int guardHits = 0;       // guard floats overwritten, inputs and outputs
    size_t inputWrites = 0;  // input samples changed with separate buffers
    float peak = 0;
    void add(const StreamStats& other);
    bool clean() const { return nonFinite == 0 && beyondClamp == 0 && unwritten == 0 && guardHits == 0 && inputWrites == 0; }
    std::string faults() const;  // "" when clean
};

struct StreamOptions {
    BlockPlan plan;
    bool inPlace = false;
    int outputsUsed = 2;     // 1 when the output is mono: channel 1 is not checked
    float limit = kOutputClamp;  // largest magnitude allowed (pass-through paths: infinity)
};

// Called after each block with the output channels and the block's first frame.
using BlockSink = std::function<void(float* const* out, int frames, size_t position)>;

// Runs `input` through processReplacing block by block with guarded buffers
// and checks every block. Without a sink the outputs are returned.
Channels runStream(vsthost::Plugin& plugin, const Channels& input, const StreamOptions& options,
                   StreamStats& stats, const BlockSink& sink = nullptr);

// A new effect with `setup` renders `input` in blocks of the set-up's size
// (or by `plan` when given) and is closed; an empty result if creation failed.
Channels renderWith(Case& c, const Setup& setup, const Channels& input, StreamStats& stats, bool inPlace = false,
                    const BlockPlan* plan = nullptr);

// Peak magnitude over frames [from, to) of the used channels.
float peakOf(const Channels& out, size_t from, size_t to, int channels = 2);
// Samples that differ bit for bit over the used channels (sizes must agree).
size_t differences(const Channels& a, const Channels& b, int channels = 2);

// --- Twin engine -----------------------------------------------------------------

// An engine linked into this program, configured as an effect configures its
// own for the same set-up and fed the same blocks, so that its state shows
// what the module's engine does. Its output equals the module's bit for bit.
class TwinEngine {
public:
    explicit TwinEngine(const Setup& setup);
    void process(float** in, float** out, int frames) { engine->process(in, out, frames); }
    EnsembleEngine& state() { return *engine; }
    // The parameter changes an effect makes for setParameter (index, value).
    void setParameter(int index, float value);

private:
    std::unique_ptr<EnsembleEngine> engine;
};

// The module's effect and a twin engine, fed the same blocks side by side.
// Every block's outputs are checked as runStream checks them and compared
// bit for bit; the twin's state stands for the module's.
class SideBySide {
public:
    SideBySide(Case& c, const Setup& setup);
    bool ready() const { return plugin != nullptr; }
    // One block of up to the set-up's block size; `out` (two channels of
    // `frames`) receives the module's output.
    void process(const float* left, const float* right, int frames, float* outLeft, float* outRight);
    void setParameter(int index, float value);
    EnsembleEngine& engine() { return twin.state(); }
    vsthost::Plugin& effect() { return *plugin; }
    const Setup& setup() const { return config; }

    StreamStats stats;
    size_t mismatches = 0;  // samples where the twin and the module differ

private:
    Setup config;
    std::unique_ptr<vsthost::Plugin> plugin;
    TwinEngine twin;
    GuardedChannels in, out;
    std::vector<float> twinLeft, twinRight, twinInLeft, twinInRight;
    float limit;
};

}  // namespace validate
