// The built module, driven the way a host drives it.
#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "synthesis/Constants.h"
#include "tests/support/TestSinger.h"

#include "tests/module/ModuleFixture.h"

namespace {

// The two channels carry different waves, a sine peaking at 0.5 and a cosine peaking at 0.25, so
// exact comparisons also notice swapped or merged channels. At k = 0 they start with 0 and 0.25.
std::vector<std::vector<float>> ramp(size_t frames) {
    std::vector<std::vector<float>> in(2, std::vector<float>(frames));
    for (size_t k = 0; k < frames; ++k) {
        in[0][k] = std::sin(0.01f * k) * 0.5f;
        in[1][k] = std::cos(0.013f * k) * 0.25f;
    }
    return in;
}

// Any type other than mono is announced with two channels, the user-defined one included. The
// value-initialization leaves the speaker entries at zero.
VstSpeakerArrangement arrangement(VstInt32 type) {
    VstSpeakerArrangement a{};
    a.type = type;
    a.numChannels = type == kSpeakerArrMono ? 1 : 2;
    return a;
}

}  // namespace

// --- Entry and record -----------------------------------------------------------

TEST_F(ModuleTest, HostWithoutVstVersionGetsNoEffect) {
    vsthost::HostAnswers answers;
    // The entry point asks the host for its VST version before it builds anything; an answer of 0
    // has to end in a null effect.
    answers.version = 0;
    std::string error;
    EXPECT_EQ(vsthost::Plugin::create(module(), answers, error), nullptr);
}

TEST_F(ModuleTest, BothEntryNamesAreExported) {
    EXPECT_NE(module().symbol("VSTPluginMain"), nullptr);
    // The addresses are compared, not just looked up: with the line above ruling out null,
    // equality proves both that the older name exists and that it leads to the same function.
    EXPECT_EQ(module().symbol("main"), module().symbol("VSTPluginMain"));
    EXPECT_NE(module().symbol("BiQuadWorkaround"), nullptr);
    EXPECT_NE(module().symbol("DownsampleWorkaround"), nullptr);
}

TEST_F(ModuleTest, RecordAfterCreation) {
    const AEffect* e = plugin->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 10);
    EXPECT_EQ(e->numParams, 5);
    // Hosts use this id to find the plug-in again when they open a saved project, so changing it
    // would orphan existing projects.
    EXPECT_EQ(e->uniqueID, 0x456E7342);  // 'EnsB'
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->initialDelay, 0);
    // Compared for equality rather than bit by bit, so an additional flag, such as one announcing
    // program chunks, fails here too.
    EXPECT_EQ(e->flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsCanMono);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(plugin->dispatch(effGetProgram), 0);
}

TEST_F(ModuleTest, EditorReportsItsRectangle) {
    // The opcode takes the address of a pointer and stores the address of the module's own
    // rectangle there. Starting from null shows that the pointer was really set. The size is 450
    // wide by 365 high.
    ERect* rect = nullptr;
    EXPECT_EQ(plugin->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 365);
    EXPECT_EQ(rect->right, 450);
    EXPECT_TRUE(plugin->effect()->flags & effFlagsHasEditor);
}

// --- Processing lifecycle ----------------------------------------------------------

TEST_F(ModuleTest, PassesAudioThroughUntilTheEngineCanRun) {
    // Each set-up leaves the engine without a rate or without room for the block.
    const std::function<void(vsthost::Plugin&)> setups[] = {
        [](vsthost::Plugin& p) { p.dispatch(effMainsChanged, 0, 1); },
        [](vsthost::Plugin& p) {
            p.dispatch(effMainsChanged, 0, 1);
            // Only the rate arrives, after resume; with no block size announced there is no room
            // for the 300 frames.
            p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100);
        },
        [](vsthost::Plugin& p) {
            p.dispatch(effMainsChanged, 0, 1);
            // The mirror image of the set-up above: there is room for 512 frames but no rate.
            p.dispatch(effSetBlockSize, 0, 512);
        },
        [](vsthost::Plugin& p) {  // a rate of 0 is not passed on
            p.dispatch(effSetSampleRate, 0, 0, nullptr, 0);
            p.dispatch(effSetBlockSize, 0, 512);
            p.dispatch(effMainsChanged, 0, 1);
        },
        [](vsthost::Plugin& p) { p.start(96000, 256); },  // the block below is longer than announced
        [](vsthost::Plugin& p) {  // the combined opcode stays in the base; 300 frames exceed 256
            p.dispatch(effMainsChanged, 0, 1);
            p.dispatch(effSetBlockSize, 0, 256);
            // The answer is 1 although neither value takes effect. Had 512 and 48000 been adopted,
            // the 300 frames would fit and the output would no longer equal the input.
            EXPECT_EQ(p.dispatch(effSetBlockSizeAndSampleRate, 0, 512, nullptr, 48000), 1);
        },
    };
    // 300 frames is more than the 256 announced in two of the set-ups and less than the 512
    // announced in the others, so in those only the missing rate can hold the engine back.
    const auto in = ramp(300);
    int n = 0;
    for (const auto& setup : setups) {
        // A new effect for each set-up, since a rate or block size left over from the previous one
        // could let the engine run.
        auto p = create();
        setup(*p);
        // Pass-through is exact: both channels must come back bit for bit, not merely close.
        EXPECT_EQ(run(in, p.get()), in) << "set-up " << n++;
    }
}

