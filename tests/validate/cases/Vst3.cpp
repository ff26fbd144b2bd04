// The VST 3 bundle under the suite's cases that apply to it: the rate ×
// block matrix against the VST 2.4 module, real-time safety of process,
// hostile calls, and many instances in any order. It is loaded through
// host/Vst3Host as a host loads it.

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "host/Vst3Host.h"
#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"
#include "tests/validate/RealtimeProbe.h"

namespace validate {
namespace {

#if defined(VALIDATE_VST3_BUNDLE)

using namespace vst3;

// Runs the VST 3 bundle through four cases when a bundle path is defined at build time, and
// otherwise has each of them report a skip. The module is loaded at most once per process: static
// locals own it and remember a failed attempt, so later cases fail with the same message without
// trying again. instanceOf builds a configured, started instance on top of it. A null from either
// helper means that the failure is already recorded, so callers simply return. The cases then
// render and compare, count under a probe, send bad arguments, or create and release many
// instances.
vst3host::Module* bundle(Case& c) {
    static std::unique_ptr<vst3host::Module> loaded;
    static std::string error;
    static bool tried = false;
    if (!tried) {
        tried = true;
        loaded = vst3host::Module::load(VALIDATE_VST3_BUNDLE, error);
    }
    if (!loaded) c.fail("cannot load the VST 3 bundle: %s", error.c_str());
    return loaded.get();
}

std::unique_ptr<vst3host::Instance> instanceOf(Case& c, double rate, int block, bool stereoOut = true) {
    vst3host::Module* m = bundle(c);
    if (!m) return nullptr;
    std::string error;
    auto instance = vst3host::Instance::create(*m, error);
    if (!instance) {
        c.fail("cannot create the VST 3 instance: %s", error.c_str());
        return nullptr;
    }
    // The order is fixed: channels are arranged and rate and block size set while the instance is
    // inactive, and only then is it started. The || chain stops at the first refusal, and the
    // half-prepared instance is destroyed on return.
    if (instance->arrange(true, stereoOut) != kResultTrue || instance->setup({rate, block}) != kResultOk ||
        instance->start() != kResultOk) {
        c.fail("the VST 3 instance refused %.0f Hz, blocks of %d", rate, block);
        return nullptr;
    }
    return instance;
}

// Every rate the suite tests, block sizes from 1 to 4096 and random ones:
// the VST 3 bundle's output is the VST 2.4 module's, bit for bit.
void matrix(Case& c) {
    const double rates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
    const int blocks[] = {1, 17, 64, 256, 1000, 4096};
    // A full run makes 76 comparisons: 7 rates by 6 block sizes by 2 kinds of length is 84, less
    // the 8 one-frame runs at the four rates above 48 kHz.
    int compared = 0;
    for (double rate : rates) {
        const Channels input = stereo(sungPhrase(rate));
        // At most two seconds of the phrase are used, for instance 88200 frames at 44100 Hz, or
        // all of it if it is shorter.
        const size_t frames = std::min(input[0].size(), static_cast<size_t>(rate * 2));
        for (int block : blocks) {
            if (block == 1 && rate > 48000) continue;  // one-frame blocks at high rates: long, and covered at 44.1 and 48 kHz
            for (bool random : {false, true}) {
                Setup setup;
                setup.rate = rate;
                setup.blockSize = block;
                setup.voices = 16;
                setup.path = ChannelPath::Arrangement;
                BlockPlan plan;
                plan.fixed = block;
                plan.random = random;
                // The seed depends on rate and block size alone, 44100 Hz and 64 giving 44164, so
                // a failing combination repeats with the same random lengths.
                plan.seed = static_cast<uint32_t>(rate) + static_cast<uint32_t>(block);
                // Both renders take their input from this one shortened copy, so the outputs have
                // the same length and differ only by what the modules do.
                Channels cut(2);
                for (int ch = 0; ch < 2; ++ch) cut[ch].assign(input[ch].begin(), input[ch].begin() + static_cast<long>(frames));
                StreamStats stats;
                const Channels vst2 = renderWith(c, setup, cut, stats, false, &plan);
                auto vst3 = instanceOf(c, rate, block);
                // Either failure ends the whole case and not just this combination, as there is
                // nothing left to compare.
                if (!vst3 || vst2.empty()) return;
                // Has to match setup.voices above and to come before the first block; with another
                // voice count the two outputs could not be equal.
                vst3->setParameter(kParamVoices, voicesNormalized(16));
                Channels out(2, std::vector<float>(frames));
                // Starts from the same seed as the plan given to the VST 2.4 render.
                Lcg lengths(plan.seed);
                std::vector<float> l, r;
                for (size_t at = 0; at < frames;) {
                    // The last block is cut to what is left: 88200 frames in blocks of 4096 make
                    // 21 full blocks and one of 2184, so the writes into out stay within its
                    // frames.
                    const int n = std::min<int>(static_cast<int>(frames - at), random ? lengths.range(1, block) : block);
                    l.assign(cut[0].begin() + static_cast<long>(at), cut[0].begin() + static_cast<long>(at) + n);
                    r.assign(cut[1].begin() + static_cast<long>(at), cut[1].begin() + static_cast<long>(at) + n);
                    // The input goes in as copies held apart from out, so this render is never in
                    // place.
                    float* in[2] = {l.data(), r.data()};
                    float* o[2] = {out[0].data() + at, out[1].data() + at};
                    vst3->process(in, 2, o, 2, n);
                    at += static_cast<size_t>(n);
                }
                // An exact comparison without tolerance. A NaN in either output counts as a
                // difference too, because it equals nothing, and the search for the first frame
                // stops at it.
                if (out != vst2) {
                    size_t first = 0;
                    while (first < frames && out[0][first] == vst2[0][first] && out[1][first] == vst2[1][first]) ++first;
                    c.fail("%.0f Hz, blocks of %d%s: the VST 3 output differs from VST 2.4 from frame %zu", rate, block,
                           random ? " (random lengths)" : "", first);
                }
                ++compared;
            }
        }
    }
    c.figure("%d rate and block combinations: VST 3 equals VST 2.4 bit for bit", compared);
}

// process, with parameter changes, program changes and bypass switches in
// its blocks, allocates nothing, takes no lock and throws nothing, while the
// GUI thread loads state and sets values.
void realtime(Case& c) {
    // Without counting, the zeros checked at the end would prove nothing, so the case is skipped
    // instead of passed.
    if (!probe::countingAvailable()) {
        c.skip("allocation and lock counting is not available in this build");
        return;
    }
    vst3host::Module* m = bundle(c);
    if (!m) return;
    // GetPluginFactory is the entry point a VST 3 module exports, so its address lies inside the
    // module to be watched.
    if (!probe::watchModule(m->symbol("GetPluginFactory"))) {
        c.fail("cannot watch the VST 3 module's imports");
        return;
    }
    auto instance = instanceOf(c, 48000, 256);
    if (!instance) return;
    instance->setParameter(1, 0.7);
    // A call with no frames and no buffers is how a VST 3 host delivers parameter changes without
    // audio. It comes before componentState so that the change has been handed over when the state
    // is taken.
    instance->process(nullptr, 0, nullptr, 0, 0);
    const std::vector<uint8_t> state = instance->componentState();
    // Clears what was counted earlier, so that the totals cover this case's armed calls alone.
    probe::resetArmedCounts();
    std::atomic<bool> done{false};
    std::thread gui([&] {
        for (int i = 0; !done.load(); ++i) {
            instance->setComponentState(state);
            // Walks ids 0 to 6 and values from 0 to 1 in eighths; i = 10 sets id 3 to 0.125. As 7
            // and 9 share no factor, every id meets every value.
            instance->controller()->setParamNormalized(static_cast<ParamID>(i % 7), (i % 9) / 8.0);
            std::this_thread::yield();
        }
    });
    const std::vector<float> input = sungPhrase(48000);
    std::vector<float> l(256), r(256);
    vst3host::ParameterChanges changes;
    // Every parameter, the program and the bypass change in every block; the
    // queues exist up front, so the host's own objects allocate nothing while armed.
    for (ParamID id = 0; id < 7; ++id) changes.add(id, 0, 0);
    size_t nonFinite = 0;
    for (int b = 0; b < 2000; ++b) {
        // Both buffers are refilled for each block because processing is in place and has
        // overwritten them. The modulo loops the phrase when 2000 blocks outlast it.
        for (int k = 0; k < 256; ++k) l[static_cast<size_t>(k)] = r[static_cast<size_t>(k)] = input[(static_cast<size_t>(b) * 256 + static_cast<size_t>(k)) % input.size()];
        // Each queue's single point is rewritten in place, so nothing is added to it. The value
        // moves with every block: id 3 in block 11 gets 14 % 13 = 1, hence 1/12.
        for (auto& queue : changes.queues) queue->points[0].second = ((b + static_cast<int>(queue->id)) % 13) / 12.0;
        float* io[2] = {l.data(), r.data()};
        {
            // Lives just for the inner braces, so the test's own work on the buffers around the
            // call is not counted.
            probe::Armed armed;
            instance->process(io, 2, io, 2, 256, &changes);
        }
        for (float v : l) nonFinite += !std::isfinite(v);
    }
    done = true;
    // Joined before the counts are read and before instance goes out of scope, since the thread
    // still calls into it.
    gui.join();
    const probe::Counts counts = probe::armedCounts();
    c.figure("2000 blocks with parameter, program and bypass changes: %llu allocations, %llu locks, %llu throws",
             static_cast<unsigned long long>(counts.allocations), static_cast<unsigned long long>(counts.locks),
             static_cast<unsigned long long>(counts.throws));
    // System calls fail the case as well, although the figure above does not list them.
    if (counts.allocations || counts.locks || counts.throws || counts.osCalls)
        c.fail("process allocated %llu times, locked %llu times, threw %llu times, called the system %llu times",
               static_cast<unsigned long long>(counts.allocations), static_cast<unsigned long long>(counts.locks),
               static_cast<unsigned long long>(counts.throws), static_cast<unsigned long long>(counts.osCalls));
    if (nonFinite) c.fail("%zu output samples not finite", nonFinite);
}

// Calls a careless or hostile host makes: wrong ids, nulls, out-of-range
// and non-finite values, calls out of order. None crashes, and the
// instance goes on processing.
void hostile(Case& c) {
    auto instance = instanceOf(c, 44100, 512);
    if (!instance) return;
    IComponent* comp = instance->component();
    IAudioProcessor* proc = instance->processor();
    IEditController* ctrl = instance->controller();
    BusInfo bus{};
    // 64 combinations in which real media types, directions and indices are mixed with impossible
    // ones. The results are ignored: what counts is that each call returns and that the instance
    // still sounds at the end.
    for (int32 type : {-1, 0, 1, 7})
        for (int32 dir : {-1, 0, 1, 9})
            for (int32 index : {-1, 0, 1, 1000}) {
                comp->getBusCount(type, dir);
                comp->getBusInfo(type, dir, index, bus);
                comp->activateBus(type, dir, index, 1);
                SpeakerArrangement a = 0;
                proc->getBusArrangement(dir, index, a);
            }
    SpeakerArrangement weird[3] = {~0ull, 0x80000 | 3, 0};
    // Three forms of bad list: more buses than the plugin's stereo pair needs, a negative count,
    // and no lists at all.
    proc->setBusArrangements(weird, 3, weird, 3);
    proc->setBusArrangements(weird, -1, weird, 1);
    proc->setBusArrangements(nullptr, 0, nullptr, 0);
    ParameterInfo info{};
    String128 text{};
    ParamValue value = 0;
    TChar empty[1] = {0};
    TChar odd[4] = {0x4E2D, 0x6587, '1', 0};
    for (ParamID id : {0u, 4u, 5u, 6u, 7u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        for (double v : {-1.0, 0.0, 0.5, 1.0, 2.0, double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
            ctrl->getParamStringByValue(id, v, text);
            ctrl->normalizedParamToPlain(id, v);
            ctrl->plainParamToNormalized(id, v);
            ctrl->setParamNormalized(id, v);
            // The same values are also added to the pending changes, 7 ids by 9 values or 63
            // points, so that they are tried as changes for processing and not just as controller
            // calls.
            instance->pending().add(id, 0, v);
        }
        // Each id then gets a null output text, an empty string, a string with characters outside
        // ASCII before its digit, and a null string.
        ctrl->getParamStringByValue(id, 0.5, nullptr);
        ctrl->getParamValueByString(id, empty, value);
        ctrl->getParamValueByString(id, odd, value);
        ctrl->getParamValueByString(id, nullptr, value);
        ctrl->getParamNormalized(id);
    }
    for (int32 i : {-5, -1, 7, 1 << 30}) ctrl->getParameterInfo(i, info);
    ctrl->createView(nullptr);
    // A view comes back with a reference that belongs to the caller; if one is returned it has to
    // be released, or it would outlive the test.
    if (IPlugView* v = ctrl->createView("no such view")) v->release();
    ctrl->setComponentHandler(nullptr);
    ctrl->setComponentHandler(nullptr);
    // Puts the real handler back after it was cleared twice, so the remaining calls run with a
    // handler in place.
    ctrl->setComponentHandler(&instance->handler());
    ctrl->setComponentState(nullptr);
    ctrl->setState(nullptr);
    comp->setState(nullptr);
    ProcessSetup setup{kRealtime, kSample32, 512, 44100};
    proc->setupProcessing(setup);  // refused: active
    comp->setActive(1);            // twice
    proc->setProcessing(1);
    // Process calls with parts missing or wrong.
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    float* io[2] = {l.data(), r.data()};
    // A channel list whose second pointer is null; it serves below first as the input and then as
    // the output.
    float* holes[2] = {l.data(), nullptr};
    // In turn: a negative length, no inputs, no outputs, a null input channel, a null output
    // channel, and finally an ordinary block.
    instance->process(io, 2, io, 2, -5);
    instance->process(io, 0, io, 2, 512);
    instance->process(io, 2, io, 0, 512);
    instance->process(holes, 2, io, 2, 512);
    instance->process(io, 2, holes, 2, 512);
    instance->process(io, 2, io, 2, 512);
    // Goes straight to the processor, past the host helper. The braces zero every field, so all
    // bus pointers are null while 512 frames are announced.
    ProcessData data{};
    data.numSamples = 512;
    data.symbolicSampleSize = kSample64;
    proc->process(data);
    data.symbolicSampleSize = kSample32;
    data.numOutputs = 3;  // with no buffers
    proc->process(data);
    if (IUnitInfo* units = instance->unitInfo()) {
        UnitInfo unit{};
        ProgramListInfo list{};
        for (int32 i : {-1, 0, 1, 10, 1000}) {
            units->getUnitInfo(i, unit);
            units->getProgramListInfo(i, list);
            units->getProgramName(1, i, text);
            units->getProgramName(i, 0, text);
            units->getProgramName(1, i, nullptr);
        }
    }
    // Still working.
    const std::vector<float> input = sungPhrase(44100);
    size_t nonFinite = 0;
    float peak = 0;
    // Takes whole blocks only; a remainder shorter than 512 frames is left out, so the copies
    // never read past the phrase.
    for (size_t at = 0; at + 512 <= input.size(); at += 512) {
        std::copy_n(input.begin() + static_cast<long>(at), 512, l.begin());
        std::copy_n(input.begin() + static_cast<long>(at), 512, r.begin());
        instance->process(io, 2, io, 2, 512);
        for (float v : l) {
            nonFinite += !std::isfinite(v);
            // std::max keeps peak when the sample is NaN, because the comparison is false. The
            // loudness check thus stays usable and NaN is reported by nonFinite alone.
            peak = std::max(peak, std::fabs(v));
        }
    }
    if (nonFinite) c.fail("%zu samples not finite after the hostile calls", nonFinite);
    if (!(peak > 0.01f)) c.fail("silent after the hostile calls (peak %.3g)", static_cast<double>(peak));
    // Closing comes last, as it ends the instance and reports what is still referenced; both
    // counts have to be zero.
    const auto leaks = instance->close();
    if (leaks.component || leaks.hostObjects)
        c.fail("references left after the hostile calls: the instance at %u, host objects %u", leaks.component, leaks.hostObjects);
}

// Many instances alive at once, made on several threads, processed and let
// go in an order of their own: each sounds as a lone one does, and every
// last release reaches zero.
void instances(Case& c) {
    // Fetched once before any thread starts: bundle guards its loading with a plain bool, which
    // several threads must not test at the same time. The workers share the pointer.
    vst3host::Module* m = bundle(c);
    if (!m) return;
    // 8192 frames are exactly 32 blocks of 256. The loops below always pass 256 frames, so the
    // length must remain a multiple of that or the last block would run past the vectors.
    const std::vector<float> input = noise(8192, 0.3, 17);
    std::vector<float> lone;
    {
        auto one = instanceOf(c, 44100, 256);
        if (!one) return;
        std::vector<float> l(input), r(input);
        for (size_t at = 0; at < input.size(); at += 256) {
            float* io[2] = {l.data() + at, r.data() + at};
            one->process(io, 2, io, 2, 256);
        }
        // The reference for every other instance. The lone one is destroyed at the closing brace,
        // before the threads create theirs.
        lone = l;
    }
    constexpr int kThreads = 4, kEach = 8;
    // The workers only count; failures are recorded on the calling thread after the joins.
    std::atomic<int> different{0}, leaking{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread creates all its instances before it processes with any, so its eight are
            // alive together, and up to 32 across the threads.
            std::vector<std::unique_ptr<vst3host::Instance>> mine;
            for (int i = 0; i < kEach; ++i) {
                std::string error;
                // Creates directly instead of through instanceOf, which would call bundle and
                // record failures from this thread.
                auto instance = vst3host::Instance::create(*m, error);
                if (!instance || instance->setup({44100, 256}) != kResultOk || instance->start() != kResultOk) {
                    failed.fetch_add(1);
                    continue;
                }
                mine.push_back(std::move(instance));
            }
            for (auto& instance : mine) {
                std::vector<float> l(input), r(input);
                for (size_t at = 0; at < input.size(); at += 256) {
                    float* io[2] = {l.data() + at, r.data() + at};
                    instance->process(io, 2, io, 2, 256);
                }
                // Exact equality on the left channel: any state shared between instances that
                // altered even one sample would show.
                if (l != lone) different.fetch_add(1);
            }
            // Released from the middle out, odd then even.
            for (int parity = 0; parity < 2; ++parity)
                for (size_t i = 0; i < mine.size(); ++i)
                    if (static_cast<int>((i + static_cast<size_t>(t)) % 2) == parity) {
                        // Thread 0 closes instances 0, 2, 4, 6 and then 1, 3, 5, 7, while thread 1
                        // begins with the odd ones. close comes before reset because it returns
                        // the reference counts, and the emptied slot stays in the vector so the
                        // indices do not shift.
                        const auto leaks = mine[i]->close();
                        if (leaks.component) leaking.fetch_add(1);
                        mine[i].reset();
                    }
        });
    for (auto& thread : threads) thread.join();
    c.figure("%d instances on %d threads", kThreads * kEach, kThreads);
    if (failed) c.fail("%d instances could not be created", failed.load());
    if (different) c.fail("%d instances sounded other than a lone one", different.load());
    if (leaking) c.fail("%d instances were still referenced after their last release", leaking.load());
}

#else

void matrix(Case& c) { c.skip("no VST 3 bundle in this build"); }
void realtime(Case& c) { c.skip("no VST 3 bundle in this build"); }
void hostile(Case& c) { c.skip("no VST 3 bundle in this build"); }
void instances(Case& c) { c.skip("no VST 3 bundle in this build"); }

#endif

}  // namespace

VALIDATE_CASE(950, "vst3.matrix", matrix);
VALIDATE_CASE(951, "vst3.realtime", realtime);
VALIDATE_CASE(952, "vst3.hostile", hostile);
VALIDATE_CASE(953, "vst3.instances", instances);

}  // namespace validate
