/*
 * Turns one input into a sum of delayed, slightly detuned copies, one sample at a time.
 * processSample stores the sample in ring histories, then either searches for the pitch
 * (acquirePitch) or follows it (trackLocked, plus tick on every fifth sample), records the held
 * period and lets voiceStage read the voices. The two pitch stages hand over through pitchLost and
 * coarseResetPending. writePos is the common time base: delays, lags and read heads are measured
 * against it. The output is zero until setNumVoices sets the gain, and the vibrato needs the rate
 * from setInternalSampleRate.
 */
#include "tests/support/ReferenceEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/FilterTables.h"
#include "synthesis/DeterministicMath.h"

namespace testsupport {
namespace {

constexpr int32_t kDelayTable[kMaxVoices] = {
    4510, 7856, 35,   3444, 4627, 6404, 2048, 8470, 6739, 8732, 653,  7662, 3546, 474,  5759, 2198,
    4550, 382,  2654, 3329, 6827, 2883, 1993, 7650, 1258, 6048, 7557, 6183, 1565, 4365, 7960, 5042,
};

constexpr double kVoiceRandom[kMaxVoices] = {
    0.863658681, 0.109668296, 0.605162238, 0.40952997,  0.042643132, 0.840671145, 0.419166006, 0.942399739,
    0.856290711, 0.06747225,  0.17909135,  0.491799996, 0.901423528, 0.045014774, 0.27673696,  0.493235456,
    0.471569281, 0.926408741, 0.394991863, 0.610262057, 0.946206999, 0.762115353, 0.224473148, 0.001325033,
    0.315995316, 0.506313478, 0.154270949, 0.542627323, 0.808810844, 0.338722888, 0.89119106,  0.622199355,
};

// Gap between a voice's delayed position and its head after resetVoices, so a voice with no delay
// also starts behind the newest sample.
constexpr int32_t kHeadLead = 35;

// Position p in a history of kHistoryLength entries (non-negative remainder).
int32_t wrap(int32_t p) {
    // The % operator keeps the sign of p, so -1 gives -1 here and the next line turns it into the
    // last entry.
    const int32_t r = p % kHistoryLength;
    return r < 0 ? r + kHistoryLength : r;
}

double squared(double v) { return v * v; }

// Parabola through h[p - 1], h[p], h[p + 1] at offset a from p.
double readAt(const std::vector<double>& h, int32_t p, double a) {
    // Offsets -1, 0 and 1 return y0, y1 and y2 exactly. Entry p + 1 is read too, so p must stay at
    // least one behind the newest sample.
    const double y0 = h[wrap(p - 1)];
    const double y1 = h[wrap(p)];
    const double y2 = h[wrap(p + 1)];
    return y1 + a * ((y2 - y0) / 2 + a * ((y0 + y2) / 2 - y1));
}

// Sum of h[a - j] * h[b - j] for j = 0 .. count - 1.
double laggedProduct(const std::vector<double>& h, int32_t a, int32_t b, int32_t count) {
    double sum = 0;
    for (int32_t j = 0; j < count; ++j) sum += h[wrap(a - j)] * h[wrap(b - j)];
    return sum;
}

}  // namespace

ReferenceEngine::ReferenceEngine()
    : numVoices(1),
      spread(0),
      pitchLost(true),
      coarseResetPending(true),
      sampleRate(0),
      coarseCount(0),
      coarseWritePos(0),
      periodEstimate(0),
      heldPeriod(0),
      holdCountdown(0),
      writePos(0),
      baseLag(0),
      trackTick(0),
      readFrac{},
      readPos{},
      fadeFrac{},
      fadePos{},
      fadeMix{},
      fadeStep(0),
      delayTable{},
      voiceDelay{},
      pitchDrift{},
      vibratoOffset{},
      pitchOffset{},
      driftCoef(0),
      driftScale(0),
      vibratoRate{},
      vibratoDepth{},
      vibratoClock(0),
      vibratoScale(0),
      gainLeft{},
      gainRight{},
      coarseThreshold(0.034),
      coarseDipFactor(0.1),
      coarseMatchFactor(0),
      coarseEnergy{},
      coarseCorr{},
      lagEnergy{},
      lagCorr{},
      coarseBuf{},
      voiceBuf(kHistoryLength),
      analysisBuf(kHistoryLength),
      periodBuf(kHistoryLength),
      outputGain(0) {
    restAfter = kHistoryLength;  // rests after silence as long as the longest history
    setStereoSpread(0);
    for (int i = 0; i < kMaxVoices; ++i) {
        delayTable[i] = kDelayTable[i];
        vibratoRate[i] = 4 + 2 * kVoiceRandom[i];
        // Depth takes its random number 16 entries away from the one used for the rate. Voice 0
        // gets a rate of 5.73 and 0.618 semitones, which makes a depth of about -0.036.
        const double semitones = 0.5 + 0.25 * kVoiceRandom[(i + 16) % kMaxVoices];
        vibratoDepth[i] = 1 - deterministic::exp2(semitones / 12);
    }
    resetVoices();
    MultirateProcessor::reset();
}

void ReferenceEngine::resetVoices() {
    std::fill(voiceBuf.begin(), voiceBuf.end(), 0.0);
    std::fill(analysisBuf.begin(), analysisBuf.end(), 0.0);
    std::fill(periodBuf.begin(), periodBuf.end(), 0.0);
    writePos = 0;
    for (int i = 0; i < kMaxVoices; ++i) {
        readFrac[i] = fadeFrac[i] = 0;
        // Uses the delays in force now, so a later setTimingVariation leaves the heads where they
        // are. Negative positions are fine because readAt wraps them.
        readPos[i] = fadePos[i] = writePos - voiceDelay[i] - kHeadLead;
        fadeMix[i] = 1;
        pitchDrift[i] = vibratoOffset[i] = pitchOffset[i] = 0;
    }
    heldPeriod = 0;
    holdCountdown = 0;
    analysisHighPass.clearState();
    analysisLowPass[0].clearState();
    analysisLowPass[1].clearState();
}

void ReferenceEngine::reset() {
    resetVoices();
    // The lag sums describe the history just cleared, so the lock is dropped with it; the coarse
    // sums are cleared by the next acquirePitch.
    periodEstimate = 0;
    pitchLost = true;
    coarseResetPending = true;
    MultirateProcessor::reset();
}

void ReferenceEngine::setNumVoices(int32_t n) {
    n = std::clamp(n, 1, kMaxVoices);
    // Heads of idle voices are not advanced by voiceStage and are stale by now. New voices
    // therefore start on voice 0's heads and fade state, and the jump test later moves them
    // towards their own delay.
    for (int32_t i = numVoices; i < n; ++i) {
        readFrac[i] = readFrac[0];
        readPos[i] = readPos[0];
        fadeFrac[i] = fadeFrac[0];
        fadePos[i] = fadePos[0];
        fadeMix[i] = fadeMix[0];
    }
    numVoices = n;
    setStereoSpread(static_cast<float>(spread));
    outputGain = 1 / std::sqrt(static_cast<double>(n));
}

void ReferenceEngine::setVibratoVariation(float cents) { vibratoScale = cents * 0.01; }

void ReferenceEngine::setPitchVariation(float cents) {
    driftCoef = 0.9995;
    // The factor 1 - 0.9995 cancels the gain of the smoother in updateModulation, so a constant
    // input would settle at cents * 0.05 times that input.
    driftScale = cents * 0.05 * (1 - 0.9995);
}

void ReferenceEngine::setTimingVariation(float msec) {
    const double scale = msec * 0.005;
    // A setting of 20 scales by 0.1, so the entry 7856 becomes 785 samples.
    for (int i = 0; i < kMaxVoices; ++i) voiceDelay[i] = static_cast<int32_t>(delayTable[i] * scale);
}

void ReferenceEngine::setStereoSpread(float ratio) {
    spread = ratio;
    const int32_t n = numVoices;
    const double step = n > 1 ? 2.0 / (n - 1) : 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double position = n > 1 ? i * step - 1 : 0.0;
        // Constant-power pan: the squares of both gains add up to 1. With three voices and a ratio
        // of 100, theta is pi/2, pi/4 and 0, so the first voice is fully right, the second central
        // and the last fully left.
        const double theta = deterministic::kPi / 4 - position * ratio * deterministic::kPi / 400;
        gainLeft[i] = deterministic::cosine(theta);
        gainRight[i] = deterministic::sine(theta);
    }
}

