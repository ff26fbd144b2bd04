// libFuzzer target: a sequence of host calls decoded from the input:
// dispatcher opcodes with hostile arguments and the pointers the interface
// gives them, parameter writes and reads, processing of blocks of any length
// and content, closing and creating again.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstring>
#include <vector>

#include "tests/validate/HostileCalls.h"
#include "tests/validate/fuzz/FuzzHost.h"

namespace {

// Decodes the fuzzer's bytes into a run of host calls and reports any broken expectation through
// fuzzhost::fault. Every choice is drawn in order from one FuzzedDataProvider, so the same bytes
// make the same choices. The pick functions use one bool to decide between a table of edge values
// and a freely drawn one. The entry point creates a plugin, then repeatedly picks a dispatcher
// call, a parameter write or read, a processed block, or a close followed by a new instance.
float pickFloat(FuzzedDataProvider& data) {
    static const float picks[] = {0, 1, -1, 0.5f, 2, 61, 22050, 44100, 96000, 192000, 100000.5f, 1e30f, 1e-40f,
                                  NAN, INFINITY, -INFINITY};
    if (data.ConsumeBool()) return picks[data.ConsumeIntegralInRange<size_t>(0, sizeof picks / sizeof picks[0] - 1)];
    // Takes the 32 bits as they come, so every float can occur, odd NaN patterns and denormals
    // included; memcpy reinterprets them without breaking aliasing rules.
    const uint32_t bits = data.ConsumeIntegral<uint32_t>();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

VstInt32 pickIndex(FuzzedDataProvider& data) {
    static const VstInt32 picks[] = {-1, 0, 1, 2, 3, 4, 5, 9, 10, INT_MAX, INT_MIN};
    // The range is inclusive at both ends, hence the - 1: eleven entries give indices 0 to 10.
    if (data.ConsumeBool()) return picks[data.ConsumeIntegralInRange<size_t>(0, sizeof picks / sizeof picks[0] - 1)];
    return data.ConsumeIntegral<VstInt32>();
}

VstIntPtr pickValue(FuzzedDataProvider& data) {
    static const VstIntPtr picks[] = {0, 1, -1, 2, 16, 512, 4096, 0x7FFFFFFF, INTPTR_MAX, INTPTR_MIN};
    if (data.ConsumeBool()) return picks[data.ConsumeIntegralInRange<size_t>(0, sizeof picks / sizeof picks[0] - 1)];
    // Keep block sizes from asking for more memory than a fuzzing run has.
    return data.ConsumeIntegralInRange<VstIntPtr>(-100000, 100000);
}

void processBlock(vsthost::Plugin& plugin, FuzzedDataProvider& data) {
    // Zero frames is a valid draw, so empty blocks are tried too.
    const int frames = data.ConsumeIntegralInRange<int>(0, 5000);
    validate::GuardedChannels in(2, frames), out(2, frames);
    const int kind = data.ConsumeIntegralInRange<int>(0, 4);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < frames; ++k) {
            float x = 0;
            switch (kind) {
            case 0: x = 0.4f * std::sin(0.03f * k); break;                  // a tone
            case 1: x = (k / 40) % 2 ? 1.0f : -1.0f; break;                  // full-scale square
            case 2: x = k % 7 == 0 ? NAN : (k % 11 == 0 ? INFINITY : 0.1f); break;
            case 3: x = 1e-41f; break;                                        // denormal
            // The one kind that draws input bytes for each sample. Once they run out the provider
            // returns its lowest values, so the rest of the block is 0.
            default: x = pickFloat(data); break;
            }
            in[ch][k] = x;
        }
    const bool inPlace = data.ConsumeBool();
    std::vector<float> copy[2];
    // Taken before processing because an in-place call overwrites the input, while checkBlock and
    // the comparison below need what went in.
    for (int ch = 0; ch < 2; ++ch) copy[ch].assign(in[ch], in[ch] + frames);
    float** outputs = inPlace ? in.pointers() : out.pointers();
    plugin.processReplacing(in.pointers(), outputs, frames);
    const float* original[2] = {copy[0].data(), copy[1].data()};
    fuzzhost::checkBlock(original, outputs, frames);
    if (in.guardHits() || out.guardHits()) fuzzhost::fault("processing wrote outside the host's buffers");
    if (!inPlace)
        for (int ch = 0; ch < 2; ++ch)
            if (frames && std::memcmp(copy[ch].data(), in[ch], sizeof(float) * static_cast<size_t>(frames)) != 0)
                fuzzhost::fault("processing changed a separate input buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    auto plugin = fuzzhost::create();
    int steps = 0;
    // Ends when the bytes are used up or after 199 steps, which bounds the time one input can
    // take.
    while (data.remaining_bytes() > 0 && ++steps < 200) {
        switch (data.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
        case 1: {
            validate::HostileArgs args;
            // The range starts below effOpen, which is 0, so negative opcodes are sent as well.
            args.opcode = data.ConsumeIntegralInRange<VstInt32>(-2, 81);
            // effClose would end the instance while plugin still owns it, so it becomes effOpen
            // here; closing has its own step below.
            if (args.opcode == effClose) args.opcode = effOpen;
            if (args.opcode == effEditOpen) args.opcode = effEditClose;  // no window system here
            args.index = pickIndex(data);
            args.value = pickValue(data);
            args.opt = pickFloat(data);
            // Block sizes stay within what a fuzzing run may allocate (the
            // validate suite announces the largest ones).
            if ((args.opcode == effSetBlockSize || args.opcode == effSetBlockSizeAndSampleRate) && args.value > (1 << 20))
                args.value %= (1 << 20);
            args.variant = data.ConsumeIntegralInRange<int>(0, 15);
            args.terminated = data.ConsumeBool();
            args.text = data.ConsumeRandomLengthString(400);
            VstIntPtr answer = 0;
            const std::string fault = validate::hostileCall(*plugin, args, answer);
            if (!fault.empty()) fuzzhost::fault(std::string(validate::opcodeName(args.opcode)) + " " + fault);
            break;
        }
        case 2: plugin->setParameter(pickIndex(data), pickFloat(data)); break;
        case 3: {
            const VstInt32 index = pickIndex(data);
            const float v = plugin->getParameter(index);
            // Written as a negation so that NaN, which fails both comparisons, is caught as well.
            // It holds for any index, valid or not.
            if (!(v >= 0 && v <= 1)) fuzzhost::fault("getParameter outside 0..1");
            break;
        }
        case 4: processBlock(*plugin, data); break;
        case 5:
            if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
                // Takes the effect away from the wrapper first, so that the wrapper does not close
                // it a second time. After effClose the pointer is not used again, and a new plugin
                // takes its place for the remaining steps.
                AEffect* effect = plugin->release();
                if (effect->dispatcher(effect, effClose, pickIndex(data), pickValue(data), nullptr, 0) != 1)
                    fuzzhost::fault("effClose did not answer 1");
                plugin = fuzzhost::create();
            }
            break;
        }
    }
    return 0;
}
