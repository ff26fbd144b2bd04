#pragma once

#include <cstdint>

// The engine's own 15-bit generator (never the process-wide rand, which the
// host and other instances share across threads). A 32-bit linear
// congruential state starting at 1 and never reseeded, so a given input,
// parameter and block sequence renders identically everywhere.
class RandomSource {
public:
    static constexpr int kMax = 32767;
    static constexpr uint32_t kMultiplier = 214013u;
    static constexpr uint32_t kIncrement = 2531011u;
    // Draws that ahead() and skip() reach in one step.
    static constexpr int kMaxAhead = 32;

    int next() {
        state = state * kMultiplier + kIncrement;
        return valueOf(state);
    }

    // The state after k more draws, 1 <= k <= kMaxAhead, without drawing:
    // k steps of the recurrence folded into one multiply and add (modulo 2^32,
    // so exactly the state that k calls of next() reach).
    uint32_t ahead(int k) const { return jumps().multiplier[k - 1] * state + jumps().increment[k - 1]; }
    // Takes k draws at once, 1 <= k <= kMaxAhead.
    void skip(int k) { state = ahead(k); }
    uint32_t getState() const { return state; }
    // The draw that a state gives.
    static int valueOf(uint32_t s) { return static_cast<int>((s >> 16) & 0x7FFFu); }

    struct Jumps {
        uint32_t multiplier[kMaxAhead];  // a^k
        uint32_t increment[kMaxAhead];   // c (a^(k-1) + ... + a + 1)
    };
    static constexpr Jumps makeJumps() {
        Jumps j{};
        uint32_t m = 1, c = 0;
        for (int k = 0; k < kMaxAhead; ++k) {
            m = m * kMultiplier;
            c = c * kMultiplier + kIncrement;
            j.multiplier[k] = m;
            j.increment[k] = c;
        }
        return j;
    }
    static const Jumps& jumps() {
        static constexpr Jumps table = makeJumps();
        return table;
    }

private:
    uint32_t state = 1;
};
