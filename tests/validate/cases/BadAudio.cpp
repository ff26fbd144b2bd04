// Bad audio: not-a-number, infinities, denormals, full-scale square waves,
// DC and full-scale Nyquist for seconds; then a sung note. During the bad
// audio the output stays finite and bounded; one history length into the
// note the output is what an effect that heard silence instead gives (the
// same level, no offset), and the tracker has locked onto the note.

#include <chrono>
#include <cmath>
#include <functional>

#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct BadSignal {
    const char* name;
    // k counts samples from the start of the run. A signal must depend on nothing but k and rate,
    // because runOne asks for different indices on the two channels.
    std::function<float(size_t k, double rate)> sample;
};

const std::vector<BadSignal>& badSignals() {
    static const std::vector<BadSignal> signals = {
        {"NaN", [](size_t, double) { return NAN; }},
        {"+inf", [](size_t, double) { return INFINITY; }},
        {"-inf", [](size_t, double) { return -INFINITY; }},
        {"NaN and inf in a tone",
         [](size_t k, double rate) {
             // The tests apply in order: k = 15 gives NaN although 5 divides it too, 35 gives
             // +inf, 7 gives -inf, and 1 gives the tone.
             const float tone = static_cast<float>(0.8 * std::sin(kTwoPi * 300 * static_cast<double>(k) / rate));
             return k % 3 == 0 ? NAN : (k % 5 == 0 ? INFINITY : (k % 7 == 0 ? -INFINITY : tone));
         }},
        {"denormals", [](size_t k, double) { return k % 2 ? 1e-40f : -3e-41f; }},
        {"denormal tone",
         [](size_t k, double rate) { return static_cast<float>(1e-39 * std::sin(kTwoPi * 200 * static_cast<double>(k) / rate)); }},
        {"full-scale square 110 Hz",
         [](size_t k, double rate) { return std::fmod(static_cast<double>(k) * 110 / rate, 1.0) < 0.5 ? 1.0f : -1.0f; }},
        {"DC +1", [](size_t, double) { return 1.0f; }},
        {"DC -1", [](size_t, double) { return -1.0f; }},
        {"full-scale Nyquist", [](size_t k, double) { return k % 2 ? 1.0f : -1.0f; }},
    };
    return signals;
}

struct Run {
    std::vector<float> left;   // module output, channel 0
    double badSeconds = 0;     // processing time of the bad part
    double noteSeconds = 0;    // processing time of the note part
    bool lockedInWindow = false;
    double periodAtEnd = 0;    // the tracked period late in the note
    // Starts at 0 and can only fall, so it stays 0 unless an energy goes below zero.
    double lowestEnergy = 0;   // smallest running window energy seen while locked
    size_t mismatches = 0;
    StreamStats stats;
};

using Clock = std::chrono::steady_clock;

// `badFrames` of the bad signal (or silence when `bad` is null), then the note.
Run runOne(Case& c, const Setup& setup, const BadSignal* bad, size_t badFrames, const std::vector<float>& note,
           size_t windowStart) {
    // Feeds the stream through the pair block by block and reads the tracker after each block. If
    // the pair isn't ready, the empty Run makes the level test in badAudio fail.
    Run run;
    SideBySide pair(c, setup);
    if (!pair.ready()) return run;
    const size_t total = badFrames + note.size();
    run.left.resize(total);
    std::vector<float> l(static_cast<size_t>(setup.blockSize)), r(l.size()), ol(l.size()), orr(l.size());
    for (size_t pos = 0; pos < total; pos += static_cast<size_t>(setup.blockSize)) {
        const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(setup.blockSize), total - pos));
        for (int k = 0; k < frames; ++k) {
            const size_t n = pos + static_cast<size_t>(k);
            // The switch to the note can fall inside a block: at 44100 Hz with 2 s of bad audio,
            // the block at 88064 holds 136 bad frames and 376 of the note. The time of such a
            // block counts as bad.
            const float x = n < badFrames ? (bad ? bad->sample(n, setup.rate) : 0.0f) : note[n - badFrames];
            l[static_cast<size_t>(k)] = x;
            // The right channel runs 17 samples ahead during the bad part, so changing signals
            // differ between the channels; Nyquist, for example, has opposite signs because 17 is
            // odd. The note is the same on both.
            r[static_cast<size_t>(k)] = n < badFrames && bad ? bad->sample(n + 17, setup.rate) : x;
        }
        const auto start = Clock::now();
        pair.process(l.data(), r.data(), frames, ol.data(), orr.data());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        (pos < badFrames ? run.badSeconds : run.noteSeconds) += seconds;
        std::copy_n(ol.data(), frames, run.left.data() + pos);
        const EnsembleEngine& e = pair.engine();
        if (!e.isPitchLost())
            for (int k = 0; k < kTrackLags; ++k) run.lowestEnergy = std::min(run.lowestEnergy, e.getTracker().getLagEnergy(k));
        // The note's release at its end ends the lock; the last 0.2 s do not count.
        if (pos >= windowStart && pos + static_cast<size_t>(0.2 * setup.rate) < total && !e.isPitchLost()) {
            run.lockedInWindow = true;
            // Overwritten by each qualifying block, so the last one's estimate is what badAudio
            // compares.
            run.periodAtEnd = e.getTracker().getPeriodEstimate();
        }
    }
    run.mismatches = pair.mismatches;
    run.stats = pair.stats;
    return run;
}

