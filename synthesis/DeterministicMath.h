#pragma once

// Sine, cosine, 2^x and log2 built from IEEE-754 double addition,
// subtraction, multiplication, division and conversions only, so that a
// given argument gives the same bits on every platform and compiler that
// round doubles to nearest without fused multiply-add or extended precision
// (the build's -ffp-contract=off, SSE2 on x86). The runtime libraries'
// functions differ in the last bit between C libraries.
//
// Sine and cosine: within one unit in the last place for |x| <= 2^31 (0.84
// ulp the largest error measured against a long double reference, see the
// tests). Outside that range, and for NaN, the argument counts as 0: the
// sine is 0, the cosine 1.
//
// Method: x = k pi/2 + r with |r| <= pi/4 by Cody-Waite reduction, then a
// Taylor polynomial for sin r or cos r by the quadrant k mod 4. The reduced
// argument is carried as a pair hi + lo. The common case is one template for
// a double and, with GCC and Clang, for a vector of two doubles (SSE2, NEON):
// the same operations lane by lane, so the array form gives the same bits as
// the scalar one.

#include <cstdint>
#include <cstring>
#include <limits>

// The kernels are inlined into every caller, so that a caller compiled for a
// wider instruction set (the AVX2 clone of the per-sample path) compiles
// them so too.
#define DETERMINISTIC_INLINE __attribute__((always_inline)) inline

