/*
 * Collects waveforms and spectrograms of a render's input and output as the samples stream by,
 * then draws them side by side as a PNG. The sketches have a fixed number of columns; when more
 * frames arrive than expected, neighbouring columns are merged and each column covers twice as
 * many, so memory for the columns does not grow with the length. Samples go through input() and
 * output() first, and png() comes last, because it pads and closes the spectrograms before
 * drawing. Drawing maps pixel columns to frame ranges and asks the sketches for them, with one
 * time scale shared by both sides.
 */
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
// (1600 - 70 - 90 - 30) / 2 = 705 pixels. The right panel starts at 70 + 705 + 90 = 865 and ends
// at 1570, 30 short of the edge; the gap holds its frequency labels.
constexpr int kPanelWidth = (kWidth - kMarginLeft - kGap - 30) / 2;
constexpr int kTitleY = 18, kSettingsY = 52, kCaptionY = 92;
constexpr int kWaveY = 116, kWaveHeight = 200;
constexpr int kSpectrumY = kWaveY + kWaveHeight + 16, kSpectrumHeight = 360;
constexpr int kTimeLabelY = kSpectrumY + kSpectrumHeight + 8;
// The chain above gives 332 for the top of the spectrogram, 700 for the time labels and 734 for
// the footer, which must stay within kHeight.
constexpr int kFooterY = kTimeLabelY + 34;
// The level drawn in the darkest colour; 0 dB is the palest. The footer's scale prints the same
// value.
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
    // Stopping at the last but one stop keeps i + 1 in the table: t = 1 gives i = 6 and f = 1, the
    // final colour. For t = 0.5 the scaled value 3.5 lies midway between stops 3 and 4, giving
    // (161, 44, 96).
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

// Sketch columns: twice the panel's, so that each pixel column of the
// picture draws from one or two of them however the frames grew.
constexpr int kSketchColumns = 2 * kPanelWidth;

// The frames of pixel column `column` of `columns` when the panel shows `total`.
int64_t pixelStart(int column, int columns, int64_t total) {
    // A column ends where the next one starts, so the ranges leave no gaps. When total is smaller
    // than the panel, neighbours can start at the same frame; callers therefore widen an empty
    // range to one frame.
    return static_cast<int64_t>(static_cast<double>(total) * column / columns);
}

void drawWaveLane(Canvas& canvas, const WaveformSketch& wave, int64_t total, int x, int y, int height) {
    canvas.fill(x, y + height / 2, kPanelWidth, 1, kGrid);
    // Leaves four pixels free above and below: in a lane 200 high, full scale reaches 96 pixels
    // from the middle.
    const double half = (height - 8) / 2.0;
    const int middle = y + height / 2;
    for (int c = 0; c < kPanelWidth; ++c) {
        const int64_t from = pixelStart(c, kPanelWidth, total);
        const int64_t to = std::max(from + 1, pixelStart(c + 1, kPanelWidth, total));
        float lowest = 0, highest = 0;
        // Pixels past the end of this side's samples show just the centre line, which happens when
        // the other side is longer.
        if (!wave.range(from, to, lowest, highest)) continue;
        // Rows count downwards, so the highest sample gives the smaller y.
        const int top = middle - static_cast<int>(std::lround(std::clamp(highest, -1.0f, 1.0f) * half));
        const int bottom = middle - static_cast<int>(std::lround(std::clamp(lowest, -1.0f, 1.0f) * half));
        // A constant or silent stretch still gets one pixel, so the trace stays unbroken.
        canvas.fill(x + c, top, 1, std::max(1, bottom - top + 1), kWave);
    }
}

