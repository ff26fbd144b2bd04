#include "engine/MultirateProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "engine/FilterTables.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(ENSEMBLIX_NO_CPU_CLONES)
#define WIDE_CASCADE 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
int cascadeLanesAvailable();
}  // namespace

MultirateProcessor::MultirateProcessor()
    : cascadeLanes(cascadeLanesAvailable()),
      blockCapacity(0),
      hostSampleRate(0),
      decimation(1),
      decimationPhase(0),
      stereoIn(false),
      stereoOut(false),
      sectionCoefs{},
      numSections(0),
      cascadeGain(1),
      cascadeState{},
      outputLimit(HUGE_VAL),
      restAfter(0),
      resting(true),
      silentFrames(0) {}

void MultirateProcessor::reset() {
    if (decimation > 1) {
        clearCascade(kDown);
        clearCascade(kUp);
    }
    decimationPhase = 0;
    // The random sequences start again too, so that the same input after a
    // reset gives the same output whatever the instance did before.
    random = RandomSource();
    for (RandomSource& dither : ditherRandom) dither = RandomSource();
    resting = true;
    silentFrames = 0;
}

void MultirateProcessor::setSampleRate(double rate) {
    decimation = 1;
    numSections = 0;
    hostSampleRate = rate;
    const AntiAliasSection* table = nullptr;
    if (rate > 100000) {
        decimation = 4;
        table = kDecimate4Sections;
        cascadeGain = kDecimate4Gain;
    } else if (rate > 50000) {
        decimation = 2;
        table = kDecimate2Sections;
        cascadeGain = kDecimate2Gain;
    }
    if (table) {
        for (int s = 0; s < kAntiAliasSections; ++s) {
            double* c = sectionCoefs[s];
            c[0] = 1;
            c[1] = table[s].b1;
            c[2] = 1;
            c[3] = 1;
            c[4] = table[s].a1;
            c[5] = table[s].a2;
        }
        numSections = kAntiAliasSections;
    }
    // A rate the engine cannot run at passes audio through, as with no rate.
    bool accepted = std::isfinite(rate) && rate > 0;
    if (accepted) {
        try {
            setInternalSampleRate(rate / decimation);
        } catch (...) {
            accepted = false;
        }
    }
    if (!accepted) {
        hostSampleRate = 0;
        setInternalSampleRate(0);
    }
    // The phase carries over a rate change, but only within the new pattern:
    // a phase of 3 from a quarter rate is 1 of a half rate, never past it.
    decimationPhase %= decimation;
}

void MultirateProcessor::setBlockSize(int32_t frames) {
    if (blockCapacity < frames) {
        // Allocate first: if memory runs out the old buffers stay, and longer
        // blocks pass through unprocessed.
        std::unique_ptr<float[]> grown[4];
        for (auto& buffer : grown) {
            buffer.reset(new (std::nothrow) float[frames]);
            if (!buffer) break;
        }
        if (grown[3]) {
            for (int i = 0; i < 4; ++i) scratch[i] = std::move(grown[i]);
            blockCapacity = frames;
        }
    }
    // Rounded up in 64 bits: the largest announced sizes do not overflow.
    setInternalBlockSize(static_cast<int32_t>((static_cast<int64_t>(frames) + decimation - 1) / decimation));
}

namespace {

#define CASCADE_INLINE __attribute__((always_inline)) inline

// A sample of one channel is a double; the wavefront below runs the sections
// in the lanes of vectors of the compiler (pairs: SSE2 or NEON; quads and
// octets in the x86 clones), lane by lane the same IEEE-754 operations as for
// one double.
typedef double DoublePair __attribute__((vector_size(16)));
typedef float FloatPair __attribute__((vector_size(8)));

CASCADE_INLINE double roundedToFloat(double v) { return static_cast<float>(v); }
// Pairs to and from floats; with SSE2 written out as its conversions, which
// the compiler otherwise passes through memory.
#if defined(__SSE2__)
CASCADE_INLINE DoublePair roundedToFloat(DoublePair v) {
    return reinterpret_cast<DoublePair>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v))));
}
CASCADE_INLINE DoublePair loadPair(const float* left, const float* right) {
    return reinterpret_cast<DoublePair>(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))));
}
CASCADE_INLINE void storePair(float* left, float* right, DoublePair v) {
    const __m128 out = _mm_cvtpd_ps(reinterpret_cast<__m128d>(v));
    _mm_store_ss(left, out);
    _mm_store_ss(right, _mm_shuffle_ps(out, out, 1));
}
#else
CASCADE_INLINE DoublePair roundedToFloat(DoublePair v) {
    return __builtin_convertvector(__builtin_convertvector(v, FloatPair), DoublePair);
}
CASCADE_INLINE DoublePair loadPair(const float* left, const float* right) {
    const FloatPair in = {*left, *right};
    return __builtin_convertvector(in, DoublePair);
}
CASCADE_INLINE void storePair(float* left, float* right, DoublePair v) {
    const FloatPair out = __builtin_convertvector(v, FloatPair);
    *left = out[0];
    *right = out[1];
}
#endif

#if WIDE_CASCADE
// Quads and octets are for the AVX2 and AVX-512 clones alone: every function
// that takes or gives one is inlined there, and compiled for it.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double DoubleQuad __attribute__((vector_size(32)));
typedef float FloatQuad __attribute__((vector_size(16)));

// Widened element by element, which GCC makes one conversion of the quad.
CASCADE_INLINE DoubleQuad roundedToFloat(const DoubleQuad& v) {
    const FloatQuad f = __builtin_convertvector(v, FloatQuad);
    return DoubleQuad{f[0], f[1], f[2], f[3]};
}

// Octets likewise.
typedef double DoubleOctet __attribute__((vector_size(64)));
typedef float FloatOctet __attribute__((vector_size(32)));

