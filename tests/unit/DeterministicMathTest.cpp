// The deterministic functions against the long double ones of the C library,
// on random and edge arguments; the sine's array form against its scalar
// form; and hashes of their bits, the same on every platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "synthesis/DeterministicMath.h"
#include "synthesis/Lanes.h"

namespace {

using deterministic::sine;

// Error of y in units in the last place of the double nearest the reference.
double ulpError(double y, long double reference) {
    // A zero reference has no meaningful ulp, so anything but zero counts as an infinite error.
    if (reference == 0) return y == 0 ? 0 : std::numeric_limits<double>::infinity();
    int exponent;
    std::frexp(reference, &exponent);  // |reference| in [2^(exponent - 1), 2^exponent)
    // For a reference of 1, frexp gives exponent 1 and the ulp is 2^-52. The lower bound of -1074
    // is the spacing of subnormal doubles, which stops shrinking there.
    const long double ulp = std::ldexp(1.0L, std::max(exponent - 53, -1074));
    // The difference is taken in long double; where that type is wider than double, errors well
    // below one ulp remain visible.
    return static_cast<double>(std::fabs(static_cast<long double>(y) - reference) / ulp);
}

// The largest error so far and the argument that caused it, so a failure can name a case to
// reproduce.
struct Worst {
    double error = 0;
    double at = 0;
};

void measure(Worst& worst, double x) {
    const double e = ulpError(sine(x), sinl(static_cast<long double>(x)));
    if (!(e <= worst.error)) worst = {e, x};
}

void measureCosine(Worst& worst, double x) {
    const double e = ulpError(deterministic::cosine(x), cosl(static_cast<long double>(x)));
    if (!(e <= worst.error)) worst = {e, x};
}

std::string describe(const Worst& w) {
    char text[96];
    // %a prints the argument in hexadecimal, which loses no bits and can be pasted back as a
    // literal.
    std::snprintf(text, sizeof text, "%.3f ulp at x = %a", w.error, w.at);
    return text;
}

// The largest error measured over 18 million random arguments is 0.84 ulp
// (reduction within 2^-57 relative, kernel truncation below 2^-58, the rest
// is the rounding of the last few operations).
constexpr double kUlpBound = 1.0;

// The doubles next to k pi/2, where the reduction cancels most: the nearest
// one (computed in long double, so within an ulp of it) and two on each side.
std::vector<double> besideMultiplesOfHalfPi(const std::vector<double>& multiples) {
    std::vector<double> xs;
    const long double halfPi = 1.570796326794896619231321691639751442L;
    for (double k : multiples) {
        double x = static_cast<double>(k * halfPi);
        // Two steps down, then five values going up, give the nearest double and two on each side.
        // With the negatives that makes ten arguments per multiple.
        for (int step = 0; step < 2; ++step) x = std::nextafter(x, -HUGE_VAL);
        for (int step = 0; step < 5; ++step, x = std::nextafter(x, HUGE_VAL)) {
            xs.push_back(x);
            xs.push_back(-x);
        }
    }
    return xs;
}

}  // namespace

TEST(DeterministicSine, RandomArgumentsWithinOneUlp) {
    struct Range {
        const char* name;
        double low, high;
        bool logarithmic;
    };
    const Range ranges[] = {
        {"reduced range", -0.785398, 0.785398, false},
        {"below one, log-uniform", 0x1p-40, 1, true},
        {"a few turns", -20, 20, false},
        {"vibrato phases of minutes", 0, 1e5, false},
        {"up to 2^31, log-uniform", 1, 0x1p31, true},
    };
    // The seed fixes the generator's sequence, but the standard leaves the distribution's
    // algorithm open, so the arguments may differ between standard libraries. The hash tests
    // further down build theirs from integers for that reason.
    std::mt19937_64 generator(12345);
    for (const Range& r : ranges) {
        // Logarithmic ranges are drawn uniformly in the logarithm, so that small magnitudes get as
        // many samples per octave as large ones. Their low end must be above 0.
        std::uniform_real_distribution<double> draw(r.logarithmic ? std::log(r.low) : r.low,
                                                    r.logarithmic ? std::log(r.high) : r.high);
        Worst worst;
        for (int i = 0; i < 100000; ++i) {
            double x = draw(generator);
            // Undoes the logarithm and alternates the sign, since the logarithm could cover
            // positive arguments only.
            if (r.logarithmic) x = std::exp(x) * (i % 2 ? -1 : 1);
            measure(worst, x);
        }
        EXPECT_LE(worst.error, kUlpBound) << r.name << ": " << describe(worst);
        // Goes into the test report, so the measured error can be followed even while the test
        // passes.
        RecordProperty(std::string("max_ulp ") + r.name, describe(worst));
    }
}

