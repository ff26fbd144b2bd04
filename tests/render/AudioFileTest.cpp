// The output's container against its length: WAV becomes RF64 when the audio
// may pass its 32-bit sizes, the containers without a 64-bit form refuse or
// stop, and none is finished with a header that wrapped round. A small
// limit stands in for the 4 GiB.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/render/AudioFile.h"
#include "tools/render/Errors.h"

namespace {

using render::SizedFormat;

constexpr uint64_t kLimit = 1000;  // bytes of audio

TEST(OutputLength, TheContainerFollowsTheLength) {
    const struct {
        int format;
        int channels;
        int64_t frames;  // -1: not known
        int chosen;
        bool downgrade;
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 250, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 251, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 250, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 126, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, true},
        {SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 167, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, -1, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true},
        // Without a 64-bit form, an unknown length is stopped while writing.
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 250, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, -1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
        {SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, -1, SF_FORMAT_AU | SF_FORMAT_PCM_16, false},
        // Sizes that do not end at 32 bits.
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, int64_t{1} << 40, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, int64_t{1} << 40, SF_FORMAT_W64 | SF_FORMAT_FLOAT, false},
        {SF_FORMAT_CAF | SF_FORMAT_FLOAT, 2, int64_t{1} << 40, SF_FORMAT_CAF | SF_FORMAT_FLOAT, false},
        {SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 2, int64_t{1} << 40, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + ", " + std::to_string(c.frames) + " frames");
        const SizedFormat sized = render::formatForLength(c.format, c.channels, c.frames, "out", kLimit);
        EXPECT_EQ(sized.format, c.chosen);
        EXPECT_EQ(sized.downgrade, c.downgrade);
    }
}

TEST(OutputLength, AContainerWithoutA64BitFormRefusesALengthItCannotHold) {
    for (const int format : {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_AU | SF_FORMAT_PCM_16}) {
        try {
            render::formatForLength(format, 2, 251, "take.aiff", kLimit);
            ADD_FAILURE() << format << " took audio past its limit";
        } catch (const render::ToolError& error) {
            const std::string expected = std::string("take.aiff would pass the 4 GiB of audio that ") +
                                         (format == (SF_FORMAT_AIFF | SF_FORMAT_PCM_16) ? "AIFF" : "AU (Sun/NeXT)") +
                                         " files hold: write .wav (RF64), .w64 or .caf";
            EXPECT_EQ(error.what(), expected);
        }
    }
}

// The lengths at the real limit: float stereo WAV for 12 500 s at 44.1 kHz,
// and at 192 kHz for 46 and 47 minutes.
TEST(OutputLength, TheRealLimitIsFourGibibytes) {
    const auto chosen = [](int rate, double seconds) {
        return render::formatForLength(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, static_cast<int64_t>(rate * seconds), "out")
            .format;
    };
    EXPECT_EQ(chosen(44100, 12500), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(chosen(44100, 12000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(chosen(192000, 47 * 60), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(chosen(192000, 46 * 60), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

std::vector<float> silence(int64_t frames, int channels) { return std::vector<float>(frames * channels, 0.0f); }

TEST(OutputLength, TheWriterStopsAtTheLimit) {
    for (const int format : {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_AU | SF_FORMAT_PCM_16,
                             SF_FORMAT_WAV | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        render::AudioWriter writer(fileno(file), "out", SizedFormat{format, false}, 2, 44100, kLimit);
        writer.write(silence(200, 2).data(), 200);
        writer.write(silence(50, 2).data(), 50);
        EXPECT_THROW(writer.write(silence(1, 2).data(), 1), render::ToolError);
        std::fclose(file);
    }
}

// RF64 chosen for a length not known is plain WAV (its extensible form) when
// the audio fits; the container without a limit takes any amount.
TEST(OutputLength, RF64ThatFitsIsFinishedAsWav) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        render::AudioWriter writer(fileno(file), "out", SizedFormat{SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true}, 2,
                                   44100, kLimit);
        writer.write(silence(1000, 2).data(), 1000);
        writer.finish();
    }
    std::rewind(file);
    SF_INFO info{};
    SNDFILE* read = sf_open_fd(fileno(file), SFM_READ, &info, SF_FALSE);
    ASSERT_NE(read, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 1000);
    sf_close(read);
    std::fclose(file);
}

// Samples on every edge of the 16-bit conversion: signed zeros, ties of
// the rounding at both scales, full scale and beyond, infinities, NaN,
// subnormals; then a ramp across the whole range.
std::vector<float> conversionEdges() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1e-45f,
                            -1e-45f,
                            1e-10f,
                            -1e-10f,
                            0x1p-31f,
                            -0x1p-31f,
                            0x1.8p-31f,
                            -0x1.8p-31f,
                            0x1p-16f,
                            -0x1p-16f,
                            0x1p-17f,
                            -0x1p-17f,
                            0x1.8p-15f,
                            -0x1.8p-15f,
                            32767.0f / 32768,
                            -32767.0f / 32768,
                            32767.5f / 32768,
                            0.99999994f,
                            1.0f,
                            -1.0f,
                            -1.0000001f,
                            1.5f,
                            -1.5f,
                            1e30f,
                            -1e30f,
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    for (int k = -40000; k <= 40000; ++k) v.push_back(k / 32768.0f + k * 1e-9f);
    return v;
}

std::vector<char> contents(FILE* file) {
    std::vector<char> bytes;
    std::rewind(file);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// The writer converts 16-bit samples itself: the same bytes as libsndfile's
// own clipping conversion in every container it does so for, and the same
// samples whether a value falls in the wide loop or the one-at-a-time rest.
TEST(OutputSamples, SixteenBitSamplesAreLibsndfilesOwn) {
    const std::vector<float> samples = conversionEdges();
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    for (const int major :
         {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64, SF_FORMAT_W64, SF_FORMAT_AIFF, SF_FORMAT_CAF, SF_FORMAT_AU}) {
        SCOPED_TRACE(major);
        const int format = major | SF_FORMAT_PCM_16;
        FILE* ours = std::tmpfile();
        FILE* theirs = std::tmpfile();
        ASSERT_TRUE(ours && theirs);
        {
            render::AudioWriter writer(fileno(ours), "out", SizedFormat{format, false}, 2, 44100);
            writer.write(samples.data(), 37);  // a piece, then the rest
            writer.write(samples.data() + 74, frames - 37);
            writer.finish();
        }
        SF_INFO info{};
        info.format = format;
        info.channels = 2;
        info.samplerate = 44100;
        SNDFILE* plain = sf_open_fd(fileno(theirs), SFM_WRITE, &info, SF_FALSE);
        ASSERT_NE(plain, nullptr) << sf_strerror(nullptr);
        sf_command(plain, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        ASSERT_EQ(sf_writef_float(plain, samples.data(), frames), frames);
        ASSERT_EQ(sf_close(plain), 0);
        const std::vector<char> a = contents(ours), b = contents(theirs);
        ASSERT_EQ(a.size(), b.size());
        const auto differs = std::mismatch(a.begin(), a.end(), b.begin());
        EXPECT_TRUE(differs.first == a.end()) << "first difference at byte " << (differs.first - a.begin());
        std::fclose(ours);
        std::fclose(theirs);
    }
    std::vector<int16_t> wide(samples.size());
    render::toPcm16(samples.data(), samples.size(), wide.data());
    for (size_t k = 0; k < samples.size(); ++k) {
        int16_t alone = 0;
        render::toPcm16(&samples[k], 1, &alone);
        ASSERT_EQ(alone, wide[k]) << "sample " << samples[k];
    }
}

}  // namespace
