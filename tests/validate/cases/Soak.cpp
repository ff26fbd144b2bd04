// Soak: a long stream of sung phrases with rests, noise bursts and level
// changes through 32 voices at 44.1 and 96 kHz, with occasional automation
// and blocks of random length. The tracker keeps locking and releasing, the
// running sums of the fine tracker stay what their windows sum to, and the
// output stays finite and bounded. `--soak-seconds` sets the audio time per
// rate (a minute in `make test`, an hour with `make soak`).

#include <chrono>
#include <cmath>

#include "shell/EnsembleEffect.h"
#include "synthesis/SampleHistories.h"
#include "tests/support/TestSinger.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

// A few phrases of the test singer to draw from.
std::vector<std::vector<float>> phrasePool(double rate) {
    // The pool holds five renderings: the demo phrase and four random ones, one for each vowel.
    // The fixed seed of the generator repeats the same notes on every run.
    std::vector<std::vector<float>> pool;
    testsupport::Voice voice;
    voice.sampleRate = rate;
    pool.push_back(testsupport::render(testsupport::demoPhrase(), voice).samples);
    Lcg random(77);
    const testsupport::Vowel vowels[] = {testsupport::Vowel::E, testsupport::Vowel::I, testsupport::Vowel::O,
                                         testsupport::Vowel::U};
    for (int p = 0; p < 4; ++p) {
        testsupport::Phrase phrase;
        double t = 0.1;
        for (int n = 0; n < 6; ++n) {
            testsupport::Note note;
            note.start = t;
            note.duration = 0.3 + 1.5 * random.uniform();
            // The pitch is drawn evenly in octaves, not in hertz. A draw of 0 gives 90 Hz, 0.4
            // gives 90 * 2^1 = 180 Hz, and a draw near 1 gives about 509 Hz.
            note.startHz = 90 * std::pow(2.0, 2.5 * random.uniform());
            // Some notes glide by up to half an octave either way; the others hold their starting
            // pitch.
            note.endHz = random.range(0, 2) == 0 ? note.startHz * std::pow(2.0, random.uniform() - 0.5) : note.startHz;
            note.amplitude = 0.1 + 0.4 * random.uniform();
            phrase.notes.push_back(note);
            t += note.duration + (random.range(0, 3) == 0 ? 0.0 : 0.1 + 0.8 * random.uniform());  // legato or a rest
        }
        phrase.totalSeconds = t + 0.3;
        testsupport::Voice v = voice;
        v.formants = testsupport::vowelFormants(vowels[p]);
        v.vibratoDepthCents = 10 + 40 * random.uniform();
        v.jitter = 0.004 * random.uniform();
        // The seeds run from 2 to 5, so no two of these voices share one.
        v.seed = static_cast<uint64_t>(p + 2);
        pool.push_back(testsupport::render(phrase, v).samples);
    }
    return pool;
}

// An endless stream drawn from the pool: phrases at random levels, noise
// bursts, silences, and now and then a noise floor under the voice.
class SoakSource {
public:
    SoakSource(double rate, uint32_t seed) : pool(phrasePool(rate)), random(seed), sampleRate(rate) { next(); }

    float sample() {
        // A new segment is drawn as soon as the current one is used up. The read below relies on
        // next() leaving a length above 0.
        if (position >= length) next();
        float x = 0;
        switch (kind) {
        case 0: x = static_cast<float>(gain * pool[phrase][position]); break;
        case 1: x = static_cast<float>(gain * (random.uniform() * 2 - 1)); break;
        default: break;
        }
        // The floor draws from its own generator, so its samples do not advance the one that picks
        // the segments. It can lie under a phrase, a burst or a silence.
        if (floorLevel > 0) x += static_cast<float>(floorLevel * (noise.uniform() * 2 - 1));
        ++position;
        return x;
    }

private:
    void next() {
        position = 0;
        const int roll = random.range(0, 9);
        // Rolls 0 to 6 give a phrase, 7 and 8 a noise burst, and 9 a silence.
        kind = roll < 7 ? 0 : (roll < 9 ? 1 : 2);
        if (kind == 0) {
            phrase = static_cast<size_t>(random.range(0, static_cast<int>(pool.size()) - 1));
            length = pool[phrase].size();
            gain = 0.3 + 0.9 * random.uniform();
        } else {
            // Bursts and silences last from 0.2 s to about 1.2 s. At 44.1 kHz a draw of 0.3 gives
            // 0.5 * 44100 = 22050 samples.
            length = static_cast<size_t>((0.2 + random.uniform()) * sampleRate);
            gain = kind == 1 ? 0.01 + 0.3 * random.uniform() : 0;
        }
        floorLevel = random.range(0, 3) == 0 ? 0.003 * random.uniform() : 0;
    }

    std::vector<std::vector<float>> pool;
    Lcg random;
    Lcg noise{12345};
    double sampleRate;
    int kind = 0;
    size_t phrase = 0, position = 0, length = 0;
    double gain = 1, floorLevel = 0;
};

// The fine tracker's sums against their windows summed afresh from the
// analysis history: the largest difference, relative to the window energy.
double sumDrift(const EnsembleEngine& e) {
    const double* x = e.getHistories().getAnalysisBuf();
    const int32_t n = e.getHistories().getWritePos();
    double worst = 0;
    for (int k = 0; k < kTrackLags; ++k) {
        const int32_t lag = e.getTracker().getBaseLag() + k;
        double energy = 0, corr = 0;
        // The energy covers the last 2 * lag samples up to n, and the correlation pairs the newer
        // half with the older one. With n = 1000 and lag = 100, the energy runs over 801 to 1000,
        // and the correlation multiplies 901 to 1000 by 801 to 900. Positions go through
        // historyIndex() because they count on along the stream.
        for (int32_t j = n - 2 * lag + 1; j <= n; ++j) {
            const double v = x[synthesis::historyIndex(j)];
            energy += v * v;
        }
        for (int32_t j = n - lag + 1; j <= n; ++j)
            corr += x[synthesis::historyIndex(j)] * x[synthesis::historyIndex(j - lag)];
        // The small constant keeps the division defined when the window is silent.
        const double scale = energy + 1e-12;
        worst = std::max(worst, std::fabs(e.getTracker().getLagEnergy(k) - energy) / scale);
        worst = std::max(worst, std::fabs(e.getTracker().getLagCorr(k) - corr) / scale);
    }
    return worst;
}