CASCADE_INLINE DoubleOctet roundedToFloat(const DoubleOctet& v) {
    const FloatOctet f = __builtin_convertvector(v, FloatOctet);
    return DoubleOctet{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}
#endif

// The samples of a block: one channel, or two as the lanes of a pair.
struct OneChannel {
    typedef double Sample;
    static constexpr int kChannels = 1;
    const float* samples;
    CASCADE_INLINE double load(int32_t k) const { return samples[k]; }
};
struct ChannelPair {
    typedef DoublePair Sample;
    static constexpr int kChannels = 2;
    const float* left;
    const float* right;
    CASCADE_INLINE DoublePair load(int32_t k) const { return loadPair(left + k, right + k); }
};

constexpr int kLastSection = kAntiAliasSections - 1;

// The first kUsed lanes of a vector, the others 0.
template <int kUsed, class Vector, int... kLane>
CASCADE_INLINE Vector keptLanes(const Vector& v, std::integer_sequence<int, kLane...>) {
    constexpr int kLanes = sizeof...(kLane);
    return __builtin_shufflevector(v, Vector{}, (kLane < kUsed ? kLane : kLanes)...);
}
template <int kUsed, class Vector>
CASCADE_INLINE Vector keptLanes(const Vector& v) {
    return keptLanes<kUsed>(v, std::make_integer_sequence<int, sizeof(Vector) / sizeof(double)>());
}

// A vector's first kUsed lanes from and to memory; the load reads a whole
// vector and sets the others to 0.
template <int kUsed, class Vector>
CASCADE_INLINE void loadDoubles(Vector& v, const unsigned char* at) {
    std::memcpy(&v, at, sizeof v);
    v = keptLanes<kUsed>(v);
}
template <int kUsed, class Vector>
CASCADE_INLINE void storeDoubles(unsigned char* at, const Vector& v) {
    std::memcpy(at, &v, kUsed * sizeof(double));
}
// Lanes that hold floats (inputs and rounded outputs) are kept as floats.
template <int kUsed, class Vector>
CASCADE_INLINE void loadFloats(Vector& v, const unsigned char* at) {
    typedef float Floats __attribute__((vector_size(sizeof(Vector) / 2)));
    Floats f;
    std::memcpy(&f, at, sizeof f);
    v = keptLanes<kUsed>(__builtin_convertvector(f, Vector));
}
template <int kUsed, class Vector>
CASCADE_INLINE void storeFloats(unsigned char* at, const Vector& v) {
    typedef float Floats __attribute__((vector_size(sizeof(Vector) / 2)));
    const Floats f = __builtin_convertvector(v, Floats);
    std::memcpy(at, &f, kUsed * sizeof(float));
}

// A value per section into the lanes of a layout's vectors: vector v holds
// sections v, v + kChains, ..., one lane per channel each, 0 past them.
template <class Layout, class Value>
CASCADE_INLINE void bySection(typename Layout::Vector (&out)[Layout::kChains], Value value) {
    typedef typename Layout::Vector Vector;
    constexpr int kChains = Layout::kChains, kChannels = Layout::Buffer::kChannels;
    constexpr int kGroups = kAntiAliasSections / kChains, kLanes = sizeof(Vector) / sizeof(double);
    for (int v = 0; v < kChains; ++v) {
        double lanes[kLanes] = {};
        for (int g = 0; g < kGroups; ++g)
            for (int c = 0; c < kChannels; ++c) lanes[g * kChannels + c] = value(v + g * kChains);
        std::memcpy(&out[v], lanes, sizeof(Vector));
    }
}

// Each section is Direct Form I with b0 = b2 = a0 = 1, its coefficients b1,
// a1, a2 and state y1, y2 (unrounded outputs) and x1, x2 (inputs); its output
// is rounded to float before it feeds the next section or the sink. Each
// output waits on the previous one through a1 y1 (a multiply and two
// subtractions), so one section alone runs at the latency of that chain. The
// cascade therefore runs as a wavefront: step t takes section s to sample
// t - kSkew s, so that within a step the sections' chains are independent
// and the processor overlaps them.
//
// The sections sit in the lanes of kChains vectors (a Layout): vector v holds
// sections v, v + kChains, ..., one lane per channel each (lanes past them
// start from zeros and never feed the others). A step runs every vector once.
// Vector v + 1 takes vector v's rounded outputs of kSkew steps before, lane
// for lane; vector 0 takes the new sample and, one group of lanes up, the
// last vector's, whose top group is the cascade's output. Waiting kSkew steps
// keeps the rounding and the lane moves off the chains.
//
// The wavefront stays skewed from block to block: the cascade's state holds
// its registers. A block runs one step per sample, then kRamp steps more on
// the registers alone, with silence going in, to take the last section
// through the block's end; the block after gives those outputs again and
// skips them. All zero is the state of a silent past, as after a reset.
template <class Layout>
struct Wavefront {
    typedef typename Layout::Buffer::Sample Sample;
    typedef typename Layout::Vector Vector;
    static constexpr int kChains = Layout::kChains, kSkew = Layout::kSkew;
    static constexpr int kChannels = Layout::Buffer::kChannels, kGroups = kAntiAliasSections / kChains;
    static constexpr int kLanes = sizeof(Vector) / sizeof(double), kUsed = kGroups * kChannels;
    static constexpr int32_t kRamp = kSkew * kLastSection;
    // A step rounds the outputs of kLag steps before, which are due kSkew
    // steps after they were computed: issued after the step's chains, the
    // processor takes them first.
    static constexpr int kLag = kSkew > 2 ? 2 : 1;
    static_assert(kAntiAliasSections % kChains == 0, "every vector holds as many sections");
    static_assert(kUsed <= kLanes, "the sections fit the lanes");

    // The state in memory, the used lanes alone: every vector's y1 and y2;
    // then, as floats, the outputs on their way (by phase, every vector's,
    // the last one's without its top group, the cascade's output) and every
    // vector's x1 and x2. The last load reads past these by kLanes - kUsed floats.
    static constexpr int kRingRow = kChains * kUsed - kChannels;
    static constexpr int kFloatsAt = 2 * kChains * kUsed * sizeof(double);
    static constexpr int kInputsAt = kFloatsAt + kSkew * kRingRow * sizeof(float);
    static constexpr int kStateBytes = kInputsAt + (2 * kChains * kUsed + kLanes - kUsed) * sizeof(float);
    // Where vector v's y1 (k 0) or y2 (k 1), its x1 or x2, and its ring at phase i lie.
    static constexpr int outputsAt(int v, int k) { return (2 * v + k) * kUsed * sizeof(double); }
    static constexpr int inputsAt(int v, int k) { return kInputsAt + (2 * v + k) * kUsed * sizeof(float); }
    static constexpr int ringAt(int v, int i) { return kFloatsAt + (i * kRingRow + v * kUsed) * sizeof(float); }

    Vector b1[kChains], a1[kChains], a2[kChains];
    Vector y1[kChains], y2[kChains], x1[kChains], x2[kChains];
    // out[v][i]: vector v's rounded outputs of its last step at phase i (the
    // step's count modulo kSkew, from 0 at a block's start).
    Vector out[kChains][kSkew];
    Vector older[kChains];  // with kLag 2: the unrounded outputs of two steps before

    // coefs: the sections' b0, b1, b2, a0, a1, a2.
    CASCADE_INLINE void loadCoefficients(const double (*coefs)[6]) {
        bySection<Layout>(b1, [&](int s) { return coefs[s][1]; });
        bySection<Layout>(a1, [&](int s) { return coefs[s][4]; });
        bySection<Layout>(a2, [&](int s) { return coefs[s][5]; });
    }

    CASCADE_INLINE void loadState(const unsigned char* state) {
        for (int v = 0; v < kChains; ++v) {
            loadDoubles<kUsed>(y1[v], state + outputsAt(v, 0));
            loadDoubles<kUsed>(y2[v], state + outputsAt(v, 1));
            loadFloats<kUsed>(x1[v], state + inputsAt(v, 0));
            loadFloats<kUsed>(x2[v], state + inputsAt(v, 1));
            for (int i = 0; i < kSkew; ++i) {
                if (v < kChains - 1)
                    loadFloats<kUsed>(out[v][i], state + ringAt(v, i));
                else if constexpr (kUsed > kChannels)
                    loadFloats<kUsed - kChannels>(out[v][i], state + ringAt(v, i));
                else
                    out[v][i] = Vector{};
            }
        }
    }

    // At phase kPhase, after a block's last step: the state as the next
    // block starts it, at phase 0. The last steps' outputs are rounded here,
    // as the steps after them would.
    template <int kPhase>
    CASCADE_INLINE void storeState(unsigned char* state) {
        for (int v = 0; v < kChains; ++v) {
            out[v][(kPhase + kSkew - 1) % kSkew] = roundedToFloat(y1[v]);
            if constexpr (kLag == 2) out[v][(kPhase + kSkew - 2) % kSkew] = roundedToFloat(y2[v]);
        }
        for (int v = 0; v < kChains; ++v) {
            storeDoubles<kUsed>(state + outputsAt(v, 0), y1[v]);
            storeDoubles<kUsed>(state + outputsAt(v, 1), y2[v]);
            storeFloats<kUsed>(state + inputsAt(v, 0), x1[v]);
            storeFloats<kUsed>(state + inputsAt(v, 1), x2[v]);
            for (int i = 0; i < kSkew; ++i) {
                const Vector& ring = out[v][(i + kPhase) % kSkew];
                if (v < kChains - 1)
                    storeFloats<kUsed>(state + ringAt(v, i), ring);
                else if constexpr (kUsed > kChannels)
                    storeFloats<kUsed - kChannels>(state + ringAt(v, i), ring);
            }
        }
    }

    // One step at phase i, x into section 0; gives the last section's
    // rounded output of kLag steps before.
    CASCADE_INLINE auto step(int i, const Sample& x) {
        Vector in[kChains];
        in[0] = Layout::enter(x, out[kChains - 1][i]);
        for (int v = 1; v < kChains; ++v) in[v] = out[v - 1][i];
        for (int v = 0; v < kChains; ++v) {
            const Vector y = ((b1[v] * x1[v] + in[v]) + x2[v]) - a1[v] * y1[v] - a2[v] * y2[v];
            x2[v] = x1[v];
            x1[v] = in[v];
            if constexpr (kLag == 2) older[v] = y2[v];
            y2[v] = y1[v];
            y1[v] = y;
        }
        const int before = (i + kSkew - kLag) % kSkew;
        for (int v = 0; v < kChains; ++v) out[v][before] = roundedToFloat(kLag == 2 ? older[v] : y2[v]);
        return Layout::leave(out[kChains - 1][before]);
    }
};

// A block's end at phase kPhase (frames modulo kSkew), found from kPhase 0
// up: the state kept, then the steps that take the last section through the
// block's last sample.
template <int kPhase, class Layout, class Sink>
CASCADE_INLINE void finishBlock(Wavefront<Layout>& w, unsigned char* state, int32_t frames, Sink& sink) {
    typedef Wavefront<Layout> Wavefront;
    constexpr int kSkew = Wavefront::kSkew;
    constexpr int32_t kDue = Wavefront::kRamp + Wavefront::kLag;
    if constexpr (kPhase + 1 < kSkew) {
        if (frames % kSkew != kPhase) return finishBlock<kPhase + 1>(w, state, frames, sink);
    }
    w.template storeState<kPhase>(state);
    const typename Wavefront::Sample silence = {};
    for (int32_t d = 0; d < Wavefront::kRamp; d += kSkew) {
        for (int i = 0; i < kSkew; ++i) {
            const auto y = w.step((kPhase + i) % kSkew, silence);
            if (frames + d + i >= kDue) sink(frames + d + i - kDue, y);
        }
    }
    constexpr int kLast = Layout::kChains - 1;
    if constexpr (Wavefront::kLag == 2) {
        if (frames >= 2) sink(frames - 2, Layout::leave(roundedToFloat(w.y2[kLast])));
    }
    sink(frames - 1, Layout::leave(roundedToFloat(w.y1[kLast])));
}

// The cascade over a block of frames from its state, which it carries on;
// the last section's outputs go to sink(k, output), in order.
template <class Layout, class Sink>
CASCADE_INLINE void runWavefront(const double (*coefs)[6], unsigned char* state, const typename Layout::Buffer& buffer,
                                 int32_t frames, Sink& sink) {
    typedef Wavefront<Layout> Wavefront;
    constexpr int kSkew = Wavefront::kSkew;
    constexpr int32_t kDue = Wavefront::kRamp + Wavefront::kLag;  // a step gives the output of the sample kDue before
    if (frames < 1) return;
    Wavefront w;
    w.loadCoefficients(coefs);
    w.loadState(state);
    int32_t t = 0;
    for (; t + kSkew <= frames; t += kSkew) {
        for (int i = 0; i < kSkew; ++i) {
            const auto y = w.step(i, buffer.load(t + i));
            if (t + i >= kDue) sink(t + i - kDue, y);
        }
    }
    for (int i = 0; i < kSkew - 1 && t + i < frames; ++i) {
        const auto y = w.step(i, buffer.load(t + i));
        if (t + i >= kDue) sink(t + i - kDue, y);
    }
    finishBlock<0>(w, state, frames, sink);
}

// One channel in pairs: sections s and s + 3 share a vector.
struct OneChannelInPairs {
    typedef OneChannel Buffer;
    typedef DoublePair Vector;
    static constexpr int kChains = 3, kSkew = 3;
    static CASCADE_INLINE Vector enter(double x, Vector last) { return Vector{x, last[0]}; }
    static CASCADE_INLINE double leave(Vector last) { return last[1]; }
};

// Two channels in pairs: a vector is one section, left and right.
struct ChannelPairInPairs {
    typedef ChannelPair Buffer;
    typedef DoublePair Vector;
    static constexpr int kChains = 6, kSkew = 2;
    static CASCADE_INLINE Vector enter(DoublePair x, Vector) { return x; }
    static CASCADE_INLINE DoublePair leave(Vector last) { return last; }
};

// The cascade is compiled three times on x86: with the pairs above for the
// baseline, for AVX2 with the sections in quads and for AVX-512 in octets;
// a MultirateProcessor takes the widest the CPU runs when it is made. None
// uses fused multiply-add, and all compute every section with the same
// operations in the same order, so all give the same bits.
#if WIDE_CASCADE

// One channel in quads: sections s, s + 2 and s + 4 share a vector.
struct OneChannelInQuads {
    typedef OneChannel Buffer;
    typedef DoubleQuad Vector;
    static constexpr int kChains = 2, kSkew = 4;
    static CASCADE_INLINE Vector enter(double x, const Vector& last) {
        const Vector in = {x, 0, 0, 0};
        return __builtin_shufflevector(last, in, 4, 0, 1, 2);
    }
    static CASCADE_INLINE double leave(const Vector& last) { return last[2]; }
};

// Two channels in quads: sections s and s + 3 share a vector, left and right each.
struct ChannelPairInQuads {
    typedef ChannelPair Buffer;
    typedef DoubleQuad Vector;
    static constexpr int kChains = 3, kSkew = 3;
    static CASCADE_INLINE Vector enter(const DoublePair& x, const Vector& last) {
        return __builtin_shufflevector(__builtin_shufflevector(x, x, 0, 1, -1, -1), last, 0, 1, 4, 5);
    }
    static CASCADE_INLINE DoublePair leave(const Vector& last) { return __builtin_shufflevector(last, last, 2, 3); }
};

// One channel in an octet: all six sections in one vector.
struct OneChannelInOctets {
    typedef OneChannel Buffer;
    typedef DoubleOctet Vector;
    static constexpr int kChains = 1, kSkew = 4;
    static CASCADE_INLINE Vector enter(double x, const Vector& last) {
        const Vector in = {x};
        return __builtin_shufflevector(last, in, 8, 0, 1, 2, 3, 4, 5, 6);
    }
    static CASCADE_INLINE double leave(const Vector& last) { return last[5]; }
};

// Two channels in octets: sections s, s + 2 and s + 4 share a vector, left and right each.
struct ChannelPairInOctets {
    typedef ChannelPair Buffer;
    typedef DoubleOctet Vector;
    static constexpr int kChains = 2, kSkew = 3;
    static CASCADE_INLINE Vector enter(const DoublePair& x, const Vector& last) {
        const Vector wide = {x[0], x[1]};
        return __builtin_shufflevector(wide, last, 0, 1, 8, 9, 10, 11, 12, 13);
    }
    static CASCADE_INLINE DoublePair leave(const Vector& last) { return __builtin_shufflevector(last, last, 4, 5); }
};

template <class Layout, class Sink>
__attribute__((target("avx2"))) void cascadeAvx2(const double (*coefs)[6], unsigned char* state,
                                                 const typename Layout::Buffer& buffer, int32_t frames, Sink& sink) {
    runWavefront<Layout>(coefs, state, buffer, frames, sink);
}

template <class Layout, class Sink>
__attribute__((target("avx512f"))) void cascadeAvx512(const double (*coefs)[6], unsigned char* state,
                                                      const typename Layout::Buffer& buffer, int32_t frames,
                                                      Sink& sink) {
    runWavefront<Layout>(coefs, state, buffer, frames, sink);
}

int cascadeLanesAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx2") ? 4 : 2;
}
#else
int cascadeLanesAvailable() { return 2; }
#endif

