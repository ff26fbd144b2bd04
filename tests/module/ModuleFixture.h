/*
 * Gives a test its own effect, made from a module that is loaded on first use and then shared, and
 * a helper that sends one stereo block through that effect or another one.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/VstHost.h"

// Loads the built module once per test binary and creates one effect per test.
class ModuleTest : public ::testing::Test {
protected:
    static const vsthost::Module& module() {
        static std::unique_ptr<vsthost::Module> loaded = [] {
            std::string error;
            auto m = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
            if (!m) ADD_FAILURE() << error;
            return m;
        }();
        return *loaded;
    }

    std::unique_ptr<vsthost::Plugin> create(vsthost::HostAnswers answers = {}) {
        std::string error;
        auto p = vsthost::Plugin::create(module(), std::move(answers), error);
        EXPECT_TRUE(p) << error;
        return p;
    }

    // Runs before the test body, so plugin is a new effect there; tests needing other host answers
    // call create() themselves.
    void SetUp() override { plugin = create(); }

    // Runs one block of `frames` through processReplacing with separate in/out buffers.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& in, vsthost::Plugin* p = nullptr) {
        p = p ? p : plugin.get();
        const size_t frames = in[0].size();
        // The -7 fill lies far outside normal audio, so a channel the module leaves unwritten can
        // be recognized afterwards.
        std::vector<std::vector<float>> input = in, output(2, std::vector<float>(frames, -7.0f));
        float* inputs[2] = {input[0].data(), input[1].data()};
        float* outputs[2] = {output[0].data(), output[1].data()};
        p->processReplacing(inputs, outputs, static_cast<VstInt32>(frames));
        return output;
    }

    std::unique_ptr<vsthost::Plugin> plugin;
};