void drawSpectrogram(Canvas& canvas, const SpectrogramSketch& spectrum, int64_t total, int x, int y) {
    for (int c = 0; c < kPanelWidth; ++c) {
        const int64_t from = pixelStart(c, kPanelWidth, total);
        const int64_t to = std::max(from + 1, pixelStart(c + 1, kPanelWidth, total));
        // Columns without an analysed frame keep the panel's fill, which png() paints in the floor
        // colour.
        if (!spectrum.has(from, to)) continue;
        // A level of -50 dB becomes (-50 + 100) / 100 = 0.5 on the colour scale; heat() clamps
        // what lies outside 0 to 1.
        for (int r = 0; r < spectrum.rows(); ++r)
            canvas.set(x + c, y + r, heat((spectrum.level(from, to, r) - kFloorDb) / -kFloorDb));
    }
}

std::string hertzLabel(double hz) {
    char text[16];
    std::snprintf(text, sizeof text, hz >= 1000 ? "%gk" : "%g", hz >= 1000 ? hz / 1000 : hz);
    return text;
}

// Uses the logarithmic scale on which the sketch lays out its rows, so the two must change
// together.
void drawFrequencyAxis(Canvas& canvas, const SpectrogramSketch& spectrum, int x, int y) {
    const double low = SpectrogramSketch::kLowestHz, high = spectrum.highestHz();
    for (double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        // The marks ascend, so the first one too high ends the list: at a sample rate of 8000 the
        // top is 4000 Hz and the last mark 2k.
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
    // At most ten steps: beyond ten hours, whole multiples of an hour.
    double step = std::ceil(totalSeconds / 36000) * 3600;
    // Takes the finest step that gives at most ten intervals. For 8.2 s, 0.5 would give 16.4, so
    // the step is 1 and the labels run from 0 to 8.
    for (double s : steps)
        if (totalSeconds / s <= 10) {
            step = s;
            break;
        }
    // The small allowance keeps a last mark that rounding puts just past the end. totalSeconds
    // must be above zero, as the position divides by it.
    for (int i = 0; i <= 10 && i * step <= totalSeconds + 1e-9; ++i) {
        const double t = i * step;
        const int px = x + static_cast<int>(std::lround(t / totalSeconds * (kPanelWidth - 1)));
        canvas.fill(px, kWaveY + kWaveHeight, 1, 5, kDim);
        canvas.fill(px, kSpectrumY + kSpectrumHeight, 1, 5, kDim);
        char label[24];
        std::snprintf(label, sizeof label, "%g s", t);
        const int width = Canvas::textWidth(label, 2);
        // Labels are centred on their marks, but one near the right end is moved left to stay
        // within the panel.
        canvas.text(std::min(px - width / 2, x + kPanelWidth - width), kTimeLabelY, label, kDim, 2);
    }
}

}  // namespace

// --- Waveform --------------------------------------------------------------------

int64_t framesPerColumn(int columns, int64_t expectedFrames) {
    // Finds the smallest power of two with which the columns hold the expected frames: 1,000,000
    // frames in 1410 columns need 710 each, so 1024. An unknown length of 0 gives 1, and widen()
    // then grows the columns as samples come.
    int64_t frames = 1;
    while (frames < (expectedFrames + columns - 1) / columns) frames *= 2;
    return frames;
}

// A low of 2 above a high of -2 marks a column with no samples yet; the first sample pulls both
// into order.
WaveformSketch::WaveformSketch(int columns, int64_t expectedFrames)
    : perColumn(framesPerColumn(columns, expectedFrames)), low(columns, 2.0f), high(columns, -2.0f) {}

// position runs on across calls, so blocks may have any size. Widening comes before the index is
// taken, which keeps the index inside the arrays even when the expected length was too short.
void WaveformSketch::push(const float* samples, int count) {
    const int64_t columns = static_cast<int64_t>(low.size());
    for (int i = 0; i < count; ++i, ++position) {
        while (position / perColumn >= columns) widen();
        const size_t c = static_cast<size_t>(position / perColumn);
        const float sample = drawable(samples[i]);
        low[c] = std::min(low[c], sample);
        high[c] = std::max(high[c], sample);
    }
}

