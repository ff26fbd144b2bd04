/*
 * Turns a phrase into samples together with the exact f0 curve behind them. The notes are first
 * laid out as ordered segments that do not overlap; one pass over the samples then writes f0,
 * phase and level, and a second pass sums the harmonics from those arrays block by block. The
 * second pass needs the first one complete, because a block's spectrum is computed from the f0 at
 * its first and last voiced samples. An f0 of 0 is the mark of a rest between the two. Phase,
 * jitter and the random generator are local to a rendering, so calls share no state.
 */
#include "tests/support/TestSinger.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "synthesis/DeterministicMath.h"

namespace testsupport {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kBlock = 32;
constexpr double kTaperStart = 0.8;      // fraction of the band limit
constexpr double kNegligible = 1e-7;     // harmonics below this (-140 dB) are dropped

using Complex = std::complex<double>;

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double bipolar() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);  // splitmix64
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits fit a double exactly. Scaling by 2 / 2^53 gives [0, 2) and the
        // subtraction centres it: an integer of 2^52 becomes 0.
        return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state_;
};

double raisedCosine(double x) {
    // Clamping lets callers pass times before or after a fade, or frequencies below the taper,
    // without checking first.
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return 0.5 - 0.5 * deterministic::cosine(kPi * x);
}

// Analog two-pole resonator, unity gain at DC: poles at -pi*B +- j*2*pi*F.
struct Resonator {
    // Squared distance of the poles from the origin. As the numerator of the response it makes the
    // gain 1 at 0 Hz.
    double sigma2PlusOmega2;
    double twoSigma;
    // |H(j w)| = s / |s - w^2 + j 2 sigma w| with s = sigma^2 + omega^2.
    double magnitudeAt(double hz) const {
        const double w = 2.0 * kPi * hz;
        // At the formant frequency re shrinks to sigma^2 and im dominates, so the peak is about hz
        // / bandwidth: 800 Hz with 80 Hz bandwidth gives a gain of about 10.
        const double re = sigma2PlusOmega2 - w * w, im = twoSigma * w;
        return sigma2PlusOmega2 / std::sqrt(re * re + im * im);
    }
};

double magnitudeOf(const Complex& c) { return std::sqrt(c.real() * c.real() + c.imag() * c.imag()); }

// Normalised complex amplitudes of harmonics 1..size() for a given f0.
class Spectrum {
public:
    Spectrum(const std::vector<Formant>& formants, double limitHz) : limitHz_(limitHz) {
        for (const Formant& f : formants) {
            // Written as negated comparisons so that NaN is rejected too.
            if (!(f.hz > 0.0) || !(f.bandwidthHz > 0.0))
                throw std::invalid_argument("TestSinger: formant frequency and bandwidth must be > 0");
            const double sigma = kPi * f.bandwidthHz;
            const double omega = 2.0 * kPi * f.hz;
            resonators_.push_back({sigma * sigma + omega * omega, 2.0 * sigma});
            // Stays 0 without formants, which lets the early stop in compute act from the first
            // harmonic on.
            highestFormantHz_ = std::max(highestFormantHz_, f.hz);
        }
    }

    // Leaves harmonic k in out[k - 1]. f0 must be above 0, or the loop would not reach the limit;
    // render passes the f0 of voiced samples. The vector is cleared, not replaced, so its storage
    // is reused from block to block.
    void compute(double f0, std::vector<Complex>& out) const {
        out.clear();
        double sum = 0.0;
        for (int k = 1;; ++k) {
            const double hz = k * f0;
            if (hz >= limitHz_) break;
            // jk / (1 + jk)^2 = (2k^2 + jk(1 - k^2)) / (1 + k^2)^2
            const double kk = static_cast<double>(k) * k;
            // The magnitude of this factor is k / (1 + k^2): 2/4 = 0.5 for k = 1, and |8 - 6j| /
            // 25 = 0.4 for k = 2.
            Complex c = Complex(2.0 * kk, k * (1.0 - kk)) / ((1.0 + kk) * (1.0 + kk));
            for (const Resonator& r : resonators_) c *= r.magnitudeAt(hz);
            // With a limit of 20000 Hz, x is negative below 16000 Hz and the gain stays 1; at
            // 18000 Hz x is 0.5 and the gain about 0.5.
            const double x = (hz / limitHz_ - kTaperStart) / (1.0 - kTaperStart);
            c *= 1.0 - raisedCosine(x);
            const double magnitude = magnitudeOf(c);
            out.push_back(c);
            sum += magnitude;
            // Above the highest formant the response only falls (by over 60 dB/octave).
            if (hz > highestFormantHz_ && magnitude < kNegligible * sum) break;
        }
        // Avoids a division by zero when f0 itself is at or above the limit; the block is then
        // silent although its f0 is set.
        if (sum <= 0.0) {
            out.clear();
            return;
        }
        // Dividing by the sum of magnitudes bounds the summed harmonics by 1 whatever their
        // phases, so the note's amplitude bounds the sample. Dropping the weak tail afterwards can
        // only lower the sum.
        for (Complex& c : out) c /= sum;
        while (!out.empty() && magnitudeOf(out.back()) < kNegligible) out.pop_back();
    }

private:
    double limitHz_;
    double highestFormantHz_ = 0.0;
    std::vector<Resonator> resonators_;
};