// Drives the module and its twin engine through the same stream and watches the twin's tracker
// after each block. Faults are gathered in counters and extremes and judged once per rate, so a
// long run does not repeat the same failure for block after block.
void soak(Case& c) {
    const double seconds = c.options().soakSeconds;
    // A run shorter than 30 s is judged as a single window covering all of it.
    const double windowSeconds = std::min(30.0, seconds);
    using Clock = std::chrono::steady_clock;
    for (double rate : {44100.0, 96000.0}) {
        Setup setup;
        setup.rate = rate;
        setup.voices = 32;
        setup.blockSize = 512;
        SideBySide pair(c, setup);
        if (!pair.ready()) return;
        SoakSource source(rate, rate == 44100 ? 1 : 2);
        Lcg random(99);
        const size_t total = static_cast<size_t>(seconds * rate);
        const size_t windowFrames = static_cast<size_t>(windowSeconds * rate);
        std::vector<float> l(512), r(512), ol(512), orr(512);
        long locks = 0, releases = 0, windowLocks = 0, windowReleases = 0, quietWindows = 0, automation = 0;
        size_t lockedFrames = 0, nextWindow = windowFrames, nextDriftCheck = static_cast<size_t>(rate);
        // Starting at 0 means that positive energies leave this value alone, so anything else it
        // ends at is a negative energy.
        double lowestEnergy = 0, worstDrift = 0;
        bool wasLost = pair.engine().isPitchLost();
        const auto start = Clock::now();
        for (size_t pos = 0; pos < total;) {
            // The length is cut to what remains, so the run ends exactly at total: with 100 frames
            // left, a draw of 300 becomes 100. The upper bound of 512 matches the buffers and the
            // configured block size.
            const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(random.range(1, 512)), total - pos));
            for (int k = 0; k < frames; ++k) l[static_cast<size_t>(k)] = r[static_cast<size_t>(k)] = source.sample();
            if (random.range(0, 999) == 0) {
                // The host's automation now and then; the voice count stays.
                pair.setParameter(random.range(1, 4), static_cast<float>(random.uniform()));
                ++automation;
            }
            pair.process(l.data(), r.data(), frames, ol.data(), orr.data());
            pos += static_cast<size_t>(frames);
            const EnsembleEngine& e = pair.engine();
            // Locks and releases are found by comparing the state at successive block ends, so a
            // loss and a new lock within one block go uncounted.
            if (wasLost && !e.isPitchLost()) ++locks, ++windowLocks;
            if (!wasLost && e.isPitchLost()) ++releases, ++windowReleases;
            wasLost = e.isPitchLost();
            if (!e.isPitchLost()) {
                lockedFrames += static_cast<size_t>(frames);
                for (int k = 0; k < kTrackLags; ++k) lowestEnergy = std::min(lowestEnergy, e.getTracker().getLagEnergy(k));
                // The check falls due once per second of audio. If the pitch is lost at that
                // moment it stays due, and it is made at the first block that ends locked. The
                // next one is then timed from there.
                if (pos >= nextDriftCheck) {
                    worstDrift = std::max(worstDrift, sumDrift(e));
                    nextDriftCheck = pos + static_cast<size_t>(rate);
                }
            }
            // A window closes at the first block end on or after its edge, while the edges
            // themselves stay evenly spaced. The tracker must have both locked and released within
            // it; one that stays stuck in either state makes the window quiet.
            if (pos >= nextWindow) {
                if (windowLocks == 0 || windowReleases == 0) ++quietWindows;
                windowLocks = windowReleases = 0;
                nextWindow += windowFrames;
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string at = format("%.1f kHz", rate / 1000);
        // The wall time includes the twin and the checks, so this is the speed of the whole test:
        // 60 s of audio in 3 s reads as 20x.
        c.figure("%s: %.2f h of audio at %.0fx real time (module and twin)", at.c_str(), seconds / 3600, seconds / wall);
        c.figure("%ld locks, %ld releases, locked %.0f%% of the time", locks, releases, 100.0 * lockedFrames / total);
        c.figure("sums within %.1g of their windows, lowest energy %.3g", worstDrift, lowestEnergy);
        c.figure("peak %.5f, %ld automation changes", pair.stats.peak, automation);
        if (quietWindows) c.fail("%s: %ld windows of %.0f s without both a lock and a release", at.c_str(), quietWindows, windowSeconds);
        // A sum of squares cannot be negative, but a running sum that adds and subtracts can fall
        // slightly below 0 through rounding. The limit allows for that much.
        if (lowestEnergy < -1e-9) c.fail("%s: a window energy went negative (%.3g)", at.c_str(), lowestEnergy);
        if (worstDrift > 1e-9) c.fail("%s: the running sums drifted by %.3g of their window energy", at.c_str(), worstDrift);
        if (!pair.stats.clean()) c.fail("%s: %s", at.c_str(), pair.stats.faults().c_str());
        if (pair.mismatches) c.fail("%s: the twin engine and the module differ in %zu samples", at.c_str(), pair.mismatches);
    }
}

}  // namespace

VALIDATE_CASE(800, "soak.long_run", soak);

}  // namespace validate
