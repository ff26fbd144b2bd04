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
constexpr int kMaxWidth = 8;  // the widest form's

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
LANES_INLINE Real reversed(Real v) {
    return {__builtin_shufflevector(v.hi, v.hi, 1, 0), __builtin_shufflevector(v.lo, v.lo, 1, 0)};
}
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
    static constexpr int kWidth = 4;
    typedef Pairs Narrow;  // the four-wide form of the same code
    typedef pairs::Real Real;
    typedef pairs::Mask Mask;
    typedef Index Idx;
    typedef Real Sum;
    static LANES_INLINE Idx splatIdx(int32_t v) { return splatIndex(v); }
    static LANES_INLINE Idx loadIdx(const int32_t* p) { return loadIndex(p); }
    static LANES_INLINE Real iota() { return Real(0, 1, 2, 3); }
    static LANES_INLINE Real gather(const double* p, Idx at) { return Real(p[at[0]], p[at[1]], p[at[2]], p[at[3]]); }
    // The three points y0, y1, y2 before, at and after each index.
    static LANES_INLINE void readRows(const double* p, Idx at, Real& y0, Real& y1, Real& y2) {
        pairs::columns(pairs::load(p + at[0] - 1), pairs::load(p + at[1] - 1), pairs::load(p + at[2] - 1),
                       pairs::load(p + at[3] - 1), y0, y1, y2);
    }
    static LANES_INLINE Sum zeroSum() { return splat(0.0); }
    static LANES_INLINE void accumulate(Sum& sum, Real v) { sum += v; }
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
    static constexpr int kWidth = 4;
    typedef Wide Narrow;
    typedef wide::Real Real;
    typedef wide::Mask Mask;
    typedef Index Idx;
    typedef Real Sum;
    static LANES_INLINE Idx splatIdx(int32_t v) { return splatIndex(v); }
    static LANES_INLINE Idx loadIdx(const int32_t* p) { return loadIndex(p); }
    static LANES_INLINE Real iota() { return Real{0, 1, 2, 3}; }
    static LANES_INLINE Real gather(const double* p, Idx at) { return Real{p[at[0]], p[at[1]], p[at[2]], p[at[3]]}; }
    static LANES_INLINE void readRows(const double* p, Idx at, Real& y0, Real& y1, Real& y2) {
        columns(load(p + at[0] - 1), load(p + at[1] - 1), load(p + at[2] - 1), load(p + at[3] - 1), y0, y1, y2);
    }
    static LANES_INLINE Sum zeroSum() { return splat(0.0); }
    static LANES_INLINE void accumulate(Sum& sum, Real v) { sum += v; }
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

// With GCC only: Clang checks the vector arguments of the form's operations
// before it inlines them into the AVX-512 function, and refuses them.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(ENSEMBLIX_NO_CPU_CLONES)
#define LANES_WIDE8 1
// GCC 12 warns of the headers' own undefined vectors when it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace lanes {