// Where the cascade's last section sends its outputs. Going down: every
// step-th from the first kept one, times the cascade's gain, into the
// internal rate's buffer.
struct Kept {
    float* out;
    double gain;
    int32_t next, step;
    CASCADE_INLINE void operator()(int32_t k, double y) {
        if (k != next) return;
        *out++ = static_cast<float>(y * gain);
        next += step;
    }
};
struct KeptPair {
    float* left;
    float* right;
    DoublePair gain;
    int32_t next, step;
    CASCADE_INLINE void operator()(int32_t k, DoublePair y) {
        if (k != next) return;
        storePair(left++, right++, y * gain);
        next += step;
    }
};

// Going up, the cascade runs in two parts. Zero-stuffed input leaves its
// recursion idle between the kept samples once the denominator is a
// polynomial in z^-M (M the decimation): each section's 1 + a1 z^-1 + a2 z^-2
// times its images at z e^(2 pi i k / M), k = 1 .. M - 1, is
// 1 + c1 z^-M + c2 z^-2M, and the images join the numerator. So the poles run
// at the internal rate on the core's output, and the zeros, one FIR of
// degree 12 M (2 M per section), at the host rate, where a phase p of M
// meets only the taps p, p + M, ... Both in doubles, with no rounding
// between sections: the result stays within about one float rounding of the
// cascade's section by section, and is the same for every block size.
constexpr int kMaxTaps = 8 * kAntiAliasSections + 1;
struct Interpolation {
    double poles[kAntiAliasSections][2];  // c1, c2 of 1 + c1 z^-M + c2 z^-2M
    double taps[kMaxTaps];
    int numTaps;
};

