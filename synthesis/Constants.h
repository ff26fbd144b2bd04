#pragma once

// Sizes shared by the engine and its per-sample components.
constexpr int kMaxVoices = 32;        // per-voice tables; the first numVoices entries are processed
constexpr int kHistoryLength = 12400; // entries of each circular sample history
constexpr int kTrackLags = 20;        // lags followed by the fine tracker
constexpr int kCoarseLags = 76;       // lags of the decimated acquisition sums
constexpr int kCoarseLength = 152;    // decimated history
// The longest period the coarse search reports, in samples at the internal
// rate: the bottom of its valley lies at decimated lag kCoarseLags - 3 at
// most, refined by less than half a lag (8 x 73.5, rounded down). A lower
// voice is not tracked, and the voices play it back at its own pitch.
constexpr int kLongestCoarsePeriod = 8 * (kCoarseLags - 3) + 4;
constexpr double kOutputLimit = 0.99999;  // the output stage's clamp
