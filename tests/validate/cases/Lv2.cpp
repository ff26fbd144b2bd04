// The LV2 bundle's run as the suite's real-time case sees it, loaded through
// lilv as a host loads it: with the control ports moving every block (out of
// range, infinite and NaN among them) and the outputs now and then
// unconnected, run allocates nothing, takes no lock, throws nothing and
// makes no system call (strace on the audio thread).

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/validate/Harness.h"
#include "tests/validate/RealtimeProbe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Hint for the spin loops below. The audio thread waits by spinning and not by sleeping, since a
// sleep would be a system call inside the traced span. Where the hint is missing, the loop simply
// reloads the atomic.
#define VALIDATE_PAUSE() _mm_pause()
#else
#define VALIDATE_PAUSE() ((void)0)
#endif

#if defined(VALIDATE_LV2_BUNDLE)
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include "lv2/Lv2Ports.h"
#endif

namespace validate {
namespace {

#if defined(VALIDATE_LV2_BUNDLE)

// The URID map feature handed to the plugin. The members point at each other and at the object
// itself, so it must not be copied or moved, and it has to outlive the instance.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto& ids = static_cast<UridMap*>(h)->ids;
                         // Ids count from 1, because 0 is no valid URID. The size is read before
                         // the insertion: the first URI gets 1, the second 2. A URI already known
                         // leaves the map as it is and gets its old id back.
                         return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
                     }};
    LV2_Feature feature{LV2_URID__map, &map};
    const LV2_Feature* features[2] = {&feature, nullptr};
};

void realtime(Case& c) {
    // Without counting, the zeros reported at the end would prove nothing, so the case is skipped
    // rather than passed.
    if (!probe::countingAvailable()) {
        c.skip("allocation and lock counting is not available in this build");
        return;
    }
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, VALIDATE_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    const lv2ports::Layout& layout = lv2ports::kLayouts[0];
    LilvNode* uri = lilv_new_uri(world, layout.uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    UridMap urids;
    LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, 48000, urids.features) : nullptr;
    if (!instance) {
        c.fail("cannot load or instantiate %s from the LV2 bundle", layout.uri);
        lilv_world_free(world);
        return;
    }
    // Each control port is connected once to its array element. The audio thread later changes the
    // values in place, without connecting again.
    float controls[kParameterCount] = {8, 30, 30, 100, 100};
    for (uint32_t i = 0; i < kParameterCount; ++i) lilv_instance_connect_port(instance, i, &controls[i]);
    lilv_instance_activate(instance);

    const std::vector<float> input = sungPhrase(48000);
    const int blocks = 2000, n = 256;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f, 1e30f};
    std::atomic<long> audioThread{0};
    // Handshake between the threads: 0 waits for the tracer, 1 lets the blocks run, 2 says they
    // are done, 3 lets the audio thread end.
    std::atomic<int> stage{0};
    size_t nonFinite = 0;
    std::thread audio([&] {
        // The buffers are allocated before the thread id is published, and so before counting and
        // tracing begin.
        std::vector<float> l(n), r(n), ol(n), orr(n);
        audioThread = probe::threadId();
        while (stage.load() < 1) VALIDATE_PAUSE();
        size_t pos = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < n; ++k) {
                l[static_cast<size_t>(k)] = r[static_cast<size_t>(k)] = input[pos];
                pos = (pos + 1) % input.size();
            }
            // Each control steps through tenths of its range, offset by 3 per port: in block 0
            // port 0 is at its minimum and port 1 at 3/10. Block 16 and every 17th after it takes
            // the odd values instead, NaN on port 0 and infinity on port 1.
            for (int i = 0; i < kParameterCount; ++i)
                controls[i] = b % 17 == 16 ? odd[(b / 17 + i) % 4]
                                           : static_cast<float>(lv2ports::portMinimum(i) +
                                                                (lv2ports::portMaximum(i) - lv2ports::portMinimum(i)) * ((b + 3 * i) % 11) / 10.0);
            // Blocks 12, 25, 38 and so on run without the second output. As 13 and 17 share no
            // factor, block 220 has both this and the odd control values.
            const bool leaveOut = b % 13 == 12;
            lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort, l.data());
            lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + 1, r.data());
            lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + 2, ol.data());
            lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + 3, leaveOut ? nullptr : orr.data());
            {
                // The inner braces end this object right after run, so connecting ports and
                // checking samples stay outside it.
                probe::Armed armed;
                lilv_instance_run(instance, n);
            }
            // Only the first output is checked, as the second may be unconnected. The plain
            // counter is enough because the main thread reads it after the join.
            for (int k = 0; k < n; ++k) nonFinite += !std::isfinite(ol[static_cast<size_t>(k)]);
        }
        stage = 2;
        // Alive until the tracer has let go of it.
        while (stage.load() < 3) VALIDATE_PAUSE();
    });
    while (audioThread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The counts are reset and the tracer attached while the audio thread still spins at stage 0,
    // so the first run is already observed.
    probe::resetArmedCounts();
    probe::SyscallTrace trace;
    std::string why;
    const bool tracing = trace.start({audioThread.load()}, why);
    stage = 1;
    while (stage.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // -1 stands for no usable trace, which must stay distinct from a measured 0.
    long syscalls = -1;
    std::string names;
    if (tracing && !trace.stop(syscalls, names, why)) syscalls = -1;
    stage = 3;
    audio.join();
    const probe::Counts counts = probe::armedCounts();
    c.figure("%d runs of %d frames with every control moving: %llu allocations, %llu locks, %llu throws", blocks, n,
             static_cast<unsigned long long>(counts.allocations), static_cast<unsigned long long>(counts.locks),
             static_cast<unsigned long long>(counts.throws));
    if (counts.allocations || counts.locks || counts.throws)
        c.fail("run allocated %llu times, locked %llu times, threw %llu times",
               static_cast<unsigned long long>(counts.allocations), static_cast<unsigned long long>(counts.locks),
               static_cast<unsigned long long>(counts.throws));
    if (syscalls < 0)
        c.unavailable("no system call trace here: " + why);
    else if (syscalls > 0)
        c.fail("the audio thread made %ld system calls: %s", syscalls, names.c_str());
    else
        c.figure("0 system calls (strace on the audio thread)");
    if (nonFinite) c.fail("%zu output samples not finite", nonFinite);
    // The instance goes before the world, which owns the plugin it was made from.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_world_free(world);
}

#else

void realtime(Case& c) { c.skip("no LV2 bundle in this build"); }

#endif

}  // namespace

// Registered in both builds, since each branch above defines realtime; without a bundle the case
// shows up as skipped.
VALIDATE_CASE(960, "lv2.realtime", realtime);

}  // namespace validate
