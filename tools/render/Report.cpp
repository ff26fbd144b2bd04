#include "tools/render/Report.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "tools/render/Canvas.h"

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Layout, in pixels.
constexpr int kWidth = 1600, kHeight = 770;
constexpr int kMarginLeft = 70, kGap = 90;
constexpr int kPanelWidth = (kWidth - kMarginLeft - kGap - 30) / 2;
constexpr int kTitleY = 18, kSettingsY = 52, kCaptionY = 92;
constexpr int kWaveY = 116, kWaveHeight = 200;
constexpr int kSpectrumY = kWaveY + kWaveHeight + 16, kSpectrumHeight = 360;
constexpr int kTimeLabelY = kSpectrumY + kSpectrumHeight + 8;
constexpr int kFooterY = kTimeLabelY + 34;
constexpr double kFloorDb = -100;

constexpr Rgb kBackground{24, 26, 31}, kPanel{12, 13, 16}, kGrid{58, 62, 70};
constexpr Rgb kText{222, 224, 230}, kDim{150, 155, 166}, kWave{110, 190, 255};

// Dark violet through red and orange to pale yellow.
Rgb heat(double t) {
    if (!(t >= 0)) t = 0;  // NaN as the floor
    static const Rgb stops[] = {{0, 0, 4},     {31, 12, 72},  {85, 15, 109},  {136, 34, 106},
                                {186, 54, 85}, {227, 89, 51}, {249, 140, 10}, {252, 255, 164}};
    constexpr int last = sizeof(stops) / sizeof(stops[0]) - 1;
    t = std::clamp(t, 0.0, 1.0) * last;
    const int i = std::min(last - 1, static_cast<int>(t));
    const double f = t - i;
    const auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

// A sample as the pictures take it: a non-finite one is silence, as the
// module hears it, and magnitudes are held where the float FFT of a window
// cannot overflow (far above full scale, where the colours end anyway).
constexpr float kLargestSample = 1000;
float drawable(float sample) {
    return std::isfinite(sample) ? std::clamp(sample, -kLargestSample, kLargestSample) : 0.0f;
}

int columnOf(int64_t frame, int64_t total, int columns) {
    if (total <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(columns - 1, frame * columns / total));
}

void drawWaveLane(Canvas& canvas, const WaveformSketch& wave, int x, int y, int height) {
    canvas.fill(x, y + height / 2, kPanelWidth, 1, kGrid);
    const double half = (height - 8) / 2.0;
    const int middle = y + height / 2;
    for (int c = 0; c < wave.columns(); ++c) {
        if (!wave.has(c)) continue;
        const int top = middle - static_cast<int>(std::lround(std::clamp(wave.highest(c), -1.0f, 1.0f) * half));
        const int bottom = middle - static_cast<int>(std::lround(std::clamp(wave.lowest(c), -1.0f, 1.0f) * half));
        canvas.fill(x + c, top, 1, std::max(1, bottom - top + 1), kWave);
    }
}

void drawSpectrogram(Canvas& canvas, const SpectrogramSketch& spectrum, int x, int y) {
    for (int c = 0; c < spectrum.columns(); ++c) {
        if (!spectrum.has(c)) continue;
        for (int r = 0; r < spectrum.rows(); ++r)
            canvas.set(x + c, y + r, heat((spectrum.level(c, r) - kFloorDb) / -kFloorDb));
    }
}

std::string hertzLabel(double hz) {
    char text[16];
    std::snprintf(text, sizeof text, hz >= 1000 ? "%gk" : "%g", hz >= 1000 ? hz / 1000 : hz);
    return text;
}

void drawFrequencyAxis(Canvas& canvas, const SpectrogramSketch& spectrum, int x, int y) {
    const double low = SpectrogramSketch::kLowestHz, high = spectrum.highestHz();
    for (double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        if (hz > high) break;
        const double t = std::log(hz / low) / std::log(high / low);
        const int row = y + static_cast<int>(std::lround((1 - t) * (spectrum.rows() - 1)));
        canvas.fill(x - 5, row, 5, 1, kDim);
        const std::string label = hertzLabel(hz);
        canvas.text(x - 9 - Canvas::textWidth(label, 2), row - 6, label, kDim, 2);
    }
}

void drawTimeAxis(Canvas& canvas, double totalSeconds, int x) {
    static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,   10,
                                   15,   30,   60,   120, 300, 600, 1200, 1800, 3600};
    double step = steps[sizeof(steps) / sizeof(steps[0]) - 1];
    for (double s : steps)
        if (totalSeconds / s <= 10) {
            step = s;
            break;
        }
    for (int i = 0; i * step <= totalSeconds + 1e-9; ++i) {
        const double t = i * step;
        const int px = x + static_cast<int>(std::lround(t / totalSeconds * (kPanelWidth - 1)));
        canvas.fill(px, kWaveY + kWaveHeight, 1, 5, kDim);
        canvas.fill(px, kSpectrumY + kSpectrumHeight, 1, 5, kDim);
        char label[24];
        std::snprintf(label, sizeof label, "%g s", t);
        const int width = Canvas::textWidth(label, 2);
        canvas.text(std::min(px - width / 2, x + kPanelWidth - width), kTimeLabelY, label, kDim, 2);
    }
}

}  // namespace