// poly *= factor, each product's terms summed from the lowest power of poly up.
constexpr void multiplyInto(double* poly, int& degree, const double* factor, int factorDegree) {
    double product[kMaxTaps] = {};
    for (int k = 0; k <= degree + factorDegree; ++k) {
        double sum = 0;
        for (int i = 0; i <= degree; ++i)
            if (k - i >= 0 && k - i <= factorDegree) sum = sum + poly[i] * factor[k - i];
        product[k] = sum;
    }
    degree += factorDegree;
    for (int k = 0; k <= degree; ++k) poly[k] = product[k];
}

constexpr Interpolation interpolationOf(const AntiAliasSection* sections, int decimation) {
    Interpolation result{};
    int degree = 0;
    result.taps[0] = 1;
    for (int s = 0; s < kAntiAliasSections; ++s) {
        const double b1 = sections[s].b1, a1 = sections[s].a1, a2 = sections[s].a2;
        const double zeros[3] = {1, b1, 1};
        const double mirrored[3] = {1, -a1, a2};  // the denominator at -z
        multiplyInto(result.taps, degree, zeros, 2);
        multiplyInto(result.taps, degree, mirrored, 2);
        double c1 = 2 * a2 - a1 * a1, c2 = a2 * a2;  // the product of the two, in z^-2
        if (decimation == 4) {
            const double turned[5] = {1, 0, -c1, 0, c2};  // that product at iz
            multiplyInto(result.taps, degree, turned, 4);
            const double c1Quarter = 2 * c2 - c1 * c1, c2Quarter = c2 * c2;
            c1 = c1Quarter;
            c2 = c2Quarter;
        }
        result.poles[s][0] = c1;
        result.poles[s][1] = c2;
    }
    result.numTaps = degree + 1;
    return result;
}

template <int kDecimation>
constexpr Interpolation kInterpolation = interpolationOf(kDecimation == 4 ? kDecimate4Sections : kDecimate2Sections,
                                                         kDecimation);