struct Segment {
    // Points into phrase.notes, so the phrase must outlive the segments.
    const Note* note;
    double start;
    double end;          // effective end (cut by a following note)
    double attack;       // 0 when joined to the previous note
    double release;      // 0 when joined to the next note
    double fromLevel;    // level at the onset when joined, else 0
    bool joinedToPrevious;
    bool joinedToNext;
};

std::vector<Segment> layout(const Phrase& phrase, const Voice& voice) {
    std::vector<const Note*> notes;
    for (const Note& n : phrase.notes) {
        if (!(n.duration >= 0.0) || !(n.startHz > 0.0) || !(n.endHz > 0.0) || !(n.amplitude >= 0.0) ||
            !std::isfinite(n.start))
            throw std::invalid_argument("TestSinger: notes need duration >= 0, f0 > 0, amplitude >= 0");
        // A zero-length note is validated but takes no part in the layout, so it neither cuts nor
        // joins its neighbours.
        if (n.duration > 0.0) notes.push_back(&n);
    }
    // Keeps the phrase order for equal onsets. The note listed first is then cut to zero length
    // and the later one sounds.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note* a, const Note* b) { return a->start < b->start; });

    // Half a sample, about 10 microseconds at 48000 Hz. It lets a note of 0.25 + 1.20 s join one
    // at 1.45 s even if the sum rounds slightly low.
    const double touch = 0.5 / voice.sampleRate;
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& n = *notes[i];
        Segment s{&n, n.start, n.start + n.duration, voice.attackSeconds, voice.releaseSeconds, 0.0, false, false};
        if (i + 1 < notes.size() && notes[i + 1]->start <= s.end + touch) {
            // Usually shortens the note, but also closes a gap within the tolerance, so no sample
            // can fall between two joined notes.
            s.end = std::max(s.start, notes[i + 1]->start);
            s.release = 0.0;
            s.joinedToNext = true;
        }
        if (!segments.empty() && segments.back().joinedToNext) {
            s.joinedToPrevious = true;
            s.fromLevel = segments.back().note->amplitude;
            s.attack = 0.0;
        }
        const double length = s.end - s.start;
        // Shrinks both fades in proportion so they do not overlap in a short note: 0.03 + 0.03 s
        // in a note of 0.04 s is scaled by 2/3 to 0.02 s each.
        if (s.attack + s.release > length && length > 0.0) {
            const double scale = length / (s.attack + s.release);
            s.attack *= scale;
            s.release *= scale;
        }
        segments.push_back(s);
    }
    return segments;
}

double noteLevel(const Segment& s, double t, const Voice& voice) {
    const double since = t - s.start;
    double level = s.note->amplitude;
    // A joined note has s.attack = 0, so the transition time is read from the voice. From 0.25 to
    // 0.30 the level is about 0.275 halfway through it.
    if (s.joinedToPrevious) {
        if (voice.attackSeconds > 0.0 && since < voice.attackSeconds)
            level = s.fromLevel + (level - s.fromLevel) * raisedCosine(since / voice.attackSeconds);
    } else if (s.attack > 0.0) {
        level *= raisedCosine(since / s.attack);
    }
    if (s.release > 0.0) level *= raisedCosine((s.end - t) / s.release);
    return level;
}

double baseFrequency(const Note& n, double t) {
    // A held note returns startHz untouched by the rounding of log2 and exp2.
    if (n.startHz == n.endHz) return n.startHz;
    // Uses the note's written duration, not the segment's cut end. A note cut short by its
    // successor keeps its slope and may not reach endHz.
    const double glide = (n.glideSeconds > 0.0 && n.glideSeconds < n.duration) ? n.glideSeconds : n.duration;
    const double u = std::clamp((t - n.start) / glide, 0.0, 1.0);
    // Interpolates in octaves: halfway from 200 to 300 Hz gives 200 * sqrt(1.5), about 244.9 Hz,
    // not 250.
    return n.startHz * deterministic::exp2(u * deterministic::log2(n.endHz / n.startHz));
}

}  // namespace

