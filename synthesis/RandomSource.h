#pragma once

#include <cstdint>

// The engine's own 15-bit generator (never the process-wide rand, which the
// host and other instances share across threads). A 32-bit linear
// congruential state starting at 1 and never reseeded, so a given input,
// parameter and block sequence renders identically everywhere.
class RandomSource {
public:
    static constexpr int kMax = 32767;

    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }

private:
    uint32_t state = 1;
};