// --- Waveform --------------------------------------------------------------------

WaveformSketch::WaveformSketch(int64_t totalFrames, int columns)
    : total(totalFrames), low(columns, 2.0f), high(columns, -2.0f) {}  // empty: low > high

void WaveformSketch::push(const float* samples, int count) {
    for (int i = 0; i < count; ++i, ++position) {
        if (position >= total) return;
        const int c = columnOf(position, total, columns());
        const float sample = drawable(samples[i]);
        low[c] = std::min(low[c], sample);
        high[c] = std::max(high[c], sample);
    }
}

// --- Spectrogram -----------------------------------------------------------------

struct SpectrogramSketch::Fft {
    explicit Fft(int size) : config(kiss_fftr_alloc(size, 0, nullptr, nullptr)), bins(size / 2 + 1) {}
    ~Fft() { kiss_fftr_free(config); }
    kiss_fftr_cfg config;
    std::vector<kiss_fft_cpx> bins;
};

SpectrogramSketch::SpectrogramSketch(int64_t totalFrames, int columns, int rows, double sampleRate)
    : total(std::max<int64_t>(1, totalFrames)), columnCount(columns), rowCount(rows) {
    // About 40 ms windows, a power of two; at most 32768 points (40 ms up to
    // 819 kHz), so that an absurd rate in a header cannot size the analysis.
    constexpr int kLargestWindow = 32768;
    size = 256;
    while (size < sampleRate * 0.04 && size < kLargestWindow) size *= 2;
    hop = static_cast<int>(std::clamp<int64_t>(total / columns, 1, size / 4));
    topHz = std::min(20000.0, sampleRate / 2);
    fft = std::make_unique<Fft>(size);
    window.resize(size);
    double windowSum = 0;
    for (int i = 0; i < size; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / size));
        windowSum += window[i];
    }
    reference = (windowSum / 2) * (windowSum / 2);
    frame.resize(size);
    binPower.resize(size / 2 + 1);
    sums.assign(static_cast<size_t>(columns) * rows, 0.0);
    counts.assign(columns, 0);
    // The first frame is centred on the first sample.
    nextStart = -size / 2;
    pending.assign(size / 2, 0.0f);

    const double binHz = sampleRate / size;
    const double ratio = topHz / kLowestHz;
    rowBins.resize(rows);
    for (int r = 0; r < rows; ++r) {
        const double fromBottom = rows - 1 - r;
        const double low = kLowestHz * std::pow(ratio, fromBottom / rows);
        const double high = kLowestHz * std::pow(ratio, (fromBottom + 1) / rows);
        RowBins& bins = rowBins[r];
        bins.position = std::sqrt(low * high) / binHz;
        bins.first = static_cast<int>(std::ceil(low / binHz));
        bins.last = std::min(size / 2, static_cast<int>(std::floor(high / binHz)));
        if (high - low < 2 * binHz) bins.first = bins.last + 1;  // narrower than two bins: interpolate
    }
}

SpectrogramSketch::~SpectrogramSketch() = default;

void SpectrogramSketch::push(const float* samples, int count) {
    std::transform(samples, samples + count, std::back_inserter(pending), drawable);
    pushed += count;
    while (pending.size() - pendingStart >= static_cast<size_t>(size)) analyseFrame();
    if (pendingStart > static_cast<size_t>(size) * 8) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
        pendingStart = 0;
    }
}

void SpectrogramSketch::finish() {
    // Zeros after the end, until every frame centred on a sample is analysed.
    while (nextStart + size / 2 < pushed) {
        pending.resize(pendingStart + size, 0.0f);
        analyseFrame();
    }
    int last = -1;
    for (int c = 0; c < columnCount; ++c)
        if (counts[c] > 0) last = c;
    for (int c = 1; c <= last; ++c) {
        if (counts[c] > 0 || counts[c - 1] == 0) continue;
        std::copy_n(&sums[static_cast<size_t>(c - 1) * rowCount], rowCount, &sums[static_cast<size_t>(c) * rowCount]);
        counts[c] = counts[c - 1];
    }
}

void SpectrogramSketch::analyseFrame() {
    const int64_t centre = nextStart + size / 2;
    if (centre >= 0 && centre < total) {
        for (int i = 0; i < size; ++i) frame[i] = pending[pendingStart + i] * window[i];
        kiss_fftr(fft->config, frame.data(), fft->bins.data());
        for (size_t k = 0; k < binPower.size(); ++k)
            binPower[k] = fft->bins[k].r * fft->bins[k].r + fft->bins[k].i * fft->bins[k].i;
        const int column = columnOf(centre, total, columnCount);
        double* row = &sums[static_cast<size_t>(column) * rowCount];
        const int topBin = static_cast<int>(binPower.size()) - 1;
        for (int r = 0; r < rowCount; ++r) {
            const RowBins& bins = rowBins[r];
            double power = 0;
            if (bins.first <= bins.last) {
                for (int k = bins.first; k <= bins.last; ++k) power = std::max(power, double(binPower[k]));
            } else {
                const int k = std::min(topBin - 1, static_cast<int>(bins.position));
                const double f = std::clamp(bins.position - k, 0.0, 1.0);
                power = binPower[k] * (1 - f) + binPower[k + 1] * f;
            }
            row[r] += power;
        }
        ++counts[column];
    }
    pendingStart += hop;
    nextStart += hop;
}

