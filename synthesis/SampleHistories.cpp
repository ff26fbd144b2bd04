#include "synthesis/SampleHistories.h"

#include <algorithm>

SampleHistories::SampleHistories()
    : writePos(0),
      voiceBuf(new double[kHistoryLength]),
      analysisBuf(new double[kHistoryLength]),
      periodBuf(new double[kHistoryLength]) {
    clear();
}

void SampleHistories::clear() {
    std::fill_n(voiceBuf.get(), kHistoryLength, 0.0);
    std::fill_n(analysisBuf.get(), kHistoryLength, 0.0);
    std::fill_n(periodBuf.get(), kHistoryLength, 0.0);
    writePos = 0;
}
