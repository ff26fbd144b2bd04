#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/Vst3Host.h"

// Loads the built VST 3 bundle once per test binary and creates one
// instance per test, as a host does.
class Vst3Test : public ::testing::Test {
protected:
    static constexpr vst3::ParamID kProgramId = 5;
    static constexpr vst3::ParamID kBypassId = 6;

    static vst3host::Module& module() {
        static std::unique_ptr<vst3host::Module> loaded = [] {
            std::string error;
            auto m = vst3host::Module::load(ENSEMBLIX_VST3_BUNDLE, error);
            if (!m) ADD_FAILURE() << error;
            return m;
        }();
        return *loaded;
    }

    static std::unique_ptr<vst3host::Instance> create() {
        std::string error;
        auto instance = vst3host::Instance::create(module(), error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }

    // Runs a mono signal into both input channels in blocks of `block`
    // frames, with `changes` given at the first block; returns left and right.
    static std::vector<std::vector<float>> render(vst3host::Instance& instance, const std::vector<float>& signal,
                                                  int32_t block, bool stereoOut = true) {
        std::vector<std::vector<float>> out(2, std::vector<float>(signal.size(), 0.0f));
        std::vector<float> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
        for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(block)) {
            const size_t frames = std::min(signal.size() - at, static_cast<size_t>(block));
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inLeft.begin());
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inRight.begin());
            float* inputs[2] = {inLeft.data(), inRight.data()};
            float* outputs[2] = {out[0].data() + at, out[1].data() + at};
            instance.process(inputs, 2, outputs, stereoOut ? 2 : 1, static_cast<int32_t>(frames));
        }
        return out;
    }
};