float SpectrogramSketch::level(int column, int row) const {
    const double power = sums[static_cast<size_t>(column) * rowCount + row] / std::max(1, counts[column]);
    return static_cast<float>(10 * std::log10(power / reference + 1e-30));
}

// --- The picture -----------------------------------------------------------------

Report::Report(double sampleRate, int64_t outputFrames, int channels)
    : rate(sampleRate),
      total(std::max<int64_t>(1, outputFrames)),
      outputChannels(channels),
      inputWave(total, kPanelWidth),
      inputSpectrum(total, kPanelWidth, kSpectrumHeight, sampleRate),
      outputSpectrum(total, kPanelWidth, kSpectrumHeight, sampleRate) {
    for (int c = 0; c < channels; ++c) outputWaves.emplace_back(total, kPanelWidth);
}

Report::~Report() = default;

void Report::input(const float* fed, int frames) {
    inputWave.push(fed, frames);
    inputSpectrum.push(fed, frames);
}

void Report::output(const float* const* channels, int channelCount, int frames) {
    for (int c = 0; c < channelCount && c < outputChannels; ++c) outputWaves[c].push(channels[c], frames);
    // The spectrogram shows the sum of the channels (their mean).
    mid.resize(frames);
    for (int k = 0; k < frames; ++k) {
        double sum = 0;
        for (int c = 0; c < channelCount; ++c) sum += channels[c][k];
        mid[k] = static_cast<float>(sum / channelCount);
    }
    outputSpectrum.push(mid.data(), frames);
}

std::vector<unsigned char> Report::png(const ReportText& text) {
    inputSpectrum.finish();
    outputSpectrum.finish();
    Canvas canvas(kWidth, kHeight, kBackground);
    const int contentWidth = kWidth - 2 * kMarginLeft;
    canvas.text(kMarginLeft, kTitleY, Canvas::fitted(text.title, contentWidth, 3), kText, 3);
    canvas.text(kMarginLeft, kSettingsY, Canvas::fitted(text.settings, contentWidth, 2), kText, 2);

    const double totalSeconds = static_cast<double>(total) / rate;
    for (int side = 0; side < 2; ++side) {
        const int x = kMarginLeft + side * (kPanelWidth + kGap);
        const std::string& caption = side == 0 ? text.inputCaption : text.outputCaption;
        canvas.text(x, kCaptionY, Canvas::fitted(caption, kPanelWidth, 2), kText, 2);
        canvas.fill(x, kWaveY, kPanelWidth, kWaveHeight, kPanel);
        canvas.fill(x, kSpectrumY, kPanelWidth, kSpectrumHeight, heat(0));

        if (side == 0) {
            drawWaveLane(canvas, inputWave, x, kWaveY, kWaveHeight);
            drawSpectrogram(canvas, inputSpectrum, x, kSpectrumY);
        } else {
            const int lanes = static_cast<int>(outputWaves.size());
            for (int c = 0; c < lanes; ++c) {
                const int laneY = kWaveY + c * kWaveHeight / lanes;
                if (c > 0) canvas.fill(x, laneY, kPanelWidth, 1, kBackground);
                drawWaveLane(canvas, outputWaves[c], x, laneY, kWaveHeight / lanes);
                if (lanes == 2) canvas.text(x - 18, laneY + kWaveHeight / 4 - 6, c == 0 ? "L" : "R", kDim, 2);
            }
            drawSpectrogram(canvas, outputSpectrum, x, kSpectrumY);
        }
        drawFrequencyAxis(canvas, side == 0 ? inputSpectrum : outputSpectrum, x, kSpectrumY);
        drawTimeAxis(canvas, totalSeconds, x);
    }

    // Colour scale and the footer line.
    const int barX = kMarginLeft, barWidth = 200;
    for (int i = 0; i < barWidth; ++i) canvas.fill(barX + i, kFooterY, 1, 12, heat(i / double(barWidth - 1)));
    char scale[64], range[96];
    std::snprintf(scale, sizeof scale, "%.0f to 0 dB", kFloorDb);
    std::snprintf(range, sizeof range, "spectrogram: %g Hz to %g kHz, log frequency", SpectrogramSketch::kLowestHz,
                  outputSpectrum.highestHz() / 1000);
    canvas.text(barX + barWidth + 10, kFooterY - 1, scale, kDim, 2);
    canvas.text(barX + barWidth + 40 + Canvas::textWidth(scale, 2), kFooterY - 1, range, kDim, 2);
    canvas.text(kWidth - 30 - Canvas::textWidth(text.credit, 2), kFooterY - 1, text.credit, kDim, 2);
    return canvas.png();
}

}  // namespace render
