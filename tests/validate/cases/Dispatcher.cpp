// Hostile calls: every dispatcher opcode with hostile but well-formed
// arguments, setParameter with values outside 0..1 for every index, and text
// entry with random bytes checked against what "%f" reads.

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "shell/EnsembleEffect.h"
#include "tests/validate/EditorHost.h"
#include "tests/validate/Harness.h"
#include "tests/validate/HostileCalls.h"
#include "tests/validate/RealtimeProbe.h"
#include "tests/validate/TextEntryModel.h"

namespace validate {
namespace {

// Sends a plug-in calls with extreme or malformed arguments and checks that it still answers
// within its rules and still produces usable audio. Three cases share the helpers: one walks the
// opcodes, one writes parameters, one enters random text and compares the result with a model run
// in parallel. Processor feeds a block of sound through the plug-in after calls and gathers
// statistics, which each case judges once at its end. FpWatch brackets calls in the first two
// cases, with arm before and check after. A case returns early when no plug-in can be created.
const VstInt32 kIndices[] = {-1, 0, 1, 4, 5, 9, 10, INT_MAX, INT_MIN};
const VstIntPtr kValues[] = {0, 1, -1, 0x7FFFFFFF, INTPTR_MAX, INTPTR_MIN};
const float kOpts[] = {0, 1, -1, 61, 44100, 100000.5f, 1e30f, NAN, INFINITY, -INFINITY};

// Cycles through the alphabet, so position 25 holds 'z' and position 26 starts again at 'a'.
std::string repeated(size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += static_cast<char>('a' + k % 26);
    return s;
}

const std::vector<std::string>& inputTexts() {
    // Built once, on the first call, so the returned reference stays valid for the whole run.
    static const std::vector<std::string> texts = {"", repeated(23), repeated(24), repeated(300), "bypass",
                                                   "receiveVstMidiEvent", "50", "-1e999", "nan"};
    return texts;
}

// One block after a call: whatever the call did, the output stays finite and
// bounded and the buffers keep their guards.
struct Processor {
    std::vector<float> input = sungNote(44100, 200, 0.5, 0.4);
    // Carries over from block to block, even when the next block goes to a new plug-in, so the
    // input continues instead of restarting.
    size_t position = 0;
    GuardedChannels in{2, 64}, out{2, 64};
    StreamStats stats;

