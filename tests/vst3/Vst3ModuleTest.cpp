// The VST 3 bundle loaded through our VST 3 host: identification, output bit
// for bit equal to the VST 2.4 module, parameters and their texts, the
// program list, state, refused set-ups and bad input, and the references.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/ProgramFiles.h"
#include "host/Vst3PresetFile.h"
#include "host/VstHost.h"
#include "tests/module/GoldenModuleCases.h"
#include "tests/vst3/Vst3Fixture.h"

using namespace vst3;
using vst3host::Instance;

namespace {

const vsthost::Module& vst2Module() {
    static std::unique_ptr<vsthost::Module> loaded = [] {
        std::string error;
        auto m = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
        if (!m) ADD_FAILURE() << error;
        return m;
    }();
    return *loaded;
}

std::unique_ptr<vsthost::Plugin> createVst2() {
    std::string error;
    auto p = vsthost::Plugin::create(vst2Module(), {}, error);
    EXPECT_TRUE(p) << error;
    return p;
}

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> samples(n);
    for (float& x : samples) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.6);
    }
    return samples;
}

constexpr double kPi = 3.14159265358979323846;
constexpr ParamID kProgram = 5;
constexpr ParamID kBypass = 6;

}  // namespace

TEST_F(Vst3Test, FactoryNamesTheEffectAsTheVst2ModuleDoes) {
    IPluginFactory* factory = module().factory();
    ASSERT_TRUE(factory);
    ASSERT_TRUE(module().factory2());
    ASSERT_TRUE(module().factory3());
    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    auto vst2 = createVst2();
    EXPECT_EQ(std::string(info.vendor), vst2->text(effGetVendorString));
    ASSERT_EQ(factory->countClasses(), 1);
    PClassInfo2 classInfo{};
    ASSERT_EQ(module().factory2()->getClassInfo2(0, &classInfo), kResultOk);
    EXPECT_STREQ(classInfo.category, "Audio Module Class");
    EXPECT_STREQ(classInfo.name, "Ensemblix");
    EXPECT_STREQ(classInfo.subCategories, "Fx");
    EXPECT_STREQ(classInfo.vendor, info.vendor);
    EXPECT_STREQ(classInfo.version, "1.1.3");
    EXPECT_EQ(std::string(classInfo.sdkVersion).rfind("VST 3.", 0), 0u);
    PClassInfoW wide{};
    ASSERT_EQ(module().factory3()->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(vst3host::narrow(wide.name), "Ensemblix");
    EXPECT_EQ(0, std::memcmp(wide.cid, classInfo.cid, 16));
    // Unknown class, bad index, null arguments: refused, nothing made.
    void* obj = reinterpret_cast<void*>(1);
    TUID unknown = {};
    EXPECT_NE(factory->createInstance(unknown, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    EXPECT_NE(factory->getClassInfo(1, nullptr), kResultOk);
    EXPECT_NE(module().factory2()->getClassInfo2(-1, &classInfo), kResultOk);
}

// The golden cases, with the settings a host sends as parameter changes in
// the first block: the VST 2.4 module's hashes exactly.
TEST_F(Vst3Test, GoldenOutputEqualsTheVst2Module) {
    using namespace golden_module;
    for (const Case& c : kCases) {
        auto instance = create();
        ASSERT_EQ(instance->arrange(true, !c.monoOutput), kResultTrue);
        ASSERT_EQ(instance->setup({c.rate, c.block}), kResultOk);
        ASSERT_EQ(instance->start(), kResultOk);
        instance->setParameter(kProgram, c.program / 9.0);
        // A program's values first, then the parameters set after it.
        instance->process(nullptr, 0, nullptr, 0, 0);
        if (c.voices >= 0) instance->setParameter(0, c.voices);
        if (c.spread >= 0) instance->setParameter(4, c.spread);
        const auto out = render(*instance, signalAt(c.signal, c.rate), c.block, !c.monoOutput);
        uint64_t hash = 14695981039346656037ull;
        addToHash(hash, out[0]);
        if (!c.monoOutput) addToHash(hash, out[1]);
        EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash << "ull";
    }
}

// Automation at block boundaries, in both formats: a change between two
// VST 2.4 blocks and a change in a VST 3 block act from the same sample.
TEST_F(Vst3Test, ChangesActFromTheStartOfTheirBlockAsInVst2) {
    const int32_t block = 300;
    const std::vector<float> signal = golden_module::signalAt(golden_module::Signal::Phrase, 48000);
    auto vst2 = createVst2();
    VstSpeakerArrangement stereo{};
    stereo.type = kSpeakerArrStereo;
    stereo.numChannels = 2;
    vst2->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&stereo), &stereo);
    vst2->start(48000, block);
    auto vst3 = create();
    ASSERT_EQ(vst3->setup({48000, block}), kResultOk);
    ASSERT_EQ(vst3->start(), kResultOk);
    std::vector<float> a(signal.size()), b(signal.size()), aRight(signal.size()), bRight(signal.size());
    std::vector<float> in(block), in2(block);
    for (size_t at = 0, n = 0; at < signal.size(); at += block, ++n) {
        if (n % 7 == 3) {
            // Values that are not exact in float: both formats round them the same way.
            const int32_t index = static_cast<int32_t>(n % 5);
            const double value = std::fmod(0.1 + n * 0.137, 1.0);
            vst2->setParameter(index, static_cast<float>(value));
            vst3->setParameter(static_cast<ParamID>(index), value);
        }
        const size_t frames = std::min(signal.size() - at, static_cast<size_t>(block));
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, in.begin());
        in2 = in;
        float* i2[2] = {in.data(), in.data()};
        float* o2[2] = {a.data() + at, aRight.data() + at};
        vst2->processReplacing(i2, o2, static_cast<VstInt32>(frames));
        float* i3[2] = {in2.data(), in2.data()};
        float* o3[2] = {b.data() + at, bRight.data() + at};
        vst3->process(i3, 2, o3, 2, static_cast<int32_t>(frames));
    }
    const auto firstDifference = [](const std::vector<float>& x, const std::vector<float>& y) {
        return static_cast<size_t>(std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin());
    };
    EXPECT_EQ(firstDifference(a, b), a.size()) << "left";
    EXPECT_EQ(firstDifference(aRight, bRight), a.size()) << "right";
}