TEST_F(ModuleTest, SmallerBlockSizeKeepsTheLargerBuffers) {
    // Announcing 128 after 512 keeps the 512-frame buffers: a 400-frame block
    // is processed exactly as by an instance that only ever announced 512.
    auto only512 = create();
    plugin->start(96000, 512);
    // Sent while the effect is already running, after the larger size has been announced.
    plugin->dispatch(effSetBlockSize, 0, 128);
    only512->start(96000, 512);
    const auto in = ramp(400);
    const auto out = run(in);
    EXPECT_EQ(out, run(in, only512.get()));
    // Without this, two effects that both passed their input through would satisfy the comparison
    // above.
    EXPECT_NE(out, in);
}

// Sample-rate changes while resumed, between odd-length blocks, so that any
// decimation phase meets any new decimation (checked for stray memory access
// by the sanitizer build).
TEST_F(ModuleTest, RateChangesWhileResumedBetweenOddBlocks) {
    // The rates fall into the three converter ranges, up to 50 kHz, up to 100 kHz and above, with
    // decimations of 1, 2 and 4. All 49 ordered pairs are run, including a change to the same
    // rate.
    const float rates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
    // With a decimation of 4 these lengths leave the phase at 1, 2 or 3; with 2 they leave it at
    // 1, 0 or 1.
    const int firstBlocks[] = {1, 2, 3};
    // 511 is odd as well, so each of the three blocks after the change begins at a shifted phase.
    const auto in = ramp(511);
    for (float from : rates)
        for (float to : rates)
            for (int first : firstBlocks) {
                auto p = create();
                p->start(from, 512);
                run(ramp(static_cast<size_t>(first)), p.get());
                // The new rate comes without a suspend around it, so whatever state the converter
                // holds at that moment meets the new rate.
                p->dispatch(effSetSampleRate, 0, 0, nullptr, to);
                for (int block = 0; block < 3; ++block) {
                    const auto out = run(in, p.get());
                    // The bound of 1 also catches a sample that was never written, because run()
                    // fills the outputs with -7 beforehand.
                    for (const auto& channel : out)
                        for (float v : channel)
                            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1.0f)
                                << from << " -> " << to << " after " << first << " frames";
                }
            }
}

// Above 50 kHz the rate converter's dither must not tie the engine's own
// random draws to the host's block boundaries.
TEST_F(ModuleTest, HighRateOutputDoesNotDependOnTheBlockSize) {
    const float rates[] = {88200, 96000, 176400, 192000};
    for (float rate : rates) {
        testsupport::Voice voice;
        voice.sampleRate = rate;
        testsupport::Phrase phrase = testsupport::demoPhrase();
        // Shortens the phrase, since the whole of it is rendered five times at each of the four
        // rates, once in single-frame blocks.
        phrase.totalSeconds = 1.2;
        const std::vector<float> input = testsupport::render(phrase, voice).samples;
        // Renders the whole input on a new effect and returns both channels. The callback receives
        // the current position and gives the next block length, which must lie between 1 and 1024:
        // 0 would never advance, and more would overrun the input buffers.
        auto renderWith = [&](const std::function<int(size_t)>& nextBlock) {
            auto p = create();
            p->start(rate, 1024);
            std::vector<float> left(input.size()), right(input.size()), inL(1024), inR(1024);
            for (size_t at = 0; at < input.size();) {
                // The last block is cut to what remains, so the output vectors are filled exactly
                // to their end.
                const size_t frames = std::min(input.size() - at, static_cast<size_t>(nextBlock(at)));
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), frames, inL.begin());
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), frames, inR.begin());
                float* ins[2] = {inL.data(), inR.data()};
                float* outs[2] = {left.data() + at, right.data() + at};
                p->processReplacing(ins, outs, static_cast<VstInt32>(frames));
                at += frames;
            }
            return std::make_pair(left, right);
        };
        const auto reference = renderWith([](size_t) { return 512; });
        // Declared inside the rate loop, so the random schedule starts from 7 again at each rate
        // and a failure can be repeated.
        uint32_t state = 7;
        const std::pair<const char*, std::function<int(size_t)>> schedules[] = {
            {"1", [](size_t) { return 1; }},
            {"7", [](size_t) { return 7; }},
            {"1024", [](size_t) { return 1024; }},
            {"random", [&state](size_t) {
                 // The lambda holds a reference to state, so the sequence advances from call to
                 // call. From 7 the first step gives 1025555898; shifted right by 8 that is
                 // 4006077, whose remainder modulo 1024 is 189, so the first block has 190 frames.
                 state = state * 1664525u + 1013904223u;
                 return static_cast<int>(1 + (state >> 8) % 1024);
             }},
        };
        for (const auto& schedule : schedules)
            EXPECT_TRUE(renderWith(schedule.second) == reference) << rate << " Hz, blocks of " << schedule.first;
    }
}