namespace deterministic {
namespace detail {

constexpr double kLargestArgument = 2147483648.0;  // 2^31, so |k| < 2^31
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kRoundingShift = 0x1.8p52;  // (v + shift) - shift rounds |v| < 2^51 to an integer

// pi/2 cut into pieces of at most 22 significant bits, at bits 2^0 .. 2^-21,
// 2^-22 .. 2^-43 and so on, and the remainders after two, three and five
// pieces rounded to doubles (relative error below 2^-53 each).
// With |k| < 2^31 every k * kHalfPi<j> is exact.
constexpr double kHalfPi1 = 0x1.921fb0p+0;
constexpr double kHalfPi2 = 0x1.5110b0p-22;
constexpr double kHalfPi3 = 0x1.184698p-44;
constexpr double kHalfPi4 = 0x1.319880p-69;
constexpr double kHalfPi5 = 0x1.1701b8p-88;
constexpr double kHalfPiAfter2 = 0x1.18469898cc517p-44;   // pi/2 - pieces 1, 2 (within 2^-103)
constexpr double kHalfPiAfter3 = 0x1.3198a2e037073p-69;   // pi/2 - pieces 1 .. 3 (within 2^-122)
constexpr double kHalfPiAfter5 = 0x1.cd129024e088ap-115;  // pi/2 - pieces 1 .. 5 (within 2^-168)

// Below this |hi| the common reduction is not accurate enough relative to r.
constexpr double kCarefulBelow = 0x1p-10;

// Taylor coefficients; every factorial is exact in a double, so each
// quotient is the correctly rounded value on every compiler.
constexpr double kSin3 = -1.0 / 6;
constexpr double kSin5 = 1.0 / 120;
constexpr double kSin7 = -1.0 / 5040;
constexpr double kSin9 = 1.0 / 362880;
constexpr double kSin11 = -1.0 / 39916800;
constexpr double kSin13 = 1.0 / 6227020800.0;
constexpr double kSin15 = -1.0 / 1307674368000.0;
constexpr double kSin17 = 1.0 / 355687428096000.0;
constexpr double kCos4 = 1.0 / 24;
constexpr double kCos6 = -1.0 / 720;
constexpr double kCos8 = 1.0 / 40320;
constexpr double kCos10 = -1.0 / 3628800;
constexpr double kCos12 = 1.0 / 479001600;
constexpr double kCos14 = -1.0 / 87178291200.0;
constexpr double kCos16 = 1.0 / 20922789888000.0;

// Lane types: a double with a 64-bit mask, or (GCC, Clang) two of each, the
// width of SSE2 and NEON registers.
#if defined(__GNUC__)
#define DETERMINISTIC_MATH_PAIRS 1
typedef double Double2 __attribute__((vector_size(16)));
typedef uint64_t Bits2 __attribute__((vector_size(16)));
// Four lanes, for code compiled for AVX2 only (inlined there, never passed
// across a call, so no ABI is involved).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Double4 __attribute__((vector_size(32)));
typedef uint64_t Bits4 __attribute__((vector_size(32)));
#endif

inline uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline double realOf(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
inline uint64_t maskOf(bool b) { return 0 - static_cast<uint64_t>(b); }
// All ones where -2^31 <= x <= 2^31 (not for NaN).
inline uint64_t inRangeMask(double x) { return maskOf((x <= kLargestArgument) & (x >= -kLargestArgument)); }
// All ones where k != 0 and |hi| < 2^-10.
inline uint64_t carefulMask(double k, double hi) {
    return maskOf((k != 0) & (hi < kCarefulBelow) & (hi > -kCarefulBelow));
}

#if DETERMINISTIC_MATH_PAIRS
DETERMINISTIC_INLINE Bits2 bitsOf(Double2 v) { return reinterpret_cast<Bits2>(v); }
DETERMINISTIC_INLINE Double2 realOf(Bits2 b) { return reinterpret_cast<Double2>(b); }
DETERMINISTIC_INLINE Bits2 inRangeMask(Double2 x) {
    return reinterpret_cast<Bits2>(x <= kLargestArgument) & reinterpret_cast<Bits2>(x >= -kLargestArgument);
}
DETERMINISTIC_INLINE Bits2 carefulMask(Double2 k, Double2 hi) {
    return reinterpret_cast<Bits2>(k != 0.0) & reinterpret_cast<Bits2>(hi < kCarefulBelow) &
           reinterpret_cast<Bits2>(hi > -kCarefulBelow);
}
DETERMINISTIC_INLINE Bits4 bitsOf(Double4 v) { return reinterpret_cast<Bits4>(v); }
DETERMINISTIC_INLINE Double4 realOf(Bits4 b) { return reinterpret_cast<Double4>(b); }
DETERMINISTIC_INLINE Bits4 inRangeMask(Double4 x) {
    return reinterpret_cast<Bits4>(x <= kLargestArgument) & reinterpret_cast<Bits4>(x >= -kLargestArgument);
}
DETERMINISTIC_INLINE Bits4 carefulMask(Double4 k, Double4 hi) {
    return reinterpret_cast<Bits4>(k != 0.0) & reinterpret_cast<Bits4>(hi < kCarefulBelow) &
           reinterpret_cast<Bits4>(hi > -kCarefulBelow);
}
#endif

// a + b = s + e exactly (Knuth's two-sum).
inline void twoSum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// sin(hi + lo) for |hi| <= pi/4, |lo| <= ulp(hi) / 2:
// hi + lo - lo hi^2 / 2 + hi^3 p(hi^2), truncation error below 2^-62
// relative. Written as hi minus a correction so that sin(-0) is -0. The
// polynomials are evaluated by Estrin's scheme (pairs, then powers z^2, z^4)
// for a short dependency chain.
template <class Real>
DETERMINISTIC_INLINE Real sinKernel(Real hi, Real lo) {
    const Real z = hi * hi;
    const Real z2 = z * z;
    const Real z4 = z2 * z2;
    const Real p = ((kSin3 + kSin5 * z) + z2 * (kSin7 + kSin9 * z)) +
                   z4 * ((kSin11 + kSin13 * z) + z2 * (kSin15 + kSin17 * z));
    return hi - ((0.5 * z * lo - lo) - z * hi * p);
}

// cos(hi + lo) for |hi| <= pi/4: 1 - hi^2 / 2 + hi^4 q(hi^2) - hi lo, with
// the rounding error of 1 - hi^2 / 2 added back; truncation error below 2^-58.
template <class Real>
DETERMINISTIC_INLINE Real cosKernel(Real hi, Real lo) {
    const Real z = hi * hi;
    const Real z2 = z * z;
    const Real z4 = z2 * z2;
    const Real half = 0.5 * z;
    const Real w = 1.0 - half;
    const Real q = ((kCos4 + kCos6 * z) + z2 * (kCos8 + kCos10 * z)) + z4 * ((kCos12 + kCos14 * z) + z2 * kCos16);
    return w + (((1.0 - w) - half) + (z2 * q - hi * lo));
}

// sin or cos of hi + lo by the quadrant, the low bits of the bits of
// k + 1.5 * 2^52: k mod 4 (two's complement for a negative k).
template <class Real, class Bits>
DETERMINISTIC_INLINE Real byQuadrant(Real hi, Real lo, Bits quadrant) {
    const Bits odd = 0 - (quadrant & 1);     // all ones: the cosine
    const Bits sign = (quadrant & 2) << 62;  // quadrants 2 and 3 negate
    return realOf(((bitsOf(sinKernel(hi, lo)) & ~odd) | (bitsOf(cosKernel(hi, lo)) & odd)) ^ sign);
}

// The common reduction, r = ((x - k p1) - k p2) - k p3' with p3' the
// remainder after two pieces. The first two steps are exact (k p1 and k p2
// are exact and each difference fits the grid of x and of the pieces); the
// last loses at most 2^-66.9, so r is known within 2^-57 relative when
// |r| >= 2^-10. A smaller |r| with k != 0 sets `careful` (all ones) for
// sineCareful. `quadrant` holds k mod 4 in its low bits. Branch-free.
template <class Real, class Bits>
DETERMINISTIC_INLINE void reduceCommon(Real x, Real& hi, Real& lo, Bits& quadrant, Bits& careful) {
    x = realOf(bitsOf(x) & inRangeMask(x));  // 0 outside the range and for NaN
    const Real shifted = x * kTwoOverPi + kRoundingShift;
    const Real k = shifted - kRoundingShift;  // the nearest integer to x 2/pi
    const Real t = (x - k * kHalfPi1) - k * kHalfPi2;
    const Real w = k * kHalfPiAfter2;
    hi = t - w;
    lo = (t - hi) - w;  // exact: |t| >= |w| whenever |hi| >= 2^-10
    quadrant = bitsOf(shifted);
    careful = carefulMask(k, hi);
}

// The reduction for |r| < 2^-10 with k != 0, about one argument in a
// thousand. Three pieces and the rest give r within 2^-90.6, enough for
// |r| >= 2^-35; below that the first four pieces subtract exactly, and five
// pieces and the rest give r within 2^-135.7. No double of magnitude up to
// 2^31 lies closer than 2^-60.5 to a multiple of pi/2.
inline double sineCareful(double x, uint64_t quadrantOffset) {
    const double shifted = x * kTwoOverPi + kRoundingShift;
    const double k = shifted - kRoundingShift;
    const double t2 = (x - k * kHalfPi1) - k * kHalfPi2;  // exact
    double h, l, hi, lo;
    twoSum(t2, -(k * kHalfPi3), h, l);
    twoSum(h, l - k * kHalfPiAfter3, hi, lo);
    if (hi < 0x1p-35 && hi > -0x1p-35) {
        const double t4 = (t2 - k * kHalfPi3) - k * kHalfPi4;  // exact for |r| < 2^-35
        twoSum(t4, -(k * kHalfPi5), h, l);
        twoSum(h, l - k * kHalfPiAfter5, hi, lo);
    }
    return byQuadrant(hi, lo, bitsOf(shifted) + quadrantOffset);
}

// sin x for offset 0, cos x = sin(x + pi/2) for offset 1 (one quadrant on).
inline double sineOfQuadrant(double x, uint64_t quadrantOffset) {
    double hi, lo;
    uint64_t quadrant, careful;
    reduceCommon(x, hi, lo, quadrant, careful);
    return careful ? sineCareful(x, quadrantOffset) : byQuadrant(hi, lo, quadrant + quadrantOffset);
}

}  // namespace detail

constexpr double kPi = 0x1.921fb54442d18p+1;  // the double nearest pi

inline double sine(double x) { return detail::sineOfQuadrant(x, 0); }
inline double cosine(double x) { return detail::sineOfQuadrant(x, 1); }

#if DETERMINISTIC_MATH_PAIRS
namespace detail {
// sine of every lane of a vector (Double2, or Double4 in AVX2 code), the
// same bits as the scalar form: the common reduction and kernels lane by
// lane, then the rare arguments near a multiple of pi/2 again, with care.
template <class Real, class Bits>
DETERMINISTIC_INLINE Real sineLanes(Real x) {
    constexpr int kLanes = sizeof(Real) / sizeof(double);
    Real hi, lo;
    Bits quadrant, careful;
    reduceCommon(x, hi, lo, quadrant, careful);
    Real y = byQuadrant(hi, lo, quadrant);
    uint64_t anyCareful = 0;
    for (int i = 0; i < kLanes; ++i) anyCareful |= careful[i];
    if (anyCareful)
        for (int i = 0; i < kLanes; ++i)
            if (careful[i]) y[i] = sineCareful(x[i], 0);
    return y;
}
}  // namespace detail

DETERMINISTIC_INLINE detail::Double2 sine(detail::Double2 x) { return detail::sineLanes<detail::Double2, detail::Bits2>(x); }
DETERMINISTIC_INLINE detail::Double4 sine(detail::Double4 x) { return detail::sineLanes<detail::Double4, detail::Bits4>(x); }
#endif

// y[i] = sine(x[i]) for 0 <= i < n, the same bits as the scalar form. In
// chunks of up to 32: a pass that reduces every argument, a pass that
// evaluates every kernel (two short dependency chains instead of one long
// one, so that the processor overlaps lanes), then the rare arguments near a
// multiple of pi/2 again, with care.
inline void sine(const double* x, double* y, int32_t n) {
    constexpr int32_t kChunk = 32;
    double hi[kChunk], lo[kChunk];
    uint64_t quadrant[kChunk];
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t count = n - start < kChunk ? n - start : kChunk;
        const double* const in = x + start;
        double* const out = y + start;
        uint64_t anyCareful = 0;
        int32_t i = 0;
#if DETERMINISTIC_MATH_PAIRS
        detail::Bits2 carefulPairs = {0, 0};
        for (; i + 2 <= count; i += 2) {
            detail::Double2 v, h, l;
            detail::Bits2 q, careful;
            std::memcpy(&v, in + i, sizeof v);
            detail::reduceCommon(v, h, l, q, careful);
            std::memcpy(hi + i, &h, sizeof h);
            std::memcpy(lo + i, &l, sizeof l);
            std::memcpy(quadrant + i, &q, sizeof q);
            carefulPairs |= careful;
        }
        anyCareful = carefulPairs[0] | carefulPairs[1];
#endif
        for (; i < count; ++i) {
            uint64_t careful;
            detail::reduceCommon(in[i], hi[i], lo[i], quadrant[i], careful);
            anyCareful |= careful;
        }

        i = 0;
#if DETERMINISTIC_MATH_PAIRS
        for (; i + 2 <= count; i += 2) {
            detail::Double2 h, l;
            detail::Bits2 q;
            std::memcpy(&h, hi + i, sizeof h);
            std::memcpy(&l, lo + i, sizeof l);
            std::memcpy(&q, quadrant + i, sizeof q);
            const detail::Double2 v = detail::byQuadrant(h, l, q);
            std::memcpy(out + i, &v, sizeof v);
        }
#endif
        for (; i < count; ++i) out[i] = detail::byQuadrant(hi[i], lo[i], quadrant[i]);

        if (anyCareful) {
            for (i = 0; i < count; ++i) {
                uint64_t q, careful;
                double h, l;
                detail::reduceCommon(in[i], h, l, q, careful);
                if (careful) out[i] = detail::sineCareful(in[i], 0);
            }
        }
    }
}

namespace detail {

// ln(2)^k / k!, k = 1 .. 14, rounded to doubles.
constexpr double kExp2Coefficients[14] = {
    0x1.62e42fefa39efp-1, 0x1.ebfbdff82c58fp-3, 0x1.c6b08d704a0c0p-5, 0x1.3b2ab6fba4e77p-7,
    0x1.5d87fe78a6731p-10, 0x1.430912f86c787p-13, 0x1.ffcbfc588b0c7p-17, 0x1.62c0223a5c824p-20,
    0x1.b5253d395e7c4p-24, 0x1.e4cf5158b8ecap-28, 0x1.e8cac7351bb25p-32, 0x1.c3bd650fc2986p-36,
    0x1.816193166d0f9p-40, 0x1.314964d5878a9p-44};

// 2 / ((2k + 1) ln 2), k = 0 .. 11, rounded to doubles: log2 m = z c(z^2)
// with z = (m - 1) / (m + 1).
constexpr double kLog2Coefficients[12] = {
    0x1.71547652b82fep+1, 0x1.ec709dc3a03fdp-1, 0x1.2776c50ef9bfep-1, 0x1.a61762a7aded9p-2,
    0x1.484b13d7c02a9p-2, 0x1.0c9a84994022dp-2, 0x1.c68f568d31760p-3, 0x1.89f3b1694cffep-3,
    0x1.5b9ac9b743f0dp-3, 0x1.3703c1f4d0ffep-3, 0x1.1964ec6fc9491p-3, 0x1.00ecd7e080215p-3};

constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;

}  // namespace detail

// 2^x for -1022 <= x <= 1023: x = n + f with n the nearest integer and
// |f| <= 1/2 (exact), 2^f by its Taylor polynomial of degree 14 (truncation
// below 2^-62), scaled by 2^n through the exponent bits. Within one ulp
// (see the tests). Below the range 0, above it infinity, NaN gives NaN.
inline double exp2(double x) {
    if (!(x >= -1022)) return x != x ? x : 0.0;
    if (x > 1023) return std::numeric_limits<double>::infinity();
    const double n = (x + detail::kRoundingShift) - detail::kRoundingShift;
    const double f = x - n;
    double p = detail::kExp2Coefficients[13];
    for (int k = 12; k >= 0; --k) p = detail::kExp2Coefficients[k] + f * p;
    const double twoToF = 1.0 + f * p;
    const uint64_t scale = static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52;
    return twoToF * detail::realOf(scale);
}

// log2 x for positive normal x: x = m 2^e with sqrt(1/2) <= m < sqrt(2)
// (exact, from the bits), log2 m by the odd series in z = (m - 1) / (m + 1),
// |z| <= 0.172, to z^23 (truncation below 2^-60). Within two ulp of the
// result, or 2^-52 absolute near x = 1 (see the tests). Zero, negative and
// subnormal arguments give NaN, infinity gives infinity.
inline double log2(double x) {
    if (!(x >= std::numeric_limits<double>::min())) return std::numeric_limits<double>::quiet_NaN();
    if (x > std::numeric_limits<double>::max()) return x;
    const uint64_t bits = detail::bitsOf(x);
    int64_t e = static_cast<int64_t>(bits >> 52) - 1023;
    double m = detail::realOf((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // [1, 2)
    if (m >= 2 * detail::kSqrtHalf) {
        m *= 0.5;  // exact
        ++e;
    }
    const double z = (m - 1) / (m + 1);
    const double z2 = z * z;
    double c = detail::kLog2Coefficients[11];
    for (int k = 10; k >= 0; --k) c = detail::kLog2Coefficients[k] + z2 * c;
    return static_cast<double>(e) + z * c;
}

}  // namespace deterministic
