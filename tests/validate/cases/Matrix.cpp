// Processing matrix: host rates, block sizes, buffer layouts, channel
// configurations and voice counts.

#include <cmath>
#include <cstring>

#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

const double kRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
const int kVoices[] = {4, 8, 16, 32};

// One way of cutting the input into blocks. announced is the block size told to the effect, plan
// the lengths really sent. name is null for fixed sizes, and the messages then print the announced
// size.
struct BlockMode {
    const char* name;
    int announced;
    BlockPlan plan;
};

std::vector<BlockMode> blockModes() {
    std::vector<BlockMode> modes;
    for (int n : {1, 16, 64, 256, 512, 1024, 4096}) {
        BlockPlan plan;
        plan.fixed = n;
        modes.push_back({nullptr, n, plan});
    }
    // The seed is a constant, so the random lengths do not depend on when the case is run.
    BlockPlan random;
    random.fixed = 1024;
    random.random = true;
    random.seed = 99;
    modes.push_back({"random 1..1024", 1024, random});
    return modes;
}

// in and out are true for stereo and false for mono.
struct ChannelSetup {
    ChannelPath path;
    bool in, out;
};

// Gives 3 x 2 x 2 = 12 set-ups with the path changing slowest: index 0 is the arrangement path
// with stereo in and out, index 11 the probe path with mono in and out.
std::vector<ChannelSetup> channelSetups() {
    std::vector<ChannelSetup> setups;
    for (ChannelPath path : {ChannelPath::Arrangement, ChannelPath::Connections, ChannelPath::Probe})
        for (bool in : {true, false})
            for (bool out : {true, false}) setups.push_back({path, in, out});
    return setups;
}

// Frames of silence after which every history holds silence and the
// anti-alias cascades have rung out, then the frames that are checked.
size_t settleFrames(double rate) { return static_cast<size_t>((kHistory + 2048) * decimationFor(rate)); }
// Length of the stretch at the very end of the output whose peak is measured as silence.
constexpr size_t kCheckedFrames = 4096;