std::vector<Formant> vowelFormants(Vowel vowel) {
    switch (vowel) {
        case Vowel::A: return {{800, 80}, {1150, 90}, {2800, 120}, {3500, 130}, {4950, 140}};
        case Vowel::E: return {{400, 60}, {1600, 80}, {2700, 120}, {3300, 150}, {4950, 200}};
        case Vowel::I: return {{350, 50}, {1700, 100}, {2700, 120}, {3700, 150}, {4950, 200}};
        case Vowel::O: return {{450, 70}, {800, 80}, {2830, 100}, {3500, 130}, {4950, 135}};
        case Vowel::U: return {{325, 50}, {700, 60}, {2530, 170}, {3500, 180}, {4950, 200}};
    }
    return {};
}

double Rendering::periodAt(std::size_t i) const {
    return voicedAt(i) ? sampleRate / f0[i] : 0.0;
}

Rendering render(const Phrase& phrase, const Voice& voice) {
    const double sr = voice.sampleRate;
    if (!(sr > 0.0) || !std::isfinite(sr)) throw std::invalid_argument("TestSinger: sample rate must be > 0");
    // Jitter below 0.5 keeps the factor on f0 above 0.5, so a voiced sample cannot end up with an
    // f0 that reads as a rest.
    if (!(voice.jitter >= 0.0 && voice.jitter < 0.5))
        throw std::invalid_argument("TestSinger: jitter must be in [0, 0.5)");
    if (!(voice.attackSeconds >= 0.0) || !(voice.releaseSeconds >= 0.0))
        throw std::invalid_argument("TestSinger: attack and release must be >= 0");

    const std::vector<Segment> segments = layout(phrase, voice);
    double endSeconds = phrase.totalSeconds;
    // A positive totalSeconds wins even when notes run past it; they are cut off there.
    if (!(endSeconds > 0.0))
        for (const Segment& s : segments) endSeconds = std::max(endSeconds, s.end);
    const std::size_t count = static_cast<std::size_t>(std::llround(std::max(0.0, endSeconds) * sr));

    Rendering out;
    out.sampleRate = sr;
    out.samples.assign(count, 0.0f);
    out.f0.assign(count, 0.0);

    // Pass 1: pitch, phase and level of every sample.
    std::vector<double> phase(count, 0.0);
    std::vector<double> level(count, 0.0);
    Random random(voice.seed);
    const double vibratoDepth = voice.vibratoDepthCents / 1200.0;
    std::size_t seg = 0;
    // Starts at an index no segment has, so the first voiced sample counts as the start of a note.
    std::size_t sounding = segments.size();  // segment of the previous voiced sample
    double cycles = 0.0;
    double jitterFactor = 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        // Derived from the index, not accumulated, so time does not drift over a long rendering.
        const double t = static_cast<double>(i) / sr;
        while (seg < segments.size() && t >= segments[seg].end) ++seg;
        // In a rest, f0, phase and level keep the zeros they were filled with.
        if (seg == segments.size() || t < segments[seg].start) continue;
        const Segment& s = segments[seg];
        if (seg != sounding) {
            sounding = seg;
            // After a rest the cycle starts afresh at phase 0. A joined note keeps the running
            // phase and jitter factor, so the waveform has no break at the junction.
            if (!s.joinedToPrevious) {
                cycles = 0.0;
                jitterFactor = 1.0 + voice.jitter * random.bipolar();
            }
        }
        double f = baseFrequency(*s.note, t);
        if (vibratoDepth != 0.0)
            f *= deterministic::exp2(vibratoDepth * deterministic::sine(2.0 * kPi * voice.vibratoRateHz * t));
        if (voice.jitter > 0.0) f *= jitterFactor;
        out.f0[i] = f;
        phase[i] = cycles;
        level[i] = noteLevel(s, t, voice);
        // Advanced after the phase is stored, so the f0 of sample i governs the step from i to i +
        // 1.
        cycles += f / sr;
        if (cycles >= 1.0) {
            // Dropping whole cycles leaves the harmonics unchanged, as they are integer multiples,
            // and keeps the accumulator small. A step from 0.995 to 1.005 continues at 0.005.
            cycles -= std::floor(cycles);
            jitterFactor = 1.0 + voice.jitter * random.bipolar();
        }
    }

    // Pass 2: harmonics, amplitudes updated per block and interpolated.
    const double limitHz = std::min(voice.bandLimitHz, 0.45 * sr);
    const Spectrum spectrum(voice.formants, limitHz);
    std::vector<Complex> from, to;
    bool haveFrom = false;
    std::vector<double> fromRe, fromIm, stepRe, stepIm, powRe, powIm;
    for (std::size_t b = 0; b < count; b += kBlock) {
        const std::size_t e = std::min(count, b + kBlock);
        std::size_t firstVoiced = e, lastVoiced = e;
        double maxF0 = 0.0;
        for (std::size_t i = b; i < e; ++i) {
            if (out.f0[i] <= 0.0) continue;
            if (firstVoiced == e) firstVoiced = i;
            lastVoiced = i;
            maxF0 = std::max(maxF0, out.f0[i]);
        }
        if (firstVoiced == e) {
            haveFrom = false;
            continue;
        }
        // After a rest there is no earlier spectrum, so one is taken at the first voiced sample.
        // Otherwise from holds the previous block's target and the amplitudes continue without a
        // step.
        if (!haveFrom) spectrum.compute(out.f0[firstVoiced], from);
        spectrum.compute(out.f0[lastVoiced], to);

        const std::size_t harmonics = std::max(from.size(), to.size());
        // Count times the block's highest f0. When f0 moves within the block, this can come out
        // slightly above limitHz.
        out.highestHarmonicHz = std::max(out.highestHarmonicHz, static_cast<double>(harmonics) * maxF0);
        const double n = static_cast<double>(e - b);
        fromRe.assign(harmonics, 0.0);
        fromIm.assign(harmonics, 0.0);
        stepRe.assign(harmonics, 0.0);
        stepIm.assign(harmonics, 0.0);
        powRe.resize(harmonics);
        powIm.resize(harmonics);
        for (std::size_t k = 0; k < harmonics; ++k) {
            // A harmonic present at one end only is taken as zero at the other, so it fades in or
            // out over the block.
            const Complex a = k < from.size() ? from[k] : Complex();
            const Complex z = k < to.size() ? to[k] : Complex();
            fromRe[k] = a.real();
            fromIm[k] = a.imag();
            stepRe[k] = (z.real() - a.real()) / n;
            stepIm[k] = (z.imag() - a.imag()) / n;
        }

        for (std::size_t i = b; i < e; ++i) {
            if (out.f0[i] <= 0.0) continue;
            const double angle = 2.0 * kPi * phase[i];
            const double c1 = deterministic::cosine(angle), s1 = deterministic::sine(angle);
            // Repeated multiplication by (c1, s1) gives the harmonics' phasors from a single sine
            // and cosine per sample. Entry 0 is harmonic 1, and r holds the new real part until im
            // has used the old one.
            double re = c1, im = s1;
            for (std::size_t k = 0; k < harmonics; ++k) {
                powRe[k] = re;
                powIm[k] = im;
                const double r = re * c1 - im * s1;
                im = re * s1 + im * c1;
                re = r;
            }
            // Runs from 1 to n, so the last sample of a full block uses the target exactly and the
            // next block starts one step beyond it.
            const double t = static_cast<double>(i - b + 1);
            double sum = 0.0;
            for (std::size_t k = 0; k < harmonics; ++k)
                sum += (fromRe[k] + t * stepRe[k]) * powRe[k] - (fromIm[k] + t * stepIm[k]) * powIm[k];
            out.samples[i] = static_cast<float>(level[i] * sum);
        }
        // The target becomes the next block's starting point; the old buffer is overwritten by the
        // next compute.
        from.swap(to);
        haveFrom = true;
    }
    return out;
}