// The poles as a wavefront like the cascade's above: step t takes section s
// to sample t - 2 s, whose input is what section s - 1 gave two steps
// before, still in its y2. Each section is w = (in - c2 w2) - c1 w1: the
// older output first, so that each output waits on the last through one
// multiply and one subtraction. The state is every vector's y1 and y2, the
// used lanes alone; a block ends with kDue steps on the registers alone, with
// silence going in, and the next block skips the outputs they gave.
template <class Layout>
struct PoleWavefront {
    typedef typename Layout::Buffer::Sample Sample;
    typedef typename Layout::Vector Vector;
    static constexpr int kChains = Layout::kChains, kChannels = Layout::Buffer::kChannels;
    static constexpr int kGroups = kAntiAliasSections / kChains;
    static constexpr int kUsed = kGroups * kChannels;
    static constexpr int32_t kDue = 2 * kLastSection;  // a step gives the last section's output of kDue steps before
    static constexpr int kStateBytes = 2 * kChains * kUsed * sizeof(double);

    Vector c1[kChains], c2[kChains], y1[kChains], y2[kChains];

    CASCADE_INLINE void load(const double (*poles)[2], const unsigned char* state) {
        bySection<Layout>(c1, [&](int s) { return poles[s][0]; });
        bySection<Layout>(c2, [&](int s) { return poles[s][1]; });
        for (int v = 0; v < kChains; ++v) {
            loadDoubles<kUsed>(y1[v], state + v * kUsed * sizeof(double));
            loadDoubles<kUsed>(y2[v], state + (kChains + v) * kUsed * sizeof(double));
        }
    }
    CASCADE_INLINE void store(unsigned char* state) const {
        for (int v = 0; v < kChains; ++v) {
            storeDoubles<kUsed>(state + v * kUsed * sizeof(double), y1[v]);
            storeDoubles<kUsed>(state + (kChains + v) * kUsed * sizeof(double), y2[v]);
        }
    }
    CASCADE_INLINE Sample step(const Sample& x) {
        Vector in[kChains];
        in[0] = Layout::enter(x, y2[kChains - 1]);
        for (int v = 1; v < kChains; ++v) in[v] = y2[v - 1];
        for (int v = 0; v < kChains; ++v) {
            const Vector y = (in[v] - c2[v] * y2[v]) - c1[v] * y1[v];
            y2[v] = y1[v];
            y1[v] = y;
        }
        return Layout::leave(y1[kChains - 1]);
    }
};

// The core's output times the decimation (in floats, as zero-stuffing scales
// it), one channel or two.
struct ScaledChannel {
    typedef double Sample;
    static constexpr int kChannels = 1;
    const float* samples;
    float gain;
    CASCADE_INLINE double load(int32_t k) const { return samples[k] * gain; }
};
struct ScaledPair {
    typedef DoublePair Sample;
    static constexpr int kChannels = 2;
    const float* left;
    const float* right;
    float gain;
    CASCADE_INLINE DoublePair load(int32_t k) const {
        const float l = left[k] * gain, r = right[k] * gain;
        return loadPair(&l, &r);
    }
};

// out = {a[0], b[0], a[1], b[1], ...}.
template <class Floats, int... kLane>
CASCADE_INLINE void storeInterleaved(void* out, const Floats& a, const Floats& b,
                                     std::integer_sequence<int, kLane...>) {
    constexpr int kLanes = sizeof...(kLane) / 2;
    const auto both = __builtin_shufflevector(a, b, (kLane % 2 * kLanes + kLane / 2)...);
    std::memcpy(out, &both, sizeof both);
}
template <class Floats>
CASCADE_INLINE void storeInterleaved(void* out, const Floats& a, const Floats& b) {
    storeInterleaved(out, a, b, std::make_integer_sequence<int, 2 * sizeof(Floats) / sizeof(float)>());
}

// Where the up direction writes: the host's channels, the block's length and
// first kept frame, the cascade's gain and the output's limit.
struct HostBlock {
    float* const* out;
    int32_t frames, firstKept;
    double gain, limit;
};

// v held to the limit, NaN passing through; a double or a vector of them.
template <class Real>
CASCADE_INLINE Real heldTo(Real v, double limit) {
    v = v > limit ? limit : v;
    return v < -limit ? -limit : v;
}

// The zeros at the host rate, fed the poles' outputs w of a block in order,
// with the last kHistory of the blocks before from the state. Host output n
// is q = n - firstKept samples from the block's first internal one, at
// internal sample j = floor(q / M) and phase p = q - j M:
//   y[n] = sum over i of taps[p + i M] w[j - i], for p + i M < numTaps,
// summed from i = 0 up, times the gain and held to the limit. The outputs
// go out a chunk of internal samples at a time, kLanes internal samples (M
// kLanes outputs) per vector where they can, one by one at the edges.
template <int kDecimation, int kChannels, class Vector>
struct Zeros {
    static constexpr const Interpolation& kFilter = kInterpolation<kDecimation>;
    static constexpr int kTaps = kFilter.numTaps;
    static constexpr int kHistory = (kTaps - 1) / kDecimation;  // w[j - i] reaches back this far
    static constexpr int kChunk = 64;
    static constexpr int kLanes = sizeof(Vector) / sizeof(double);
    static constexpr int kStateBytes = kHistory * kChannels * sizeof(double);
    static_assert(kChunk % kLanes == 0, "whole vectors per chunk");
    typedef float Floats __attribute__((vector_size(sizeof(Vector) / 2)));

    // w stays uninitialized: begin and the poles fill what is read.
    Zeros(const HostBlock& host, unsigned char* state) : host(host), state(state) {}

    const HostBlock host;  // a copy, which the loops keep in registers
    unsigned char* state;
    int32_t base = 0;    // the internal sample at w[c][kHistory]
    int32_t filled = 0;  // of the chunk
    int32_t next = 0;    // the next host output
    double w[kChannels][kHistory + kChunk];

