#pragma once

// Four lanes of doubles, their masks and int32 indices, as vectors of the
// compiler (GCC and Clang vector extensions). Every operation acts lane by
// lane with IEEE-754 double arithmetic, so the baseline build (two 128-bit
// halves), the AVX2 build and every platform give the same bits.

#include <cstdint>
#include <cstring>

#if !defined(__GNUC__)
#error "the lane types need GCC or Clang vector extensions"
#endif

// 256-bit vectors in a build without AVX: they are only ever used inside
// inlined functions, never passed across a call, so no ABI is involved.
#pragma GCC diagnostic ignored "-Wpsabi"

// The lane code is inlined into each of its callers, so that a caller
// compiled for a wider instruction set (the AVX2 clone) compiles it so too.
#define LANES_INLINE __attribute__((always_inline)) inline

namespace lanes {

constexpr int kWidth = 4;

typedef double Real __attribute__((vector_size(32)));
// All ones or 0 per lane: the type of a comparison of two Reals.
typedef decltype(Real{} < Real{}) Mask;
typedef int32_t Index __attribute__((vector_size(16)));
typedef decltype(Mask{}[0]) MaskLane;
typedef MaskLane HalfMask __attribute__((vector_size(16)));

LANES_INLINE Real load(const double* p) {
    Real v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LANES_INLINE void store(double* p, Real v) { std::memcpy(p, &v, sizeof v); }
LANES_INLINE Mask loadMask(const void* p) {
    Mask m;
    std::memcpy(&m, p, sizeof m);
    return m;
}
LANES_INLINE void storeMask(void* p, Mask m) { std::memcpy(p, &m, sizeof m); }
LANES_INLINE Index loadIndex(const int32_t* p) {
    Index v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LANES_INLINE Real splat(double v) { return Real{v, v, v, v}; }
LANES_INLINE Index splatIndex(int32_t v) { return Index{v, v, v, v}; }

// Lane-wise choice: a where the mask is set, b elsewhere.
LANES_INLINE Real select(Mask m, Real a, Real b) { return m ? a : b; }
// v where the mask is set, +0 elsewhere (bitwise).
LANES_INLINE Real keep(Mask m, Real v) { return (Real)((Mask)v & m); }

LANES_INLINE bool any(Mask m) {
    const HalfMask low = {m[0], m[1]}, high = {m[2], m[3]};
    const HalfMask both = low | high;
    return (both[0] | both[1]) != 0;
}
// Bit l set when lane l of the mask is.
LANES_INLINE uint32_t bits(Mask m) {
    return static_cast<uint32_t>((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
}

// Largest integer not above v, for |v| < 2^51: the rounding of v to the
// nearest integer by adding and removing 1.5 * 2^52, one down where that
// rounded up. Exact.
LANES_INLINE Real floorOf(Real v) {
    constexpr double kShift = 0x1.8p52;
    const Real nearest = (v + kShift) - kShift;
    return nearest - keep(nearest > v, splat(1.0));
}

LANES_INLINE Real smaller(Real a, Real b) { return a > b ? b : a; }

// The lanes (integer-valued doubles within the int32 range) as int32.
LANES_INLINE Index toIndex(Real v) { return __builtin_convertvector(v, Index); }

LANES_INLINE double sum(Real v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace lanes