// The form of one vector of eight, for code compiled for AVX-512: the bank of
// voices and the tracker's sums, two groups of four in one vector (a
// remainder of four takes the four-wide form), with the masks in mask
// registers. Its operations carry AVX-512 targets without being forced
// inline, so the baseline sees none of them; the function that runs this
// form is flattened, which inlines them all there. Its sums stay four wide,
// the lower half of a vector added before the upper half, so that every lane
// sum takes its voices in the order of the four-wide forms.
#define LANES8 __attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"))) inline
namespace wide8 {

struct Mask {
    __mmask8 k;
};
LANES8 Mask operator&(Mask a, Mask b) { return {static_cast<__mmask8>(a.k & b.k)}; }
LANES8 Mask operator|(Mask a, Mask b) { return {static_cast<__mmask8>(a.k | b.k)}; }
LANES8 Mask operator~(Mask a) { return {static_cast<__mmask8>(~a.k)}; }
LANES8 Mask& operator|=(Mask& a, Mask b) { return a = a | b; }

struct Real {
    __m512d v;
};
LANES8 Real splat(double v) { return {_mm512_set1_pd(v)}; }
LANES8 Real operator+(Real a, Real b) { return {_mm512_add_pd(a.v, b.v)}; }
LANES8 Real operator-(Real a, Real b) { return {_mm512_sub_pd(a.v, b.v)}; }
LANES8 Real operator*(Real a, Real b) { return {_mm512_mul_pd(a.v, b.v)}; }
LANES8 Real operator/(Real a, Real b) { return {_mm512_div_pd(a.v, b.v)}; }
LANES8 Real operator-(Real a) { return {_mm512_xor_pd(a.v, _mm512_set1_pd(-0.0))}; }
LANES8 Real operator+(Real a, double b) { return a + splat(b); }
LANES8 Real operator-(Real a, double b) { return a - splat(b); }
LANES8 Real operator*(Real a, double b) { return a * splat(b); }
LANES8 Real operator/(Real a, double b) { return a / splat(b); }
LANES8 Real operator+(double a, Real b) { return splat(a) + b; }
LANES8 Real operator-(double a, Real b) { return splat(a) - b; }
LANES8 Real operator*(double a, Real b) { return splat(a) * b; }
LANES8 Real& operator+=(Real& a, Real b) { return a = a + b; }
LANES8 Mask operator<(Real a, Real b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
LANES8 Mask operator>(Real a, Real b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
LANES8 Mask operator<=(Real a, Real b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
LANES8 Mask operator>=(Real a, Real b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
LANES8 Mask operator<(Real a, double b) { return a < splat(b); }
LANES8 Mask operator>(Real a, double b) { return a > splat(b); }
LANES8 Mask operator<=(Real a, double b) { return a <= splat(b); }
LANES8 Mask operator>=(Real a, double b) { return a >= splat(b); }
LANES8 Mask operator!=(Real a, double b) { return {_mm512_cmp_pd_mask(a.v, splat(b).v, _CMP_NEQ_UQ)}; }

}  // namespace wide8

struct Wide8 {
    static constexpr int kWidth = 8;
    typedef Wide Narrow;
    typedef wide8::Real Real;
    typedef wide8::Mask Mask;
    typedef int32_t Idx __attribute__((vector_size(32)));
    typedef wide::Real Sum;
    static LANES8 Real splat(double v) { return wide8::splat(v); }
    static LANES8 Idx splatIdx(int32_t v) { return (Idx)_mm256_set1_epi32(v); }
    static LANES8 Idx loadIdx(const int32_t* p) { return (Idx)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static LANES8 Real iota() { return {_mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)}; }
    static LANES8 Mask allLanes() { return {0xFF}; }
    static LANES8 Mask noLanes() { return {0}; }
    static LANES8 Real load(const double* p) { return {_mm512_loadu_pd(p)}; }
    static LANES8 void store(double* p, Real v) { _mm512_storeu_pd(p, v.v); }
    static LANES8 Mask loadMask(const int64_t* p) { return {_mm512_movepi64_mask(_mm512_loadu_si512(p))}; }
    static LANES8 void storeMask(int64_t* p, Mask m) { _mm512_storeu_si512(p, _mm512_movm_epi64(m.k)); }
    static LANES8 Real select(Mask m, Real a, Real b) { return {_mm512_mask_blend_pd(m.k, b.v, a.v)}; }
    static LANES8 Real keep(Mask m, Real v) { return {_mm512_maskz_mov_pd(m.k, v.v)}; }
    static LANES8 Real smaller(Real a, Real b) { return select(a > b, b, a); }
    static LANES8 bool any(Mask m) { return m.k != 0; }
    static LANES8 Real floorOf(Real v) {
        constexpr double kShift = 0x1.8p52;
        const Real nearest = (v + kShift) - kShift;
        return nearest - keep(nearest > v, splat(1.0));
    }
    static LANES8 Idx toIndex(Real v) { return (Idx)_mm512_cvttpd_epi32(v.v); }
    static LANES8 Real toReal(Idx i) { return {_mm512_cvtepi32_pd((__m256i)i)}; }
    static LANES8 Real gather(const double* p, Idx at) {
        return {_mm512_setr_pd(p[at[0]], p[at[1]], p[at[2]], p[at[3]], p[at[4]], p[at[5]], p[at[6]], p[at[7]])};
    }
    // The rows of four from one before each index, two to a vector, turned
    // into the columns: y0 takes elements 0 and 4 of each vector, y1 1 and 5,
    // y2 2 and 6.
    static LANES8 __m512d rows(const double* a, const double* b) {
        return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(a)), _mm256_loadu_pd(b), 1);
    }
    static LANES8 void readRows(const double* p, Idx at, Real& y0, Real& y1, Real& y2) {
        p -= 1;
        const __m512d r01 = rows(p + at[0], p + at[1]), r23 = rows(p + at[2], p + at[3]);
        const __m512d r45 = rows(p + at[4], p + at[5]), r67 = rows(p + at[6], p + at[7]);
        const __m512i first = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);  // y0, y1 of four rows
        const __m512i third = _mm512_setr_epi64(2, 6, 10, 14, 2, 6, 10, 14);
        const __m512d low = _mm512_permutex2var_pd(r01, first, r23), high = _mm512_permutex2var_pd(r45, first, r67);
        const __m512d lowThird = _mm512_permutex2var_pd(r01, third, r23);
        const __m512d highThird = _mm512_permutex2var_pd(r45, third, r67);
        y0.v = _mm512_shuffle_f64x2(low, high, _MM_SHUFFLE(1, 0, 1, 0));
        y1.v = _mm512_shuffle_f64x2(low, high, _MM_SHUFFLE(3, 2, 3, 2));
        y2.v = _mm512_shuffle_f64x2(lowThird, highThird, _MM_SHUFFLE(1, 0, 1, 0));
    }
    static LANES8 Real reversed(Real v) {
        return {_mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), v.v)};
    }
    // {a[7], a[5], a[3], a[1], b[7], b[5], b[3], b[1]}.
    static LANES8 Real everyOtherBack(Real a, Real b) {
        return {_mm512_permutex2var_pd(a.v, _mm512_setr_epi64(7, 5, 3, 1, 15, 13, 11, 9), b.v)};
    }
    static LANES8 Sum zeroSum() { return Sum{0, 0, 0, 0}; }
    static LANES8 void accumulate(Sum& sum, Real v) {
        sum += (Sum)_mm512_castpd512_pd256(v.v);
        sum += (Sum)_mm512_extractf64x4_pd(v.v, 1);
    }
    static LANES8 double sum(Sum v) { return (v[0] + v[1]) + (v[2] + v[3]); }
    // Rows r[i] to columns: element j of r[i] becomes element i of r[j].
    static LANES8 void transpose(Real* r) {
        __m512d x[8], y[8];
        for (int k = 0; k < 8; k += 2) {
            x[k] = _mm512_unpacklo_pd(r[k].v, r[k + 1].v);      // columns 0, 2, 4, 6 of rows k, k + 1
            x[k + 1] = _mm512_unpackhi_pd(r[k].v, r[k + 1].v);  // columns 1, 3, 5, 7
        }
        for (int k = 0; k < 8; k += 4) {
            y[k] = _mm512_shuffle_f64x2(x[k], x[k + 2], 0x88);          // columns 0, 4 of rows k .. k + 3
            y[k + 1] = _mm512_shuffle_f64x2(x[k + 1], x[k + 3], 0x88);  // 1, 5
            y[k + 2] = _mm512_shuffle_f64x2(x[k], x[k + 2], 0xDD);      // 2, 6
            y[k + 3] = _mm512_shuffle_f64x2(x[k + 1], x[k + 3], 0xDD);  // 3, 7
        }
        for (int c = 0; c < 4; ++c) {
            r[c].v = _mm512_shuffle_f64x2(y[c], y[c + 4], 0x88);
            r[c + 4].v = _mm512_shuffle_f64x2(y[c], y[c + 4], 0xDD);
        }
    }
    // The three points before, at and after each position of `pos`, which
    // starts at `first`, from p (the history at first's index) when every
    // position lies 0 to 13 on from first and the stretch reaches no further
    // than `room` entries on (the history has three entries past its end);
    // else false.
    static LANES8 bool readNear(const double* p, Real pos, double first, int32_t room, Real& y0, Real& y1, Real& y2) {
        const Real on = pos - first;
        if (room < 12 || (on < 0.0).k != 0 || (on > 13.0).k != 0) return false;
        const __m512d a = _mm512_loadu_pd(p - 1), b = _mm512_loadu_pd(p + 7);
        const __m512i i = _mm512_cvttpd_epi64(on.v), one = _mm512_set1_epi64(1);
        y0.v = _mm512_permutex2var_pd(a, i, b);
        y1.v = _mm512_permutex2var_pd(a, _mm512_add_epi64(i, one), b);
        y2.v = _mm512_permutex2var_pd(a, _mm512_add_epi64(i, _mm512_add_epi64(one, one)), b);
        return true;
    }
    static LANES8 double first(Real v) { return _mm512_cvtsd_f64(v.v); }
    static LANES8 unsigned laneBits(Mask m) { return m.k; }
    // The sine of every lane, the bits of deterministic::sine: its common
    // reduction and kernels lane by lane, then the rare arguments near a
    // multiple of pi/2 one by one, with care.
    static LANES8 Real sine(Real x) {
        namespace d = deterministic::detail;
        const Mask inRange = (x <= d::kLargestArgument) & (x >= -d::kLargestArgument);
        const Real in = keep(inRange, x);  // 0 outside the range and for NaN
        const Real shifted = in * d::kTwoOverPi + d::kRoundingShift;
        const Real k = shifted - d::kRoundingShift;
        const Real t = (in - k * d::kHalfPi1) - k * d::kHalfPi2;
        const Real w = k * d::kHalfPiAfter2;
        const Real hi = t - w;
        const Real lo = (t - hi) - w;
        const __m512i quadrant = _mm512_castpd_si512(shifted.v);
        const Mask careful = (k != 0.0) & (hi < d::kCarefulBelow) & (hi > -d::kCarefulBelow);
        // The cosine where the quadrant is odd, negated in quadrants 2 and 3.
        const __mmask8 odd = _mm512_test_epi64_mask(quadrant, _mm512_set1_epi64(1));
        const __m512d kernel = _mm512_mask_blend_pd(odd, d::sinKernel(hi, lo).v, d::cosKernel(hi, lo).v);
        const __mmask8 negated = _mm512_test_epi64_mask(quadrant, _mm512_set1_epi64(2));
        const __m512i bits = _mm512_castpd_si512(kernel);
        Real y = {_mm512_castsi512_pd(_mm512_mask_xor_epi64(bits, negated, bits, _mm512_set1_epi64(INT64_MIN)))};
        if (careful.k) {
            alignas(64) double args[8], values[8];
            store(args, x);
            store(values, y);
            for (int i = 0; i < 8; ++i)
                if (careful.k >> i & 1) values[i] = d::sineCareful(args[i], 0);
            y = load(values);
        }
        return y;
    }
};
#undef LANES8

}  // namespace lanes
#endif