// Every rate, voice count and block mode; the channel set-up and the buffer
// layout rotate so that each appears with every rate. Within one rate and
// voice count every block mode must give the same output as 512-frame
// blocks, and the silence after the input must fall below -120 dBFS.
void ratesAndBlocks(Case& c) {
    const auto modes = blockModes();
    const auto channels = channelSetups();
    StreamStats stats;
    int runs = 0, groups = 0, sameAsReference = 0, compared = 0, sameConverted = 0, comparedConverted = 0;
    // Direct means rates where decimationFor gives 1, converted the higher factors. Both the peaks
    // and the comparison counts are kept apart along this line.
    float worstSilence = 0, peakDirect = 0, peakConverted = 0;
    for (double rate : kRates) {
        const std::vector<float> note = sungNote(rate, 233, 0.4, 0.45);
        const std::vector<float> hiss = noise(note.size(), 0.02, 5);
        std::vector<float> x(note.size());
        for (size_t k = 0; k < x.size(); ++k) x[k] = note[k] + hiss[k];
        // The tail is the settling time plus the checked frames, so the last kCheckedFrames begin
        // only after the histories have emptied. Shortening it would measure the ensemble's own
        // decay as a failure.
        const Channels input = withSilence(stereo(x), settleFrames(rate) + kCheckedFrames);
        const size_t total = input[0].size();
        for (int voices : kVoices) {
            // The 28 groups of rate and voice count walk through the 12 set-ups in order and start
            // over: group 0 and group 12 both take set-up 0.
            const ChannelSetup& ch = channels[static_cast<size_t>(groups % channels.size())];
            ++groups;
            Setup setup;
            setup.rate = rate;
            setup.voices = voices;
            setup.path = ch.path;
            setup.stereoIn = ch.in;
            setup.stereoOut = ch.out;
            // With mono out only the first channel belongs to the effect, so the silence check and
            // the comparison leave the second one alone.
            const int used = ch.out ? 2 : 1;
            Channels reference;
            std::vector<Channels> outputs;
            for (size_t m = 0; m < modes.size(); ++m) {
                setup.blockSize = modes[m].announced;
                StreamStats run;
                // The layout alternates with the block mode, and the group number shifts the
                // pattern. groups is already 1 in the first group, so mode 0 runs there with
                // separate buffers and in place in the next group. Over the voice counts each mode
                // therefore meets both layouts.
                const bool inPlace = (m + static_cast<size_t>(groups)) % 2 == 0;
                Channels out = renderWith(c, setup, input, run, inPlace, &modes[m].plan);
                ++runs;
                if (!run.clean())
                    c.fail("%s%s, %s buffers: %s", setup.describe().c_str(),
                           modes[m].name ? (std::string(", ") + modes[m].name).c_str() : "",
                           inPlace ? "in-place" : "separate", run.faults().c_str());
                stats.add(run);
                (decimationFor(rate) == 1 ? peakDirect : peakConverted) =
                    std::max(decimationFor(rate) == 1 ? peakDirect : peakConverted, run.peak);
                const float silence = peakOf(out, total - kCheckedFrames, total, used);
                worstSilence = std::max(worstSilence, silence);
                // Written as a negated less-than so that a NaN peak fails as well.
                if (!(silence < kSilenceLevel))
                    c.fail("%s: %.1f dBFS after the input fell silent", setup.describe().c_str(), decibels(silence));
                // out is moved from here, so the reference on the next line is copied from the
                // stored element.
                outputs.push_back(std::move(out));
                if (modes[m].announced == 512 && !modes[m].plan.random) reference = outputs.back();
            }
            // The reference is the fifth mode, so comparing has to wait until all modes of the
            // group have run. It is also compared with itself, which makes 8 comparisons per
            // group, one of them always equal.
            for (size_t m = 0; m < outputs.size(); ++m) {
                const size_t diff = differences(outputs[m], reference, used);
                const bool converted = decimationFor(rate) > 1;
                (converted ? comparedConverted : compared) += 1;
                if (diff == 0) {
                    (converted ? sameConverted : sameAsReference) += 1;
                } else {
                    c.fail("%s, blocks of %s: %zu samples differ from 512-frame blocks", setup.describe().c_str(),
                           modes[m].name ? modes[m].name : std::to_string(modes[m].announced).c_str(), diff);
                }
            }
        }
    }
    c.figure("%zu rates x %zu block modes x %zu voice counts = %d runs", sizeof kRates / sizeof kRates[0], modes.size(),
             sizeof kVoices / sizeof kVoices[0], runs);
    c.figure("%zu channel set-ups, in-place and separate buffers", channels.size());
    c.figure("%.1f M frames", stats.frames / 1e6);
    c.figure("peak %.5f direct, %.5f converted", peakDirect, peakConverted);
    c.figure("silence after the input %.0f dBFS at worst", decibels(worstSilence));
    c.figure("block-size independent %d/%d direct, %d/%d converted", sameAsReference, compared, sameConverted,
             comparedConverted);
}

