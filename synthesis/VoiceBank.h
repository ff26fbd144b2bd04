#pragma once

// The voices: each reads the sample history at its own rate behind its delay
// point, jumping by one period under a crossfade whenever its head leaves the
// window 1.5 to 3 periods behind that point.

#include <cmath>
#include <cstdint>

#include "synthesis/Constants.h"
#include "synthesis/SampleHistories.h"

class VoiceBank {
public:
    static constexpr int32_t kHeadLead = 35;  // samples a reset head sits behind its delay point

    VoiceBank();

    // Every head kHeadLead samples behind its delay point from `writePos`,
    // steady (resetVoices).
    void resetHeads(int32_t writePos);
    // Voice `to` takes voice `from`'s head state (a voice count that grows).
    void copyHead(int from, int to);
    // At the wrap of the write index: every slot's positions fall by one history length.
    void rebase();

    void setVoiceDelay(int voice, int32_t delay) { voiceDelay[voice] = delay; }
    void setGains(int voice, double left, double right) {
        gainLeft[voice] = left;
        gainRight[voice] = right;
    }
    // The head advance of every voice from its pitch ratio 1 + pitchOffset[i];
    // called whenever the offsets change.
    void followPitch(const double* pitchOffset);

    // One sample of voices 0 .. voices - 1 at the histories' write index,
    // after its period has been stored; the sums of the voices weighted by
    // their gains (StereoOut) or with weight 1 into `left`.
    template <bool StereoOut>
    void render(const SampleHistories& histories, int32_t voices, double& left, double& right);

    int32_t getReadPos(int i) const { return readPos[i]; }
    double getReadFrac(int i) const { return readFrac[i]; }
    int32_t getFadePos(int i) const { return fadePos[i]; }
    double getFadeFrac(int i) const { return fadeFrac[i]; }
    double getFadeMix(int i) const { return fadeMix[i]; }
    double getFadeStep() const { return fadeStep; }
    int32_t getVoiceDelay(int i) const { return voiceDelay[i]; }
    double getGainLeft(int i) const { return gainLeft[i]; }
    double getGainRight(int i) const { return gainRight[i]; }

    // Direct set-up of one voice's heads and of the shared fade step, for tests.
    void setHead(int voice, int32_t pos, double frac, int32_t fadeAt, double fadeAtFrac, double mix);
    void setFadeStep(double step) { fadeStep = step; }

private:
    int32_t readPos[kMaxVoices];
    double readFrac[kMaxVoices];
    int32_t fadePos[kMaxVoices];
    double fadeFrac[kMaxVoices];
    double fadeMix[kMaxVoices];
    double fadeStep;
    int32_t voiceDelay[kMaxVoices];
    double gainLeft[kMaxVoices];
    double gainRight[kMaxVoices];

    // The head advance for each voice's ratio, used while a period is known
    // at its delay point.
    int32_t stepWhole[kMaxVoices];  // integer part of the advance
    double stepPart[kMaxVoices];    // fractional part: r - trunc(r), or r - 1 below 1
    bool stepSlower[kMaxVoices];    // ratio below 1
};

namespace synthesis {

// Parabola through h[p - 1], h[p], h[p + 1], evaluated at offset a from p.
inline double readHistory(const double* h, int32_t p, double a) {
    const int32_t near = p < 0 ? p + kHistoryLength : p;
    double y0, y1, y2;
    if (static_cast<uint32_t>(near - 1) < static_cast<uint32_t>(kHistoryLength - 2)) {
        const double* const at = h + near;  // all three samples without a wrap
        y0 = at[-1];
        y1 = at[0];
        y2 = at[1];
    } else {
        const int32_t i = historyIndex(p);
        y0 = h[i == 0 ? kHistoryLength - 1 : i - 1];
        y1 = h[i];
        y2 = h[i == kHistoryLength - 1 ? 0 : i + 1];
    }
    return y1 + a * ((y2 - y0) / 2 + a * ((y0 + y2) / 2 - y1));
}

}  // namespace synthesis

template <bool StereoOut>
inline void VoiceBank::render(const SampleHistories& histories, int32_t voices, double& left, double& right) {
    const double* const history = histories.getVoiceBuf();
    const double* const periods = histories.getPeriodBuf();
    const int32_t n = histories.getWritePos();
    // The three-point read at p touches p + 1, which may be the newest sample
    // but nothing beyond it (that would be the oldest one).
    const int32_t newestReadable = n - 1;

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
        const int32_t whole = pitched ? stepWhole[i] : 1;
        const double part = pitched ? stepPart[i] : 0.0;
        pos += whole;
        fadeAt += whole;
        frac += part;
        fadeAtFrac += part;
        if (pitched && stepSlower[i]) {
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
