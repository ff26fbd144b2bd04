// The LV2 bundle loaded through lilv the way a host loads it: its output
// against the VST 2.4 module's, bit for bit, for the golden-output signals
// at the same block sizes in every channel layout; the state's exact
// recall; bad port values and missing ports.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "lv2/Lv2Ports.h"
#include "tests/module/GoldenModuleCases.h"

using namespace golden_module;
using lv2ports::Layout;
using lv2ports::kLayouts;
using lv2ports::kLayoutCount;

// Allocations counted while the test says so (the module's operator new
// resolves to this one: the test exports it).
static std::atomic<bool> countingAllocations{false};
static std::atomic<int> allocations{0};
// Every plain form, so that each allocation and its release pair up.
static void* counted(size_t size) noexcept {
    if (countingAllocations) ++allocations;
    // malloc(0) may return null, which the callers would take for lack of memory, so a request for
    // 0 bytes becomes 1.
    return std::malloc(size ? size : 1);
}
void* operator new(size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(size); }
// Each form of new above gets its memory from malloc, so each form of delete has to end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The host's URID map.
struct UridMap {
    // The two containers mirror each other: the URI with id n is uris[n - 1]. The first one mapped
    // gets 1, because LV2 reserves 0 as no valid URID.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    // The handle is this object's own address, and the features below point at its members, so a
    // UridMap must stay where it was built: a copy would still refer to the first one.
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto* self = static_cast<UridMap*>(h);
                         auto [it, added] = self->ids.emplace(uri, static_cast<LV2_URID>(self->uris.size() + 1));
                         if (added) self->uris.push_back(uri);
                         return it->second;
                     }};
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                             auto* self = static_cast<UridMap*>(h);
                             return id >= 1 && id <= self->uris.size() ? self->uris[id - 1].c_str() : nullptr;
                         }};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};
};

// Owns the lilv world and hands out plug-ins from it. The LilvPlugin pointers belong to that
// world, so they hold only as long as it does; plugin returns null for a URI that was not loaded.
class Lv2World {
public:
    Lv2World() : world(lilv_world_new()) {
        lilv_world_load_specifications(world);
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, ENSEMBLIX_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~Lv2World() { lilv_world_free(world); }
    const LilvPlugin* plugin(const char* uri) const {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }
    LilvWorld* world;
};

// Built at the first call and shared by the tests after that, so the bundle is loaded once per
// process.
const Lv2World& world() {
    static Lv2World w;
    return w;
}

// One instance with its control values; audio is connected per run.
class Lv2Instance {
public:
    // Instantiates the layout's plug-in, sets each control to the default from the bundle and
    // activates it. GoogleTest's ASSERT macros cannot be used in a constructor, so a plug-in that
    // is not found leaves instance null and the tests check for that themselves.
    Lv2Instance(const Layout& l, double rate, const LV2_Feature* const* features = nullptr) : layout(l) {
        const LilvPlugin* p = world().plugin(l.uri);
        EXPECT_TRUE(p) << l.uri;
        if (!p) return;
        instance = lilv_plugin_instantiate(p, rate, features ? features : urids.features);
        EXPECT_TRUE(instance) << l.uri;
        std::vector<float> mins(lilv_plugin_get_num_ports(p)), maxs(mins.size()), defs(mins.size());
        lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
        for (int32_t i = 0; i < kParameterCount; ++i) {
            controls[i] = defs[static_cast<size_t>(i)];
            // The plug-in keeps this address, so a test changes a port just by writing to
            // controls. It also ties the object to its place in memory.
            lilv_instance_connect_port(instance, static_cast<uint32_t>(i), &controls[i]);
        }
        lilv_instance_activate(instance);
    }
    // Members are destroyed after this body, so the URID map outlives the instance that was given
    // it.
    ~Lv2Instance() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    // The signal on every input, in blocks; output channels as the layout has them.
    std::vector<std::vector<float>> run(const std::vector<float>& signal, int32_t block) {
        const uint32_t ins = lv2ports::inputCount(layout), outs = lv2ports::outputCount(layout);
        std::vector<std::vector<float>> out(outs, std::vector<float>(signal.size()));
        std::vector<std::vector<float>> in(ins, std::vector<float>(static_cast<size_t>(block)));
        // The last block may be short: 1000 samples in blocks of 512 run as 512 and then 488.
        for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(block)) {
            const size_t frames = std::min(signal.size() - at, static_cast<size_t>(block));
            for (uint32_t c = 0; c < ins; ++c) {
                std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, in[c].begin());
                lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + c, in[c].data());
            }
            // Output ports follow the inputs, and each is pointed into the result at the block's
            // offset, so the plug-in writes there directly. With two inputs the first output is
            // kFirstAudioPort + 2.
            for (uint32_t c = 0; c < outs; ++c)
                lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + ins + c, out[c].data() + at);
            lilv_instance_run(instance, static_cast<uint32_t>(frames));
        }
        return out;
    }

    const Layout& layout;
    UridMap urids;
    LilvInstance* instance = nullptr;
    float controls[kParameterCount] = {};
};