// A rate the engine refuses passes audio through bit for bit, at every block
// mode; so do blocks longer than announced.
void passThroughPaths(Case& c) {
    // The second channel carries noise unlike the note in the first, so an output that swapped the
    // channels or copied one to both would show up as a difference.
    const Channels input = [] {
        Channels in = stereo(sungNote(44100, 300, 0.3));
        in[1] = noise(in[0].size(), 0.5, 3);
        return in;
    }();
    int runs = 0;
    size_t diffs = 0;
    // Runs one stream through the given effect and demands the input back, on both channels and
    // bit for bit. It counts its own runs, and the callers take the buffer layout from that count,
    // so in-place and separate buffers alternate.
    const auto check = [&](const char* what, vsthost::Plugin& p, const BlockPlan& plan, bool inPlace) {
        StreamStats run;
        StreamOptions options;
        options.plan = plan;
        options.inPlace = inPlace;
        // No peak limit applies here; the output is judged by equality with the input alone.
        options.limit = INFINITY;
        // Whole blocks only: a shorter last block would fit the announced size.
        Channels whole = input;
        // Dividing before multiplying rounds down to whole blocks: 10000 frames in blocks of 4096
        // become 8192. In the random plan fixed is not the length of each block, so that input
        // stays uncut; it is used only with refused rates, where the length does not matter.
        if (!plan.random)
            for (auto& ch : whole) ch.resize(ch.size() / static_cast<size_t>(plan.fixed) * static_cast<size_t>(plan.fixed));
        const Channels out = runStream(p, whole, options, run);
        ++runs;
        const size_t d = differences(out, whole, 2);
        diffs += d;
        if (d) c.fail("%s, blocks of %d: %zu samples not passed through", what, plan.fixed, d);
        if (!run.clean()) c.fail("%s: %s", what, run.faults().c_str());
    };
    for (float rate : {50.0f, -44100.0f, NAN, INFINITY}) {
        for (const BlockMode& mode : blockModes()) {
            auto p = c.create();
            if (!p) return;
            p->setParameter(kParamVoices, 0.75f);
            p->dispatch(effSetSampleRate, 0, 0, nullptr, 96000);  // a working rate first, then the refused one
            p->dispatch(effSetSampleRate, 0, 0, nullptr, rate);
            p->dispatch(effSetBlockSize, 0, mode.announced);
            p->dispatch(effMainsChanged, 0, 1);
            check(format("rate %g", static_cast<double>(rate)).c_str(), *p, mode.plan, runs % 2 == 0);
        }
    }
    // Here the rate is a working one and only the block length forces the pass-through. 513 is the
    // smallest length beyond the announced 512, 4096 one far beyond it.
    for (double rate : kRates) {
        for (int over : {513, 4096}) {
            Setup setup;
            setup.rate = rate;
            setup.blockSize = 512;
            auto p = createConfigured(c, setup);
            if (!p) return;
            BlockPlan plan;
            plan.fixed = over;
            check(format("%.0f Hz, announced 512", rate).c_str(), *p, plan, runs % 2 == 0);
        }
    }
    c.figure("%d runs: rates 50, -44100, NaN, inf at 8 block modes; blocks of 513 and 4096 after announcing 512 at 7 rates",
             runs);
    c.figure("%zu samples differ from the input", diffs);

    // A rate of 0 is not passed on: the effect keeps the rate it had.
    Setup setup;
    setup.rate = 96000;
    StreamStats stats;
    // The expected output comes from a separate effect that never saw the rate of 0, so a reset or
    // a changed rate in the second effect would show in the comparison.
    const Channels expected = renderWith(c, setup, input, stats);
    auto p = createConfigured(c, setup);
    if (!p) return;
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
    StreamOptions options;
    options.limit = kOutputClamp;
    if (const size_t d = differences(runStream(*p, input, options, stats), expected))
        c.fail("a rate of 0 changed %zu samples of the 96 kHz output", d);
    c.figure("rate 0 keeps the previous rate");
}