void ReferenceEngine::setInternalSampleRate(double rate) {
    sampleRate = rate;
    designAnalysisFilters();
}

void ReferenceEngine::designAnalysisFilters() {
    if (sampleRate == 0) return;
    analysisHighPass.setSampleRate(sampleRate);
    analysisHighPass.designHighPass(kAnalysisHighPassHz, kAnalysisHighPassQ);
    analysisLowPass[0].b0 = kAnalysisLowPass0Gain * kAnalysisLowPass0[0];
    analysisLowPass[0].b1 = kAnalysisLowPass0Gain * kAnalysisLowPass0[1];
    analysisLowPass[0].b2 = kAnalysisLowPass0Gain * kAnalysisLowPass0[2];
    analysisLowPass[0].a0 = 1;
    analysisLowPass[0].a1 = kAnalysisLowPass0[3];
    analysisLowPass[0].a2 = kAnalysisLowPass0[4];
    analysisLowPass[1].b0 = kAnalysisLowPass1[0];
    analysisLowPass[1].b1 = kAnalysisLowPass1[1];
    analysisLowPass[1].b2 = kAnalysisLowPass1[2];
    analysisLowPass[1].a0 = 1;
    analysisLowPass[1].a1 = kAnalysisLowPass1[3];
    analysisLowPass[1].a2 = kAnalysisLowPass1[4];
}

