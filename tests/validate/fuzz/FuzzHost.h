#pragma once

// What both fuzz targets share: the effect linked into the target and
// created through the same steps as the module's entry point, and the checks
// on a processed block. A fault prints one line and aborts, which the fuzzer
// records with the input that caused it.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/VstHost.h"
#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"

namespace fuzzhost {

// The module's entry point, for the effect linked in.
inline AEffect* VSTCALLBACK entry(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
    try {
        return (new EnsembleEffect(audioMaster))->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

[[noreturn]] inline void fault(const std::string& what) {
    std::fprintf(stderr, "fault: %s\n", what.c_str());
    std::abort();
}

inline std::unique_ptr<vsthost::Plugin> create() {
    std::string error;
    auto plugin = vsthost::Plugin::create(entry, {}, error);
    if (!plugin) fault("creation failed: " + error);
    return plugin;
}

// An output sample is sound if it is finite and within what the engine can
// give, or if it is the input sample passed through unchanged.
inline void checkBlock(const float* const* in, const float* const* out, int frames) {
    const float bound = validate::kOutputClamp;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < frames; ++k) {
            const float y = out[ch][k], x = in[ch][k];
            if (validate::GuardedChannels::isSentinel(y)) continue;  // not written (mono output)
            if (std::memcmp(&x, &y, sizeof x) == 0) continue;       // passed through
            if (!std::isfinite(y)) fault("non-finite output sample");
            if (std::fabs(y) > bound) fault("output beyond the engine's bound");
        }
}

}  // namespace fuzzhost
