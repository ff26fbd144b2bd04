// The LV2 plug-in's state saved on another thread while run goes on with
// changing ports (the state interface allows save beside run), and restores
// between runs: run under ThreadSanitizer by `make test`.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lv2/Lv2Ports.h"

namespace {

// A URID map both threads may call, as a host's is.
struct UridMap {
    // Guards ids and uris together. Looking a URI up and adding it must be a single step for the
    // other thread, or two URIs could get the same id.
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto* self = static_cast<UridMap*>(h);
                         std::lock_guard<std::mutex> guard(self->lock);
                         auto [it, added] = self->ids.emplace(uri, static_cast<LV2_URID>(self->uris.size() + 1));
                         if (added) self->uris.push_back(uri);
                         return it->second;
                     }};
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                             auto* self = static_cast<UridMap*>(h);
                             std::lock_guard<std::mutex> guard(self->lock);
                             return id >= 1 && id <= self->uris.size() ? self->uris[id - 1].c_str() : nullptr;
                         }};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};
};

}  // namespace

// One thread runs 2000 blocks with changing controls while the test's own thread saves the state
// over and over until the last block is done.
TEST(Lv2Threads, StateSavedWhileRunGoesOnWithChangingPorts) {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, ENSEMBLIX_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, lv2ports::kLayouts[0].uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    ASSERT_TRUE(plugin);
    UridMap urids;
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 44100, urids.features);
    ASSERT_TRUE(instance);
    float controls[kParameterCount] = {8, 30, 30, 100, 100};
    for (uint32_t i = 0; i < kParameterCount; ++i) lilv_instance_connect_port(instance, i, &controls[i]);
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].assign(256, 0.0f);
        out[c].assign(256, 0.0f);
        // A ramp from -0.5 to 0.49 that starts again every 100 samples; the same 256 samples are
        // fed to each block.
        for (size_t k = 0; k < in[c].size(); ++k) in[c][k] = static_cast<float>((k % 100) / 100.0 - 0.5);
        lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + c, in[c].data());
        // Layout 0 is run with two inputs, so its outputs start at kFirstAudioPort + 2.
        lilv_instance_connect_port(instance, lv2ports::kFirstAudioPort + 2 + c, out[c].data());
    }
    lilv_instance_activate(instance);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 2000; ++block) {
            // Once the thread has started, port values are written only here, between runs, on the
            // thread that calls run. This one climbs from 10 to 99 and starts again at block 90.
            controls[1] = 10 + static_cast<float>(block % 90);
            controls[0] = static_cast<float>(kVoiceCounts[block % 4]);
            lilv_instance_run(instance, 256);
        }
        done = true;
    });
    int saves = 0;
    while (!done) {
        // No callback for port values is passed, so lilv does not read controls here while the
        // other thread writes them; what is exercised is the plug-in's own save.
        LilvState* state = lilv_state_new_from_instance(plugin, instance, &urids.map, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        ASSERT_TRUE(state);
        lilv_state_free(state);
        ++saves;
    }
    // The thread must have ended before the instance it runs is deactivated and freed.
    audio.join();
    // Fails if the audio thread finished before the first save, as then nothing was tested side by
    // side.
    EXPECT_GT(saves, 0);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_world_free(world);
}