// Merges pairs into the first half and empties the second. Going upwards in place works because
// column c reads 2c and 2c + 1, which have not been overwritten yet. The column count must be
// even, as kSketchColumns is, or the last column would be lost.
void WaveformSketch::widen() {
    const size_t half = low.size() / 2;
    for (size_t c = 0; c < half; ++c) {
        low[c] = std::min(low[2 * c], low[2 * c + 1]);
        high[c] = std::max(high[2 * c], high[2 * c + 1]);
    }
    std::fill(low.begin() + static_cast<std::ptrdiff_t>(half), low.end(), 2.0f);
    std::fill(high.begin() + static_cast<std::ptrdiff_t>(half), high.end(), -2.0f);
    perColumn *= 2;
}

// The answer covers whole sketch columns that touch the range, so it can include a few samples on
// either side. The end is exclusive and cut to what was pushed; a range starting beyond that
// returns false and leaves the outputs unchanged.
bool WaveformSketch::range(int64_t from, int64_t to, float& lowest, float& highest) const {
    to = std::min(to, position);
    if (from >= to) return false;
    lowest = 2.0f, highest = -2.0f;
    for (int64_t c = from / perColumn; c <= (to - 1) / perColumn; ++c) {
        lowest = std::min(lowest, low[static_cast<size_t>(c)]);
        highest = std::max(highest, high[static_cast<size_t>(c)]);
    }
    return lowest <= highest;
}

// --- Spectrogram -----------------------------------------------------------------

struct SpectrogramSketch::Fft {
    // The 0 selects the forward transform, and the null buffers make the library allocate its own
    // state, which the destructor frees. A real transform of size points gives size / 2 + 1 bins.
    explicit Fft(int size) : config(kiss_fftr_alloc(size, 0, nullptr, nullptr)), bins(size / 2 + 1) {}
    ~Fft() { kiss_fftr_free(config); }
    kiss_fftr_cfg config;
    std::vector<kiss_fft_cpx> bins;
};

SpectrogramSketch::SpectrogramSketch(int columns, int rows, double sampleRate, int64_t expectedFrames)
    : columnCount(columns), rowCount(rows), perColumn(framesPerColumn(columns, expectedFrames)) {
    // About 40 ms windows, a power of two; at most 32768 points (40 ms up to
    // 819 kHz), so that an absurd rate in a header cannot size the analysis.
    constexpr int kLargestWindow = 32768;
    // At 48000 Hz, 40 ms is 1920 samples, so the window doubles from 256 up to 2048.
    size = 256;
    while (size < sampleRate * 0.04 && size < kLargestWindow) size *= 2;
    // About one frame a column, at most a quarter window apart.
    hop = static_cast<int>(std::min<int64_t>(perColumn, size / 4));
    // No content exists above half the sample rate, so a low rate lowers the top of the picture.
    topHz = std::min(20000.0, sampleRate / 2);
    fft = std::make_unique<Fft>(size);
    window.resize(size);
    double windowSum = 0;
    for (int i = 0; i < size; ++i) {
        // A Hann window, which fades both ends of the frame to limit leakage between bins.
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / size));
        windowSum += window[i];
    }
    // The power of a full-scale sine centred on a bin: its magnitude after windowing is half the
    // window's sum. Dividing by this makes such a tone read 0 dB.
    reference = (windowSum / 2) * (windowSum / 2);
    frame.resize(size);
    binPower.resize(size / 2 + 1);
    sums.assign(static_cast<size_t>(columns) * rows, 0.0);
    counts.assign(columns, 0);
    // The first frame is centred on the first sample.
    nextStart = -size / 2;
    // These zeros stand for the half window before the first sample, matching the negative
    // nextStart.
    pending.assign(size / 2, 0.0f);

    const double binHz = sampleRate / size;
    const double ratio = topHz / kLowestHz;
    rowBins.resize(rows);
    for (int r = 0; r < rows; ++r) {
        // Row 0 is the top of the picture, so the frequency bands are counted from the bottom;
        // equal steps here are equal ratios in Hz.
        const double fromBottom = rows - 1 - r;
        const double low = kLowestHz * std::pow(ratio, fromBottom / rows);
        const double high = kLowestHz * std::pow(ratio, (fromBottom + 1) / rows);
        RowBins& bins = rowBins[r];
        // The band's geometric centre as a fractional bin number, used when the row has to
        // interpolate.
        bins.position = std::sqrt(low * high) / binHz;
        bins.first = static_cast<int>(std::ceil(low / binHz));
        bins.last = std::min(size / 2, static_cast<int>(std::floor(high / binHz)));
        // At 48000 Hz with 2048 points a bin is 23.4 Hz, so bands under 46.9 Hz interpolate.
        // Setting first past last is the mark that analyseFrame() tests.
        if (high - low < 2 * binHz) bins.first = bins.last + 1;  // narrower than two bins: interpolate
    }
}

