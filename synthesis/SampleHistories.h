#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "synthesis/Constants.h"

// The three circular histories of kHistoryLength samples with their one
// write index: the dithered input that the voices read (voiceBuf), the same
// input for the pitch tracker (analysisBuf), and the period published for
// every sample (periodBuf).
class SampleHistories {
public:
    SampleHistories();
    SampleHistories(const SampleHistories&) = delete;
    SampleHistories& operator=(const SampleHistories&) = delete;

    // All three histories to 0 and the write index to 0.
    void clear();

    // Moves the write index on by one; true when it wrapped to 0.
    bool advance() {
        if (++writePos < kHistoryLength) return false;
        writePos = 0;
        return true;
    }
    // The dithered sample at the write index, in both sample histories.
    void store(double x) {
        setVoiceSample(writePos, x);
        analysisBuf[writePos] = x;
    }
    void storePeriod(double period) { periodBuf[writePos] = period; }

    int32_t getWritePos() const { return writePos; }
    // Entries -1 and kHistoryLength .. kHistoryLength + kGuardAfter - 1 of the
    // voice history mirror the entries at the other end, so that reads
    // around any index of the circle need no wrap.
    const double* getVoiceBuf() const { return voiceBuf; }
    const double* getAnalysisBuf() const { return analysisBuf.get(); }
    const double* getPeriodBuf() const { return periodBuf.get(); }

    // Direct set-up, for tests and benchmarks of the components.
    void setWritePos(int32_t pos) { writePos = pos; }
    void setVoiceSample(int32_t index, double value) {
        voiceBuf[index] = value;
        if (index < kGuardAfter)
            voiceBuf[kHistoryLength + index] = value;
        else if (index == kHistoryLength - 1)
            voiceBuf[-1] = value;
    }
    double* analysisData() { return analysisBuf.get(); }
    double* periodData() { return periodBuf.get(); }

    static constexpr int32_t kGuardAfter = 3;

private:
    int32_t writePos;
    std::unique_ptr<double[]> voiceStore;  // voiceBuf with its guard entries
    double* voiceBuf;
    std::unique_ptr<double[]> analysisBuf;
    std::unique_ptr<double[]> periodBuf;
};

namespace synthesis {

// Index of position `pos` in a circular history of kHistoryLength entries
// (non-negative remainder). Positions usually lie within one history length
// below the write index, so the remainder is taken only when they do not.
inline int32_t historyIndex(int32_t pos) {
    if (pos < 0) pos += kHistoryLength;
    if (static_cast<uint32_t>(pos) < static_cast<uint32_t>(kHistoryLength)) return pos;
    const int32_t r = pos % kHistoryLength;
    return r < 0 ? r + kHistoryLength : r;
}

// Sum of h[a - j] * h[b - j] for j = 0 .. count - 1 (positions in the
// circle), accumulated in that order: in stretches down to the next wrap of
// either index.
inline double laggedProduct(const double* h, int32_t a, int32_t b, int32_t count) {
    double sum = 0;
    int32_t i = historyIndex(a);
    int32_t k = historyIndex(b);
    while (count > 0) {
        const int32_t stretch = std::min(std::min(i, k) + 1, count);
        const double* const p = h + i;
        const double* const q = h + k;
        for (int32_t j = 0; j < stretch; ++j) sum += p[-j] * q[-j];
        count -= stretch;
        i -= stretch;
        k -= stretch;
        if (i < 0) i = kHistoryLength - 1;
        if (k < 0) k = kHistoryLength - 1;
    }
    return sum;
}

}  // namespace synthesis
