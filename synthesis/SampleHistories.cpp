/*
 * Allocates the circular histories and blanks them.
 */
#include "synthesis/SampleHistories.h"

#include <algorithm>

SampleHistories::SampleHistories()
    : writePos(0),
      voiceStore(new double[1 + kHistoryLength + kGuardAfter]),
      voiceBuf(voiceStore.get() + 1),
      analysisBuf(new double[kHistoryLength]),
      periodBuf(new double[kHistoryLength]) {
    // The arrays come from new uninitialised, so they need this before any read.
    clear();
}

void SampleHistories::clear() {
    // Starts at voiceStore, not voiceBuf, to include guard entry -1.
    std::fill_n(voiceStore.get(), 1 + kHistoryLength + kGuardAfter, 0.0);
    std::fill_n(analysisBuf.get(), kHistoryLength, 0.0);
    std::fill_n(periodBuf.get(), kHistoryLength, 0.0);
    writePos = 0;
}
