#pragma once

// Four lanes of doubles with their masks, and four int32 indices, for the
// per-sample components, in two forms with the same operations:
//  - lanes::Pairs: a Real is two halves of two lanes each, vectors of the
//    width every x86-64 processor has (SSE2; NEON elsewhere);
//  - lanes::Wide: one vector of four lanes, for code compiled for AVX2.
// Both are vectors of the compiler (GCC and Clang vector extensions), and
// every operation acts lane by lane with IEEE-754 double arithmetic, so both
// forms, all builds and all platforms give the same bits. Code is written
// once as a template over the form (L::load, L::select, ...).

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synthesis/DeterministicMath.h"

#if !defined(__GNUC__)
#error "the lane types need GCC or Clang vector extensions"
#endif

// The lane code is inlined into each of its callers, so that a caller
// compiled for a wider instruction set (the AVX2 clone) compiles it so too.
#define LANES_INLINE __attribute__((always_inline)) inline

namespace lanes {

constexpr int kWidth = 4;

typedef int32_t Index __attribute__((vector_size(16)));
typedef uint32_t Word __attribute__((vector_size(16)));  // four uint32, arithmetic modulo 2^32
LANES_INLINE Index splatIndex(int32_t v) { return Index{v, v, v, v}; }
LANES_INLINE Word loadWord(const uint32_t* p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LANES_INLINE Index loadIndex(const int32_t* p) {
    Index v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

namespace pairs {

typedef double Half __attribute__((vector_size(16)));
typedef decltype(Half{} < Half{}) HalfMask;  // all ones or 0 per lane
struct Mask {
    HalfMask lo, hi;
};

struct Real {
    Half lo, hi;
    Real() = default;
    constexpr Real(Half l, Half h) : lo(l), hi(h) {}
    constexpr Real(double a, double b, double c, double d) : lo{a, b}, hi{c, d} {}
    double operator[](int i) const { return i < 2 ? lo[i] : hi[i - 2]; }
};

LANES_INLINE Real splat(double v) { return Real(Half{v, v}, Half{v, v}); }

LANES_INLINE Real operator+(Real a, Real b) { return {a.lo + b.lo, a.hi + b.hi}; }
LANES_INLINE Real operator-(Real a, Real b) { return {a.lo - b.lo, a.hi - b.hi}; }
LANES_INLINE Real operator*(Real a, Real b) { return {a.lo * b.lo, a.hi * b.hi}; }
LANES_INLINE Real operator+(Real a, double b) { return {a.lo + b, a.hi + b}; }
LANES_INLINE Real operator-(Real a, double b) { return {a.lo - b, a.hi - b}; }
LANES_INLINE Real operator*(Real a, double b) { return {a.lo * b, a.hi * b}; }
LANES_INLINE Real operator+(double a, Real b) { return {a + b.lo, a + b.hi}; }
LANES_INLINE Real operator-(double a, Real b) { return {a - b.lo, a - b.hi}; }
LANES_INLINE Real operator*(double a, Real b) { return {a * b.lo, a * b.hi}; }
LANES_INLINE Real operator/(Real a, Real b) { return {a.lo / b.lo, a.hi / b.hi}; }
LANES_INLINE Real operator/(Real a, double b) { return {a.lo / b, a.hi / b}; }
LANES_INLINE Real operator-(Real a) { return {-a.lo, -a.hi}; }
LANES_INLINE Real& operator+=(Real& a, Real b) { return a = a + b; }

LANES_INLINE Mask operator<(Real a, Real b) { return {a.lo < b.lo, a.hi < b.hi}; }
LANES_INLINE Mask operator>(Real a, Real b) { return {a.lo > b.lo, a.hi > b.hi}; }
LANES_INLINE Mask operator<=(Real a, Real b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
LANES_INLINE Mask operator>=(Real a, Real b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
LANES_INLINE Mask operator<(Real a, double b) { return {a.lo < b, a.hi < b}; }
LANES_INLINE Mask operator>=(Real a, double b) { return {a.lo >= b, a.hi >= b}; }
LANES_INLINE Mask operator>(Real a, double b) { return {a.lo > b, a.hi > b}; }
LANES_INLINE Mask operator<=(Real a, double b) { return {a.lo <= b, a.hi <= b}; }
LANES_INLINE Mask operator!=(Real a, double b) { return {a.lo != b, a.hi != b}; }

LANES_INLINE Mask operator&(Mask a, Mask b) { return {a.lo & b.lo, a.hi & b.hi}; }
LANES_INLINE Mask operator|(Mask a, Mask b) { return {a.lo | b.lo, a.hi | b.hi}; }
LANES_INLINE Mask operator~(Mask a) { return {~a.lo, ~a.hi}; }
LANES_INLINE Mask& operator|=(Mask& a, Mask b) { return a = a | b; }
LANES_INLINE Mask allLanes() { return {HalfMask{-1, -1}, HalfMask{-1, -1}}; }
LANES_INLINE Mask noLanes() { return {HalfMask{0, 0}, HalfMask{0, 0}}; }

LANES_INLINE Real load(const double* p) {
    Real v;
    std::memcpy(&v.lo, p, sizeof v.lo);
    std::memcpy(&v.hi, p + 2, sizeof v.hi);
    return v;
}
LANES_INLINE void store(double* p, Real v) {
    std::memcpy(p, &v.lo, sizeof v.lo);
    std::memcpy(p + 2, &v.hi, sizeof v.hi);
}
LANES_INLINE Mask loadMask(const int64_t* p) {
    Mask m;
    std::memcpy(&m.lo, p, sizeof m.lo);
    std::memcpy(&m.hi, p + 2, sizeof m.hi);
    return m;
}
LANES_INLINE void storeMask(int64_t* p, Mask m) {
    std::memcpy(p, &m.lo, sizeof m.lo);
    std::memcpy(p + 2, &m.hi, sizeof m.hi);
}
// Lane-wise choice: a where the mask is set, b elsewhere (bitwise: the masks
// are all ones or 0).
LANES_INLINE Half select(HalfMask m, Half a, Half b) { return (Half)(((HalfMask)a & m) | ((HalfMask)b & ~m)); }
LANES_INLINE Real select(Mask m, Real a, Real b) { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
// v where the mask is set, +0 elsewhere.
LANES_INLINE Real keep(Mask m, Real v) { return {(Half)((HalfMask)v.lo & m.lo), (Half)((HalfMask)v.hi & m.hi)}; }
LANES_INLINE Real smaller(Real a, Real b) { return select(a > b, b, a); }

LANES_INLINE bool any(Mask m) {
    const HalfMask both = m.lo | m.hi;
    return (both[0] | both[1]) != 0;
}

// Largest integer not above v, for |v| < 2^51: the rounding of v to the
// nearest integer by adding and removing 1.5 * 2^52, one down where that
// rounded up. Exact.
LANES_INLINE Real floorOf(Real v) {
    constexpr double kShift = 0x1.8p52;
    const Real nearest = (v + kShift) - kShift;
    return nearest - keep(nearest > v, splat(1.0));
}

// The lanes (integer-valued doubles within the int32 range) as int32, and back.
LANES_INLINE Index toIndex(Real v) {
    typedef int32_t Pair __attribute__((vector_size(8)));
    const Pair lo = __builtin_convertvector(v.lo, Pair), hi = __builtin_convertvector(v.hi, Pair);
    return Index{lo[0], lo[1], hi[0], hi[1]};
}
LANES_INLINE Real toReal(Index i) {
    return {Half{static_cast<double>(i[0]), static_cast<double>(i[1])},
            Half{static_cast<double>(i[2]), static_cast<double>(i[3])}};
}

// (v[0] + v[1]) + (v[2] + v[3]).
LANES_INLINE double sum(Real v) { return (v.lo[0] + v.lo[1]) + (v.hi[0] + v.hi[1]); }

// deterministic::sine of every lane.
LANES_INLINE Real sine(Real v) { return {deterministic::sine(v.lo), deterministic::sine(v.hi)}; }

// {v[3], v[2], v[1], v[0]}.
LANES_INLINE Real reversed(Real v) { return {__builtin_shufflevector(v.hi, v.hi, 1, 0), __builtin_shufflevector(v.lo, v.lo, 1, 0)}; }
// {a[3], a[1], b[3], b[1]}: every other sample going back from a[3], of the
// eight samples b, a.
LANES_INLINE Real everyOtherBack(Real a, Real b) {
    return {__builtin_shufflevector(a.hi, a.lo, 1, 3), __builtin_shufflevector(b.hi, b.lo, 1, 3)};
}
// The first three columns of four rows: y0 = {r0[0], r1[0], r2[0], r3[0]} and so on.
LANES_INLINE void columns(Real r0, Real r1, Real r2, Real r3, Real& y0, Real& y1, Real& y2) {
    y0 = {__builtin_shufflevector(r0.lo, r1.lo, 0, 2), __builtin_shufflevector(r2.lo, r3.lo, 0, 2)};
    y1 = {__builtin_shufflevector(r0.lo, r1.lo, 1, 3), __builtin_shufflevector(r2.lo, r3.lo, 1, 3)};
    y2 = {__builtin_shufflevector(r0.hi, r1.hi, 0, 2), __builtin_shufflevector(r2.hi, r3.hi, 0, 2)};
}

}  // namespace pairs

namespace wide {

// 256-bit vectors outside an AVX build occur only in code inlined into AVX2
// functions, never passed across a call, so no ABI is involved.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double Real __attribute__((vector_size(32)));
typedef decltype(Real{} < Real{}) Mask;
typedef std::decay_t<decltype(Mask{}[0])> MaskLane;
typedef MaskLane HalfMask __attribute__((vector_size(16)));
typedef int32_t Index __attribute__((vector_size(16)));

}  // namespace wide

// The form of two halves: for the baseline build.
struct Pairs {
    typedef pairs::Real Real;
    typedef pairs::Mask Mask;
    typedef Index Idx;
    static LANES_INLINE Real splat(double v) { return pairs::splat(v); }
    static LANES_INLINE Real make(double a, double b, double c, double d) { return Real(a, b, c, d); }
    static LANES_INLINE Mask allLanes() { return pairs::allLanes(); }
    static LANES_INLINE Mask noLanes() { return pairs::noLanes(); }
    static LANES_INLINE Real load(const double* p) { return pairs::load(p); }
    static LANES_INLINE void store(double* p, Real v) { pairs::store(p, v); }
    static LANES_INLINE Mask loadMask(const int64_t* p) { return pairs::loadMask(p); }
    static LANES_INLINE void storeMask(int64_t* p, Mask m) { pairs::storeMask(p, m); }
    static LANES_INLINE Real select(Mask m, Real a, Real b) { return pairs::select(m, a, b); }
    static LANES_INLINE Real keep(Mask m, Real v) { return pairs::keep(m, v); }
    static LANES_INLINE Real smaller(Real a, Real b) { return pairs::smaller(a, b); }
    static LANES_INLINE bool any(Mask m) { return pairs::any(m); }
    static LANES_INLINE Real floorOf(Real v) { return pairs::floorOf(v); }
    static LANES_INLINE Index toIndex(Real v) { return pairs::toIndex(v); }
    static LANES_INLINE Real toReal(Index i) { return pairs::toReal(i); }
    static LANES_INLINE double sum(Real v) { return pairs::sum(v); }
    static LANES_INLINE Real sine(Real v) { return pairs::sine(v); }
    static LANES_INLINE Real reversed(Real v) { return pairs::reversed(v); }
    static LANES_INLINE Real everyOtherBack(Real a, Real b) { return pairs::everyOtherBack(a, b); }
    static LANES_INLINE void columns(Real r0, Real r1, Real r2, Real r3, Real& y0, Real& y1, Real& y2) {
        pairs::columns(r0, r1, r2, r3, y0, y1, y2);
    }
};

// The form of one vector of four: for code compiled for AVX2.
struct Wide {
    typedef wide::Real Real;
    typedef wide::Mask Mask;
    typedef Index Idx;
    static LANES_INLINE Real splat(double v) { return Real{v, v, v, v}; }
    static LANES_INLINE Real make(double a, double b, double c, double d) { return Real{a, b, c, d}; }
    static LANES_INLINE Mask allLanes() { return Mask{-1, -1, -1, -1}; }
    static LANES_INLINE Mask noLanes() { return Mask{0, 0, 0, 0}; }
    static LANES_INLINE Real load(const double* p) {
        Real v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static LANES_INLINE void store(double* p, Real v) { std::memcpy(p, &v, sizeof v); }
    static LANES_INLINE Mask loadMask(const int64_t* p) {
        Mask m;
        std::memcpy(&m, p, sizeof m);
        return m;
    }
    static LANES_INLINE void storeMask(int64_t* p, Mask m) { std::memcpy(p, &m, sizeof m); }
    static LANES_INLINE Real select(Mask m, Real a, Real b) { return m ? a : b; }
    static LANES_INLINE Real keep(Mask m, Real v) { return (Real)((Mask)v & m); }
    static LANES_INLINE Real smaller(Real a, Real b) { return a > b ? b : a; }
    static LANES_INLINE bool any(Mask m) {
        const wide::HalfMask low = {m[0], m[1]}, high = {m[2], m[3]};
        const wide::HalfMask both = low | high;
        return (both[0] | both[1]) != 0;
    }
    static LANES_INLINE Real floorOf(Real v) {
        constexpr double kShift = 0x1.8p52;
        const Real nearest = (v + kShift) - kShift;
        return nearest - keep(nearest > v, splat(1.0));
    }
    static LANES_INLINE Index toIndex(Real v) { return __builtin_convertvector(v, Index); }
    static LANES_INLINE Real toReal(Index i) { return __builtin_convertvector(i, Real); }
    static LANES_INLINE double sum(Real v) { return (v[0] + v[1]) + (v[2] + v[3]); }
    static LANES_INLINE Real sine(Real v) { return deterministic::sine(v); }
    static LANES_INLINE Real reversed(Real v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
    static LANES_INLINE Real everyOtherBack(Real a, Real b) { return __builtin_shufflevector(a, b, 3, 1, 7, 5); }
    static LANES_INLINE void columns(Real r0, Real r1, Real r2, Real r3, Real& y0, Real& y1, Real& y2) {
        const Real low01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);   // r0[0] r1[0] r0[2] r1[2]
        const Real high01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);  // r0[1] r1[1] r0[3] r1[3]
        const Real low23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const Real high23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        y0 = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
        y1 = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
        y2 = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    }
};

}  // namespace lanes