// The VST 2.4 module in the same layout, the signal on both inputs.
std::vector<std::vector<float>> runVst(const Layout& l, const Case& c, const std::vector<float>& signal) {
    static std::unique_ptr<vsthost::Module> module = [] {
        std::string error;
        auto m = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
        EXPECT_TRUE(m) << error;
        return m;
    }();
    std::string error;
    auto p = vsthost::Plugin::create(*module, {}, error);
    EXPECT_TRUE(p) << error;
    // The program goes in before the overrides, so that selecting it cannot replace them. A
    // negative voices or spread means the case has no override.
    p->dispatch(effSetProgram, 0, c.program);
    if (c.voices >= 0) p->setParameter(0, c.voices);
    if (c.spread >= 0) p->setParameter(4, c.spread);
    VstSpeakerArrangement in{}, out{};
    in.type = l.stereoIn ? kSpeakerArrStereo : kSpeakerArrMono;
    in.numChannels = l.stereoIn ? 2 : 1;
    out.type = l.stereoOut ? kSpeakerArrStereo : kSpeakerArrMono;
    out.numChannels = l.stereoOut ? 2 : 1;
    p->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
    p->start(c.rate, c.block);
    const size_t block = static_cast<size_t>(c.block);
    std::vector<std::vector<float>> result(l.stereoOut ? 2 : 1, std::vector<float>(signal.size()));
    // processReplacing is handed two inputs and two outputs in every layout: both inputs hold the
    // same signal, and for mono output spare takes the second channel.
    std::vector<float> inLeft(block), inRight(block), spare(block);
    // The steps match those of Lv2Instance::run, so both plug-ins see the signal cut at the same
    // places.
    for (size_t at = 0; at < signal.size(); at += block) {
        const size_t frames = std::min(signal.size() - at, block);
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inLeft.begin());
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inRight.begin());
        float* inputs[2] = {inLeft.data(), inRight.data()};
        float* outputs[2] = {result[0].data() + at, l.stereoOut ? result[1].data() + at : spare.data()};
        p->processReplacing(inputs, outputs, static_cast<VstInt32>(frames));
    }
    return result;
}

// Compares bytes, so 0 and -0 differ and identical NaN patterns match. The sizes are checked first
// because memcmp reads a.size() floats from both.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The case's settings on the ports (the program: every program starts at the defaults).
void applyCase(Lv2Instance& lv2, const Case& c) {
    // Cases hold normalized values, which runVst passes on as they are, while the ports want host
    // units. Writing to controls is enough, since the ports are connected to it.
    if (c.voices >= 0) lv2.controls[kParamVoices] = lv2ports::normalizedToPort(kParamVoices, c.voices);
    if (c.spread >= 0) lv2.controls[kParamSpread] = lv2ports::normalizedToPort(kParamSpread, c.spread);
}

}  // namespace