    CASCADE_INLINE void begin() {
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(w[c], state + c * kHistory * sizeof(double), kHistory * sizeof(double));
    }
    CASCADE_INLINE int32_t room() const { return kChunk - filled; }
    CASCADE_INLINE void put(double y) { w[0][kHistory + filled++] = y; }
    CASCADE_INLINE void put(const DoublePair& y) {
        for (int c = 0; c < kChannels; ++c) w[c][kHistory + filled] = y[c];
        ++filled;
    }
    // One output from the outputs of the internal samples j and before, at w[c][at] back.
    CASCADE_INLINE void single(int32_t n, int32_t at, int p) {
        for (int c = 0; c < kChannels; ++c) {
            const double* x = w[c] + at;
            double sum = kFilter.taps[p] * x[0];
            for (int i = 1; p + i * kDecimation < kTaps; ++i) sum = sum + kFilter.taps[p + i * kDecimation] * x[-i];
            host.out[c][n] = static_cast<float>(heldTo(sum * host.gain, host.limit));
        }
    }
    // M kLanes outputs from n, n at phase 0 of the internal sample at w[c][at].
    CASCADE_INLINE void lanes(int32_t n, int32_t at) {
        for (int c = 0; c < kChannels; ++c) {
            Floats values[kDecimation];
            for (int p = 0; p < kDecimation; ++p) {
                Vector x;
                std::memcpy(&x, w[c] + at, sizeof x);
                Vector sum = kFilter.taps[p] * x;
                for (int i = 1; p + i * kDecimation < kTaps; ++i) {
                    std::memcpy(&x, w[c] + at - i, sizeof x);
                    sum = sum + kFilter.taps[p + i * kDecimation] * x;
                }
                values[p] = __builtin_convertvector(heldTo(sum * host.gain, host.limit), Floats);
            }
            // Output n + l M + p is values[p][l].
            if constexpr (kDecimation == 2) {
                storeInterleaved(host.out[c] + n, values[0], values[1]);
            } else {
                float phases[kDecimation][kLanes];
                std::memcpy(phases, values, sizeof phases);
                for (int l = 0; l < kLanes; ++l)
                    for (int p = 0; p < kDecimation; ++p) host.out[c][n + l * kDecimation + p] = phases[p][l];
            }
        }
    }
    // Every output that the internal samples so far reach, then the chunk's
    // last kHistory outputs to its front.
    CASCADE_INLINE void flush() {
        const int32_t firstKept = host.firstKept;
        const int64_t reach = firstKept + static_cast<int64_t>(kDecimation) * (base + filled);
        const int32_t end = reach < host.frames ? static_cast<int32_t>(reach) : host.frames;
        // Where the internal sample of output n lies in w[c], and the output's phase.
        const auto at = [&](int32_t n) {
            const int32_t q = n - firstKept + kDecimation;  // counted from one internal sample before: >= 0
            return std::pair<int32_t, int>{q / kDecimation - 1 - base + kHistory, q % kDecimation};
        };
        for (; next < end && at(next).second != 0; ++next) single(next, at(next).first, at(next).second);
        for (; next + kDecimation * kLanes <= end; next += kDecimation * kLanes) lanes(next, at(next).first);
        for (; next < end; ++next) single(next, at(next).first, at(next).second);
        for (int c = 0; c < kChannels; ++c) std::memmove(w[c], w[c] + filled, kHistory * sizeof(double));
        base += filled;
        filled = 0;
    }
    CASCADE_INLINE void end() {
        flush();
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(state + c * kHistory * sizeof(double), w[c], kHistory * sizeof(double));
    }
};

// The poles over a block of the core's output, their outputs to the zeros a
// chunk at a time, the zeros writing the host's block.
template <class Layout, class Buffer, class Sink>
CASCADE_INLINE void runPoles(const double (*poles)[2], unsigned char* state, const Buffer& buffer, int32_t frames,
                             Sink& sink) {
    typedef PoleWavefront<Layout> Poles;
    sink.begin();
    if (frames > 0) {
        Poles w;
        w.load(poles, state);
        int32_t t = 0;
        for (; t < frames && t < Poles::kDue; ++t) w.step(buffer.load(t));  // the block before gave these outputs
        while (t < frames) {
            const int32_t end = std::min(frames, t + sink.room());
            for (; t < end; ++t) sink.put(w.step(buffer.load(t)));
            if (sink.room() == 0) sink.flush();
        }
        w.store(state);
        const typename Poles::Sample silence = {};
        for (int32_t d = 0; d < Poles::kDue; ++d) {
            const auto y = w.step(silence);
            if (frames + d < Poles::kDue) continue;
            sink.put(y);
            if (sink.room() == 0) sink.flush();
        }
    }
    sink.end();
}

template <int kDecimation, class Layout, class Buffer>
CASCADE_INLINE void interpolateIn(unsigned char* state, const Buffer& buffer, int32_t reduced, const HostBlock& host) {
    Zeros<kDecimation, Buffer::kChannels, typename Layout::Vector> zeros(host,
                                                                         state + PoleWavefront<Layout>::kStateBytes);
    runPoles<Layout>(kInterpolation<kDecimation>.poles, state, buffer, reduced, zeros);
}

#if WIDE_CASCADE
template <int kDecimation, class Layout, class Buffer>
__attribute__((target("avx2"))) void interpolateAvx2(unsigned char* state, const Buffer& buffer, int32_t reduced,
                                                     const HostBlock& host) {
    interpolateIn<kDecimation, Layout>(state, buffer, reduced, host);
}
template <int kDecimation, class Layout, class Buffer>
__attribute__((target("avx512f"))) void interpolateAvx512(unsigned char* state, const Buffer& buffer, int32_t reduced,
                                                          const HostBlock& host) {
    interpolateIn<kDecimation, Layout>(state, buffer, reduced, host);
}
#endif

// The layouts of one channel and of two, by the width of their vectors.
struct MonoLayouts {
    typedef OneChannelInPairs Pairs;
#if WIDE_CASCADE
    typedef OneChannelInQuads Quads;
    typedef OneChannelInOctets Octets;
#endif
};
struct PairLayouts {
    typedef ChannelPairInPairs Pairs;
#if WIDE_CASCADE
    typedef ChannelPairInQuads Quads;
    typedef ChannelPairInOctets Octets;
#endif
};

// In the widest form this processor runs.
template <int kDecimation, class Layouts, class Buffer>
void interpolateWidest(int lanes, unsigned char* state, const Buffer& buffer, int32_t reduced, const HostBlock& host) {
#if WIDE_CASCADE
    if (lanes >= 8) return interpolateAvx512<kDecimation, typename Layouts::Octets>(state, buffer, reduced, host);
    if (lanes >= 4) return interpolateAvx2<kDecimation, typename Layouts::Quads>(state, buffer, reduced, host);
#endif
    (void)lanes;
    interpolateIn<kDecimation, typename Layouts::Pairs>(state, buffer, reduced, host);
}

// The anti-alias dither: out[k] = in[k] + (draw / 32767 - 0.5) 1e-16 in
// doubles, rounded to float, one draw of the generator per sample. A
// non-finite sample enters as silence, so the cascade never holds one.
CASCADE_INLINE float dithered(float x, int draw) {
    constexpr double kScale = 1.0 / RandomSource::kMax;
    if (!std::isfinite(x)) x = 0.0f;
    return static_cast<float>(x + (draw * kScale - 0.5) * 1e-16);
}

// The dither is at most 5e-17 in size. The floats next to a finite sample of
// at least 2^-28 in size lie 2^-52 or more away from it, so dithered rounds it
// back to itself: for runs of such samples the wide forms below take the
// draws alone. Float bits without the sign: that floor, and infinity.
constexpr int32_t kDitherFloorBits = 0x31800000;  // 2^-28
constexpr int32_t kInfinityBits = 0x7F800000;