// --- Per sample -------------------------------------------------------------

void ReferenceEngine::processInternal(float** inputs, float** outputs, int32_t frames) {
    for (int32_t k = 0; k < frames; ++k) {
        float left, right;
        processSample(inputs[0][k], left, right);
        outputs[0][k] = left;
        if (stereoOut) outputs[1][k] = right;
    }
}

void ReferenceEngine::processSample(float input, float& left, float& right) {
    // Conditioning: non-finite input is silence; the dither is the sample's first draw.
    double x = std::isfinite(input) ? static_cast<double>(input) : 0.0;
    x = x + (random.next() * (1.0 / 32767) - 0.5) * 1e-12;

    writePos += 1;
    if (writePos == kHistoryLength) {
        writePos = 0;
        // Heads are plain positions relative to writePos, not ring indices. Shifting them along
        // with it keeps each distance unchanged, which the comparisons in voiceStage rely on; idle
        // voices are shifted too.
        for (int i = 0; i < kMaxVoices; ++i) {
            readPos[i] -= kHistoryLength;
            fadePos[i] -= kHistoryLength;
        }
    }
    voiceBuf[writePos] = x;
    analysisBuf[writePos] = x;

    // The filters run on each sample, even while locked, so their state is continuous when a
    // search starts. Only the coarse search uses s; tracking works on the unfiltered history.
    const double s = analysisHighPass.tick(analysisLowPass[1].tick(analysisLowPass[0].tick(x)));

    if (pitchLost) {
        if (writePos % 8 == 0) acquirePitch(s);
    } else {
        trackLocked();
        trackTick += 1;
        if (trackTick == 5) {
            trackTick = 0;
            tick();
        }
    }

    if (periodEstimate != 0) {
        // After the pitch is lost the last period is held for eight periods, 800 samples for a
        // period of 100, before it drops to 0.
        holdCountdown = static_cast<int32_t>(8 * periodEstimate);
        heldPeriod = periodEstimate;
    } else if (holdCountdown == 0) {
        heldPeriod = 0;
    } else {
        holdCountdown -= 1;
    }
    // Must come before voiceStage: each voice looks up the period at its own delayed time, which
    // is this very entry when its delay is 0.
    periodBuf[writePos] = heldPeriod;

    double sumLeft, sumRight;
    voiceStage(sumLeft, sumRight);
    const auto limit = [](double v) { return static_cast<float>(std::clamp(v, -0.99999, 0.99999)); };
    left = limit(sumLeft * outputGain);
    right = stereoOut ? limit(sumRight * outputGain) : 0.0f;
}