    void block(vsthost::Plugin& p) {
        for (int k = 0; k < 64; ++k) {
            in[0][k] = in[1][k] = input[position];
            position = (position + 1) % input.size();
        }
        // Must come before the processing call: samples the plug-in leaves unwritten can then be
        // told apart from real output in the loop below.
        out.poison();
        p.processReplacing(in.pointers(), out.pointers(), 64);
        ++stats.blocks;
        stats.frames += 64;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k) {
                const float v = out[ch][k];
                if (GuardedChannels::isSentinel(v)) continue;  // a mono output leaves channel 1 alone
                // Tested before the size, because NaN compares false with everything and would
                // slip through the clamp test.
                if (!std::isfinite(v))
                    ++stats.nonFinite;
                else if (std::fabs(v) > kOutputClamp)
                    ++stats.beyondClamp;
            }
        const int hits = in.guardHits() + out.guardHits();
        // Damaged guards would be found again in every later block, so both buffers are replaced
        // and one overwrite is counted once.
        if (hits) {
            stats.guardHits += hits;
            in = GuardedChannels(2, 64);
            out = GuardedChannels(2, 64);
        }
    }
};

// Checks that a call left the host's floating-point control as it was.
struct FpWatch {
    long checks = 0, changed = 0;
    // Holds the state read by the latest arm; a check without a fresh arm would compare with an
    // old state.
    uint32_t before = 0;
    void arm() {
        if (probe::fpControlAvailable()) before = probe::fpControl();
    }
    void check() {
        if (!probe::fpControlAvailable()) return;
        ++checks;
        if (probe::fpControl() != before) {
            ++changed;
            // Puts the old state back, so that a change made by one call does not carry on into
            // the test's own arithmetic and the calls after it.
            probe::setFpControl(before);
        }
    }
};

void everyOpcode(Case& c) {
    std::string why;
    std::unique_ptr<ParentWindow> parent = ParentWindow::open(450, 365, why);
    const double rates[] = {44100, 96000, 192000};
    std::vector<VstInt32> opcodes;
    for (VstInt32 op = 0; op < 80; ++op) opcodes.push_back(op);
    // With the 80 opcodes from the loop above, this makes 84.
    for (VstInt32 op : {-1, 80, 1000, INT_MAX}) opcodes.push_back(op);

    Processor processor;
    FpWatch fp;
    long calls = 0, blocks = 0;
    int counter = 0;
    for (VstInt32 op : opcodes) {
        const PointerKind kind = pointerKind(op);
        // Closing frees the effect, which would end the plug-in in the middle of the loops; it has
        // its own loop further down.
        if (kind == PointerKind::Close) continue;
        Setup setup;
        // The opcode picks the rate: 0 gives 44100, 1 gives 96000, 2 gives 192000, 3 gives 44100
        // again. Negative opcodes count as 0.
        setup.rate = rates[static_cast<size_t>(op < 0 ? 0 : op) % 3];
        setup.blockSize = 256;
        // Each opcode gets a new plug-in, so a fault is not the after-effect of another opcode.
        // Within one opcode, state builds up over all variants, indices and values.
        auto plugin = createConfigured(c, setup);
        if (!plugin) return;
        int faults = 0;
        for (int variant = 0; variant < pointerVariants(kind); ++variant) {
            for (VstInt32 index : kIndices) {
                for (VstIntPtr value : kValues) {
                    HostileArgs args;
                    args.opcode = op;
                    args.index = index;
                    args.value = value;
                    // The counter runs on across variants and opcodes. With 10 opts and 9 texts,
                    // the same pair returns only after 90 calls, while one variant makes 9 x 6 =
                    // 54, so the next variant starts at a different opt.
                    args.opt = kOpts[counter % 10];
                    args.variant = variant;
                    args.text = inputTexts()[static_cast<size_t>(counter) % inputTexts().size()];
                    args.parentWindow = parent ? parent->handle() : nullptr;
                    ++counter;
                    VstIntPtr answer = 0;
                    fp.arm();
                    const std::string fault = hostileCall(*plugin, args, answer);
                    fp.check();
                    ++calls;
                    if (parent) parent->pump();
                    // Only the first fault of an opcode is reported, which keeps one broken opcode
                    // from flooding the output. The count rises only when there is a fault, since
                    // the left side is tested first.
                    if (!fault.empty() && faults++ < 1)
                        c.fail("%s (index %d, value %lld, opt %g, variant %d) %s", opcodeName(op), index,
                               static_cast<long long>(value), static_cast<double>(args.opt), variant, fault.c_str());
                    // Armed a second time, so processing is judged apart from the dispatcher call.
                    // Each round thus adds two checks where the control state can be read.
                    fp.arm();
                    processor.block(*plugin);
                    fp.check();
                    ++blocks;
                }
            }
        }
        // The effect still answers and processes after all that.
        for (int i = 0; i < kNumParams; ++i) {
            const float v = plugin->getParameter(i);
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // reported too.
            if (!(v >= 0 && v <= 1)) c.fail("after %s getParameter (%d) is %g", opcodeName(op), i, static_cast<double>(v));
        }
        plugin->close();
    }

    // effClose with every argument shape: answers 1 and frees the effect.
    int closes = 0;
    for (VstInt32 index : kIndices) {
        for (VstIntPtr value : {VstIntPtr(0), VstIntPtr(-1), VstIntPtr(INTPTR_MAX)}) {
            auto plugin = createConfigured(c, Setup{});
            if (!plugin) return;
            processor.block(*plugin);
            unsigned char junk[256] = {};
            fp.arm();
            // Takes the raw effect out of its wrapper, because effClose is sent directly here.
            // After that call the pointer must not be used again; only the answer is read.
            AEffect* effect = plugin->release();
            // The running count varies the other arguments: close 0 passes null and opt 0, close 1
            // passes the junk buffer and opt 1. Nine indices and three values give 27 closes.
            const VstIntPtr answer = effect->dispatcher(effect, effClose, index, value, closes % 2 ? junk : nullptr,
                                                        kOpts[closes % 10]);
            fp.check();
            ++closes;
            if (answer != 1) c.fail("effClose answered %lld", static_cast<long long>(answer));
        }
    }
    if (!processor.stats.clean()) c.fail("%s", processor.stats.faults().c_str());
    c.figure("%zu opcodes (0 to 79 and 4 beyond), %ld calls and %d closes", opcodes.size(), calls, closes);
    c.figure("indices -1 to INT_MAX, values to INTPTR_MIN/MAX, opts to NaN and inf, null and valid pointers");
    c.figure("texts of 0, 23, 24, 300 characters and names of 24 without terminator");
    c.figure("%ld blocks after the calls clean", blocks);
    if (probe::fpControlAvailable()) c.figure("FP control unchanged after %ld of %ld calls", fp.checks - fp.changed, fp.checks);
    if (fp.changed) c.fail("%ld calls changed the floating-point control state", fp.changed);
    // The reason is filled in only for a failed open. The joined text is a temporary that lives
    // until the end of this statement, long enough for the call.
    c.figure("editor opened %s", parent ? "in a real parent window" : ("with null parents only (" + why + ")").c_str());
}

// setParameter with values outside 0..1, not numbers and infinities, for
// every index: every value read back stays in 0..1, every display is a short
// terminated text, programs holding such values still select cleanly.
void hostileParameters(Case& c) {
    const VstInt32 indices[] = {-1, 0, 1, 2, 3, 4, 5, 100, INT_MAX, INT_MIN};
    // Besides the gross cases, 1e-40 is a subnormal float and 1.0000001 lies just above the upper
    // limit, so a clamp that is slightly off shows.
    const float values[] = {-1, 2, NAN, INFINITY, -INFINITY, -0.0f, 1e-40f, FLT_MAX, -FLT_MAX, 0.9975f, 1.0000001f};
    Setup setup;
    setup.rate = 96000;
    auto plugin = createConfigured(c, setup);
    if (!plugin) return;
    Processor processor;
    FpWatch fp;
    long calls = 0;
    const auto checkReadBack = [&](const char* after) {
        // Runs from one below the first parameter to one past the last, so reads with invalid
        // indices must also give a value in 0..1.
        for (int j = -1; j <= kNumParams; ++j) {
            const float v = plugin->getParameter(j);
            if (!(v >= 0 && v <= 1)) c.fail("%s: getParameter (%d) is %g", after, j, static_cast<double>(v));
            HostileArgs args;
            args.opcode = effGetParamDisplay;
            args.index = j;
            args.variant = 0;
            VstIntPtr answer;
            const std::string fault = hostileCall(*plugin, args, answer);
            if (!fault.empty()) c.fail("%s: display %d %s", after, j, fault.c_str());
        }
    };
    for (VstInt32 index : indices) {
        for (float value : values) {
            fp.arm();
            plugin->setParameter(index, value);
            fp.check();
            ++calls;
            // The whole set is read back, not just the parameter written, so a write with a bad
            // index that lands on a neighbour and leaves it out of range is noticed.
            checkReadBack(format("setParameter (%d, %g)", index, static_cast<double>(value)).c_str());
            processor.block(*plugin);
        }
        // Each program now holds some of these values: select them all.
        for (int program = 0; program < kNumPrograms; ++program) {
            plugin->dispatch(effSetProgram, 0, program);
            processor.block(*plugin);
        }
        checkReadBack("selecting every program");
    }
    if (!processor.stats.clean()) c.fail("%s", processor.stats.faults().c_str());
    c.figure("%ld calls: 10 indices x -1, 2, NaN, +-inf, -0, 1e-40, +-FLT_MAX, 0.9975, 1.0000001", calls);
    c.figure("read-backs in 0..1, displays terminated, %d blocks clean", processor.stats.blocks);
    if (fp.changed) c.fail("%ld calls changed the floating-point control state", fp.changed);
}

// Random text with a bias towards what numbers are made of.
std::string randomText(Lcg& random) {
    static const char* pieces[] = {"0", "1", "5", "9", ".", "e", "E", "-", "+", " ", "\t", "\n", "x", "X", "p",
                                   "nan", "inf", "infinity", "0x", "1e", "e-", "00000000000000000000", "99999999",
                                   "\xff", "\x80", ",", "a", "f", "(", ")"};
    std::string text;
    const int lengthClass = random.range(0, 9);
    // Seven texts in ten have at most 12 characters; the others may have up to 300.
    const int length = lengthClass < 7 ? random.range(0, 12) : random.range(0, 300);
    while (static_cast<int>(text.size()) < length) {
        if (random.range(0, 2) == 0)
            text += static_cast<char>(random.range(1, 255));
        else
            text += pieces[random.range(0, static_cast<int>(sizeof pieces / sizeof pieces[0]) - 1)];
    }
    // The last piece may overshoot: with a length of 5, "infinity" added to an empty text is cut
    // to "infin". The cut also yields half-finished words and numbers.
    if (static_cast<int>(text.size()) > length) text.resize(static_cast<size_t>(length));
    return text;
}

std::string printable(const std::string& text) {
    std::string out;
    // The character is unsigned, so bytes from 128 up take the escape branch and print as two hex
    // digits, such as \xff.
    for (unsigned char ch : text.substr(0, 40)) out += ch >= 32 && ch < 127 ? std::string(1, static_cast<char>(ch)) : format("\\x%02x", ch);
    return out + (text.size() > 40 ? "..." : "");
}

void textEntry(Case& c) {
    const long count = c.options().longBudget ? 20000000 : 300000;
    auto plugin = createConfigured(c, Setup{});
    if (!plugin) return;
    TextEntryModel model;
    // The fixed seed makes each run draw the same texts, so a failure can be repeated.
    Lcg random(4242);
    Processor processor;
    long mismatches = 0;
    for (long n = 0; n < count; ++n) {
        const int index = random.range(-1, 6);
        const std::string text = randomText(random);
        HostileArgs args;
        args.opcode = effString2Parameter;
        args.index = index;
        args.variant = n % 50 == 0 ? 0 : 1;  // now and then the capability query with null
        args.text = text;
        VstIntPtr answer = 0;
        const std::string fault = hostileCall(*plugin, args, answer);
        if (!fault.empty()) c.fail("text \"%s\": %s", printable(text).c_str(), fault.c_str());
        // This call also updates the model, so it must run exactly once for each call to the
        // plug-in and in the same order. Both keep their values from text to text.
        const bool expected = model.enter(index, args.variant == 0 ? nullptr : text.c_str());
        if ((answer != 0) != expected) {
            if (mismatches++ < 3) c.fail("text \"%s\" for %d answered %lld", printable(text).c_str(), index, static_cast<long long>(answer));
        }
        for (int j = 1; j <= 4; ++j) {
            // Narrowed to float first, since the plug-in's answer is a float and the comparison
            // below is exact.
            const float want = static_cast<float>(toNormalized(j, model.value[j]));
            const float got = plugin->getParameter(j);
            // Compares the bits, so even 0 and -0 count as different. The counter is touched only
            // on a difference and shares its limit of three reports with the answers above.
            if (std::memcmp(&want, &got, sizeof want) != 0 && mismatches++ < 3)
                c.fail("after \"%s\" for %d, parameter %d reads %.9g, not %.9g", printable(text).c_str(), index, j,
                       static_cast<double>(got), static_cast<double>(want));
        }
        // Every 64th text is enough to keep audio running between entries: 300000 texts give 4688
        // blocks.
        if (n % 64 == 0) processor.block(*plugin);
    }
    if (!processor.stats.clean()) c.fail("%s", processor.stats.faults().c_str());
    c.figure("%ld random texts of up to 300 bytes for indices -1 to 6", count);
    // Counts differing answers and values, not texts: one text can add up to five, one for its
    // answer and four for the parameters.
    c.figure("%ld differ from what %%f reads", mismatches);
}

}  // namespace

VALIDATE_CASE(400, "fuzz.opcodes", everyOpcode);
VALIDATE_CASE(410, "fuzz.parameters", hostileParameters);
VALIDATE_CASE(420, "fuzz.text_entry", textEntry);

}  // namespace validate
