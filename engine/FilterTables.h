#pragma once

// Fixed filter coefficients.
//
// Anti-alias cascades: six sections of 1 + b1 z^-1 + z^-2 over
// 1 + a1 z^-1 + a2 z^-2 each, a 12th-order elliptic low-pass, applied first
// to last, with one overall gain.
struct AntiAliasSection {
    double b1, a1, a2;
};

constexpr int kAntiAliasSections = 6;

// Decimation 2: flat within 0.012 dB to 0.22 fs, >= 90.8 dB down from fs/4.
constexpr double kDecimate2Gain = 0.003149371217;
constexpr AntiAliasSection kDecimate2Sections[kAntiAliasSections] = {
    {0.00822668406, -0.251343453, 0.9660374715}, {0.079700426, -0.2883883958, 0.8875409393},
    {0.2550741758, -0.3777721558, 0.7731012213}, {0.6057944156, -0.5287450823, 0.6033529891},
    {1.209601614, -0.7234794681, 0.3924426748},  {1.877885814, -0.8773823336, 0.2276199937},
};

// Decimation 4: flat within 0.1 dB to 0.11 fs, >= 90.7 dB down from fs/8.
constexpr double kDecimate4Gain = 0.0002122827195;
constexpr AntiAliasSection kDecimate4Sections[kAntiAliasSections] = {
    {-1.410804747, -1.49736541, 0.9856205258},  {-1.379147097, -1.492263232, 0.9509358736},
    {-1.292268992, -1.499809951, 0.897414746},  {-1.07144329, -1.519001234, 0.814859921},
    {-0.442924856, -1.545983295, 0.7105914205}, {1.320099097, -1.567670635, 0.6291846373},
};

// Pitch analysis low-pass: two sections forming a 4th-order elliptic
// low-pass, 3 dB down at 0.01004 of the internal rate (443 Hz at 44.1 kHz).
constexpr double kAnalysisLowPass0Gain = 0.001226202369;
constexpr double kAnalysisLowPass0[5] = {1.0, -1.983318997, 0.9953723307, -1.968999547, 0.9723853541};  // b0..b2 (times gain), a1, a2
constexpr double kAnalysisLowPass1[5] = {1.0, 0.4145773157, 0.8396689226, -1.736980772, 0.7473406044};

// Pitch analysis high-pass.
constexpr double kAnalysisHighPassHz = 30.0;
constexpr double kAnalysisHighPassQ = 0.707;