void ReferenceEngine::trackLocked() {
    const int32_t n = writePos;
    const double newest = analysisBuf[n];
    for (int32_t k = 0; k < kTrackLags; ++k) {
        const int32_t lag = baseLag + k;
        // For each lag the energy covers the last 2 * lag samples and the correlation the last lag
        // pairs. Both windows slide by adding the newest term and removing the one that falls out.
        const double old = analysisBuf[wrap(n - 2 * lag)];
        lagEnergy[k] += newest * newest - old * old;
        lagCorr[k] += analysisBuf[wrap(n - lag)] * (newest - old);
    }
}

void ReferenceEngine::tick() {
    updateModulation();

    const int32_t n = writePos;
    double diff[kTrackLags];
    // Equals half the sum of (x[n - j] - x[n - j - lag]) squared over one lag, so it is near 0
    // when the lag matches the period.
    for (int32_t k = 0; k < kTrackLags; ++k) diff[k] = 0.5 * lagEnergy[k] - lagCorr[k];
    int32_t t = 0;
    for (int32_t k = 1; k < kTrackLags; ++k)
        if (diff[k] < diff[t]) t = k;
    const int32_t nextLag = baseLag + (t > 10 ? 1 : 0);
    // A minimum at either end has no neighbour for the parabola below. The last test keeps the
    // longest window, twice the largest lag, inside the history.
    if (t == 0 || t == 19 || lagEnergy[t] < 1.5e-05 || 2 * (nextLag + 19) >= kHistoryLength) {
        periodEstimate = 0;
        pitchLost = true;
        coarseResetPending = true;
        return;
    }
    // Keeps the minimum near the middle of the lag window. With baseLag 90 and t 6 the lag is 96;
    // after the shift 89 and 7 still give 96. diff[0] is left stale, but t is now at least 2, so
    // it is not read.
    if (t < 9) {
        baseLag -= 1;
        t += 1;
        for (int32_t k = 19; k >= 1; --k) {
            lagEnergy[k] = lagEnergy[k - 1];
            lagCorr[k] = lagCorr[k - 1];
            diff[k] = diff[k - 1];
        }
        const int32_t L = baseLag;
        // The window for lag L is two samples shorter than for L + 1, so the two oldest squares
        // go. The correlation pairs other samples at each lag and has to be summed afresh.
        lagEnergy[0] = lagEnergy[1] - squared(analysisBuf[wrap(n - 2 * L)]) - squared(analysisBuf[wrap(n - 2 * L - 1)]);
        lagCorr[0] = laggedProduct(analysisBuf, n, n - L, L);
    } else if (t > 10) {
        baseLag += 1;
        t -= 1;
        for (int32_t k = 0; k < 19; ++k) {
            lagEnergy[k] = lagEnergy[k + 1];
            lagCorr[k] = lagCorr[k + 1];
            diff[k] = diff[k + 1];
        }
        const int32_t L = baseLag;
        // Mirror case: the longest window gains two samples. diff[19] is stale here, but t is at
        // most 17 afterwards.
        lagEnergy[19] = lagEnergy[18] + squared(analysisBuf[wrap(n - 2 * L - 36)]) + squared(analysisBuf[wrap(n - 2 * L - 37)]);
        lagCorr[19] = laggedProduct(analysisBuf, n, n - (L + 19), L + 19);
    }
    const double dm = diff[t - 1], d0 = diff[t], dp = diff[t + 1];
    // Values 3, 1, 2 give a curvature of 3 and an offset of 0.17, so the period falls between
    // whole lags.
    const double curvature = dm + dp - 2 * d0;
    const double offset = curvature > 0 ? 0.5 * (dm - dp) / curvature : 0.5;
    periodEstimate = (baseLag + t) + offset;
}

