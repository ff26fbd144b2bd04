#pragma once

// A streaming sample-rate converter (libsoxr, high quality, linear phase)
// for interleaved floats. Its output lines up with its input: the filter's
// delay is not in it.

#include <soxr.h>

#include <vector>

namespace render {

class Resampler {
public:
    // Throws ToolError when libsoxr cannot make this converter.
    Resampler(double fromRate, double toRate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` interleaved frames; the frames that came out stay in
    // output() until the next call.
    void process(const float* interleaved, size_t frames);
    const std::vector<float>& output() const { return out; }
    size_t outputFrames() const { return out.size() / static_cast<size_t>(channels); }

private:
    soxr_t converter = nullptr;
    double ratio;
    int channels;
    std::vector<float> out;
};

}  // namespace render