double rmsOf(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t k = from; k < x.size(); ++k) sum += static_cast<double>(x[k]) * x[k];
    // The divisor is at least 1, so from equal to the size gives 0 instead of a division by zero.
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, x.size() - from)));
}

// Over many cycles a note averages out close to zero, so what remains here is the constant offset.
double meanOf(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t k = from; k < x.size(); ++k) sum += x[k];
    return sum / static_cast<double>(std::max<size_t>(1, x.size() - from));
}

// For each rate, one reference run hears silence before the note; then every bad signal is run
// with the same note and compared with it from the same starting sample. Faults are recorded and
// the loop goes on, so one failing signal doesn't hide the rest.
void badAudio(Case& c) {
    const double badSeconds = c.options().longBudget ? 30 : 2;
    const double hz = 220;
    int runs = 0, recovered = 0, locked = 0;
    double worstLevel = 0, worstOffset = 0, lowestEnergy = 0, worstSlowdown = 0;
    const char* slowest = "";
    size_t mismatches = 0;
    StreamStats stats;
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        Setup setup;
        setup.rate = rate;
        setup.voices = 32;
        setup.blockSize = 512;
        // Both lengths are scaled by the decimation factor because the note and the window are
        // counted in samples at the full rate.
        const size_t history = static_cast<size_t>(kHistory * decimationFor(rate));
        const size_t margin = static_cast<size_t>(2048 * decimationFor(rate));
        const std::vector<float> note = sungNote(rate, hz, (history + margin) / rate + 1.5, 0.3);
        const size_t badFrames = static_cast<size_t>(badSeconds * rate);
        const size_t window = badFrames + history + margin;
        const Run reference = runOne(c, setup, nullptr, badFrames, note, window);
        const double referenceRms = rmsOf(reference.left, window);
        // The expected period in decimated samples. With a factor of 1 it would be 44100 / 220,
        // about 200.5, and the 2% tolerance below about 4.
        const double period = rate / decimationFor(rate) / hz;
        for (const BadSignal& bad : badSignals()) {
            const Run run = runOne(c, setup, &bad, badFrames, note, window);
            ++runs;
            const std::string what = format("%s at %.0f Hz", bad.name, rate);
            stats.add(run.stats);
            if (!run.stats.clean()) c.fail("%s: %s", what.c_str(), run.stats.faults().c_str());
            mismatches += run.mismatches;
            // The level is a ratio to the reference in dB; the 2 dB limit below allows roughly
            // 0.79 to 1.26 times its RMS. A NaN fails that comparison and so counts as not
            // recovered.
            const double level = 20 * std::log10(rmsOf(run.left, window) / referenceRms);
            const double offset = std::fabs(meanOf(run.left, window));
            worstLevel = std::max(worstLevel, std::fabs(level));
            worstOffset = std::max(worstOffset, offset);
            if (std::fabs(level) < 2.0 && offset < 1e-3)
                ++recovered;
            else
                c.fail("%s: one history length into the note the level is %+.1f dB from normal, offset %.2g", what.c_str(),
                       level, offset);
            if (run.lockedInWindow && std::fabs(run.periodAtEnd - period) < 0.02 * period)
                ++locked;
            else
                c.fail("%s: no lock on the note (period %.2f, want %.2f)", what.c_str(), run.periodAtEnd, period);
            lowestEnergy = std::min(lowestEnergy, run.lowestEnergy);
            // Both runs have the same number of bad frames, so this is the ratio of their times: 3
            // s against 2 s gives 1.5.
            const double slowdown = (run.badSeconds / badFrames) / (reference.badSeconds / badFrames);
            if (slowdown > worstSlowdown) {
                worstSlowdown = slowdown;
                slowest = bad.name;
            }
        }
    }
    c.figure("%zu bad signals x 3 rates, %.0f s each, 32 voices", badSignals().size(), badSeconds);
    c.figure("output finite and within the clamp throughout (peak %.5f)", stats.peak);
    c.figure("%d of %d normal one history length into the note (level within %.2f dB, offset %.1g)", recovered, runs,
             worstLevel, worstOffset);
    c.figure("%d of %d locked on the note", locked, runs);
    c.figure("lowest window energy while locked %.3g", lowestEnergy);
    c.figure("slowest: %s, %.1fx the time of silence", slowest, worstSlowdown);
    c.figure("twin engine differs in %zu samples", mismatches);
    // Values down to -1e-9 are tolerated, so a tiny negative remainder doesn't fail the case.
    if (lowestEnergy < -1e-9) c.fail("a running window energy went negative (%.3g)", lowestEnergy);
    if (mismatches) c.fail("the twin engine and the module differ in %zu samples", mismatches);
}

}  // namespace

// Order 500 sets its place in the run; the prefix "badaudio" selects or skips it.
VALIDATE_CASE(500, "badaudio.recovery", badAudio);

}  // namespace validate