// 32 voices in the centre summing a full-scale square wave hit the clamp; the
// rate converter's up-sampling filter must not carry its ringing past it.
TEST_F(ModuleTest, OutputStaysWithinTheClampAtEveryRate) {
    // The first rate runs without decimation, the others with 2 or 4, so the bound is tested with
    // and without the rate converter.
    for (float rate : {44100.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f}) {
        auto p = create();
        p->setParameter(0, 1.0f);  // 32 voices
        p->setParameter(4, 0.0f);  // all in the centre
        p->start(rate, 512);
        float peak = 0;
        // About two seconds: at 44100 Hz, 88200 / 512 gives 172 whole blocks and the remainder is
        // dropped.
        for (int block = 0; block < static_cast<int>(2 * rate / 512); ++block) {
            std::vector<std::vector<float>> in(2, std::vector<float>(512));
            // A 1 kHz square wave. The frame number counts on across blocks, so its phase does not
            // jump at a block boundary; at 44100 Hz one period is 44.1 frames.
            for (int k = 0; k < 512; ++k)
                in[0][k] = in[1][k] = std::fmod((block * 512 + k) * 1000.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
            // Both channels and both signs count towards the one peak.
            for (const auto& channel : run(in, p.get()))
                for (float v : channel) peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LE(peak, 0.99999f) << rate << " Hz";
        // The lower bound shows that the signal really came close to the clamp; a quiet output
        // would meet the upper bound without testing it.
        EXPECT_GT(peak, 0.9f) << rate << " Hz";
    }
}

TEST_F(ModuleTest, InPlaceProcessingMatchesSeparateBuffers) {
    auto other = create();
    plugin->start(96000, 512);
    other->start(96000, 512);
    auto in = ramp(512);
    // This must run before the in-place call, which overwrites in. run() works on a copy, so both
    // effects receive the same samples.
    const auto separate = run(in);
    // The same pointers serve as inputs and outputs, so an engine that wrote a frame before
    // reading both its channels would show up as a difference.
    float* io[2] = {in[0].data(), in[1].data()};
    other->processReplacing(io, io, 512);
    EXPECT_EQ(in, separate);
}

// --- Host queries --------------------------------------------------------------

TEST_F(ModuleTest, IdentificationAnswers) {
    char vendor[80];
    // The filler shows how far the module writes: the text takes 23 characters, bytes 23 to 64 are
    // cleared, and byte 65 must still hold the filler. So 65 bytes are written, 64 characters plus
    // a terminator.
    std::memset(vendor, 'x', sizeof(vendor));
    EXPECT_EQ(plugin->dispatch(effGetVendorString, 0, 0, vendor), 1);
    EXPECT_STREQ(vendor, "Brightwater Sound Works");
    for (int i = 23; i <= 64; ++i) EXPECT_EQ(vendor[i], 0) << "byte " << i;
    EXPECT_EQ(vendor[65], 'x');
    EXPECT_EQ(plugin->dispatch(effGetVendorVersion), 1130);
    EXPECT_EQ(plugin->dispatch(effGetPlugCategory), kPlugCategEffect);
}

TEST_F(ModuleTest, DefaultAnswersOfTheInterface) {
    // One buffer is handed to several opcodes in turn and inspected once after the loop, so a
    // write by any of them shows up.
    char text[80] = "unchanged";
    char capability[] = "receiveVstMidiEvent";
    // Mostly requests the effect does not support, answered with 0. The automation query answers 1
    // even for index 9, although there are only five parameters, so the index plays no part in it.
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        void* ptr;
        VstIntPtr expected;
    } cases[] = {
        {effGetVstVersion, 0, nullptr, 2400},
        {effCanDo, 0, capability, 0},
        {effGetEffectName, 0, text, 0},
        {effGetProductString, 0, text, 0},
        {effCanBeAutomated, 0, nullptr, 1},
        {effCanBeAutomated, 4, nullptr, 1},
        {effCanBeAutomated, 9, nullptr, 1},
        {effGetParameterProperties, 0, text, 0},
        {effGetInputProperties, 0, text, 0},
        {effGetOutputProperties, 1, text, 0},
        {effSetBypass, 0, nullptr, 0},
        {effGetTailSize, 0, nullptr, 0},
        {effProcessEvents, 0, nullptr, 0},
        {effGetNumMidiInputChannels, 0, nullptr, 0},
        {effGetNumMidiOutputChannels, 0, nullptr, 0},
        {effSetChunk, 0, text, 0},
        {effBeginSetProgram, 0, nullptr, 0},
        {effEndSetProgram, 0, nullptr, 0},
        {effStartProcess, 0, nullptr, 0},
        {effStopProcess, 0, nullptr, 0},
        {effIdentify, 0, nullptr, 0x4E764566},
        {effGetVu, 0, nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(plugin->dispatch(c.opcode, c.index, 0, c.ptr), c.expected) << "opcode " << c.opcode;
    EXPECT_STREQ(text, "unchanged");

    // This opcode expects a pointer to a pointer and returns the size of the data in bytes; 0
    // means there is none.
    void* chunk = text;
    EXPECT_EQ(plugin->dispatch(effGetChunk, 0, 0, &chunk), 0);
    EXPECT_EQ(plugin->dispatch(effSetProcessPrecision, 0, 1), 0);

    VstSpeakerArrangement mono = arrangement(kSpeakerArrMono);
    // Both pointers start out non-null, so finding null afterwards proves that the module cleared
    // them even though it answered 0. The input side travels in the value argument, the output
    // side in the pointer argument.
    VstSpeakerArrangement* in = &mono;
    VstSpeakerArrangement* out = &mono;
    EXPECT_EQ(plugin->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);

    // Resume is where VST 2 effects customarily ask for MIDI, so the request is looked for after
    // it.
    plugin->dispatch(effMainsChanged, 0, 1);
    EXPECT_TRUE(plugin->callsOf(audioMasterWantMidi).empty()) << "never asks for MIDI";
}

// --- Channel configuration -----------------------------------------------------------

TEST_F(ModuleTest, ResumeProbesTheHostsPins) {
    // In this host call an answer of 0 means connected and 1 means not connected. Only a missing
    // second output makes the effect mono and its spread "n/a"; a missing second input leaves the
    // spread at 100.
    struct Case {
        VstIntPtr inputAnswer, outputAnswer;
        const char* spreadDisplay;
    } cases[] = {{0, 0, "100"}, {1, 0, "100"}, {0, 1, "n/a"}};
    for (const Case& c : cases) {
        vsthost::HostAnswers answers;
        // The key is the pin index followed by the direction: 0 for input, 1 for output. Both
        // entries concern the second pin.
        answers.pinConnected[{1, 0}] = c.inputAnswer;
        answers.pinConnected[{1, 1}] = c.outputAnswer;
        auto p = create(answers);
        p->dispatch(effMainsChanged, 0, 1);
        const auto pins = p->callsOf(audioMasterPinConnected);
        // Fatal on a mismatch, because the lines below index the list.
        ASSERT_EQ(pins.size(), 2u);
        EXPECT_EQ(pins[0].index, 1);
        EXPECT_EQ(pins[0].value, 0) << "input asked first";
        EXPECT_EQ(pins[1].value, 1);
        EXPECT_EQ(p->parameterDisplay(4), c.spreadDisplay);
    }
}

TEST_F(ModuleTest, MonoOutputLeavesTheSecondChannelAlone) {
    vsthost::HostAnswers answers;
    answers.pinConnected[{1, 1}] = 1;  // output pin 1 not connected
    auto p = create(answers);
    // The pin answer has to be in place by now, because the effect asks for it when it resumes.
    p->start(44100, 64);
    const auto in = ramp(64);
    const auto out = run(in, p.get());
    // run() filled both outputs with -7; the second must still hold that in all 64 frames, while
    // the first must have been written.
    EXPECT_EQ(out[1], std::vector<float>(64, -7.0f));
    EXPECT_NE(out[0], std::vector<float>(64, -7.0f));
}

TEST_F(ModuleTest, SpeakerArrangementConfiguresAndStopsTheProbe) {
    VstSpeakerArrangement stereo = arrangement(kSpeakerArrStereo), mono = arrangement(kSpeakerArrMono),
                          user = arrangement(kSpeakerArrUserDefined);
    // The input arrangement goes in the value argument, the output one in the pointer. Here only
    // the output is mono, and that alone turns the spread display to "n/a".
    EXPECT_EQ(plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&stereo), &mono), 1);
    EXPECT_EQ(plugin->parameterDisplay(4), "n/a");
    // Now the input is mono and the output is not, so the display coming back to 100 shows that it
    // follows the output side.
    EXPECT_EQ(plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&mono), &user), 1);
    EXPECT_EQ(plugin->parameterDisplay(4), "100") << "user-defined counts as stereo";
    EXPECT_EQ(plugin->dispatch(effSetSpeakerArrangement, 0, 0, nullptr), 1) << "null keeps both sides";
    EXPECT_EQ(plugin->parameterDisplay(4), "100");
    // Having been told the arrangement, the effect no longer asks about its pins on resume.
    plugin->dispatch(effMainsChanged, 0, 1);
    EXPECT_TRUE(plugin->callsOf(audioMasterPinConnected).empty());
}

