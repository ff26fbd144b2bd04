// Synthetic sung voice with a known pitch curve, for signal tests and demos.
//
// Model: additive synthesis of a glottal source shaped by formants. One phase
// accumulator (in cycles) drives all harmonics, so they stay phase-locked.
// Harmonic k has the complex amplitude
//     c_k = G(k) * |H(k * f0)| * taper(k * f0),   normalised so that sum |c_k| = 1,
// where G(k) = jk / (1 + jk)^2 is a glottal-flow-derivative source (corner at
// f0, -6 dB/octave above it), |H| is the magnitude of a cascade of analog
// two-pole formant resonators (unity at DC, over 60 dB/octave roll-off above
// the last formant) and taper is a raised cosine from 0.8 to 1.0 of the band
// limit, at and above which no harmonic is generated. The formants act by
// magnitude only, so each harmonic's phase depends on k alone and the waveform
// follows the f0 truth exactly, in glides and vibrato too. Amplitudes are
// computed every 32 samples and interpolated linearly in between; harmonics
// below -140 dB are dropped. The output is
//     x[n] = amplitude * envelope[n] * Re(sum_k c_k * exp(j 2 pi k phase[n])),
// so |x[n]| <= amplitude always (a held note peaks at about 0.9..0.99 of it).
// With vibrato and jitter at 0 a held note is exactly periodic, up to double
// rounding of the phase accumulator.
//
// Everything is deterministic: the only randomness (jitter) comes from a
// seeded internal generator, and every sine, cosine, power and logarithm is
// the project's deterministic one, so that the same phrase gives the same
// samples, bit for bit, on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// One sung note. Times in seconds from the start of the rendering.
struct Note {
    double start = 0.0;      // onset
    double duration = 0.0;   // sounding time, release included
    double startHz = 220.0;  // f0 at onset (before vibrato and jitter)
    double endHz = 220.0;    // f0 reached at the end of the glide
    double amplitude = 0.3;  // linear bound on |sample| for this note
    // Glide length from onset, exponential in frequency (linear in cents).
    // 0 or >= duration: the glide spans the whole note. Unused if startHz == endHz.
    double glideSeconds = 0.0;
};

// Notes are sung one at a time, in start order; gaps between them are rests.
// A note that starts at (or before) the end of the previous one takes over
// legato: the previous note is cut there, there is no release or attack at the
// junction, the level moves to the new amplitude over the attack time and the
// phase carries on.
struct Phrase {
    std::vector<Note> notes;
    double totalSeconds = 0.0;  // rendering length; 0: end of the last note
};

// Resonance of the vocal tract.
struct Formant {
    double hz = 0.0;
    double bandwidthHz = 100.0;  // -3 dB bandwidth
};

enum class Vowel { A, E, I, O, U };

// Five formants of a vowel (mid-range, alto-like voice).
std::vector<Formant> vowelFormants(Vowel vowel);

struct Voice {
    double sampleRate = 48000.0;
    double vibratoRateHz = 5.5;
    // Peak deviation: f0 = base * 2^(depth/1200 * sin(2 pi rate t)), t being
    // phrase time. 0 disables vibrato.
    double vibratoDepthCents = 25.0;
    // Relative f0 deviation, uniform in [-jitter, +jitter], redrawn at the
    // start of every glottal cycle. 0 disables it.
    double jitter = 0.002;
    std::vector<Formant> formants = vowelFormants(Vowel::A);
    double attackSeconds = 0.03;   // raised-cosine fade-in of each note
    double releaseSeconds = 0.03;  // raised-cosine fade-out at the note end
    // Highest harmonic frequency; the effective limit is
    // min(bandLimitHz, 0.45 * sampleRate), always below Nyquist.
    double bandLimitHz = 20000.0;
    std::uint64_t seed = 1;
};

struct Rendering {
    std::vector<float> samples;
    // True instantaneous f0 of each sample in Hz (vibrato, glide and jitter
    // included); 0 in rests.
    std::vector<double> f0;
    double sampleRate = 0.0;
    // Highest frequency reached by any harmonic with non-zero amplitude.
    double highestHarmonicHz = 0.0;

    bool voicedAt(std::size_t i) const { return i < f0.size() && f0[i] > 0.0; }
    // True period in samples (sampleRate / f0); 0 in rests or out of range.
    double periodAt(std::size_t i) const;
    double seconds() const { return sampleRate > 0.0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Throws std::invalid_argument on a non-positive sample rate or f0, a negative
// duration, amplitude, attack or release, jitter outside [0, 0.5) or a formant
// without positive frequency and bandwidth.
Rendering render(const Phrase& phrase, const Voice& voice);

// One held note from t = 0 to `seconds`, no vibrato, no jitter, "ah" vowel.
Rendering steadyNote(double sampleRate, double f0Hz, double seconds, double amplitude = 0.3);

// About eight seconds: six notes between 196 and 392 Hz with vibrato, one
// legato glide, two short rests and a short silence at the end.
Phrase demoPhrase();

}  // namespace testsupport
