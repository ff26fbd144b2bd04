/*
 * Sets up one filter section: designHighPass derives raw coefficients from the sample rate and
 * setCoefficients scales them, so that tick needs no division.
 */
#include "engine/BiquadFilter.h"

#include "synthesis/DeterministicMath.h"
#include "engine/Verify.h"

// The zero rate makes designHighPass fail its check until setSampleRate has run.
BiquadFilter::BiquadFilter() : sampleRate(0) {
    setPassThrough();
    clearState();
}

void BiquadFilter::setSampleRate(double rate) {
    verify(rate > 0);
    sampleRate = rate;
}

void BiquadFilter::setCoefficients(double nb0, double nb1, double nb2, double na0, double na1, double na2) {
    verify(na0 != 0);
    // Scaling all six keeps the response: b0 = 3 with a0 = 2 becomes 1.5 with 1.
    const double g = 1 / na0;
    b0 = nb0 * g;
    b1 = nb1 * g;
    b2 = nb2 * g;
    a1 = na1 * g;
    a2 = na2 * g;
    a0 = 1;
}

void BiquadFilter::designHighPass(double frequency, double q) {
    verify(sampleRate > 0 && frequency > 0 && frequency < sampleRate / 2 && q > 0);
    const double w = frequency / sampleRate * (2 * deterministic::kPi);
    const double k = deterministic::cosine(w);
    const double alpha = deterministic::sine(w) / (2 * q);
    setCoefficients((1 + k) / 2, -(1 + k), (1 + k) / 2, 1 + alpha, -2 * k, 1 - alpha);
}