void ditherPairs(const float* in, float* out, int32_t frames, RandomSource& dither) {
    int32_t k = 0;
#if defined(__SSE2__)
    // Four samples at a time, their draws taken from one state with the
    // generator's jumps so that they do not wait on each other, the
    // arithmetic in pairs; the same as dithered.
    const __m128d scale = _mm_set1_pd(1.0 / RandomSource::kMax), half = _mm_set1_pd(0.5), size = _mm_set1_pd(1e-16);
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d sign = _mm_set1_pd(-0.0);
    const auto pair = [&](const float* x, __m128i draws) {
        __m128d v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
        v = _mm_and_pd(v, _mm_cmple_pd(_mm_andnot_pd(sign, v), largest));  // non-finite: 0
        const __m128d d = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(draws), scale), half), size);
        return _mm_cvtpd_ps(_mm_add_pd(v, d));
    };
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i belowFloor = _mm_set1_epi32(kDitherFloorBits - 1), infinity = _mm_set1_epi32(kInfinityBits);
    for (; k + 4 <= frames; k += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        const __m128i size = _mm_and_si128(x, magnitude);
        const __m128i kept = _mm_and_si128(_mm_cmpgt_epi32(size, belowFloor), _mm_cmplt_epi32(size, infinity));
        if (_mm_movemask_ps(_mm_castsi128_ps(kept)) == 0xF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), x);
            dither.skip(4);
            continue;
        }
        const __m128i draws =
            _mm_setr_epi32(RandomSource::valueOf(dither.ahead(1)), RandomSource::valueOf(dither.ahead(2)),
                           RandomSource::valueOf(dither.ahead(3)), RandomSource::valueOf(dither.ahead(4)));
        dither.skip(4);
        _mm_storeu_ps(out + k, _mm_movelh_ps(pair(in + k, draws), pair(in + k + 2, _mm_srli_si128(draws, 8))));
    }
#endif
    for (; k < frames; ++k) out[k] = dithered(in[k], dither.next());
}

#if WIDE_CASCADE
// Eight samples at a time where AVX2 runs (AVX-512 processors too): the eight states
// from the generator's jumps, the arithmetic lane by lane as in dithered.
__attribute__((target("avx2"))) void ditherWide(const float* in, float* out, int32_t frames, RandomSource& dither) {
    typedef uint32_t Word8 __attribute__((vector_size(32)));
    typedef int32_t Int8 __attribute__((vector_size(32)));
    const RandomSource::Jumps& jumps = RandomSource::jumps();
    Word8 multiplier, increment;
    std::memcpy(&multiplier, jumps.multiplier, sizeof multiplier);
    std::memcpy(&increment, jumps.increment, sizeof increment);
    RandomSource random = dither;
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        Int8 x;
        std::memcpy(&x, in + k, sizeof x);
        const Int8 size = x & 0x7FFFFFFF;
        const Int8 kept = (size >= kDitherFloorBits) & (size < kInfinityBits);
        if (_mm256_movemask_ps(reinterpret_cast<__m256>(kept)) == 0xFF) {
            std::memcpy(out + k, &x, sizeof x);
            random.skip(8);
            continue;
        }
        const Word8 states = multiplier * random.getState() + increment;
        random.skip(8);
        const Int8 draws = (Int8)((states >> 16) & 0x7FFFu);
        x &= (x & 0x7F800000) != 0x7F800000;  // non-finite (all exponent bits set): 0
        const DoubleOctet d = (__builtin_convertvector(draws, DoubleOctet) * (1.0 / RandomSource::kMax) - 0.5) * 1e-16;
        const FloatOctet y =
            __builtin_convertvector(__builtin_convertvector((FloatOctet)x, DoubleOctet) + d, FloatOctet);
        std::memcpy(out + k, &y, sizeof y);
    }
    for (; k < frames; ++k) out[k] = dithered(in[k], random.next());
    dither = random;
}
#else
void ditherWide(const float* in, float* out, int32_t frames, RandomSource& dither) {
    ditherPairs(in, out, frames, dither);
}
#endif

}  // namespace

void MultirateProcessor::clearCascade(int direction) {
    // Down: the cascade's wavefront; up: the poles' wavefront, then the zeros' history.
    constexpr auto upBytes = [](auto layout, auto channels) {
        typedef decltype(layout) Layout;
        typedef typename Layout::Vector Vector;
        constexpr int kChannels = decltype(channels)::value;
        return PoleWavefront<Layout>::kStateBytes +
               std::max(Zeros<2, kChannels, Vector>::kStateBytes, Zeros<4, kChannels, Vector>::kStateBytes);
    };
    typedef std::integral_constant<int, 1> Mono;
    typedef std::integral_constant<int, 2> Stereo;
#if WIDE_CASCADE
    static_assert(Wavefront<ChannelPairInOctets>::kStateBytes <= kCascadeStateBytes &&
                      Wavefront<OneChannelInOctets>::kStateBytes <= kCascadeStateBytes &&
                      Wavefront<ChannelPairInQuads>::kStateBytes <= kCascadeStateBytes &&
                      Wavefront<OneChannelInQuads>::kStateBytes <= kCascadeStateBytes,
                  "every wavefront's state fits");
    static_assert(upBytes(ChannelPairInOctets{}, Stereo{}) <= kCascadeStateBytes &&
                      upBytes(OneChannelInOctets{}, Mono{}) <= kCascadeStateBytes &&
                      upBytes(ChannelPairInQuads{}, Stereo{}) <= kCascadeStateBytes &&
                      upBytes(OneChannelInQuads{}, Mono{}) <= kCascadeStateBytes,
                  "every interpolation's state fits");
#endif
    static_assert(Wavefront<ChannelPairInPairs>::kStateBytes <= kCascadeStateBytes &&
                      Wavefront<OneChannelInPairs>::kStateBytes <= kCascadeStateBytes,
                  "every wavefront's state fits");
    static_assert(upBytes(ChannelPairInPairs{}, Stereo{}) <= kCascadeStateBytes &&
                      upBytes(OneChannelInPairs{}, Mono{}) <= kCascadeStateBytes,
                  "every interpolation's state fits");
    std::fill(std::begin(cascadeState[direction]), std::end(cascadeState[direction]), 0);
}

void MultirateProcessor::decimate(float* samples, int32_t frames, int32_t firstKept, float* out) {
    unsigned char* state = cascadeState[kDown];
    const OneChannel buffer{samples};
    Kept sink{out, cascadeGain, firstKept, decimation};
#if WIDE_CASCADE
    if (cascadeLanes >= 8) return cascadeAvx512<OneChannelInOctets>(sectionCoefs, state, buffer, frames, sink);
    if (cascadeLanes >= 4) return cascadeAvx2<OneChannelInQuads>(sectionCoefs, state, buffer, frames, sink);
#endif
    runWavefront<OneChannelInPairs>(sectionCoefs, state, buffer, frames, sink);
}

