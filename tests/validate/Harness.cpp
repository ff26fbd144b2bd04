/*
 * Drives an effect as a host would and checks what it does to the buffers it is given. A Setup is
 * turned into dispatcher calls by configure, test signals are cut into blocks, and each block
 * passes through processReplacing in buffers whose guard zones and unwritten samples are
 * recognised by a sentinel bit pattern. Findings add up in a StreamStats. SideBySide also feeds
 * the same blocks to a TwinEngine set up with equal values in the same order, so any difference in
 * the checked outputs shows up bit for bit.
 */
#include "tests/validate/Harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/EnsembleEffect.h"
#include "tests/support/TestSinger.h"

namespace validate {

namespace {

constexpr uint32_t kSentinelBits = 0x7FA5A5A5u;  // a quiet NaN with a payload

// Copies the bits instead of converting the number, which would give a large ordinary float.
float sentinel() {
    float v;
    std::memcpy(&v, &kSentinelBits, sizeof v);
    return v;
}

VstSpeakerArrangement arrangement(bool stereo) {
    VstSpeakerArrangement a{};
    a.type = stereo ? kSpeakerArrStereo : kSpeakerArrMono;
    a.numChannels = stereo ? 2 : 1;
    return a;
}

}  // namespace

// --- Inputs ----------------------------------------------------------------

std::vector<float> sungNote(double rate, double hz, double seconds, double amplitude) {
    return testsupport::steadyNote(rate, hz, seconds, amplitude).samples;
}

std::vector<float> sungPhrase(double rate) {
    testsupport::Voice voice;
    voice.sampleRate = rate;
    return testsupport::render(testsupport::demoPhrase(), voice).samples;
}

// Values lie from -amplitude up to amplitude, and the same seed gives the same samples on every
// run.
std::vector<float> noise(size_t frames, double amplitude, uint32_t seed) {
    Lcg random(seed);
    std::vector<float> out(frames);
    for (float& x : out) x = static_cast<float>((random.uniform() * 2 - 1) * amplitude);
    return out;
}

Channels stereo(const std::vector<float>& mono) { return Channels{mono, mono}; }

// Takes its channels by value, so the caller's signal keeps its length.
Channels withSilence(Channels in, size_t frames) {
    for (auto& ch : in) ch.resize(ch.size() + frames, 0.0f);
    return in;
}

// An amplitude of 0.5 gives about -6.02. Zero, negative and NaN input fail the comparison and give
// minus infinity, so log10 is not called on them.
double decibels(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : -INFINITY; }

// --- Set-up ------------------------------------------------------------------

const char* nameOf(ChannelPath path) {
    switch (path) {
    case ChannelPath::Arrangement: return "arrangement";
    case ChannelPath::Connections: return "connections";
    case ChannelPath::Probe: return "probe";
    }
    return "?";
}

// The default set-up reads "44100 Hz, block 512, 8 voices, stereo in, stereo out by probe".
std::string Setup::describe() const {
    return format("%.0f Hz, block %d, %d voices, %s in, %s out by %s", rate, blockSize, voices,
                  stereoIn ? "stereo" : "mono", stereoOut ? "stereo" : "mono", nameOf(path));
}

// For the voice parameter the result is a position in the list 4, 8, 16, 32, not a count, and it
// may be fractional: 0.9 gives 3.6, while 1 is held to 3. For the others 0.5 gives a variation of
// 55, a timing of 110 and a spread of 50. The input is not limited here; TwinEngine::setParameter
// does that first.
double toPhysical(int index, double v) {
    switch (index) {
    case kParamVoices: return 4 * v >= 4 ? 3 : 4 * v;
    case kParamVibratoVar:
    case kParamPitchVar: return 90 * v + 10;
    case kParamTimingVar: return 180 * v + 20;
    case kParamSpread: return 100 * v;
    default: return v;
    }
}

// Inverse of toPhysical, so the voice parameter takes a list position: 2 gives 0.5. It multiplies
// by rounded reciprocals of 90 and 180, so a round trip may differ in the last bits; compare with
// a tolerance.
double toNormalized(int index, double x) {
    switch (index) {
    case kParamVoices: return x * 0.25;
    case kParamVibratoVar:
    case kParamPitchVar: return (x - 10) * 0.011111111111111112;
    case kParamTimingVar: return (x - 20) * 0.005555555555555556;
    case kParamSpread: return x * 0.01;
    default: return x;
    }
}

// Both limits are exclusive: 44100 and 48000 give 1, 88200 and 96000 give 2, 176400 and 192000
// give 4.
int decimationFor(double rate) { return rate > 100000 ? 4 : (rate > 50000 ? 2 : 1); }

// Each value is the lower edge of its quarter of the range: 16 voices give 0.5, which toPhysical
// turns into list position 2. Any count other than 4, 8 or 16 selects 32.
float voicesNormalized(int voices) {
    switch (voices) {
    case 4: return 0.0f;
    case 8: return 0.25f;
    case 16: return 0.5f;
    default: return 0.75f;
    }
}

// The key is the channel index, then 0 for an input or 1 for an output. The answer is inverted, as
// audioMasterPinConnected defines it: 0 means connected. Only the second channel is set, since it
// alone tells stereo from mono.
vsthost::HostAnswers probeAnswers(const Setup& setup) {
    vsthost::HostAnswers answers;
    answers.pinConnected[{1, 0}] = setup.stereoIn ? 0 : 1;
    answers.pinConnected[{1, 1}] = setup.stereoOut ? 0 : 1;
    return answers;
}

// The order matters: everything the effect must know is set before effMainsChanged with 1 resumes
// it. On the probe path the answers have to be in place by then, because the channels are found
// during resume.
void configure(vsthost::Plugin& plugin, const Setup& setup) {
    plugin.setParameter(kParamVoices, voicesNormalized(setup.voices));
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(setup.rate));
    plugin.dispatch(effSetBlockSize, 0, setup.blockSize);
    switch (setup.path) {
    case ChannelPath::Arrangement: {
        VstSpeakerArrangement in = arrangement(setup.stereoIn), out = arrangement(setup.stereoOut);
        // This opcode carries two pointers, the input arrangement in the value argument and the
        // output arrangement in the pointer argument. Both point to locals that last just for this
        // case block.
        plugin.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
        break;
    }
    case ChannelPath::Connections:
        // Index 1 is the second channel, and here 1 means connected, the reverse of the probe
        // answers.
        plugin.dispatch(effConnectInput, 1, setup.stereoIn ? 1 : 0);
        plugin.dispatch(effConnectOutput, 1, setup.stereoOut ? 1 : 0);
        break;
    case ChannelPath::Probe: plugin.answers() = probeAnswers(setup); break;
    }
    plugin.dispatch(effMainsChanged, 0, 1);
}