TEST_F(ModuleTest, ConnectionNotifications) {
    EXPECT_EQ(plugin->dispatch(effConnectInput, 0, 0), 1);  // channel 0: ignored
    plugin->dispatch(effMainsChanged, 0, 1);
    // A notification about the first channel is answered with 1 but settles nothing, so both pins
    // are still asked about.
    EXPECT_EQ(plugin->callsOf(audioMasterPinConnected).size(), 2u) << "still probing";

    auto p = create();
    // Value 0 reports the second output as disconnected. That switches to mono at once and, unlike
    // the notification for channel 0, ends the probing.
    EXPECT_EQ(p->dispatch(effConnectOutput, 1, 0), 1);
    EXPECT_EQ(p->parameterDisplay(4), "n/a");
    p->dispatch(effMainsChanged, 0, 1);
    EXPECT_TRUE(p->callsOf(audioMasterPinConnected).empty());
}

// --- Parameters --------------------------------------------------------------------

TEST_F(ModuleTest, VoiceCountThresholds) {
    // The count doubles at 0.2475, 0.4975 and 0.7475, each slightly below a quarter step. Reading
    // back gives the step, not the value that was set: 0.998 returns 0.75. Values outside the
    // range end at the nearest step, and NaN gives the lowest.
    const struct {
        float value;
        float readBack;
        const char* display;
    } cases[] = {
        {0.0f, 0.0f, "4"},      {0.2474f, 0.0f, "4"},  {0.2475f, 0.25f, "8"}, {0.4975f, 0.5f, "16"},
        {0.5f, 0.5f, "16"},     {0.7475f, 0.75f, "32"}, {0.75f, 0.75f, "32"}, {0.998f, 0.75f, "32"},
        {1.0f, 0.75f, "32"},    {7.0f, 0.75f, "32"},   {-3.0f, 0.0f, "4"},    {NAN, 0.0f, "4"},
    };
    for (const auto& c : cases) {
        plugin->setParameter(0, c.value);
        // Exact comparison works because 0, 0.25, 0.5 and 0.75 have exact float representations.
        EXPECT_EQ(plugin->getParameter(0), c.readBack) << c.value;
        EXPECT_EQ(plugin->parameterDisplay(0), c.display) << c.value;
    }
}

