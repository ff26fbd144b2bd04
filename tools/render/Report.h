#pragma once

// The --report picture: input and output side by side on one time scale,
// each as a waveform over a spectrogram, with the settings in the title.
// It is built while the audio streams through, so files of any length take
// the same memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/Renderer.h"

namespace render {

// The sketches take any number of frames without knowing it beforehand:
// each holds a fixed number of columns of `perColumn` frames, and when the
// frames outgrow them, neighbouring columns merge and `perColumn` doubles.
// The picture then asks for the frames of each pixel column.

// Frames per column for `expectedFrames` to fill from half to all of `columns`.
int64_t framesPerColumn(int columns, int64_t expectedFrames);

// Smallest and largest sample of each column.
class WaveformSketch {
public:
    // `expectedFrames` (0: unknown) only saves the merging.
    WaveformSketch(int columns, int64_t expectedFrames);
    void push(const float* samples, int count);

    int64_t frames() const { return position; }
    // Over frames [from, to); false when none of them was pushed.
    bool range(int64_t from, int64_t to, float& lowest, float& highest) const;

private:
    void widen();

    int64_t position = 0;
    int64_t perColumn = 1;
    std::vector<float> low, high;  // empty column: low > high
};

// Short-time spectrum on a log frequency axis, averaged over each column.
class SpectrogramSketch {
public:
    SpectrogramSketch(int columns, int rows, double sampleRate, int64_t expectedFrames);
    ~SpectrogramSketch();
    void push(const float* samples, int count);
    void finish();  // the last frames, then gaps filled from the left

    static constexpr double kLowestHz = 50;
    double highestHz() const { return topHz; }
    int64_t frames() const { return pushed; }
    int rows() const { return rowCount; }
    // Whether frames [from, to) were analysed.
    bool has(int64_t from, int64_t to) const;
    // Mean level over frames [from, to) in dB relative to a full-scale sine;
    // row 0 is the top (highest frequency).
    float level(int64_t from, int64_t to, int row) const;

private:
    struct Fft;
    void analyseFrame();
    void widen();
    int firstColumn(int64_t from) const;
    int lastColumn(int64_t to) const;

    int columnCount, rowCount;
    int size, hop = 1;
    int64_t perColumn = 1;
    double topHz;
    std::unique_ptr<Fft> fft;
    std::vector<float> window, frame, pending;
    size_t pendingStart = 0;  // pending[pendingStart] is sample `nextStart`
    int64_t nextStart;        // first sample of the next frame (negative: zero-padded start)
    int64_t pushed = 0;
    std::vector<float> binPower;
    std::vector<double> sums;  // [column * rows + row]
    std::vector<int64_t> counts;
    double reference;  // a full-scale sine's peak bin power
    struct RowBins {
        double position;  // fractional bin of the row's centre (narrow rows)
        int first, last;  // bins spanned (wide rows); first > last: interpolate
    };
    std::vector<RowBins> rowBins;
};

struct ReportText {
    std::string title;
    std::string settings;
    std::string inputCaption;
    std::string outputCaption;
    std::string credit;  // at the right end of the footer
};

class Report : public BlockObserver {
public:
    // The time scale is the frames that pass through, however many;
    // `expectedFrames` (0: unknown) is only a hint.
    Report(double sampleRate, int outputChannels, int64_t expectedFrames);
    ~Report() override;

    void input(const float* fed, int frames) override;
    void output(const float* const* channels, int channelCount, int frames) override;

    // Draws the picture and encodes it as PNG (empty if encoding failed).
    std::vector<unsigned char> png(const ReportText& text);

private:
    double rate;
    int outputChannels;
    WaveformSketch inputWave;
    std::vector<WaveformSketch> outputWaves;
    SpectrogramSketch inputSpectrum, outputSpectrum;
    std::vector<float> mid;
};

}  // namespace render