std::unique_ptr<vsthost::Plugin> createConfigured(Case& c, const Setup& setup) {
    // Probe answers are given at creation as well, so they already hold if the effect asks its
    // host before configure runs.
    auto plugin = c.create(setup.path == ChannelPath::Probe ? probeAnswers(setup) : vsthost::HostAnswers{});
    if (plugin) configure(*plugin, setup);
    return plugin;
}

// --- Buffers and streams ---------------------------------------------------------

GuardedChannels::GuardedChannels(int channels, int frames) : length(frames) {
    // With 512 frames each channel gets 640 floats, 64 of them on either side. The pointers lead
    // into this object's storage: moving the object keeps them valid, but a copy would still point
    // at the original's floats.
    storage.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames + 2 * kGuard), sentinel()));
    for (auto& ch : storage) ptrs.push_back(ch.data() + kGuard);
}

// Leaves the guard zones alone, so damage done to them earlier stays countable.
void GuardedChannels::poison() {
    for (size_t ch = 0; ch < storage.size(); ++ch) std::fill_n(ptrs[ch], length, sentinel());
}

// Compares bits because the sentinel is a NaN and would not equal itself as a float. A NaN with
// other bits is not taken for the sentinel and counts as a non-finite output.
bool GuardedChannels::isSentinel(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == kSentinelBits;
}