TEST(DeterministicSine, EdgeArgumentsWithinOneUlp) {
    std::vector<double> xs = {
        0x1p-1074, DBL_MIN, 1e-300, 0x1p-27, 0x1p-26, 1e-8, 0.5, 0.785398163397448279, 0.785398163397448390,
        1, 2, 3, 1e3, 1e5, 1e6, 1e7, 1e8, 123456789.123, 1e9, 2e9, 0x1p31,
        // Doubles closest to a multiple of pi/2 (within 2^-52 .. 2^-60.5) at magnitudes up to 2^31.
        0x1.6c6cbc45dc8dep+5, 0x1.6c6cbc45dc8dep+6, 0x1.6c6cbc45dc8dep+9, 0x1.6c6cbc45dc8dep+12,
        0x1.b951f1572eba5p+23, 0x1.b951f1572eba5p+24, 0x1.b951f1572eba5p+28, 0x1.b951f1572eba5p+29,
        0x1.39c6fd67805a7p+18, 0x1.39c6fd67805a7p+19, 0x1.9eb7148f354d6p+20, 0x1.9eb7148f354d6p+21,
        0x1.921fb54442d18p+0, 0x1.921fb54442d18p+1, 0x1.921fb54442d18p+2};
    // The size is taken before the loop because the loop itself appends; otherwise it would go on
    // to negate its own additions without end.
    const size_t named = xs.size();
    for (size_t i = 0; i < named; ++i) xs.push_back(-xs[i]);
    std::vector<double> multiples;
    for (int k = 1; k <= 2000; ++k) multiples.push_back(k);
    // Covers the rest of the range in geometric steps. The bound of 1.3e9 keeps k * pi/2 below
    // about 2.04e9, inside the limit of 2^31.
    for (double k = 2001; k < 1.3e9; k *= 1.37) multiples.push_back(std::floor(k));
    for (double x : besideMultiplesOfHalfPi(multiples)) xs.push_back(x);

    Worst worst;
    for (double x : xs) measure(worst, x);
    EXPECT_LE(worst.error, kUlpBound) << describe(worst);
    RecordProperty("max_ulp edges", describe(worst));

    EXPECT_EQ(sine(0.0), 0.0);
    // -0.0 compares equal to 0.0, so the sign of zero needs checks of its own.
    EXPECT_FALSE(std::signbit(sine(0.0)));
    EXPECT_TRUE(std::signbit(sine(-0.0)));
    // For arguments this small the sine rounds to the argument itself, down to the smallest
    // subnormal.
    EXPECT_EQ(sine(0x1p-1074), 0x1p-1074);
    EXPECT_EQ(sine(-1e-300), -1e-300);
}