TEST_F(ModuleTest, ContinuousParametersAndTheirTexts) {
    // The displays follow from linear ranges: 10 to 100 for indices 1 and 2, 20 to 200 for index
    // 3, 0 to 100 for index 4. So 0.3 at index 2 shows 10 + 0.3 * 90 = 37, and 2.0 at index 3 is
    // limited to 200.
    const struct {
        VstInt32 index;
        float value;
        const char* display;
    } cases[] = {
        {1, 0.0f, "10"}, {1, 1.0f, "100"}, {2, 0.3f, "37"}, {3, 0.5f, "110"}, {4, 0.5f, "50"}, {3, 2.0f, "200"},
    };
    for (const auto& c : cases) {
        plugin->setParameter(c.index, c.value);
        EXPECT_EQ(plugin->parameterDisplay(c.index), c.display) << c.index << " " << c.value;
    }
    // Relies on the loop having last set index 2 to 0.3: the way back from 37 is 27 / 90 = 0.3.
    EXPECT_FLOAT_EQ(plugin->getParameter(2), static_cast<float>((37.0f - 10) * (1.0 / 90)));

    const char* names[] = {"# of Voices", "Vibrato Variation", "Pitch Variation", "Timing Variation", "Stereo Spread"};
    const char* labels[] = {"count", "cents", "cents", "msec", "ratio"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plugin->parameterName(i), names[i]);
        EXPECT_EQ(plugin->parameterLabel(i), labels[i]);
    }
    // Index 5 is one past the last parameter; it gets placeholder texts and a value of 0.
    EXPECT_EQ(plugin->parameterName(5), "-");
    EXPECT_EQ(plugin->parameterLabel(5), "-");
    EXPECT_EQ(plugin->parameterDisplay(5), "0");
    EXPECT_EQ(plugin->getParameter(5), 0.0f);
}