// For a length of 512 this looks at indices 0 to 63 and 576 to 639 of each channel.
int GuardedChannels::guardHits() const {
    int hits = 0;
    for (const auto& ch : storage) {
        for (int k = 0; k < kGuard; ++k) {
            hits += !isSentinel(ch[static_cast<size_t>(k)]);
            hits += !isSentinel(ch[static_cast<size_t>(kGuard + length + k)]);
        }
    }
    return hits;
}

// Counts are summed, but the peak is the larger of the two.
void StreamStats::add(const StreamStats& o) {
    frames += o.frames;
    blocks += o.blocks;
    nonFinite += o.nonFinite;
    beyondClamp += o.beyondClamp;
    unwritten += o.unwritten;
    guardHits += o.guardHits;
    inputWrites += o.inputWrites;
    peak = std::max(peak, o.peak);
}

// Names only the non-zero counts, for example "3 non-finite outputs, 2 guard floats overwritten".
std::string StreamStats::faults() const {
    std::string text;
    const auto add = [&text](size_t n, const char* what) {
        if (n) text += format("%s%zu %s", text.empty() ? "" : ", ", n, what);
    };
    add(nonFinite, "non-finite outputs");
    add(beyondClamp, "outputs beyond the clamp");
    add(unwritten, "outputs not written");
    add(static_cast<size_t>(guardHits), "guard floats overwritten");
    add(inputWrites, "input samples changed");
    return text;
}

// Input needs at least one channel, and a second one must be as long as the first. Results are
// added to stats without clearing it, so one object can gather several runs.
Channels runStream(vsthost::Plugin& plugin, const Channels& input, const StreamOptions& options, StreamStats& stats,
                   const BlockSink& sink) {
    const size_t total = input[0].size();
    // At least one frame, since a capacity of zero would never advance the position.
    const int capacity = std::max(1, options.plan.fixed);
    GuardedChannels in(2, capacity), out(2, capacity);
    Channels result;
    if (!sink) result.assign(2, std::vector<float>(total, 0.0f));
    Lcg lengths(options.plan.seed);
    const int used = std::max(1, std::min(2, options.outputsUsed));

    size_t position = 0;
    while (position < total) {
        int frames = options.plan.random ? lengths.range(1, capacity) : capacity;
        // The last block is cut to what remains: 1000 frames in blocks of 512 run as 512 and 488.
        frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(frames), total - position));
        for (int ch = 0; ch < 2; ++ch) {
            // A single input channel is fed to both plug-in inputs; the comparison after the call
            // picks its source the same way.
            const float* src = input[std::min<size_t>(static_cast<size_t>(ch), input.size() - 1)].data() + position;
            std::copy_n(src, frames, in[ch]);
        }
        float** outputs = options.inPlace ? in.pointers() : out.pointers();
        // In place the buffers hold the input, so poisoning would destroy it. Unwritten samples
        // therefore cannot be told apart in that mode, and changed inputs are expected.
        if (!options.inPlace) out.poison();
        plugin.processReplacing(in.pointers(), outputs, frames);

        for (int ch = 0; ch < used; ++ch) {
            const float* o = outputs[ch];
            for (int k = 0; k < frames; ++k) {
                const float v = o[k];
                // The sentinel test comes before isfinite; otherwise an unwritten sample, being a
                // NaN, would count as non-finite. Neither kind reaches the peak.
                if (!options.inPlace && GuardedChannels::isSentinel(v)) {
                    ++stats.unwritten;
                    continue;
                }
                if (!std::isfinite(v)) {
                    ++stats.nonFinite;
                    continue;
                }
                const float m = std::fabs(v);
                if (m > options.limit) ++stats.beyondClamp;
                stats.peak = std::max(stats.peak, m);
            }
        }
        if (!options.inPlace) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* src = input[std::min<size_t>(static_cast<size_t>(ch), input.size() - 1)].data() + position;
                // The whole block is compared first, and single samples are counted only when it
                // differs.
                if (std::memcmp(src, in[ch], sizeof(float) * static_cast<size_t>(frames)) != 0)
                    for (int k = 0; k < frames; ++k) stats.inputWrites += std::memcmp(&src[k], &in[ch][k], sizeof(float)) != 0;
            }
        }
        stats.guardHits += in.guardHits() + out.guardHits();
        if (sink)
            sink(outputs, frames, position);
        else
            for (int ch = 0; ch < 2; ++ch) std::copy_n(outputs[ch], frames, result[ch].data() + position);
        position += static_cast<size_t>(frames);
        stats.frames += static_cast<size_t>(frames);
        ++stats.blocks;
        if (in.guardHits() || out.guardHits()) {
            // Restore the guards so that one fault is not counted on every later block.
            in = GuardedChannels(2, capacity);
            out = GuardedChannels(2, capacity);
        }
    }
    return result;
}