TEST(DeterministicSine, OutsideTheRangeAndNaNGiveZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // The first value is the double just above 2^31. The edge test includes 2^31 itself as a valid
    // argument, so together they pin the boundary.
    for (double x : {std::nextafter(0x1p31, inf), 1e10, 1e300, inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(sine(x), 0.0) << x;
        EXPECT_EQ(sine(-x), 0.0) << x;
    }
}

// Every length from 0 to 70 (pairs, an odd lane, more than one chunk), with
// arguments that need the careful reduction at scattered positions.
TEST(DeterministicCosine, WithinOneUlp) {
    std::mt19937_64 generator(99);
    std::vector<double> xs = {0, 0x1p-30, 0.5, 1, 0.785398163397448279, 2, 3, 1e3, 1e6, 123456789.123, 0x1p31};
    std::uniform_real_distribution<double> turns(-20, 20), wide(-1e6, 1e6);
    // Alternates between a few turns and large arguments, so that both kinds are covered equally.
    for (int i = 0; i < 100000; ++i) xs.push_back(i % 2 ? turns(generator) : wide(generator));
    std::vector<double> multiples;  // the cosine is small beside odd multiples of pi/2
    for (int k = 1; k <= 2000; k += 2) multiples.push_back(k);
    for (double x : besideMultiplesOfHalfPi(multiples)) xs.push_back(x);
    Worst worst;
    for (double x : xs) measureCosine(worst, x);
    EXPECT_LE(worst.error, kUlpBound) << describe(worst);
    RecordProperty("max_ulp cosine", describe(worst));

    EXPECT_EQ(deterministic::cosine(0.0), 1.0);
    EXPECT_EQ(deterministic::cosine(-0.0), 1.0);
    for (double x : {1e10, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(deterministic::cosine(x), 1.0) << "outside the range the argument counts as 0";
}

TEST(DeterministicExp2, WithinAnUlpAndAFifthAndExactAtIntegers) {
    std::mt19937_64 generator(5);
    // Within -1022 to 1023 the results are normal doubles, where the ulp bound applies; the ends
    // beyond are checked separately below.
    std::uniform_real_distribution<double> small(-0.5, 0.5), wide(-1022, 1023);
    Worst worst;
    for (int i = 0; i < 200000; ++i) {
        const double x = i % 2 ? small(generator) : wide(generator);
        const double e = ulpError(deterministic::exp2(x), exp2l(static_cast<long double>(x)));
        if (!(e <= worst.error)) worst = {e, x};
    }
    EXPECT_LE(worst.error, 1.2) << describe(worst);  // 1.13 the largest measured
    RecordProperty("max_ulp exp2", describe(worst));

    // Covers the integer powers with normal results and demands equality, which a relative error
    // bound would not ensure.
    for (int n = -1022; n <= 1023; ++n) ASSERT_EQ(deterministic::exp2(n), std::ldexp(1.0, n)) << n;
    // 2^-1023 could be held as a subnormal, but the function is expected to return 0 there. At the
    // other end, 2^1024 exceeds the largest double and gives infinity.
    EXPECT_EQ(deterministic::exp2(-1023), 0.0);
    EXPECT_EQ(deterministic::exp2(1024), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(deterministic::exp2(std::numeric_limits<double>::quiet_NaN())));
}

TEST(DeterministicLog2, WithinTwoUlpAndExactAtPowersOfTwo) {
    std::mt19937_64 generator(6);
    std::uniform_real_distribution<double> nearOne(0.5, 2), exponent(-1000, 1000);
    Worst worst;
    for (int i = 0; i < 200000; ++i) {
        // Random exponents spread the arguments over about 2000 octaves. Rounding in std::exp2
        // does not matter, because the reference is computed from the resulting x.
        const double x = i % 2 ? nearOne(generator) : std::exp2(exponent(generator));
        const long double reference = log2l(static_cast<long double>(x));
        // Near 1 the result is small and only its absolute error is bounded.
        const double e = std::fabs(reference) < 0.5L
                             ? static_cast<double>(std::fabs(deterministic::log2(x) - reference) / 0x1p-52L)
                             : ulpError(deterministic::log2(x), reference);
        // The two error scales share one maximum. For results below 0.5 in magnitude, a value of 2
        // means an absolute error of 2 * 2^-52.
        if (!(e <= worst.error)) worst = {e, x};
    }
    EXPECT_LE(worst.error, 2.0) << describe(worst);
    RecordProperty("max_ulp log2", describe(worst));

    for (int n = -1022; n <= 1023; ++n) ASSERT_EQ(deterministic::log2(std::ldexp(1.0, n)), n) << n;
    EXPECT_TRUE(std::isnan(deterministic::log2(0.0)));
    EXPECT_TRUE(std::isnan(deterministic::log2(-1.0)));
    EXPECT_EQ(deterministic::log2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

TEST(DeterministicSine, ArrayFormGivesTheScalarBits) {
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> draw(-1e6, 1e6);
    // Five multiples give fifty arguments close to a multiple of pi/2, mixed into the arrays
    // below.
    const std::vector<double> hard = besideMultiplesOfHalfPi({1, 2, 7, 1e5, 123456789});
    for (int n = 0; n <= 70; ++n) {
        // y has one element more than the sine may write. Its value of 5.0 cannot be a sine, so an
        // overrun shows up in the check after the loop.
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n) + 1, 5.0);
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] = i % 7 == 3 ? hard[static_cast<size_t>(i + n) % hard.size()] : draw(generator);
        // Index 9 is not one of the places given a hard argument (3, 10, 17 and so on), so the NaN
        // sits beside one instead of replacing it.
        if (n > 10) x[9] = std::numeric_limits<double>::quiet_NaN();
        sine(x.data(), y.data(), n);
        for (int i = 0; i < n; ++i) {
            const double want = sine(x[static_cast<size_t>(i)]);
            // Compares bytes, so a zero of the wrong sign fails as well.
            ASSERT_EQ(std::memcmp(&y[static_cast<size_t>(i)], &want, sizeof want), 0) << "length " << n << ", lane " << i;
        }
        EXPECT_EQ(y[static_cast<size_t>(n)], 5.0) << "nothing written past the end";
    }
}

#if LANES_WIDE8
// The target attribute confines AVX-512 instructions to this function, and flatten asks for the
// calls in it to be inlined so that they are built for the same target. Call it only after the
// processor check in the test below; elsewhere it could stop the program with an illegal
// instruction.
__attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"), flatten)) void wide8Sine(const double* x, double* y) {
    lanes::Wide8::store(y, lanes::Wide8::sine(lanes::Wide8::load(x)));
}

// The eight-wide form (AVX-512 code) gives the scalar bits, also where some
// lanes lie near a multiple of pi/2 and others do not, and out of range.
TEST(DeterministicSine, EightWideFormGivesTheScalarBits) {
    __builtin_cpu_init();
    // These are the AVX-512 parts named in the target attribute of wide8Sine; the two lists must
    // be kept in step.
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw")))
        GTEST_SKIP() << "no AVX-512 here";
    std::mt19937_64 generator(11);
    std::uniform_real_distribution<double> draw(-1e6, 1e6);
    const std::vector<double> hard = besideMultiplesOfHalfPi({1, 2, 7, 1e5, 123456789});
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Must hold eight entries, as the index below is drawn modulo 8.
    const double odd[] = {0.0, -0.0, 3e9, -3e9, nan, inf, 1e-300, -0.7853981633974483};
    for (int round = 0; round < 2000; ++round) {
        double x[8], y[8];
        for (int i = 0; i < 8; ++i) {
            const auto pick = generator() % 8;
            // Of eight equally likely picks, two take an argument near a multiple of pi/2, one an
            // odd value and five an ordinary one, so most vectors mix lanes of different kinds.
            x[i] = pick < 2 ? hard[generator() % hard.size()] : pick < 3 ? odd[generator() % 8] : draw(generator);
        }
        wide8Sine(x, y);
        for (int i = 0; i < 8; ++i) {
            const double want = sine(x[i]);
            ASSERT_EQ(std::memcmp(&y[i], &want, sizeof want), 0) << "round " << round << ", lane " << i << ": " << x[i];
        }
    }
}
#endif

// The bits of 20000 results over arguments built exactly from integers,
// hashed (FNV-1a over the 64-bit patterns): a platform, compiler or flag that
// changes any of them fails here.
template <class Function>
uint64_t hashOfResults(Function function, int lowestExponent, int exponents) {
    uint64_t hash = 14695981039346656037ull;
    uint32_t state = 1;
    const auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence does not depend on
        // the platform.
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        // The shift leaves a 24-bit integer, which a double holds exactly, and ldexp only moves
        // its exponent. With a lowest exponent of -44 and 40 of them, the magnitude stays below
        // 2^24 * 2^-5 = 2^19.
        const double magnitude =
            std::ldexp(static_cast<double>(next() >> 8), static_cast<int>(next() % exponents) + lowestExponent);
        const double x = (next() & 1) ? -magnitude : magnitude;
        const double y = function(x);
        uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        for (int b = 0; b < 8; ++b) {
            // Bytes are taken by shifting, lowest first, so the hash does not depend on the byte
            // order in memory.
            hash ^= (bits >> (8 * b)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

TEST(DeterministicSine, SameBitsEverywhere) {
    // |x| < 2^20
    EXPECT_EQ(hashOfResults([](double x) { return sine(x); }, -44, 40), 0x8069fa7e3ceed152ull);
    // An intended change to the functions that alters even one result bit needs new hashes here.
    EXPECT_EQ(hashOfResults([](double x) { return deterministic::cosine(x); }, -44, 40), 0xed2cb52cbf667360ull);
}

TEST(DeterministicExp2, SameBitsEverywhere) {
    // |x| < 2^10
    EXPECT_EQ(hashOfResults([](double x) { return deterministic::exp2(x); }, -44, 30), 0xe0cd882b2f6b15b9ull);
}

TEST(DeterministicLog2, SameBitsEverywhere) {
    // The logarithm of a negative number is NaN, so the sign is removed to make those arguments
    // test real results. Exponents from -60 to 19 put the arguments below 2^43.
    EXPECT_EQ(hashOfResults([](double x) { return deterministic::log2(std::fabs(x)); }, -60, 80), 0xa7b080a007296766ull);
}