// The three configuration paths: each gives the channels it asked for, the
// same output as the others for the same channels, and ignores input 1.
void channelPaths(Case& c) {
    const double rate = 48000;
    const std::vector<float> note = sungNote(rate, 180, 0.6, 0.4);
    // a and b share input 0 and differ only in input 1, silent in one and loud noise in the other.
    // Any difference between their outputs must come from input 1.
    const Channels a = withSilence(Channels{note, std::vector<float>(note.size(), 0.0f)}, 2048);
    const Channels b = withSilence(Channels{note, noise(note.size(), 0.7, 11)}, 2048);
    int setups = 0;
    for (bool in : {true, false}) {
        for (bool out : {true, false}) {
            // Emptied for each pair of channel counts. The first path in the loop, the
            // arrangement, fills it, and the other two are compared with it.
            Channels first;
            for (ChannelPath path : {ChannelPath::Arrangement, ChannelPath::Connections, ChannelPath::Probe}) {
                Setup setup;
                setup.rate = rate;
                setup.voices = 16;
                setup.path = path;
                setup.stereoIn = in;
                setup.stereoOut = out;
                auto p = createConfigured(c, setup);
                if (!p) return;
                ++setups;
                const std::string display = p->parameterDisplay(kParamSpread);
                // Spread should read "n/a" exactly when the output is mono. The two sides are
                // equal in both wrong cases: stereo out showing "n/a", and mono out showing a
                // value.
                if ((display == "n/a") == out)
                    c.fail("%s: spread display \"%s\"", setup.describe().c_str(), display.c_str());
                StreamStats stats;
                StreamOptions options;
                options.outputsUsed = out ? 2 : 1;
                const Channels ya = runStream(*p, a, options, stats);
                if (!stats.clean()) c.fail("%s: %s", setup.describe().c_str(), stats.faults().c_str());
                // One sample that no longer holds the sentinel counts as written. With mono out
                // the whole second channel must still hold it; with stereo out it must not.
                bool secondWritten = false;
                for (float v : ya[1]) secondWritten = secondWritten || !GuardedChannels::isSentinel(v);
                if (secondWritten != out)
                    c.fail("%s: second output %s", setup.describe().c_str(), secondWritten ? "written" : "not written");
                // The second input goes to a new effect. Running it through p would start from the
                // history left by the first run, and the outputs could differ for that reason
                // alone.
                auto q = createConfigured(c, setup);
                if (!q) return;
                StreamStats other;
                const Channels yb2 = runStream(*q, b, options, other);
                if (const size_t d = differences(ya, yb2, out ? 2 : 1))
                    c.fail("%s: input 1 changes %zu output samples", setup.describe().c_str(), d);
                if (first.empty())
                    first = ya;
                else if (const size_t d = differences(first, ya, out ? 2 : 1))
                    c.fail("%s: %zu samples differ from the arrangement path", setup.describe().c_str(), d);
            }
        }
    }
    c.figure("%d set-ups: 3 paths x mono/stereo in x mono/stereo out", setups);
    c.figure("each path's channels confirmed by the output and the spread display, input 1 ignored");
}

// Voice counts through the parameter: every count processes, and each count
// gives a different ensemble than the others.
void everyVoiceCount(Case& c) {
    const double rate = 44100;
    const Channels input = stereo(sungNote(rate, 220, 1.0, 0.3));
    std::vector<Channels> outs;
    for (int voices : kVoices) {
        Setup setup;
        setup.rate = rate;
        setup.voices = voices;
        StreamStats stats;
        // One entry is stored per count whatever the stream check says, so that index i in outs
        // still matches kVoices[i] in the loop below.
        outs.push_back(renderWith(c, setup, input, stats));
        if (!stats.clean()) c.fail("%d voices: %s", voices, stats.faults().c_str());
        auto p = createConfigured(c, setup);
        if (p && p->parameterDisplay(kParamVoices) != std::to_string(voices))
            c.fail("%d voices displayed as \"%s\"", voices, p->parameterDisplay(kParamVoices).c_str());
    }
    // Neighbours are compared: 8 with 4 voices, 16 with 8, 32 with 16. Here equality is the
    // failure, as it would mean the parameter had no effect.
    for (size_t i = 1; i < outs.size(); ++i)
        if (differences(outs[i], outs[i - 1]) == 0) c.fail("%d and %d voices give the same output", kVoices[i - 1], kVoices[i]);
    c.figure("4, 8, 16, 32 voices: each displayed and distinct");
}