// An empty result means creation failed. With a mono output channel 1 is returned but not checked,
// and it may still hold sentinels, so pass 1 as the channel count to peakOf and differences.
Channels renderWith(Case& c, const Setup& setup, const Channels& input, StreamStats& stats, bool inPlace,
                    const BlockPlan* plan) {
    auto plugin = createConfigured(c, setup);
    if (!plugin) return Channels();
    StreamOptions options;
    if (plan)
        options.plan = *plan;
    else
        options.plan.fixed = setup.blockSize;
    options.inPlace = inPlace;
    options.outputsUsed = setup.stereoOut ? 2 : 1;
    options.limit = kOutputClamp;
    return runStream(*plugin, input, options, stats);
}

// The range is clipped to the data, and an empty one gives 0. A NaN sample leaves the peak as it
// was, because std::max keeps its first argument when the comparison fails.
float peakOf(const Channels& out, size_t from, size_t to, int channels) {
    float peak = 0;
    for (int ch = 0; ch < channels && ch < static_cast<int>(out.size()); ++ch)
        for (size_t k = from; k < to && k < out[static_cast<size_t>(ch)].size(); ++k)
            peak = std::max(peak, std::fabs(out[static_cast<size_t>(ch)][k]));
    return peak;
}

// Both sides must hold the given number of channels, so test for an empty render first. Unequal
// lengths return the longer length at once. Bits are compared: equal NaNs agree, while 0.0 and
// -0.0 differ.
size_t differences(const Channels& a, const Channels& b, int channels) {
    size_t n = 0;
    for (int ch = 0; ch < channels; ++ch) {
        const auto& x = a[static_cast<size_t>(ch)];
        const auto& y = b[static_cast<size_t>(ch)];
        if (x.size() != y.size()) return std::max(x.size(), y.size());
        for (size_t k = 0; k < x.size(); ++k) n += std::memcmp(&x[k], &y[k], sizeof(float)) != 0;
    }
    return n;
}

// --- Twin engine -----------------------------------------------------------------

// The effect holds values outside 0..1 (and NaN) to the range before converting.
TwinEngine::TwinEngine(const Setup& setup) : engine(new EnsembleEngine()) {
    // As the effect's constructor, then the host's set-up.
    engine->setNumVoices(8);
    engine->setVibratoVariation(30);
    engine->setPitchVariation(30);
    engine->setTimingVariation(100);
    engine->setStereoSpread(100);
    // From here the order follows configure: voice count, rate, block size, channels, and reset
    // where the effect is resumed. Keep the two in step.
    setParameter(kParamVoices, voicesNormalized(setup.voices));
    engine->setSampleRate(static_cast<float>(setup.rate));
    engine->setBlockSize(setup.blockSize);
    engine->setStereoIn(setup.stereoIn);
    engine->setStereoOut(setup.stereoOut);
    engine->reset();
}

