#pragma once

// Sizes shared by the engine and its per-sample components.
constexpr int kMaxVoices = 32;        // per-voice tables; the first numVoices entries are processed
constexpr int kHistoryLength = 12400; // entries of each circular sample history
constexpr int kTrackLags = 20;        // lags followed by the fine tracker
constexpr int kCoarseLags = 76;       // lags of the decimated acquisition sums
constexpr int kCoarseLength = 152;    // decimated history