TEST_F(Vst3Test, ParametersTitlesUnitsStepsAndFlags) {
    auto instance = create();
    IEditController* c = instance->controller();
    ASSERT_EQ(c->getParameterCount(), 7);
    struct Expected {
        const char* title;
        const char* units;
        int32 steps;
        int32 flags;
    };
    const Expected expected[] = {
        {"# of Voices", "count", 3, ParameterInfo::kCanAutomate | ParameterInfo::kIsList},
        {"Vibrato Variation", "cents", 0, ParameterInfo::kCanAutomate},
        {"Pitch Variation", "cents", 0, ParameterInfo::kCanAutomate},
        {"Timing Variation", "msec", 0, ParameterInfo::kCanAutomate},
        {"Stereo Spread", "ratio", 0, ParameterInfo::kCanAutomate},
        {"Program", "", 9, ParameterInfo::kIsProgramChange | ParameterInfo::kIsList | ParameterInfo::kCanAutomate},
        {"Bypass", "", 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
    };
    auto vst2 = createVst2();
    for (int32 i = 0; i < 7; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(vst3host::narrow(info.title), expected[i].title);
        EXPECT_EQ(vst3host::narrow(info.units), expected[i].units);
        EXPECT_EQ(info.stepCount, expected[i].steps) << i;
        EXPECT_EQ(info.flags, expected[i].flags) << i;
        EXPECT_EQ(info.unitId, kRootUnitId);
        if (i < 5) {
            EXPECT_EQ(info.defaultNormalizedValue, static_cast<double>(vst2->getParameter(i))) << i;
            EXPECT_EQ(c->getParamNormalized(static_cast<ParamID>(i)), info.defaultNormalizedValue) << i;
        }
    }
    ParameterInfo info{};
    EXPECT_NE(c->getParameterInfo(7, info), kResultOk);
    EXPECT_NE(c->getParameterInfo(-1, info), kResultOk);
}

// getParamStringByValue shows what the VST 2.4 module shows for the same
// value; getParamValueByString takes what its text entry takes.
TEST_F(Vst3Test, ParameterTextsBothWaysAsTheVst2Module) {
    auto instance = create();
    IEditController* c = instance->controller();
    for (bool stereo : {true, false}) {
        auto vst2 = createVst2();
        VstSpeakerArrangement in{}, out{};
        in.type = kSpeakerArrStereo;
        out.type = stereo ? kSpeakerArrStereo : kSpeakerArrMono;
        vst2->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
        ASSERT_EQ(instance->arrange(true, stereo), kResultTrue);
        const double values[] = {0, 1e-7, 0.1, 0.2499, 0.25, 0.33, 0.5, 0.6666666, 0.74, 0.75, 0.99, 1, -0.5, 2, NAN};
        for (int32 p = 0; p < 5; ++p)
            for (double v : values) {
                vst2->setParameter(p, static_cast<float>(v));
                EXPECT_EQ(instance->parameterText(static_cast<ParamID>(p), v), vst2->parameterDisplay(p)) << p << " " << v;
            }
    }
    struct Entry {
        const char* text;
        bool number;  // read as a number (the VST 2.4 entry keeps the old value otherwise)
    };
    const Entry entries[] = {{"55", true},    {" 12.5", true}, {"-3", true},      {"1e9", true},
                             {"0x1.8p5", true}, {"abc", false}, {"", false},       {"30cents", true},
                             {"++1", false},  {"nan", false},  {"200", true},     {"  7e-1", true}};
    for (int32 p = 0; p < 5; ++p)
        for (const Entry& e : entries) {
            auto vst2 = createVst2();
            std::string buffer = e.text;
            const bool taken = vst2->dispatch(effString2Parameter, p, 0, &buffer[0]) != 0;
            std::u16string wide = vst3host::widen(e.text);
            ParamValue value = -1;
            const tresult r = c->getParamValueByString(static_cast<ParamID>(p), &wide[0], value);
            if (!taken || !e.number) {
                EXPECT_NE(r, kResultOk) << p << " '" << e.text << "'";
            } else {
                ASSERT_EQ(r, kResultOk) << p << " '" << e.text << "'";
                EXPECT_EQ(static_cast<float>(value), vst2->getParameter(p)) << p << " '" << e.text << "'";
            }
        }
    // The program and bypass texts.
    EXPECT_EQ(instance->parameterText(kProgram, 0), "Prog 1");
    EXPECT_EQ(instance->parameterText(kProgram, 1), "Prog 10");
    EXPECT_EQ(instance->parameterText(kBypass, 1), "On");
    EXPECT_EQ(instance->parameterText(kBypass, 0), "Off");
    std::u16string prog = u"Prog 4";
    ParamValue value = -1;
    ASSERT_EQ(c->getParamValueByString(kProgram, &prog[0], value), kResultOk);
    EXPECT_EQ(value, 3 / 9.0);
    String128 text{};
    EXPECT_NE(c->getParamStringByValue(99, 0.5, text), kResultOk);
}

TEST_F(Vst3Test, ProgramListAndProgramChange) {
    auto instance = create();
    IUnitInfo* units = instance->unitInfo();
    ASSERT_TRUE(units);
    ASSERT_EQ(units->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    ASSERT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, 10);
    EXPECT_EQ(unit.programListId, list.id);
    EXPECT_NE(list.id, kNoProgramListId);
    auto vst2 = createVst2();
    for (int32 i = 0; i < 10; ++i) {
        String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, i, name), kResultOk);
        EXPECT_EQ(vst3host::narrow(name), vst2->text(effGetProgramNameIndexed, i));
    }
    String128 name{};
    EXPECT_NE(units->getProgramName(list.id, 10, name), kResultOk);
    EXPECT_NE(units->getProgramName(list.id + 1, 0, name), kResultOk);

    // A program edited on the processor is what a program change on the
    // controller shows, and what the processor then plays.
    ASSERT_EQ(instance->setup({44100, 512}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    instance->setParameter(kProgram, 2 / 9.0);
    instance->process(nullptr, 0, nullptr, 0, 0);
    instance->setParameter(1, 0.9);
    instance->process(nullptr, 0, nullptr, 0, 0);
    instance->setParameter(kProgram, 0);
    instance->process(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(instance->controller()->getParamNormalized(1), vst2->getParameter(1));
    instance->handler().clearEdits();
    instance->setParameter(kProgram, 2 / 9.0);
    EXPECT_EQ(instance->controller()->getParamNormalized(1), static_cast<double>(0.9f));
    const auto edits = instance->handler().edits();
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().kind, vst3host::Edit::Restart);
    EXPECT_EQ(static_cast<int>(edits.back().value) & IComponentHandler::kParamValuesChanged,
              IComponentHandler::kParamValuesChanged);
}

// The whole state moves to a new instance: values, program, programs'
// values, bypass; the new instance sounds the same.
TEST_F(Vst3Test, StateRoundTripRestoresEverything) {
    auto a = create();
    ASSERT_EQ(a->setup({48000, 256}), kResultOk);
    ASSERT_EQ(a->start(), kResultOk);
    a->setParameter(kProgram, 6 / 9.0);
    a->process(nullptr, 0, nullptr, 0, 0);
    a->setParameter(0, 1.0);
    a->setParameter(2, 0.123456789);
    a->setParameter(3, 0.7);
    a->process(nullptr, 0, nullptr, 0, 0);
    const std::vector<uint8_t> state = a->componentState();
    ASSERT_FALSE(state.empty());

    auto b = create();
    ASSERT_EQ(b->setComponentState(state), kResultOk);
    ASSERT_EQ(b->setControllerState(a->controllerState()), kResultOk);
    EXPECT_EQ(b->componentState(), state);
    // The values as the processor took them: through float, as VST 2.4 stores them.
    for (ParamID id = 0; id < 5; ++id)
        EXPECT_EQ(b->controller()->getParamNormalized(id), static_cast<float>(a->controller()->getParamNormalized(id))) << id;
    EXPECT_EQ(b->controller()->getParamNormalized(kBypass), 0);
    EXPECT_EQ(b->controller()->getParamNormalized(kProgram), 6 / 9.0);
    ASSERT_EQ(b->setup({48000, 256}), kResultOk);
    ASSERT_EQ(b->start(), kResultOk);
    const std::vector<float> signal = noise(48000, 7);
    a->stop();
    ASSERT_EQ(a->start(), kResultOk);
    EXPECT_EQ(render(*a, signal, 256), render(*b, signal, 256));
}

// A host that saves right after an edit, before the processor's next block
// (Ardour saving a session just made), saves the edited value: restored, the
// host's controls and the plug-in agree.
TEST_F(Vst3Test, StateSavedBeforeTheNextBlockHoldsTheControllersEdit) {
    auto a = create();
    ASSERT_EQ(a->setup({44100, 256}), kResultOk);
    ASSERT_EQ(a->start(), kResultOk);
    a->controller()->setParamNormalized(3, 0.3);
    a->controller()->setParamNormalized(0, 1.0);
    const std::vector<uint8_t> state = a->componentState();
    auto b = create();
    ASSERT_EQ(b->setComponentState(state), kResultOk);
    EXPECT_EQ(b->controller()->getParamNormalized(3), static_cast<double>(0.3f));
    EXPECT_EQ(b->controller()->getParamNormalized(0), 1.0);
    // The processor, given the same values, has the same state.
    a->setParameter(3, 0.3);
    a->setParameter(0, 1.0);
    a->process(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(a->componentState(), state);
}

// Truncated, empty, grown, wrong tag or version, values out of range or NaN:
// refused, and nothing changes.
TEST_F(Vst3Test, BadStatesAreRefusedAndChangeNothing) {
    auto instance = create();
    instance->setParameter(1, 0.3);
    ASSERT_EQ(instance->setup({44100, 256}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    instance->process(nullptr, 0, nullptr, 0, 0);
    const std::vector<uint8_t> good = instance->componentState();
    ASSERT_GT(good.size(), 16u);
    std::vector<std::vector<uint8_t>> bad = {{}, {good.begin(), good.begin() + 8}, {good.begin(), good.end() - 1}};
    bad.push_back(good);
    bad.back().push_back(0);
    bad.push_back(good);
    bad.back()[0] ^= 0xFF;  // tag
    bad.push_back(good);
    bad.back()[4] = 99;  // version
    bad.push_back(good);
    bad.back()[8] = 10;  // program 10 of 0..9
    bad.push_back(good);
    bad.back().back() = 7;  // bypass neither 0 nor 1
    for (float v : {NAN, -0.5f, 101.0f, INFINITY}) {
        bad.push_back(good);
        std::memcpy(bad.back().data() + good.size() - 1 - 4, &v, 4);  // the last current value (spread, 0..100)
    }
    for (float v : {NAN, -0.5f, 1.5f}) {
        bad.push_back(good);
        std::memcpy(bad.back().data() + 12, &v, 4);  // the first program's first value
    }
    bad.push_back(good);
    const float half = 1.5f;  // a voice index between two entries
    std::memcpy(bad.back().data() + good.size() - 1 - 5 * 4, &half, 4);
    for (size_t i = 0; i < bad.size(); ++i) {
        vst3host::MemoryStream stream(bad[i]);
        EXPECT_NE(instance->component()->setState(&stream), kResultOk) << i;
        vst3host::MemoryStream again(bad[i]);
        EXPECT_NE(instance->controller()->setComponentState(&again), kResultOk) << i;
        EXPECT_EQ(instance->componentState(), good) << i;
        EXPECT_EQ(instance->controller()->getParamNormalized(1), 0.3) << i;
    }
    EXPECT_NE(instance->component()->setState(nullptr), kResultOk);
    EXPECT_NE(instance->component()->getState(nullptr), kResultOk);
}

// Only one input and one output bus, each mono or stereo; anything else is
// refused and the plug-in goes on with what it had.
TEST_F(Vst3Test, BusArrangementsOtherThanMonoOrStereoAreRefused) {
    auto instance = create();
    IAudioProcessor* p = instance->processor();
    ASSERT_EQ(instance->arrange(true, false), kResultTrue);
    SpeakerArrangement stereo = kArrangementStereo, mono = kArrangementMono, surround = 0x3F, empty = 0;
    SpeakerArrangement two[2] = {kArrangementStereo, kArrangementStereo};
    struct Proposal {
        SpeakerArrangement* in;
        int32 nIn;
        SpeakerArrangement* out;
        int32 nOut;
    };
    const Proposal refused[] = {{&stereo, 1, &surround, 1}, {&surround, 1, &stereo, 1}, {&empty, 1, &stereo, 1},
                                {&stereo, 1, &empty, 1},    {&stereo, 0, &stereo, 1},   {&stereo, 1, &stereo, 0},
                                {two, 2, &stereo, 1},       {&stereo, 1, two, 2},       {nullptr, 1, &stereo, 1},
                                {&stereo, 1, nullptr, 1}};
    for (const Proposal& proposal : refused) {
        EXPECT_EQ(p->setBusArrangements(proposal.in, proposal.nIn, proposal.out, proposal.nOut), kResultFalse);
        SpeakerArrangement in = 0, out = 0;
        ASSERT_EQ(p->getBusArrangement(kInput, 0, in), kResultOk);
        ASSERT_EQ(p->getBusArrangement(kOutput, 0, out), kResultOk);
        EXPECT_EQ(in, kArrangementStereo);
        EXPECT_EQ(out, kArrangementMono);
    }
    BusInfo bus{};
    ASSERT_EQ(instance->component()->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(instance->component()->getBusCount(kEvent, kInput), 0);
    EXPECT_NE(instance->component()->getBusInfo(kAudio, kOutput, 1, bus), kResultOk);
    EXPECT_EQ(p->setBusArrangements(&mono, 1, &stereo, 1), kResultTrue);
    // 64-bit samples are refused; the 32-bit set-up stays.
    EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultFalse);
    vst3host::Setup wide;
    wide.sampleSize = kSample64;
    EXPECT_NE(instance->setup(wide), kResultOk);
    EXPECT_NE(instance->setup({0, 512}), kResultOk);
    EXPECT_NE(instance->setup({NAN, 512}), kResultOk);
    EXPECT_NE(instance->setup({44100, 0}), kResultOk);
    ASSERT_EQ(instance->setup({44100, 512}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    EXPECT_NE(instance->setup({48000, 512}), kResultOk) << "only while inactive";
    const auto out = render(*instance, noise(4410, 3), 512);
    EXPECT_NE(out[0], out[1]) << "a mono input spread over the stereo output";
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(p->getLatencySamples(), 0u);
}

// Calls without audio, without buffers or with more frames than set up.
TEST_F(Vst3Test, ProcessCallsWithoutBuffersOrOverlongAreHarmless) {
    auto instance = create();
    ASSERT_EQ(instance->setup({44100, 64}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    EXPECT_EQ(instance->process(nullptr, 0, nullptr, 0, 0), kResultOk);
    EXPECT_NE(instance->process(nullptr, 0, nullptr, 0, 64), kResultOk);
    std::vector<float> l(1000, 0.1f), r(1000, 0.1f);
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(instance->process(nullptr, 0, out, 2, 1000), kResultOk) << "no input: silence in";
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
    // More frames than the set-up's maximum: processed in pieces, as one call of
    // the same length would be by a host with a larger maximum.
    auto other = create();
    ASSERT_EQ(other->setup({44100, 64}), kResultOk);
    ASSERT_EQ(other->start(), kResultOk);
    const std::vector<float> signal = noise(4096, 11);
    auto big = create();
    ASSERT_EQ(big->setup({44100, 4096}), kResultOk);
    ASSERT_EQ(big->start(), kResultOk);
    EXPECT_EQ(render(*other, signal, 1024), render(*big, signal, 64));
    EXPECT_EQ(instance->lastSilenceFlags(), 0u);
}

// The bypass passes the input through exactly once its fade is over, and
// neither way does the output jump further than the signal itself does.
TEST_F(Vst3Test, BypassPassesTheInputWithoutAClick) {
    auto instance = create();
    const double rate = 44100;
    ASSERT_EQ(instance->setup({rate, 256}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    std::vector<float> signal(static_cast<size_t>(rate * 2));
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * 220 * i / rate));
    std::vector<float> out(signal.size()), outRight(signal.size());
    double largestJump = 0;
    std::vector<float> in(256);
    for (size_t at = 0, n = 0; at + 256 <= signal.size(); at += 256, ++n) {
        if (n == 100) instance->setParameter(kBypass, 1);
        if (n == 250) instance->setParameter(kBypass, 0);
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), 256, in.begin());
        float* i2[2] = {in.data(), in.data()};
        float* o2[2] = {out.data() + at, outRight.data() + at};
        instance->process(i2, 2, o2, 2, 256);
    }
    // Fully bypassed: the input itself.
    for (size_t i = 120 * 256; i < 250 * 256; ++i) ASSERT_EQ(out[i], signal[i]) << i;
    // Steps across both switches against the steps elsewhere.
    double normalJump = 0;
    for (size_t i = 20 * 256; i < 99 * 256; ++i) normalJump = std::max(normalJump, std::fabs(double(out[i]) - out[i - 1]));
    for (size_t i = 99 * 256; i < 260 * 256; ++i) largestJump = std::max(largestJump, std::fabs(double(out[i]) - out[i - 1]));
    const double dryJump = 0.5 * 2 * kPi * 220 / rate;
    EXPECT_LE(largestJump, 1.5 * std::max(normalJump, dryJump));
    // The bypass is part of the state.
    const auto state = instance->componentState();
    auto other = create();
    other->setParameter(kBypass, 1);
    other->process(nullptr, 0, nullptr, 0, 0);
    EXPECT_NE(other->componentState(), state);
}

// The tail the processor reports: after the input stops, the output falls
// to silence within it at the longest timing variation, and not long before.
TEST_F(Vst3Test, TailCoversTheVoicesAfterTheInputStops) {
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        auto instance = create();
        ASSERT_EQ(instance->setup({rate, 512}), kResultOk);
        ASSERT_EQ(instance->start(), kResultOk);
        instance->setParameter(3, 1.0);  // the longest timing variation
        instance->setParameter(0, 1.0);  // 32 voices
        const uint32_t tail = instance->processor()->getTailSamples();
        const size_t stop = static_cast<size_t>(rate * 2);
        std::vector<float> signal = noise(stop, 9);
        signal.resize(stop + static_cast<size_t>(rate), 0.0f);
        const auto out = render(*instance, signal, 512);
        size_t last = stop;
        for (size_t i = stop; i < out[0].size(); ++i)
            if (std::fabs(out[0][i]) > 1e-6f || std::fabs(out[1][i]) > 1e-6f) last = i;
        EXPECT_LE(last - stop, tail) << rate;
        EXPECT_GE(last - stop, tail * 8 / 10) << rate << ": the tail is far longer than the sound";
    }
}

// Every reference the host got is given back: the last releases reach zero,
// and the plug-in holds none of the host's objects after terminate.
TEST_F(Vst3Test, ReferencesAreCountedAndNothingLeaks) {
    auto instance = create();
    ASSERT_EQ(instance->setup({44100, 128}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    instance->setParameter(1, 0.5);
    const auto out = render(*instance, noise(1024, 5), 128);
    (void)out;
    // queryInterface answers each interface and its bases, one object.
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(instance->component()->queryInterface(FUnknown::iid, &a), kResultOk);
    ASSERT_EQ(instance->controller()->queryInterface(FUnknown::iid, &b), kResultOk);
    EXPECT_EQ(a, b);
    static_cast<FUnknown*>(a)->release();
    static_cast<FUnknown*>(b)->release();
    ASSERT_EQ(instance->processor()->queryInterface(IPluginBase::iid, &a), kResultOk);
    static_cast<FUnknown*>(a)->release();
    a = reinterpret_cast<void*>(1);
    TUID unknown = {1, 2, 3};
    EXPECT_EQ(instance->component()->queryInterface(unknown, &a), kNoInterface);
    EXPECT_EQ(a, nullptr);
    const Instance::Leaks leaks = instance->close();
    EXPECT_EQ(leaks.component, 0u);
    EXPECT_EQ(leaks.hostObjects, 0u);
}

// The factory counts the host's references: each one the host took (the
// entry point's and each queried interface's) is given back. Alone in its
// process, the last release reaches zero; where other tests of this process
// hold the module too (one process under Wine), it reaches their count.
TEST_F(Vst3Test, TheFactoryIsReleasedToZeroBeforeTheModuleExits) {
    std::string error;
    auto m = vst3host::Module::load(ENSEMBLIX_VST3_BUNDLE, error);
    ASSERT_TRUE(m) << error;
    {
        auto instance = Instance::create(*m, error);
        ASSERT_TRUE(instance) << error;
    }
    const uint32_t held = m->factory()->addRef() - 1;
    m->factory()->release();
    const uint32_t ours = 1 + (m->factory2() ? 1 : 0) + (m->factory3() ? 1 : 0);
    ASSERT_GE(held, ours);
    m->releaseFactory();
    EXPECT_EQ(m->factoryCountAtRelease(), held - ours);
}

#if defined(ENSEMBLIX_VST2_PRESETS)  // the preset files are made by the Linux build
// The factory presets as VST 3 preset files: each names this plug-in's class
// and, loaded as a host loads it (component state, then controller state),
// sets the values that the preset's .fxp sets in the VST 2.4 module.
TEST_F(Vst3Test, FactoryPresetFilesLoadAsTheVst2ProgramFilesDo) {
    const std::filesystem::path vst3Folder = std::filesystem::path(ENSEMBLIX_VST2_PRESETS).parent_path() / "vst3";
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(vst3Folder)) {
        if (entry.path().extension() != ".vstpreset") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        vst3host::Vst3Preset preset;
        std::string why;
        ASSERT_TRUE(vst3host::readVst3PresetFile(bytes, preset, why)) << why;
        EXPECT_EQ(preset.classId, "456E734256535433456E73656D626C78");

        auto instance = create();
        ASSERT_EQ(instance->setComponentState(preset.component), kResultOk);
        ASSERT_EQ(instance->setControllerState(preset.controller), kResultOk);

        std::ifstream fxpIn(std::filesystem::path(ENSEMBLIX_VST2_PRESETS) / (name + ".fxp"), std::ios::binary);
        const std::vector<unsigned char> fxp((std::istreambuf_iterator<char>(fxpIn)), std::istreambuf_iterator<char>());
        const auto contents = vsthost::readProgramFile(fxp, why);
        ASSERT_TRUE(contents) << why;
        auto vst2 = createVst2();
        ASSERT_TRUE(vsthost::loadPrograms(*vst2, *contents, why)) << why;
        for (int32 p = 0; p < 5; ++p) {
            const double value = instance->controller()->getParamNormalized(static_cast<ParamID>(p));
            EXPECT_EQ(instance->parameterText(static_cast<ParamID>(p), value), vst2->parameterDisplay(p)) << p;
        }
        ++loaded;
    }
    EXPECT_EQ(loaded, 10);
}
#endif