// Defined here because destroying the unique_ptr needs the complete Fft type, which only this file
// has.
SpectrogramSketch::~SpectrogramSketch() = default;

// Keeps samples until a whole window is there, and analyses as many frames as that allows. What is
// left over waits for the next call or for finish().
void SpectrogramSketch::push(const float* samples, int count) {
    std::transform(samples, samples + count, std::back_inserter(pending), drawable);
    pushed += count;
    while (pending.size() - pendingStart >= static_cast<size_t>(size)) analyseFrame();
    // Used samples are dropped in bulk, after more than eight windows of them, so the remaining
    // ones are not moved for each frame.
    if (pendingStart > static_cast<size_t>(size) * 8) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
        pendingStart = 0;
    }
}

// Call once the last samples are in: the padding zeros stay in pending, so samples pushed later
// would land after them. A second call changes nothing.
void SpectrogramSketch::finish() {
    // Zeros after the end, until every frame centred on a sample is analysed.
    while (nextStart + size / 2 < pushed) {
        // push() leaves less than one window waiting, so this resize only lengthens the buffer.
        pending.resize(pendingStart + size, 0.0f);
        analyseFrame();
    }
    int last = -1;
    for (int c = 0; c < columnCount; ++c)
        if (counts[c] > 0) last = c;
    // An empty column before the last filled one repeats its left neighbour. Copying the count
    // with the sums keeps the mean the same.
    for (int c = 1; c <= last; ++c) {
        if (counts[c] > 0 || counts[c - 1] == 0) continue;
        std::copy_n(&sums[static_cast<size_t>(c - 1) * rowCount], rowCount, &sums[static_cast<size_t>(c) * rowCount]);
        counts[c] = counts[c - 1];
    }
}

void SpectrogramSketch::analyseFrame() {
    // The first frame is centred on the first sample, the last on the last.
    const int64_t centre = nextStart + size / 2;
    while (centre / perColumn >= columnCount) widen();
    for (int i = 0; i < size; ++i) frame[i] = pending[pendingStart + i] * window[i];
    kiss_fftr(fft->config, frame.data(), fft->bins.data());
    for (size_t k = 0; k < binPower.size(); ++k)
        binPower[k] = fft->bins[k].r * fft->bins[k].r + fft->bins[k].i * fft->bins[k].i;
    // Taken after any widening, since that changes perColumn. The frame belongs to the column that
    // holds its centre.
    const size_t column = static_cast<size_t>(centre / perColumn);
    double* row = &sums[column * rowCount];
    const int topBin = static_cast<int>(binPower.size()) - 1;
    for (int r = 0; r < rowCount; ++r) {
        const RowBins& bins = rowBins[r];
        double power = 0;
        if (bins.first <= bins.last) {
            // The strongest bin counts, not the mean, so a narrow tone keeps its level in the wide
            // rows at high frequencies.
            for (int k = bins.first; k <= bins.last; ++k) power = std::max(power, double(binPower[k]));
        } else {
            // Stopping one below the top bin keeps k + 1 valid. A position of 10.25 takes three
            // quarters of bin 10 and one quarter of bin 11.
            const int k = std::min(topBin - 1, static_cast<int>(bins.position));
            const double f = std::clamp(bins.position - k, 0.0, 1.0);
            power = binPower[k] * (1 - f) + binPower[k + 1] * f;
        }
        // Powers add up here and are divided by the frame count in level().
        row[r] += power;
    }
    ++counts[column];
    // Both advance together, so pending[pendingStart] remains the sample at nextStart. If widen()
    // has just raised hop, the new spacing applies from this frame on.
    pendingStart += hop;
    nextStart += hop;
}

