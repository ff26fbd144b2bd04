#pragma once

// The voices: each reads the sample history at its own rate behind its delay
// point, jumping by one period under a crossfade whenever its head leaves the
// window 1.5 to 3 periods behind that point. Included by the synthesis
// translation unit only.

#include <cmath>

#include "engine/EnsembleEngine.h"
#include "synthesis/History.h"

// The head advance for each voice's ratio 1 + pitchOffset, used while a
// period is known at its delay point. It depends only on pitchOffset, so it
// is derived once per tick instead of on every sample.
struct EnsembleEngine::HeadSteps {
    int32_t whole[kMaxVoices];  // integer part of the advance
    double part[kMaxVoices];    // fractional part: r - trunc(r), or r - 1 below 1
    bool slower[kMaxVoices];    // ratio below 1
};

inline void EnsembleEngine::deriveHeadSteps(HeadSteps& steps) const {
    for (int32_t i = 0; i < numVoices; ++i) {
        const double ratio = 1 + pitchOffset[i];
        if (ratio >= 1) {
            const int32_t whole = static_cast<int32_t>(ratio);
            steps.whole[i] = whole;
            steps.part[i] = ratio - whole;
            steps.slower[i] = false;
        } else {
            steps.whole[i] = 1;
            steps.part[i] = ratio - 1;
            steps.slower[i] = true;
        }
    }
}

// One sample of all active voices, summed into `left` (and `right` when
// StereoOut; in mono the voices are summed with weight 1).
template <bool StereoOut>
inline void EnsembleEngine::renderVoices(const HeadSteps& steps, double& left, double& right) {
    const double* const history = voiceBuf.get();
    const double* const periods = periodBuf.get();
    const int32_t n = writePos;
    // The three-point read at p touches p + 1, which may be the newest sample
    // but nothing beyond it (that would be the oldest one).
    const int32_t newestReadable = n - 1;
    const int32_t voices = numVoices;

    double step = fadeStep;
    double sumLeft = 0;
    double sumRight = 0;
    for (int32_t i = 0; i < voices; ++i) {
        const int32_t delayPoint = n - voiceDelay[i];
        const double period = periods[synthesis::historyIndex(delayPoint)];

        int32_t pos = readPos[i];
        int32_t fadeAt = fadePos[i];
        double frac = readFrac[i];
        double fadeAtFrac = fadeFrac[i];
        // No period: the ratio is exactly 1.
        const bool pitched = period != 0;
        const int32_t whole = pitched ? steps.whole[i] : 1;
        const double part = pitched ? steps.part[i] : 0.0;
        pos += whole;
        fadeAt += whole;
        frac += part;
        fadeAtFrac += part;
        if (pitched && steps.slower[i]) {
            if (fadeAtFrac < -0.5) {
                fadeAtFrac += 1;
                --fadeAt;
            }
            if (frac < -0.5) {
                frac += 1;
                --pos;
            }
        } else {
            if (frac >= 0.5) {
                frac -= 1;
                ++pos;
            }
            if (fadeAtFrac >= 0.5) {
                fadeAtFrac -= 1;
                ++fadeAt;
            }
        }

        double mix = fadeMix[i];
        if (mix >= 1) {
            double target;
            bool jump = true;
            if (pos >= delayPoint - 1.5 * period)
                target = pos - period + frac;
            else if (pos <= delayPoint - 3 * period)
                target = pos + period + frac;
            else
                jump = false;
            if (jump) {
                fadeAt = pos;
                fadeAtFrac = frac;
                mix = 0;
                pos = static_cast<int32_t>(std::floor(target + 0.5));
                frac = target - pos;
                step = period > 0 ? 0.1 / period : 0.1;
            }
        }

        // A head that has caught up with the input is held at the newest
        // position it may read, so it never plays the oldest samples instead.
        if (pos > newestReadable) pos = newestReadable;
        double v = synthesis::readHistory(history, pos, frac);
        if (mix < 1) {
            if (fadeAt > newestReadable) fadeAt = newestReadable;
            const double w = synthesis::readHistory(history, fadeAt, fadeAtFrac);
            v = w * (1 - mix) + mix * v;
            mix += step;
        }

        readPos[i] = pos;
        readFrac[i] = frac;
        fadePos[i] = fadeAt;
        fadeFrac[i] = fadeAtFrac;
        fadeMix[i] = mix;

        if (StereoOut) {
            sumLeft += v * gainLeft[i];
            sumRight += v * gainRight[i];
        } else {
            sumLeft += v;
        }
    }
    fadeStep = step;
    left = sumLeft;
    right = sumRight;
}