// Runs each golden case through a fresh LV2 instance and a fresh VST 2.4 plug-in in each layout.
// The recorded hash is a second, fixed reference, so a change that alters both plug-ins alike
// still shows.
TEST(Lv2Bundle, EveryLayoutMatchesTheVst24ModuleOnTheGoldenSignals) {
    for (const Case& c : kCases) {
        const std::vector<float> signal = signalAt(c.signal, c.rate);
        for (const Layout& l : kLayouts) {
            Lv2Instance lv2(l, c.rate);
            ASSERT_TRUE(lv2.instance);
            applyCase(lv2, c);
            const auto got = lv2.run(signal, c.block);
            const auto want = runVst(l, c, signal);
            ASSERT_EQ(got.size(), want.size());
            // Two plug-ins that merely copied their input would agree with each other, so the
            // first channel must also differ from the signal.
            ASSERT_NE(got[0], signal) << c.name << " " << l.uri << ": the input passed through";
            for (size_t ch = 0; ch < got.size(); ++ch)
                EXPECT_TRUE(sameBits(got[ch], want[ch])) << c.name << " " << l.uri << " channel " << ch;
            // The hash is taken over two channels of a stereo layout; other layouts and the
            // mono-output cases rest on the comparison with the VST 2.4 module alone.
            if (l.stereoIn && l.stereoOut && !c.monoOutput) {
                uint64_t hash = 14695981039346656037ull;
                addToHash(hash, got[0]);
                addToHash(hash, got[1]);
                EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash << "ull";
            }
        }
    }
}

TEST(Lv2Bundle, PortDefaultsAreTheVst24DefaultsAndHostUnitsGiveItsBits) {
    // 30 cents, 100 ms, spread 100 and 8 voices on the ports are the VST 2.4
    // defaults: the first golden case, by its recorded hash.
    const Case& c = kCases[0];
    const std::vector<float> signal = signalAt(c.signal, c.rate);
    Lv2Instance lv2(kLayouts[0], c.rate);
    ASSERT_TRUE(lv2.instance);
    // In port order, voices first. The constructor filled controls from the ranges the bundle
    // declares, so a wrong default there shows up here, apart from any difference in the audio.
    const float expected[kParameterCount] = {8, 30, 30, 100, 100};
    for (int32_t i = 0; i < kParameterCount; ++i) EXPECT_EQ(lv2.controls[i], expected[i]) << i;
    const auto out = lv2.run(signal, c.block);
    uint64_t hash = 14695981039346656037ull;
    addToHash(hash, out[0]);
    addToHash(hash, out[1]);
    EXPECT_EQ(hash, c.hash);
}

// Saves the state of one instance and restores it into two more. The second then gets rounded port
// values and must still sound exactly like the first; the third gets the exact values with one
// port moved and must sound different.
TEST(Lv2Bundle, StateRestoresTheValuesExactlyWhateverDigitsTheHostKeptOfThePorts) {
    const float rate = 44100;
    const std::vector<float> signal = signalAt(Signal::Noise, rate);
    // Values a six-digit text does not hold.
    const float values[kParameterCount] = {16, 33.3333321f, 71.2345657f, 123.456787f, 66.6666641f};
    Lv2Instance first(kLayouts[0], rate);
    ASSERT_TRUE(first.instance);
    std::copy_n(values, kParameterCount, first.controls);
    lilv_instance_run(first.instance, 0);  // the ports reach the plug-in at its next run
    // lilv asks the callback for each port's value by symbol, and null tells it there is none. The
    // float type id must come from first.urids, the map lilv is given here.
    LilvState* state = lilv_state_new_from_instance(
        world().plugin(kLayouts[0].uri), first.instance, &first.urids.map, nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* self = static_cast<Lv2Instance*>(user);
            for (int32_t i = 0; i < kParameterCount; ++i)
                if (std::strcmp(symbol, lv2ports::kSymbols[i]) == 0) {
                    *size = sizeof(float);
                    *type = self->urids.map.map(self->urids.map.handle, LV2_ATOM__Float);
                    return &self->controls[i];
                }
            return nullptr;
        },
        &first, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_TRUE(state);
    const auto want = first.run(signal, 256);

    Lv2Instance second(kLayouts[0], rate);
    ASSERT_TRUE(second.instance);
    // With no set_value callback lilv leaves the ports alone, so the loop below takes the host's
    // part and writes them.
    lilv_state_restore(state, second.instance, nullptr, nullptr, 0, second.urids.features);
    // The host sets the ports from its session text, printed to six digits.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(values[i]));
        // 71.2345657 prints as 71.2346 and 123.456787 as 123.457, so the ports hold values close
        // to the restored ones, and the plug-in has to stay with the restored ones for the output
        // to match.
        second.controls[i] = std::strtof(text, nullptr);
    }
    const auto got = second.run(signal, 256);
    EXPECT_TRUE(sameBits(got[0], want[0]) && sameBits(got[1], want[1]));

    // A port moved after the recall applies as usual.
    Lv2Instance third(kLayouts[0], rate);
    lilv_state_restore(state, third.instance, nullptr, nullptr, 0, third.urids.features);
    std::copy_n(values, kParameterCount, third.controls);
    third.controls[kParamPitchVar] = 20;
    const auto moved = third.run(signal, 256);
    // A plug-in that held on to the recalled values and ignored the moved port would give want
    // again.
    EXPECT_FALSE(sameBits(moved[0], want[0]));
    lilv_state_free(state);
}

