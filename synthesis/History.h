#pragma once

#include <cstdint>

#include "engine/EnsembleEngine.h"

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

// Sum of h[a - j] * h[b - j] for j = 0 .. count - 1, accumulated in that order.
inline double laggedProduct(const double* h, int32_t a, int32_t b, int32_t count) {
    double sum = 0;
    int32_t i = historyIndex(a);
    int32_t k = historyIndex(b);
    for (int32_t j = 0; j < count; ++j) {
        sum += h[i] * h[k];
        if (--i < 0) i = kHistoryLength - 1;
        if (--k < 0) k = kHistoryLength - 1;
    }
    return sum;
}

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