void MultirateProcessor::decimatePair(float* left, float* right, int32_t frames, int32_t firstKept, float* outLeft,
                                      float* outRight) {
    unsigned char* state = cascadeState[kDown];
    const ChannelPair buffer{left, right};
    KeptPair sink{outLeft, outRight, DoublePair{cascadeGain, cascadeGain}, firstKept, decimation};
#if WIDE_CASCADE
    if (cascadeLanes >= 8) return cascadeAvx512<ChannelPairInOctets>(sectionCoefs, state, buffer, frames, sink);
    if (cascadeLanes >= 4) return cascadeAvx2<ChannelPairInQuads>(sectionCoefs, state, buffer, frames, sink);
#endif
    runWavefront<ChannelPairInPairs>(sectionCoefs, state, buffer, frames, sink);
}

void MultirateProcessor::interpolate(float* const* internal, int32_t reduced, float* const* outputs, int32_t frames,
                                     int32_t firstKept) {
    unsigned char* state = cascadeState[kUp];
    const float scale = static_cast<float>(decimation);
    const HostBlock host{outputs, frames, firstKept, cascadeGain, outputLimit};
    if (stereoOut) {
        const ScaledPair buffer{internal[0], internal[1], scale};
        if (decimation == 4)
            interpolateWidest<4, PairLayouts>(cascadeLanes, state, buffer, reduced, host);
        else
            interpolateWidest<2, PairLayouts>(cascadeLanes, state, buffer, reduced, host);
    } else {
        const ScaledChannel buffer{internal[0], scale};
        if (decimation == 4)
            interpolateWidest<4, MonoLayouts>(cascadeLanes, state, buffer, reduced, host);
        else
            interpolateWidest<2, MonoLayouts>(cascadeLanes, state, buffer, reduced, host);
    }
}

void MultirateProcessor::requestChannels(bool in, bool out) {
    // Sequentially consistent, as the parameter hand-over.
    pendingChannels.store(kChannelsPending | (in ? kChannelsStereoIn : 0u) | (out ? kChannelsStereoOut : 0u));
}

void MultirateProcessor::applyPendingChannels() {
    const uint32_t request = pendingChannels.exchange(0, std::memory_order_acquire);
    if (!(request & kChannelsPending)) return;
    stereoIn = (request & kChannelsStereoIn) != 0;
    stereoOut = (request & kChannelsStereoOut) != 0;
    reset();
}

void MultirateProcessor::process(float** inputs, float** outputs, int32_t frames) {
    applyPendingChannels();
    const int nOut = stereoOut ? 2 : 1;
    if (frames > blockCapacity || frames <= 0 || hostSampleRate == 0) {
        if (frames <= 0) return;
        for (int ch = 0; ch < nOut; ++ch)
            if (outputs[ch] != inputs[ch])
                std::memmove(outputs[ch], inputs[ch], sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (restAfter <= 0) {
        processSounding(inputs, outputs, frames);
        return;
    }

    // Digital silence longer than the engine remembers (the longest history,
    // and the anti-alias cascades' settling) leaves nothing in it but silence:
    // there it resets, so that the generators and the voices' drift start
    // again, and rests, writing silence and advancing nothing, until the input
    // sounds. An instance at rest is in the state of a new one, so the same
    // phrase after a pause renders the same whatever came before. The switch
    // falls on the same frame whatever the block size.
    // The engine sings from the first input channel alone.
    const int64_t restThreshold = static_cast<int64_t>(restAfter) * decimation + 2048;
    const auto silent = [&](int32_t k) { return inputs[0][k] == 0.0f; };
    int32_t at = 0;
    while (at < frames) {
        if (resting) {
            int32_t sounding = at;
            while (sounding < frames && silent(sounding)) ++sounding;
            for (int ch = 0; ch < nOut; ++ch) std::fill(outputs[ch] + at, outputs[ch] + sounding, 0.0f);
            at = sounding;
            if (at == frames) return;
            resting = false;
            silentFrames = 0;
        }
        int32_t end = at;
        if (silentFrames + (frames - at) < restThreshold) {
            // The count cannot reach the threshold in this block: it ends as
            // the block's trailing silence, counted from its end.
            int32_t last = frames;
            while (last > at && silent(last - 1)) --last;
            silentFrames = last > at ? frames - last : silentFrames + (frames - at);
            end = frames;
        } else {
            while (end < frames && silentFrames < restThreshold) {
                silentFrames = silent(end) ? silentFrames + 1 : 0;
                ++end;
            }
        }
        float* in[2] = {inputs[0] + at, inputs[1] ? inputs[1] + at : nullptr};
        float* out[2] = {outputs[0] + at, outputs[1] ? outputs[1] + at : nullptr};
        processSounding(in, out, end - at);
        at = end;
        if (silentFrames >= restThreshold) reset();
    }
}

void MultirateProcessor::processSounding(float** inputs, float** outputs, int32_t frames) {
    if (decimation == 1) {
        processInternal(inputs, outputs, frames);
        return;
    }

    const int nIn = stereoIn ? 2 : 1;
    const int32_t phase = decimationPhase;

    // Down: dither into scratch[ch], anti-alias there, keep every
    // decimation-th sample in scratch[ch + 2].
    for (int ch = 0; ch < nIn; ++ch) {
        if (cascadeLanes >= 4)
            ditherWide(inputs[ch], scratch[ch].get(), frames, ditherRandom[ch]);
        else
            ditherPairs(inputs[ch], scratch[ch].get(), frames, ditherRandom[ch]);
    }
    // The first kept sample is the first at decimation phase 0.
    const int32_t firstKept = (decimation - phase) % decimation;
    if (nIn == 2)
        decimatePair(scratch[0].get(), scratch[1].get(), frames, firstKept, scratch[2].get(), scratch[3].get());
    else
        decimate(scratch[0].get(), frames, firstKept, scratch[2].get());
    const int32_t reduced = firstKept < frames ? (frames - firstKept + decimation - 1) / decimation : 0;

    // Core at the internal rate: reads scratch[ch + 2], writes scratch[ch].
    float* internalIn[2] = {scratch[2].get(), scratch[3].get()};
    float* internalOut[2] = {scratch[0].get(), scratch[1].get()};
    processInternal(internalIn, internalOut, reduced);

    // Up: the poles at the internal rate, the zeros into the host's buffer.
    // The cascade rings past the core's clamp on clamped input: the output
    // is held to the clamp again, so that it stays within full scale.
    interpolate(internalOut, reduced, outputs, frames, firstKept);
    decimationPhase = static_cast<int32_t>((phase + frames) % decimation);
}