// Adding both sums and counts keeps the mean right even when the merged columns hold different
// numbers of frames. As with the waveform, an even column count is required.
void SpectrogramSketch::widen() {
    const size_t half = static_cast<size_t>(columnCount) / 2;
    for (size_t c = 0; c < half; ++c) {
        for (int r = 0; r < rowCount; ++r)
            sums[c * rowCount + r] = sums[2 * c * rowCount + r] + sums[(2 * c + 1) * rowCount + r];
        counts[c] = counts[2 * c] + counts[2 * c + 1];
    }
    std::fill(sums.begin() + static_cast<std::ptrdiff_t>(half * rowCount), sums.end(), 0.0);
    std::fill(counts.begin() + static_cast<std::ptrdiff_t>(half), counts.end(), 0);
    perColumn *= 2;
    // Wider columns need fewer frames, so the spacing follows them up to a quarter window: 512
    // samples for a window of 2048.
    hop = static_cast<int>(std::min<int64_t>(perColumn, size / 4));
}

int SpectrogramSketch::firstColumn(int64_t from) const { return static_cast<int>(from / perColumn); }
int SpectrogramSketch::lastColumn(int64_t to) const {
    // The end is exclusive, hence the - 1, and it is cut to the pushed samples so that the empty
    // part of the array is not read.
    return static_cast<int>(std::min<int64_t>(columnCount - 1, (std::min(to, pushed) - 1) / perColumn));
}

bool SpectrogramSketch::has(int64_t from, int64_t to) const {
    // The last column can extend beyond the final sample; without this test a range after the end
    // could still match it.
    if (from >= pushed) return false;
    for (int c = firstColumn(from); c <= lastColumn(to); ++c)
        if (counts[c] > 0) return true;
    return false;
}

float SpectrogramSketch::level(int64_t from, int64_t to, int row) const {
    double power = 0;
    int64_t count = 0;
    for (int c = firstColumn(from); c <= lastColumn(to); ++c) {
        power += sums[static_cast<size_t>(c) * rowCount + row];
        count += counts[c];
    }
    // The mean is taken over power and then turned into decibels, so a quarter of the reference
    // reads -6 dB. The tiny term keeps the logarithm finite: no power at all gives -300 dB, far
    // below the floor.
    return static_cast<float>(10 * std::log10(power / std::max<int64_t>(1, count) / reference + 1e-30));
}

// --- The picture -----------------------------------------------------------------

Report::Report(double sampleRate, int channels, int64_t expectedFrames)
    : rate(sampleRate),
      outputChannels(channels),
      inputWave(kSketchColumns, expectedFrames),
      inputSpectrum(kSketchColumns, kSpectrumHeight, sampleRate, expectedFrames),
      outputSpectrum(kSketchColumns, kSpectrumHeight, sampleRate, expectedFrames) {
    for (int c = 0; c < channels; ++c) outputWaves.emplace_back(kSketchColumns, expectedFrames);
}

Report::~Report() = default;

void Report::input(const float* fed, int frames) {
    inputWave.push(fed, frames);
    inputSpectrum.push(fed, frames);
}

void Report::output(const float* const* channels, int channelCount, int frames) {
    // outputWaves has outputChannels entries, so channels beyond that are left out of the
    // waveforms.
    for (int c = 0; c < channelCount && c < outputChannels; ++c) outputWaves[c].push(channels[c], frames);
    // The spectrogram shows the sum of the channels (their mean).
    mid.resize(frames);
    for (int k = 0; k < frames; ++k) {
        double sum = 0;
        // Summed in double before dividing. Opposite channels cancel: 0.5 and -0.5 give 0,
        // although both waveforms show a signal.
        for (int c = 0; c < channelCount; ++c) sum += channels[c][k];
        mid[k] = static_cast<float>(sum / channelCount);
    }
    outputSpectrum.push(mid.data(), frames);
}

