#pragma once

// Slider arithmetic without pixels or events: where the handle sits for a
// value, and which value a drag gives.

#include <cmath>

#include "platform/gui/Geometry.h"

namespace gui {

// Pixels from the start of the travel to the handle for a normalized value
// (0..1); `fromEnd` counts from the far end (a vertical slider's bottom).
inline CCoord handlePosition(double normalized, CCoord travel, bool fromEnd) {
    if (!(normalized >= 0)) normalized = 0;
    if (normalized > 1) normalized = 1;
    const CCoord p = static_cast<CCoord>(std::lround(normalized * travel));
    return fromEnd ? travel - p : p;
}

// The normalized value after the pointer moved `pixels` along the travel
// (towards larger values when positive) from where the drag started.
// `fine` moves ten times slower.
inline double dragValue(double startValue, CCoord pixels, CCoord travel, bool fine) {
    if (travel <= 0) return startValue;
    double v = startValue + static_cast<double>(pixels) / travel / (fine ? 10.0 : 1.0);
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

}  // namespace gui
