#pragma once

#include <cstdint>

// The period published for every sample: the latest estimate, which after a
// loss of lock lives on for trunc(8 * P) samples (counting the sample of the
// loss) before 0 is published.
class PeriodHold {
public:
    void reset() {
        heldPeriod = 0;
        holdCountdown = 0;
    }

    // The period value of the current sample, from the tracker's estimate (0 = none).
    double next(double periodEstimate) {
        if (periodEstimate != 0) {
            holdCountdown = static_cast<int32_t>(8 * periodEstimate);
            heldPeriod = periodEstimate;
        } else if (holdCountdown == 0) {
            heldPeriod = 0;
        } else {
            --holdCountdown;
        }
        return heldPeriod;
    }

    double getHeldPeriod() const { return heldPeriod; }
    int32_t getHoldCountdown() const { return holdCountdown; }

private:
    double heldPeriod = 0;
    int32_t holdCountdown = 0;
};