void ReferenceEngine::updateModulation() {
    for (int32_t i = 0; i < numVoices; ++i) {
        const double u = random.next() / 32767.0;
        pitchDrift[i] = std::clamp(driftCoef * pitchDrift[i] + driftScale * (u - 0.5), -0.3, 0.3);
    }
    for (int32_t i = 0; i < numVoices; ++i) {
        // One tick is five samples, hence 0.2 * sampleRate ticks per second. The clock restarts at
        // each new acquisition.
        double phase = 6.283185307179586 * vibratoRate[i] * vibratoClock / (0.2 * sampleRate);
        if (i % 2 == 0) phase = -phase;
        vibratoOffset[i] = deterministic::sine(phase) * vibratoDepth[i] * vibratoScale;
        pitchOffset[i] = pitchDrift[i] + vibratoOffset[i];
    }
    vibratoClock += 1;
}

void ReferenceEngine::resetAcquisition() {
    std::fill(std::begin(coarseBuf), std::end(coarseBuf), 0.0);
    std::fill(std::begin(coarseEnergy), std::end(coarseEnergy), 0.0);
    std::fill(std::begin(coarseCorr), std::end(coarseCorr), 0.0);
    coarseCount = 0;
    coarseWritePos = 0;
    vibratoClock = 0;
    pitchLost = true;
    coarseResetPending = false;
}

void ReferenceEngine::acquirePitch(double sample) {
    if (coarseResetPending) resetAcquisition();
    const int32_t p = coarseWritePos;
    coarseBuf[p] = sample;
    coarseWritePos = (p + 1) % kCoarseLength;
    const auto b = [this](int32_t j) { return coarseBuf[((j % kCoarseLength) + kCoarseLength) % kCoarseLength]; };
    for (int32_t k = 0; k < kCoarseLags; ++k) {
        // The new sample is already in the ring, so lag 0 subtracts it from itself and its sums
        // stay 0; the search starts at lag 1.
        const double old = b(p - 2 * k);
        coarseCorr[k] += b(p - k) * (sample - old);
        coarseEnergy[k] += sample * sample - old * old;
    }
    if (coarseCount < INT32_MAX) coarseCount += 1;
    if (coarseCount < 11) return;
    // Limits the search to lags whose double window has been filled since the reset: 11 samples
    // allow lags below 2, and from 156 on the limit stays at 75.
    const int32_t count = std::min((coarseCount - 6) / 2, 75);
    coarseMatchFactor = coarseThreshold - 0.5;
    int32_t period;
    if (!findCoarsePeriod(count, period)) return;

    // Hand-over.
    const int32_t L = period - 10;
    const int32_t n = writePos;
    baseLag = L;
    double energy = 0;
    for (int32_t j = 0; j < 2 * L; ++j) energy += squared(analysisBuf[wrap(n - j)]);
    lagEnergy[0] = energy;
    // Slightly above the level at which tick gives up, which leaves a margin between gaining and
    // losing the lock. On return pitchLost is still set and the search goes on.
    if (energy < 1.65e-05) return;
    for (int32_t k = 1; k < kTrackLags; ++k)
        lagEnergy[k] = lagEnergy[k - 1] + squared(analysisBuf[wrap(n - 2 * L - 2 * k + 2)]) +
                       squared(analysisBuf[wrap(n - 2 * L - 2 * k + 1)]);
    for (int32_t k = 0; k < kTrackLags; ++k) lagCorr[k] = laggedProduct(analysisBuf, n, n - (L + k), L + k);
    // Makes the next sample run tick at once, since periodEstimate is still 0 until then.
    trackTick = 4;
    pitchLost = false;
}

bool ReferenceEngine::findCoarsePeriod(int32_t count, int32_t& period) const {
    const auto d = [this](int32_t k) { return 0.5 * coarseEnergy[k] - coarseCorr[k]; };
    // First wait for a clearly negative correlation, because a signal resembles itself at very
    // short lags.
    int32_t k = 1;
    while (k < count && !(coarseDipFactor * coarseEnergy[k] + coarseCorr[k] < 0)) ++k;
    if (k >= count) return false;
    // Then find a good match: with a factor of -0.466 the correlation must exceed 0.466 of the
    // energy, where a perfect match reaches 0.5.
    ++k;
    while (k < count && !(coarseMatchFactor * coarseEnergy[k] + coarseCorr[k] > 0)) ++k;
    if (k >= count) return false;
    // Finally walk down to the first rise; the lag before it is the minimum.
    int32_t j = k + 1;
    while (j < count && !(d(j) > d(j - 1))) ++j;
    if (j >= count) return false;
    const int32_t m = j - 1;
    const double before = d(m - 1), at = d(m), after = d(m + 1);
    if (before < at) return false;
    const double curvature = before - 2 * at + after;
    const double offset = curvature > 0 ? 0.5 * (before - after) / curvature : 0.0;
    // One coarse lag is eight samples: m = 12 with offset 0.25 gives 98.
    period = static_cast<int32_t>(8 * (m + offset) + 0.5);
    return true;
}

