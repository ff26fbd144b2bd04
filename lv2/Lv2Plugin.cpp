// The LV2 adapter: one descriptor per channel layout over the core. Control
// ports are read at the start of each run and a changed value reaches the
// core as its normalized float; the state extension saves the core's state
// as one binary chunk, so values come back with every bit.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/PluginCore.h"
#include "lv2/Lv2Ports.h"

namespace {

using namespace lv2ports;

// Without a host's block length the engine is sized for this many frames;
// a longer run is processed in pieces of it.
constexpr int32_t kDefaultBlock = 4096;
constexpr int32_t kLargestBlock = 1 << 16;

class Lv2Plugin {
public:
    Lv2Plugin(const Layout& l, double rate, const LV2_Feature* const* features) : layout(l) {
        const LV2_Options_Option* options = nullptr;
        for (int i = 0; features && features[i]; ++i) {
            if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
            if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
                options = static_cast<const LV2_Options_Option*>(features[i]->data);
        }
        if (map && options) block = blockFromOptions(options);
        if (map) {
            stateKey = map->map(map->handle, ENSEMBLIX_LV2_URI "#state");
            chunkType = map->map(map->handle, LV2_ATOM__Chunk);
        }
        core.setSampleRate(rate);
        core.setBlockSize(block);
        core.setIoConfiguration(layout.stereoIn, layout.stereoOut);
        for (auto& s : seen) s = Seen{};
    }

    void connect(uint32_t port, void* data) {
        if (port < kFirstAudioPort) {
            controls[port] = static_cast<const float*>(data);
        } else if (port - kFirstAudioPort < inputCount(layout)) {
            inputs[port - kFirstAudioPort] = static_cast<const float*>(data);
        } else if (port - kFirstAudioPort - inputCount(layout) < outputCount(layout)) {
            outputs[port - kFirstAudioPort - inputCount(layout)] = static_cast<float*>(data);
        }
    }

    void activate() { core.reset(); }

    void run(uint32_t frames) {
        readControls();
        float* out[2] = {outputs[0], layout.stereoOut ? outputs[1] : nullptr};
        const float* in[2] = {inputs[0], layout.stereoIn ? inputs[1] : nullptr};
        const uint32_t outs = outputCount(layout);
        bool connected = true;
        for (uint32_t c = 0; c < inputCount(layout); ++c) connected = connected && in[c];
        if (!connected) {
            // A missing input: silence on every connected output.
            for (uint32_t c = 0; c < outs; ++c)
                if (out[c]) std::memset(out[c], 0, frames * sizeof(float));
            return;
        }
        // An unconnected output is written to scratch, in pieces it holds.
        bool scratchOut = false;
        for (uint32_t c = 0; c < outs; ++c) scratchOut = scratchOut || !out[c];
        const uint32_t most = scratchOut && kScratch < static_cast<uint32_t>(block) ? kScratch : static_cast<uint32_t>(block);
        for (uint32_t at = 0; at < frames;) {
            const uint32_t n = frames - at < most ? frames - at : most;
            float* inPtr[2] = {const_cast<float*>(in[0]) + at, in[1] ? const_cast<float*>(in[1]) + at : nullptr};
            float* outPtr[2] = {nullptr, nullptr};
            for (uint32_t c = 0; c < outs; ++c) outPtr[c] = out[c] ? out[c] + at : scratch + c * kScratch;
            core.process(inPtr, outPtr, static_cast<int32_t>(n));
            at += n;
        }
    }

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle) {
        if (!map) return LV2_STATE_ERR_NO_FEATURE;
        uint8_t bytes[PluginCore::kStateBytes];
        core.writeState(bytes);
        return store(handle, stateKey, bytes, sizeof bytes, chunkType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
        if (!map) return LV2_STATE_ERR_NO_FEATURE;
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* data = retrieve(handle, stateKey, &size, &type, &flags);
        if (!data) return LV2_STATE_ERR_NO_PROPERTY;
        if (type != chunkType) return LV2_STATE_ERR_BAD_TYPE;
        if (!core.readState(static_cast<const uint8_t*>(data), size)) return LV2_STATE_ERR_UNKNOWN;
        // The host sets the ports to its own copy of these values, perhaps
        // printed with fewer digits: a port value that is the restored one to
        // such a copy's precision keeps the exact restored value.
        for (int32_t i = 0; i < kParameterCount; ++i) {
            seen[i].restored = true;
            seen[i].restoredPort = normalizedToPort(i, core.getParameter(i));
        }
        return LV2_STATE_SUCCESS;
    }

private:
    struct Seen {
        bool any = false;          // a value was read from the port
        float port = 0;            // the last value read
        bool restored = false;     // a state was restored since
        float restoredPort = 0;    // its value in port units
    };

    int32_t blockFromOptions(const LV2_Options_Option* options) {
        const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
        const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
        const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
        int32_t found = 0;
        for (const LV2_Options_Option* o = options; o->key; ++o) {
            if (o->type != intType || o->size != sizeof(int32_t) || !o->value) continue;
            const int32_t v = *static_cast<const int32_t*>(o->value);
            if (o->key == maxLength && v > 0) found = v;
            if (o->key == nominal && v > 0 && found == 0) found = v;
        }
        if (found <= 0) return kDefaultBlock;
        return found > kLargestBlock ? kLargestBlock : found;
    }

    void readControls() {
        for (int32_t i = 0; i < kParameterCount; ++i) {
            // A missing control port leaves its parameter where it is.
            if (!controls[i]) continue;
            const float value = *controls[i];
            Seen& s = seen[i];
            if (s.any && std::memcmp(&value, &s.port, sizeof value) == 0) continue;
            s.any = true;
            s.port = value;
            if (s.restored) {
                s.restored = false;
                const double tolerance = 1e-5 * (std::fabs(s.restoredPort) > 1 ? std::fabs(s.restoredPort) : 1.0);
                if (std::fabs(static_cast<double>(value) - s.restoredPort) <= tolerance) continue;
            }
            core.setParameter(i, portToNormalized(i, value));
        }
    }

    static constexpr uint32_t kScratch = 1024;

    const Layout& layout;
    PluginCore core;
    LV2_URID_Map* map = nullptr;
    LV2_URID stateKey = 0, chunkType = 0;
    int32_t block = kDefaultBlock;
    const float* controls[kParameterCount] = {};
    const float* inputs[2] = {};
    float* outputs[2] = {};
    Seen seen[kParameterCount];
    float scratch[2 * kScratch] = {};
};

template <int L>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    if (!(rate > 0)) return nullptr;
    try {
        return new Lv2Plugin(kLayouts[L], rate, features);
    } catch (...) {
        return nullptr;  // out of memory: the host reports the plug-in as failed
    }
}

Lv2Plugin* self(LV2_Handle h) { return static_cast<Lv2Plugin*>(h); }

void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); }
void activate(LV2_Handle h) { self(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle h) { delete self(h); }

LV2_State_Status saveState(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    return self(h)->save(store, handle);
}
LV2_State_Status restoreState(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                              const LV2_Feature* const*) {
    return self(h)->restore(retrieve, handle);
}

const LV2_State_Interface kState = {saveState, restoreState};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
    return nullptr;
}

const LV2_Descriptor kDescriptors[kLayoutCount] = {
    {kLayouts[0].uri, instantiate<0>, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kLayouts[1].uri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kLayouts[2].uri, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < static_cast<uint32_t>(kLayoutCount) ? &kDescriptors[index] : nullptr;
}