// For each row, two fresh instances differ in one port only: one gets the odd value, the other the
// value it should act as. Equal output shows that the plug-in treats them alike.
TEST(Lv2Bundle, BadPortValuesActAsTheNearestValueAndNaNAsTheDefault) {
    const float rate = 44100;
    const std::vector<float> noise = signalAt(Signal::Noise, rate);
    const std::vector<float> signal(noise.begin(), noise.begin() + 22050);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct BadCase {
        int32_t port;
        float given;
        float actsAs;
    };
    // Infinities and far values end at the limit on their side, and NaN gives the default, 30 or
    // 8. Voices go to the nearest allowed count: the middle between 8 and 16 is 12, so 11.9 acts
    // as 8 and 12.1 as 16.
    const BadCase cases[] = {
        {kParamVibratoVar, nan, 30},   {kParamVibratoVar, inf, 100}, {kParamPitchVar, -inf, 10},
        {kParamTimingVar, 1e30f, 200}, {kParamSpread, -5, 0},        {kParamVoices, nan, 8},
        {kParamVoices, 1000, 32},      {kParamVoices, -3, 4},        {kParamVoices, 11.9f, 8},
        {kParamVoices, 12.1f, 16},
    };
    for (const BadCase& c : cases) {
        Lv2Instance bad(kLayouts[0], rate), good(kLayouts[0], rate);
        ASSERT_TRUE(bad.instance && good.instance);
        bad.controls[c.port] = c.given;
        good.controls[c.port] = c.actsAs;
        const auto got = bad.run(signal, 512);
        const auto want = good.run(signal, 512);
        EXPECT_TRUE(sameBits(got[0], want[0]) && sameBits(got[1], want[1]))
            << "port " << c.port << " at " << c.given << " should act as " << c.actsAs;
    }
}