void ReferenceEngine::voiceStage(double& sumLeft, double& sumRight) {
    const int32_t n = writePos;
    sumLeft = 0;
    sumRight = 0;
    for (int32_t i = 0; i < numVoices; ++i) {
        const int32_t d = n - voiceDelay[i];
        const double P = periodBuf[wrap(d)];
        const double r = P != 0 ? 1 + pitchOffset[i] : 1.0;

        // Advance both heads by r.
        if (r >= 1) {
            // The fraction stays within -0.5 and 0.5, so readAt interpolates around the nearest
            // sample.
            const int32_t k = static_cast<int32_t>(r);
            const double f = r - k;
            readPos[i] += k;
            fadePos[i] += k;
            readFrac[i] += f;
            fadeFrac[i] += f;
            if (readFrac[i] >= 0.5) {
                readFrac[i] -= 1;
                readPos[i] += 1;
            }
            if (fadeFrac[i] >= 0.5) {
                fadeFrac[i] -= 1;
                fadePos[i] += 1;
            }
        } else {
            const double f = r - 1;
            readPos[i] += 1;
            fadePos[i] += 1;
            readFrac[i] += f;
            fadeFrac[i] += f;
            if (fadeFrac[i] < -0.5) {
                fadeFrac[i] += 1;
                fadePos[i] -= 1;
            }
            if (readFrac[i] < -0.5) {
                readFrac[i] += 1;
                readPos[i] -= 1;
            }
        }

        // Jump test while steady.
        if (fadeMix[i] >= 1) {
            // Keeps the head between 1.5 and 3 periods behind d. With d = 1000 and P = 100, a head
            // at 850 goes to 750 and one at 700 to 800. With P = 0 one test is true at any
            // position, and the zero-length jump fades between equal reads.
            const bool back = readPos[i] >= d - 1.5 * P;
            const bool forward = !back && readPos[i] <= d - 3 * P;
            if (back || forward) {
                // The old position lives on in the fade head, so a new jump has to wait until the
                // fade is done.
                fadePos[i] = readPos[i];
                fadeFrac[i] = readFrac[i];
                fadeMix[i] = 0;
                const double q = back ? readPos[i] - P + readFrac[i] : readPos[i] + P + readFrac[i];
                readPos[i] = static_cast<int32_t>(std::floor(q + 0.5));
                readFrac[i] = q - readPos[i];
                // A fade lasts about ten periods, 1000 samples for P = 100. The step is shared by
                // the voices, so the latest jump sets the pace of every fade under way.
                fadeStep = P > 0 ? 0.1 / P : 0.1;
                ++events.jumps;
            }
        }

        // A head never reads past the newest sample.
        if (readPos[i] > n - 1) {
            // readAt also needs the entry after the head; past n it would meet the oldest samples
            // of the ring.
            readPos[i] = n - 1;
            ++events.holds;
        }
        double v = readAt(voiceBuf, readPos[i], readFrac[i]);
        if (fadeMix[i] < 1) {
            if (fadePos[i] > n - 1) {
                fadePos[i] = n - 1;
                ++events.holds;
            }
            const double w = readAt(voiceBuf, fadePos[i], fadeFrac[i]);
            v = w * (1 - fadeMix[i]) + fadeMix[i] * v;
            fadeMix[i] += fadeStep;
            ++events.fadeSamples;
        }

        if (stereoOut) {
            sumLeft += v * gainLeft[i];
            sumRight += v * gainRight[i];
        } else {
            sumLeft += v;
        }
    }
}

}  // namespace testsupport
