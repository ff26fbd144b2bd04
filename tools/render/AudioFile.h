#pragma once

// Audio files through libsndfile: a reader for any format it knows, a
// writer onto an open descriptor, and the choice of the output's format.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// The name of standard input and output among the paths.
constexpr const char* kStandardStream = "-";

// A path as messages name it: "standard input" (or output) for "-".
std::string shownPath(const std::string& path, bool output);

enum class SampleBits { AsInput, Pcm16, Pcm24, Pcm32, Float };

class AudioReader {
public:
    // Throws ToolError naming the path: missing, unreadable, a directory or
    // not in a format libsndfile reads. "-" is standard input.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    int format() const { return info.format; }
    // The frames the header declares; -1 when the input is a stream (a
    // pipe), where a header cannot tell (0xFFFFFFFF sizes and the like).
    int64_t frames() const { return info.seekable ? info.frames : -1; }

    // Up to `count` interleaved frames as floats (full scale 1.0); 0 at the end.
    int64_t read(float* interleaved, int64_t count);

private:
    std::string path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

// Bytes of audio that a container with 32-bit sizes holds, with room for
// its header chunks.
constexpr uint64_t kLargest32BitAudio = 0xFFFFFFFFull - 65536;

// The largest audio in bytes that `format`'s container describes (its sizes
// are 32 bits: WAV, AIFF, AU), or 0 when its sizes do not end so soon.
uint64_t audioLimit(int format, uint64_t limit32 = kLargest32BitAudio);

struct SizedFormat {
    int format;
    bool downgrade;  // RF64 that becomes plain WAV on finishing if it fits
};

// The format for `frames` of output (-1: not known before the end) in
// `format`. A WAV that may not fit becomes RF64, its 64-bit form, finished
// as plain WAV if it did fit. Throws ToolError naming `path` for another
// container that cannot hold audio of the known length.
SizedFormat formatForLength(int format, int channels, int64_t frames, const std::string& path,
                            uint64_t limit32 = kLargest32BitAudio);

// Float samples as 16-bit ones, as libsndfile's clipping conversion gives
// them: scaled to 32 bits (by 2^31, held at full scale, rounded to the
// nearest even integer), then the upper 16 bits; NaN gives -32768.
void toPcm16(const float* samples, size_t count, int16_t* out);

class AudioWriter {
public:
    // Writes onto `descriptor` (left open); `path` names the file in messages.
    // Audio past audioLimit(format, limit32) fails the write that would pass it.
    AudioWriter(int descriptor, const std::string& path, const SizedFormat& format, int channels, int sampleRate,
                uint64_t limit32 = kLargest32BitAudio);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Frames are gathered and written kWriteFrames at a time; finish()
    // writes the rest.
    void write(const float* interleaved, int64_t count);
    // Finishes the file (the rest of the frames, headers, encoder flush).
    // Throws ToolError.
    void finish();

private:
    static constexpr size_t kWriteFrames = 8192;
    void flush();
    void writeThrough(const float* interleaved, int64_t count);

    std::string path;
    SNDFILE* file = nullptr;
    int format = 0;
    int channels = 0;
    uint64_t limit = 0;  // bytes of audio, 0 for none
    uint64_t written = 0;
    std::vector<float> pending;  // interleaved frames not yet written
    size_t pendingFrames = 0;
    bool shorts = false;             // 16-bit samples, converted by toPcm16
    std::vector<int16_t> converted;  // a piece of them
};

// The output's format: the container its extension names (the input's when
// it has none), samples as `bits` asks or else as close to the input's as
// the container takes. Throws ToolError for an unknown extension or samples
// the container cannot store.
int chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleBits bits, int channels, int sampleRate);

// "WAV", "FLAC", ... for messages.
std::string containerName(int format);
// "24-bit", "float", "Vorbis", ... for messages.
std::string sampleName(int format);

}  // namespace render
