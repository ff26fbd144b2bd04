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

// Smallest and largest sample of each pixel column.
class WaveformSketch {
public:
    WaveformSketch(int64_t totalFrames, int columns);
    void push(const float* samples, int count);

    int columns() const { return static_cast<int>(low.size()); }
    bool has(int column) const { return low[column] <= high[column]; }
    float lowest(int column) const { return low[column]; }
    float highest(int column) const { return high[column]; }

private:
    int64_t total;
    int64_t position = 0;
    std::vector<float> low, high;
};

// Short-time spectrum on a log frequency axis, averaged over each pixel column.
class SpectrogramSketch {
public:
    SpectrogramSketch(int64_t totalFrames, int columns, int rows, double sampleRate);
    ~SpectrogramSketch();
    void push(const float* samples, int count);
    void finish();  // the last frames, then gaps filled from the left

    static constexpr double kLowestHz = 50;
    double highestHz() const { return topHz; }
    int columns() const { return columnCount; }
    int rows() const { return rowCount; }
    bool has(int column) const { return counts[column] > 0; }
    // Level in dB relative to a full-scale sine; row 0 is the top (highest frequency).
    float level(int column, int row) const;

private:
    struct Fft;
    void analyseFrame();

    int64_t total;
    int columnCount, rowCount;
    int size, hop;
    double topHz;
    std::unique_ptr<Fft> fft;
    std::vector<float> window, frame, pending;
    size_t pendingStart = 0;  // pending[pendingStart] is sample `nextStart`
    int64_t nextStart;        // first sample of the next frame (negative: zero-padded start)
    int64_t pushed = 0;
    std::vector<float> binPower;
    std::vector<double> sums;  // [column * rows + row]
    std::vector<int> counts;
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
    Report(double sampleRate, int64_t outputFrames, int outputChannels);
    ~Report() override;

    void input(const float* fed, int frames) override;
    void output(const float* const* channels, int channelCount, int frames) override;

    // Draws the picture and encodes it as PNG (empty if encoding failed).
    std::vector<unsigned char> png(const ReportText& text);

private:
    double rate;
    int64_t total;
    int outputChannels;
    WaveformSketch inputWave;
    std::vector<WaveformSketch> outputWaves;
    SpectrogramSketch inputSpectrum, outputSpectrum;
    std::vector<float> mid;
};

}  // namespace render