Rendering steadyNote(double sampleRate, double f0Hz, double seconds, double amplitude) {
    Voice voice;
    voice.sampleRate = sampleRate;
    voice.vibratoDepthCents = 0.0;
    voice.jitter = 0.0;
    Phrase phrase;
    phrase.notes.push_back({0.0, seconds, f0Hz, f0Hz, amplitude});
    phrase.totalSeconds = seconds;
    return render(phrase, voice);
}

Phrase demoPhrase() {
    Phrase p;
    // Joins come from matching times: 0.25 + 1.20 = 1.45, 2.70 + 1.20 = 3.90 and 5.05 + 1.00 =
    // 6.05. Changing an onset or duration alone turns a legato junction into a rest or a cut.
    p.notes = {
        {0.25, 1.20, 220.00, 220.00, 0.25},         // A3
        {1.45, 1.00, 220.00, 293.66, 0.30, 0.25},   // legato glide up to D4
        {2.70, 1.20, 329.63, 329.63, 0.30},         // E4, after a rest
        {3.90, 0.90, 392.00, 392.00, 0.28},         // legato step up to G4
        {5.05, 1.00, 261.63, 261.63, 0.30},         // C4, after a rest
        {6.05, 1.40, 196.00, 196.00, 0.25},         // legato step down to G3
    };
    p.totalSeconds = 8.0;  // 0.55 s of silence at the end
    return p;
}

}  // namespace testsupport
