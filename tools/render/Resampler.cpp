/*
 * Keeps one libsoxr converter for the object's lifetime and feeds it blocks in stream order, since
 * its filter carries state from one block to the next; each block's result replaces the last in
 * `out`.
 */
#include "tools/render/Resampler.h"

#include <cmath>
#include <string>

#include "tools/render/Errors.h"

namespace render {

Resampler::Resampler(double fromRate, double toRate, int c) : ratio(toRate / fromRate), channels(c) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    converter = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (!converter || error)
        throw ToolError("cannot resample from " + std::to_string(fromRate) + " Hz (libsoxr: " +
                        (error ? error : "no converter") + ")");
}

Resampler::~Resampler() { soxr_delete(converter); }

void Resampler::process(const float* interleaved, size_t frames) {
    const size_t width = static_cast<size_t>(channels);
    out.clear();
    size_t used = 0;
    // Until all of the input has gone in: the output may take several rounds.
    do {
        // Room in frames, not samples: 480 left from 48000 to 44100 Hz give 441 + 256 = 697, the
        // extra leaving space for frames held back from earlier blocks.
        const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(frames - used) * ratio)) + 256;
        const size_t at = out.size();
        out.resize(at + room * width);
        size_t done = 0, made = 0;
        const soxr_error_t error =
            soxr_process(converter, interleaved + used * width, frames - used, &done, out.data() + at, room, &made);
        if (error) throw ToolError(std::string("cannot resample: libsoxr: ") + error);
        // Cut to what was made, so the next round appends without a gap.
        out.resize(at + made * width);
        used += done;
        // With nothing taken and nothing made, the loop would never end.
        if (done == 0 && made == 0) break;
    } while (used < frames);
}

}  // namespace render