void TwinEngine::setParameter(int index, float value) {
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 like a
    // negative value.
    const double v = !(value >= 0) ? 0.0 : (value > 1 ? 1.0 : value);
    const float physical = static_cast<float>(toPhysical(index, v));
    static const int32_t counts[4] = {4, 8, 16, 32};
    switch (index) {
    case kParamVoices:
        // The added 0.01 keeps a value just below a step from truncating to the lower count: 0.249
        // gives 0.996, then 1.006, hence 8 voices. Near the top, 0.999 would reach position 4, so
        // the index is held to 3.
        engine->setNumVoices(counts[std::min(3, static_cast<int32_t>(toPhysical(index, v) + 0.01))]);
        break;
    case kParamVibratoVar: engine->setVibratoVariation(physical); break;
    case kParamPitchVar: engine->setPitchVariation(physical); break;
    case kParamTimingVar: engine->setTimingVariation(physical); break;
    case kParamSpread: engine->setStereoSpread(physical); break;
    default: break;
    }
}

// The plug-in is null when creation fails, so ask ready() before process, setParameter or
// effect(). The buffers are sized for one block of the set-up, which limits the frames process can
// take.
SideBySide::SideBySide(Case& c, const Setup& setup)
    : config(setup),
      plugin(createConfigured(c, setup)),
      twin(setup),
      in(2, setup.blockSize),
      out(2, setup.blockSize),
      twinLeft(static_cast<size_t>(setup.blockSize)),
      twinRight(static_cast<size_t>(setup.blockSize)),
      twinInLeft(static_cast<size_t>(setup.blockSize)),
      twinInRight(static_cast<size_t>(setup.blockSize)),
      limit(kOutputClamp) {}

void SideBySide::process(const float* left, const float* right, int frames, float* outLeft, float* outRight) {
    std::copy_n(left, frames, in[0]);
    std::copy_n(right, frames, in[1]);
    // The twin gets its own copy of the input, so a plug-in that writes to its inputs cannot
    // change what the twin hears.
    std::copy_n(left, frames, twinInLeft.data());
    std::copy_n(right, frames, twinInRight.data());
    out.poison();
    plugin->processReplacing(in.pointers(), out.pointers(), frames);
    float* ti[2] = {twinInLeft.data(), twinInRight.data()};
    float* to[2] = {twinLeft.data(), twinRight.data()};
    twin.process(ti, to, frames);
    const int used = config.stereoOut ? 2 : 1;
    for (int ch = 0; ch < used; ++ch) {
        const float* o = out[ch];
        const float* t = to[ch];
        for (int k = 0; k < frames; ++k) {
            const float v = o[k];
            // Counted ahead of the other checks, so an unwritten or non-finite sample is also a
            // mismatch unless the twin produced the same bits.
            if (std::memcmp(&v, &t[k], sizeof v) != 0) ++mismatches;
            if (GuardedChannels::isSentinel(v))
                ++stats.unwritten;
            else if (!std::isfinite(v))
                ++stats.nonFinite;
            else {
                const float m = std::fabs(v);
                if (m > limit) ++stats.beyondClamp;
                stats.peak = std::max(stats.peak, m);
            }
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        const float* src = ch ? right : left;
        // Adds one for a changed channel, however many of its samples differ.
        if (std::memcmp(src, in[ch], sizeof(float) * static_cast<size_t>(frames)) != 0) ++stats.inputWrites;
    }
    const int hits = in.guardHits() + out.guardHits();
    if (hits) {
        stats.guardHits += hits;
        in = GuardedChannels(2, config.blockSize);
        out = GuardedChannels(2, config.blockSize);
    }
    std::copy_n(out[0], frames, outLeft);
    std::copy_n(out[1], frames, outRight);
    stats.frames += static_cast<size_t>(frames);
    ++stats.blocks;
}

// Change parameters here and not through effect(), or the twin keeps the old value and the outputs
// drift apart.
void SideBySide::setParameter(int index, float value) {
    plugin->setParameter(index, value);
    twin.setParameter(index, value);
}

}  // namespace validate