TEST_F(ModuleTest, DefaultsAfterCreation) {
    // Each value is the distance from the bottom of its range, times the reciprocal of the width:
    // 30 cents is 20 above 10, and 100 ms is 80 above 20. The product is taken in double and then
    // narrowed, as the comparison below is for exact equality.
    const float expected[] = {0.25f, static_cast<float>(20 * (1.0 / 90)), static_cast<float>(20 * (1.0 / 90)),
                              static_cast<float>(80 * (1.0 / 180)), 1.0f};
    const char* displays[] = {"8", "30", "30", "100", "100"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plugin->getParameter(i), expected[i]) << i;
        EXPECT_EQ(plugin->parameterDisplay(i), displays[i]) << i;
    }
}

TEST_F(ModuleTest, TextEntry) {
    // In hexadecimal the 300 zeros multiply by 16^300, which is 2^1200, beyond the double range of
    // about 2^1024. The negative exponent takes away only a factor of 4, so the entry ends at the
    // upper limit.
    const std::string kHugeHex = "0xa" + std::string(300, '0') + "p-2";      // 16^300 / 4: too large
    const std::string kZeroHex = "0x" + std::string(400, '0') + "p99999";    // zero
    const std::string kTinyDecimal = "0." + std::string(400, '0') + "1e-10";  // too small
    auto entry = [&](VstInt32 index, const char* text) {
        // The opcode takes a writable buffer, so the literal is copied into a string that lives
        // until the dispatch returns.
        std::string copy = text;
        return plugin->dispatch(effString2Parameter, index, 0, text ? &copy[0] : nullptr);
    };
    // Text without a number, such as "abc", "nan" or "-", is answered with 1 yet leaves the
    // default in place. Otherwise leading blanks are skipped, trailing characters ignored and the
    // result limited to the range: "-5" shows 0 and "500" shows 200. "0x" without digits reads as
    // the number 0.
    const struct {
        VstInt32 index;
        const char* text;
        VstIntPtr answer;
        const char* display;
    } cases[] = {
        {3, "500", 1, "200"},   {4, "-5", 1, " 0"},        {1, "abc", 1, "30"},   {1, " \t\n50.5xyz", 1, "50"},
        {1, "+6e1", 1, "60"},   {2, "1e999", 1, "100"},   {2, "nan", 1, "30"},   {3, "", 1, "100"},
        {3, "-", 1, "100"},     {3, ".5e2", 1, "50"},     {4, "0x1.8p5", 1, "48"}, {4, "0x", 1, " 0"},
        // An exponent without digits ends the number; beyond the double
        // range the size of the whole number, not the exponent's sign, decides.
        {3, "0xAAp+-3", 1, "170"}, {3, "7e+", 1, "20"},    {3, "0xE7p7777", 1, "200"},
        {3, kHugeHex.c_str(), 1, "200"}, {3, kZeroHex.c_str(), 1, "20"}, {3, kTinyDecimal.c_str(), 1, "20"},
    };
    for (const auto& c : cases) {
        auto p = create();
        // entry() goes through the fixture's plugin, so the new effect is swapped in there and the
        // old one is destroyed at the end of the pass. Starting from defaults shows whether a text
        // changed anything.
        plugin.swap(p);
        EXPECT_EQ(entry(c.index, c.text), c.answer) << c.text;
        EXPECT_EQ(plugin->parameterDisplay(c.index), c.display) << c.text;
    }
    EXPECT_EQ(plugin->dispatch(effString2Parameter, 2, 0, nullptr), 1) << "capability query";
    // The voice count does not accept text entry and answers 0.
    EXPECT_EQ(entry(0, "8"), 0);
    EXPECT_EQ(plugin->parameterDisplay(0), "8");
}

// --- Programs ----------------------------------------------------------------------