// Finishes both spectrograms before reading them, so this comes after the last input() and
// output().
std::vector<unsigned char> Report::png(const ReportText& text) {
    inputSpectrum.finish();
    outputSpectrum.finish();
    Canvas canvas(kWidth, kHeight, kBackground);
    const int contentWidth = kWidth - 2 * kMarginLeft;
    canvas.text(kMarginLeft, kTitleY, Canvas::fitted(text.title, contentWidth, 3), kText, 3);
    canvas.text(kMarginLeft, kSettingsY, Canvas::fitted(text.settings, contentWidth, 2), kText, 2);

    // One time scale for both sides: every frame that passed through.
    const int64_t total = std::max<int64_t>(1, std::max(inputSpectrum.frames(), outputSpectrum.frames()));
    // total is at least 1, so even an empty render gives the time axis a length above zero to
    // divide by.
    const double totalSeconds = static_cast<double>(total) / rate;
    for (int side = 0; side < 2; ++side) {
        const int x = kMarginLeft + side * (kPanelWidth + kGap);
        const std::string& caption = side == 0 ? text.inputCaption : text.outputCaption;
        canvas.text(x, kCaptionY, Canvas::fitted(caption, kPanelWidth, 2), kText, 2);
        canvas.fill(x, kWaveY, kPanelWidth, kWaveHeight, kPanel);
        canvas.fill(x, kSpectrumY, kPanelWidth, kSpectrumHeight, heat(0));

        if (side == 0) {
            drawWaveLane(canvas, inputWave, total, x, kWaveY, kWaveHeight);
            drawSpectrogram(canvas, inputSpectrum, total, x, kSpectrumY);
        } else {
            const int lanes = static_cast<int>(outputWaves.size());
            for (int c = 0; c < lanes; ++c) {
                // Two channels get lanes of 100 pixels, starting at 116 and 216.
                const int laneY = kWaveY + c * kWaveHeight / lanes;
                if (c > 0) canvas.fill(x, laneY, kPanelWidth, 1, kBackground);
                drawWaveLane(canvas, outputWaves[c], total, x, laneY, kWaveHeight / lanes);
                if (lanes == 2) canvas.text(x - 18, laneY + kWaveHeight / 4 - 6, c == 0 ? "L" : "R", kDim, 2);
            }
            drawSpectrogram(canvas, outputSpectrum, total, x, kSpectrumY);
        }
        drawFrequencyAxis(canvas, side == 0 ? inputSpectrum : outputSpectrum, x, kSpectrumY);
        drawTimeAxis(canvas, totalSeconds, x);
    }

    // Colour scale and the footer line.
    const int barX = kMarginLeft, barWidth = 200;
    // Runs through the same heat() as the spectrograms, from 0 at the left pixel to exactly 1 at
    // the last.
    for (int i = 0; i < barWidth; ++i) canvas.fill(barX + i, kFooterY, 1, 12, heat(i / double(barWidth - 1)));
    char scale[64], range[96];
    std::snprintf(scale, sizeof scale, "%.0f to 0 dB", kFloorDb);
    std::snprintf(range, sizeof range, "spectrogram: %g Hz to %g kHz, log frequency", SpectrogramSketch::kLowestHz,
                  outputSpectrum.highestHz() / 1000);
    canvas.text(barX + barWidth + 10, kFooterY - 1, scale, kDim, 2);
    canvas.text(barX + barWidth + 40 + Canvas::textWidth(scale, 2), kFooterY - 1, range, kDim, 2);
    // Aligned to the right, ending 30 pixels from the edge like the right panel.
    canvas.text(kWidth - 30 - Canvas::textWidth(text.credit, 2), kFooterY - 1, text.credit, kDim, 2);
    return canvas.png();
}

}  // namespace render