TEST(Lv2Bundle, MissingPortsGiveSilenceOrLeaveTheRestWorking) {
    const float rate = 48000;
    const std::vector<float> signal = signalAt(Signal::Noise, rate);
    const size_t frames = 4096;
    std::vector<float> in(signal.begin(), signal.begin() + frames);
    for (const Layout& l : kLayouts) {
        const uint32_t ins = lv2ports::inputCount(l), outs = lv2ports::outputCount(l);
        // No control port and no input connected: silence on the outputs.
        {
            const LilvPlugin* p = world().plugin(l.uri);
            UridMap urids;
            // Made through lilv directly, because Lv2Instance would connect the controls.
            LilvInstance* instance = lilv_plugin_instantiate(p, rate, urids.features);
            ASSERT_TRUE(instance);
            lilv_instance_activate(instance);
            // Filled with 7 so that silence has to be written: an untouched buffer fails the
            // check.
            std::vector<std::vector<float>> out(outs, std::vector<float>(frames, 7.0f));
            for (uint32_t c = 0; c < outs; ++c)
                lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + ins + c, out[c].data());
            lilv_instance_run(instance, static_cast<uint32_t>(frames));
            for (uint32_t c = 0; c < outs; ++c)
                EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](float x) { return x == 0; })) << l.uri;
            // Nothing connected at all.
            for (uint32_t c = 0; c < outs; ++c) lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + ins + c, nullptr);
            lilv_instance_run(instance, static_cast<uint32_t>(frames));
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        // An unconnected output: the other one as with both connected.
        if (outs == 2) {
            Lv2Instance whole(l, rate), half(l, rate);
            // 4096 frames in blocks of 2048 make two runs; the half-connected instance is run in
            // the same two steps so that the outputs can be compared bit for bit.
            const auto want = whole.run(in, 2048);
            std::vector<std::vector<float>> inputs(ins, in);
            std::vector<float> right(frames);
            for (uint32_t c = 0; c < ins; ++c)
                lilv_instance_connect_port(half.instance, lv2ports::kFirstAudioPort + c, inputs[c].data());
            // This port stays null for both runs, while the inputs and the second output move on
            // by 2048 in between.
            lilv_instance_connect_port(half.instance, lv2ports::kFirstAudioPort + ins, nullptr);
            lilv_instance_connect_port(half.instance, lv2ports::kFirstAudioPort + ins + 1, right.data());
            lilv_instance_run(half.instance, 2048);
            for (uint32_t c = 0; c < ins; ++c)
                lilv_instance_connect_port(half.instance, lv2ports::kFirstAudioPort + c, inputs[c].data() + 2048);
            lilv_instance_connect_port(half.instance, lv2ports::kFirstAudioPort + ins + 1, right.data() + 2048);
            lilv_instance_run(half.instance, 2048);
            EXPECT_TRUE(sameBits(right, want[1])) << l.uri;
        }
    }
}

TEST(Lv2Bundle, RunAllocatesNothingWhilePortsChangeAndPortsGoMissing) {
    const float rate = 48000;
    const std::vector<float> noise = signalAt(Signal::Noise, rate);
    for (const Layout& l : kLayouts) {
        Lv2Instance lv2(l, rate);
        ASSERT_TRUE(lv2.instance);
        const uint32_t ins = lv2ports::inputCount(l), outs = lv2ports::outputCount(l);
        // The test's own buffers are allocated before counting starts, so a count above 0 comes
        // from the calls inside the loop.
        std::vector<std::vector<float>> in(ins, noise), out(outs, std::vector<float>(noise.size()));
        const float values[] = {4, 32, 10, 100, 55.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
        lilv_instance_run(lv2.instance, 0);
        countingAllocations = true;
        size_t at = 0;
        for (int round = 0; round < 64 && at + 1024 <= noise.size(); ++round, at += 1024) {
            // The values rotate over the ports: in round 5 port 0 gets NaN and port 1 gets 1e30.
            // After eight rounds each port has met all eight values.
            for (int32_t i = 0; i < kParameterCount; ++i) lv2.controls[i] = values[(round + i) % 8];
            for (uint32_t c = 0; c < ins; ++c) lilv_instance_connect_port(lv2.instance, lv2ports::kFirstAudioPort + c, in[c].data() + at);
            // Rounds 4, 9 and so on run with no outputs, and rounds 6, 13 and so on run with 0
            // frames.
            for (uint32_t c = 0; c < outs; ++c)
                lilv_instance_connect_port(lv2.instance, lv2ports::kFirstAudioPort + ins + c, round % 5 == 4 ? nullptr : out[c].data() + at);
            lilv_instance_run(lv2.instance, round % 7 == 6 ? 0 : 1024);
        }
        // Counting stops before the check, as GoogleTest may allocate. The exchange also clears
        // the count for the next layout.
        countingAllocations = false;
        EXPECT_EQ(allocations.exchange(0), 0) << l.uri;
    }
}