TEST_F(ModuleTest, ProgramNames) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, i, 0, nullptr), 0) << "null buffer";
        // Indices count from 0 but names from 1, so index 9 reads "Prog 10".
        EXPECT_EQ(plugin->text(effGetProgramNameIndexed, i), "Prog " + std::to_string(i + 1));
    }
    char text[32] = "unchanged";
    // 10 and -1 lie just outside the ten programs; both are refused and the buffer keeps its text.
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 10, 0, text), 0);
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, -1, 0, text), 0);
    EXPECT_STREQ(text, "unchanged");

    // Selects the third program, so the names set below belong to index 2.
    plugin->dispatch(effSetProgram, 0, 2);
    const struct {
        const char* name;
        const char* indexed;
    } cases[] = {{"Init", "Init 3"}, {"Init ", "Init "}, {"init", "init"}, {"Initial", "Initial"}};
    // Only the exact name "Init" gets the program number appended, and only in the indexed query.
    // A trailing blank, another case or a longer word is returned as it was set.
    for (const auto& c : cases) {
        std::string name = c.name;
        plugin->dispatch(effSetProgramName, 0, 0, &name[0]);
        EXPECT_EQ(plugin->text(effGetProgramName), c.name);
        // The 77 goes in the value argument and must not affect the answer.
        EXPECT_EQ(plugin->text(effGetProgramNameIndexed, 2, 77), c.indexed);
    }
    std::string longName(40, 'L');
    plugin->dispatch(effSetProgramName, 0, 0, &longName[0]);
    // Names are cut to 23 characters, which with the terminator makes 24 bytes.
    EXPECT_EQ(plugin->text(effGetProgramName), std::string(23, 'L'));
}

TEST_F(ModuleTest, ProgramsAreEditedLive) {
    // Written straight into the first program, with no store step: 10 + 0.5 * 90 = 55 is what must
    // reappear when that program is selected again.
    plugin->setParameter(1, 0.5f);
    plugin->dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(plugin->parameterDisplay(1), "30");
    plugin->setParameter(0, 0.3f);  // 8 voices, stored as 0.3
    plugin->dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(plugin->parameterDisplay(1), "55");
    EXPECT_EQ(plugin->dispatch(effGetProgram), 0);
    plugin->dispatch(effSetProgram, 0, 1);
    // 0.3 lies between the thresholds 0.2475 and 0.4975, so after switching away and back it still
    // reads as the step for 8 voices.
    EXPECT_EQ(plugin->getParameter(0), 0.25f);
    EXPECT_EQ(plugin->parameterDisplay(0), "8");

    plugin->dispatch(effSetProgram, 0, -1);
    plugin->dispatch(effSetProgram, 0, 10);
    // Both numbers are out of range and ignored, so the second program stays selected.
    EXPECT_EQ(plugin->dispatch(effGetProgram), 1);
}

TEST_F(ModuleTest, TextEntryIgnoresTheProcessLocale) {
    // A host running with a decimal-comma locale.
#if defined(_WIN32)
    // The host and the module share the C runtime DLL and so its locale.
    if (!std::setlocale(LC_ALL, "German_Germany.1252")) GTEST_SKIP() << "German locale unavailable";
    // Noted while the locale is active and asserted only after the reset, so a failure cannot
    // leave the comma locale set for later tests.
    const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    char text[] = "50.7";
    plugin->dispatch(effString2Parameter, 1, 0, text);
    std::setlocale(LC_ALL, "C");
#else
    // The locale is built here into a folder that goes with the test,
    // whatever way it ends.
    struct TemporaryFolder {
        std::string path;
        TemporaryFolder() {
            char name[] = "/tmp/ensemblix-locale-XXXXXX";
            // mkdtemp replaces the X characters in place, hence the writable array. If it fails,
            // path stays empty and the destructor has nothing to remove.
            if (mkdtemp(name)) path = name;
        }
        ~TemporaryFolder() {
            // With an error code remove_all reports failures instead of throwing, which matters
            // inside a destructor.
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } dir;
    ASSERT_FALSE(dir.path.empty());
    // localedef may warn (exit status 1) and still build the locale: whether
    // the locale loads is what counts.
    const std::string command = "localedef -c -i de_DE -f UTF-8 " + dir.path + "/de_DE.UTF-8 >/dev/null 2>&1";
    (void)std::system(command.c_str());
    // glibc looks for locales in this folder, so it has to be set before setlocale is called.
    setenv("LOCPATH", dir.path.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        // GTEST_SKIP returns from the test, so the variable is cleared first; the folder is
        // removed by the destructor.
        unsetenv("LOCPATH");
        GTEST_SKIP() << "cannot build a de_DE locale here";
    }
    const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    char text[] = "50.7";
    plugin->dispatch(effString2Parameter, 1, 0, text);
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
#endif
    ASSERT_TRUE(comma);
    // (50.7 - 10) / 90 = 0.45222. A parser that followed the comma locale would stop at the point,
    // read 50 and give 0.44444.
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.45222223f);  // 50.7 cents
}