// A host that changes rate and block size between runs, with and without a
// suspend around the change, with blocks of every length up to the
// announced size between changes.
void reconfigure(Case& c) {
    // The seven rates of the matrix, then three unusual ones, the last with a fractional part that
    // float still holds exactly.
    const double rates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000, 50000, 100000, 100000.5};
    auto plugin = createConfigured(c, Setup{});
    if (!plugin) return;
    // The fixed seed makes the sequence of changes repeatable. All choices come from this one
    // generator, so adding, removing or reordering a draw changes every round after it.
    Lcg random(31337);
    StreamStats stats;
    const std::vector<float> note = sungNote(48000, 210, 1.0, 0.5);
    int changes = 0;
    size_t position = 0;
    const int rounds = c.options().longBudget ? 20000 : 2000;
    for (int i = 0; i < rounds; ++i) {
        const double rate = rates[random.range(0, 9)];
        const int announced = random.range(1, 2048);
        const bool suspend = random.range(0, 1) == 1;
        // Suspend and resume bracket the changes as a pair or are both left out, so the effect is
        // always running again when the block arrives.
        if (suspend) plugin->dispatch(effMainsChanged, 0, 0);
        // Rate and block size are each sent with even odds, so a round may change both, one or
        // neither.
        if (random.range(0, 1)) plugin->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        if (random.range(0, 1)) plugin->dispatch(effSetBlockSize, 0, announced);
        if (suspend) plugin->dispatch(effMainsChanged, 0, 1);
        ++changes;
        // The length follows the drawn size even when that size was not sent. The upper end is an
        // eighth above it, 2304 for 2048; below 8 the integer division adds nothing.
        const int frames = random.range(1, announced + announced / 8);  // now and then longer than announced
        Channels block(2, std::vector<float>(static_cast<size_t>(frames)));
        // position runs on across the rounds, so the note continues from block to block and wraps
        // at its end instead of restarting with every change.
        for (int k = 0; k < frames; ++k) block[0][static_cast<size_t>(k)] = block[1][static_cast<size_t>(k)] = note[(position++) % note.size()];
        StreamOptions options;
        // The plan's length equals the whole input, so each round sends a single block.
        options.plan.fixed = frames;
        options.limit = kOutputClamp;
        options.inPlace = random.range(0, 1) == 1;
        runStream(*plugin, block, options, stats);
    }
    c.figure("%d changes of rate and block size, suspended or running, %zu frames between them", changes, stats.frames);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// The loudest ensemble: 32 voices in the centre on a full-scale square wave
// sum far past full scale, at every rate the output stays at the clamp.
void loudest(Case& c) {
    float peak = 0;
    size_t frames = 0;
    for (double rate : kRates) {
        Setup setup;
        setup.rate = rate;
        setup.voices = 32;
        auto plugin = createConfigured(c, setup);
        if (!plugin) return;
        plugin->setParameter(kParamSpread, 0.0f);
        std::vector<float> square(static_cast<size_t>(rate));
        // A 1000 Hz square, high in the first half of each period: at 48000 Hz 24 samples of 1 and
        // then 24 of -1. The phase is computed from k each time, so rates without a whole number
        // of samples per period do not drift.
        for (size_t k = 0; k < square.size(); ++k) square[k] = std::fmod(k * 1000.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
        StreamStats stats;
        StreamOptions options;
        runStream(*plugin, stereo(square), options, stats);
        if (!stats.clean()) c.fail("%.0f Hz: %s (peak %.5f)", rate, stats.faults().c_str(), static_cast<double>(stats.peak));
        peak = std::max(peak, stats.peak);
        frames += stats.frames;
    }
    c.figure("32 centred voices on a full-scale square at 7 rates, %zu frames, peak %.5f", frames, static_cast<double>(peak));
    // Staying within the limit proves something only if the signal got there. A peak of 0.99 or
    // less over all rates means the clamp was not exercised, so that fails too.
    if (!(peak > 0.99f)) c.fail("the clamp was never reached (peak %.5f)", static_cast<double>(peak));
}

}  // namespace

VALIDATE_CASE(200, "matrix.rates_blocks", ratesAndBlocks);
VALIDATE_CASE(210, "matrix.pass_through", passThroughPaths);
VALIDATE_CASE(220, "matrix.channel_paths", channelPaths);
VALIDATE_CASE(230, "matrix.voice_counts", everyVoiceCount);
VALIDATE_CASE(240, "matrix.reconfigure", reconfigure);
VALIDATE_CASE(250, "matrix.loudest", loudest);

}  // namespace validate