// The same phrase renders the same whatever the instance did before: after
// a suspend and resume, and after a pause of digital silence, the output is
// that of a new instance (the generators and the voices' drift start again).
TEST_F(ModuleTest, TheSamePhraseRendersTheSameWhateverCameBefore) {
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        testsupport::Voice voice;
        voice.sampleRate = rate;
        testsupport::Phrase phrase = testsupport::demoPhrase();
        phrase.totalSeconds = 1.0;
        const std::vector<float> sung = testsupport::render(phrase, voice).samples;
        // As long as the phrase and never silent for a stretch, so the engine finds no pause in it
        // to start again from.
        std::vector<float> other(sung.size());  // something else first: a tone without pauses
        for (size_t k = 0; k < other.size(); ++k) other[k] = 0.3f * static_cast<float>(std::sin(0.02 * static_cast<double>(k)));
        const std::vector<float> second(static_cast<size_t>(rate), 0.0f), tenth(static_cast<size_t>(rate / 10), 0.0f);

        // Renders the pieces one after another in blocks of `block`; the
        // output of the last piece. `suspendBefore` suspends and resumes
        // before the last piece.
        auto lastPieceOf = [&](const std::vector<const std::vector<float>*>& pieces, int block, bool suspendBefore) {
            // Each call uses an effect of its own, so results differ only through the pieces, the
            // block length and the suspend.
            auto p = create();
            p->start(rate, 1024);
            std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024), last;
            for (size_t i = 0; i < pieces.size(); ++i) {
                // i + 1 avoids unsigned wrap-around and picks out the last piece, so the suspend
                // falls between the earlier material and the phrase.
                if (suspendBefore && i + 1 == pieces.size()) {
                    p->dispatch(effMainsChanged, 0, 0);
                    p->dispatch(effMainsChanged, 0, 1);
                }
                const std::vector<float>& piece = *pieces[i];
                for (size_t at = 0; at < piece.size();) {
                    // Blocks never span two pieces: a second at 44100 Hz in blocks of 333 ends
                    // with one of 144 frames. The last piece therefore begins on a block boundary.
                    const size_t frames = std::min(piece.size() - at, static_cast<size_t>(block));
                    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at), frames, inL.begin());
                    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at), frames, inR.begin());
                    float* ins[2] = {inL.data(), inR.data()};
                    float* outs[2] = {outL.data(), outR.data()};
                    p->processReplacing(ins, outs, static_cast<VstInt32>(frames));
                    if (i + 1 == pieces.size())
                        for (size_t k = 0; k < frames; ++k) {
                            // Only the last piece is kept, left and right interleaved, so results
                            // have the same length whatever was played before.
                            last.push_back(outL[k]);
                            last.push_back(outR[k]);
                        }
                    at += frames;
                }
            }
            return last;
        };
        // The reference for this rate: the phrase alone on a new effect.
        const auto fresh = lastPieceOf({&sung}, 512, false);
        const struct {
            const char* what;
            std::vector<const std::vector<float>*> before;
            int block;
            bool suspend;
        } cases[] = {
            {"a second of silence", {&second}, 512, false},
            {"a second of silence, blocks of 333", {&second}, 333, false},
            {"another phrase, then a second of silence", {&other, &second}, 1000, false},
            {"another phrase, suspend and resume", {&other}, 512, true},
        };
        for (const auto& c : cases) {
            // Copied because the table is const; the phrase is appended as the piece whose output
            // is compared.
            auto pieces = c.before;
            pieces.push_back(&sung);
            EXPECT_TRUE(lastPieceOf(pieces, c.block, c.suspend) == fresh) << rate << " Hz, after " << c.what;
        }
        // A pause shorter than the engine's memory is no pause: the phrase goes
        // on from where the other left it.
        EXPECT_FALSE(lastPieceOf({&other, &tenth, &sung}, 512, false) == fresh) << rate << " Hz";

        // The rest begins on the same frame whatever the blocks: a pause one
        // frame short of it is no pause in any of them.
        const int decimation = rate > 100000 ? 4 : rate > 50000 ? 2 : 1;
        // The history is counted in decimated frames, so it is multiplied by the decimation to get
        // host frames; the 2048 is added in host frames and is the same at each rate.
        const size_t restFrames = static_cast<size_t>(kHistoryLength) * decimation + 2048;
        const std::vector<float> justLong(restFrames, 0.0f), justShort(restFrames - 1, 0.0f);
        // Serves as a second reference. It must differ from the fresh render, and the other block
        // lengths must reproduce it exactly rather than merely differ from the fresh one too.
        const auto shortPause = lastPieceOf({&other, &justShort, &sung}, 512, false);
        EXPECT_FALSE(shortPause == fresh) << rate << " Hz";
        // Blocks of 1 can end on the very frame where the rest begins, while 333 and 1024
        // generally step across it.
        for (int block : {1, 333, 1024}) {
            EXPECT_TRUE(lastPieceOf({&other, &justLong, &sung}, block, false) == fresh) << rate << " Hz, " << block;
            EXPECT_TRUE(lastPieceOf({&other, &justShort, &sung}, block, false) == shortPause)
                << rate << " Hz, " << block;
        }
    }
}
