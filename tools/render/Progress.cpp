/*
 * Writes what a person reads about a render: a progress line redrawn in place on stderr while the
 * work goes on, and text for the settings and the summary afterwards. update() decides from the
 * clock whether to draw, and the shown flag tells clear() whether there is a line to erase. The
 * text functions return strings and leave printing to the caller. summaryLine() joins names,
 * lengths, settings, speed and peak with separators that wrapped() then uses as places to break,
 * so the two must agree on the punctuation.
 */
#include "tools/render/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace render {

ProgressBar::ProgressBar(bool on) : enabled(on) {}

void ProgressBar::update(int64_t done, int64_t total, double sampleRate) {
    if (!enabled || total <= 0) return;
    const auto now = Clock::now();
    // The second counts from construction, so a short render draws nothing. After it the line is
    // redrawn at most ten times a second; the first draw, or the first after clear(), skips that
    // wait.
    if (now - began < std::chrono::seconds(1)) return;
    if (shown && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    shown = true;

    constexpr int kWidth = 30;
    // The cap holds the bar at full when done passes total. Truncation keeps it from looking
    // finished early: 299 of 300 gives 29 marks and 99%.
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\rrendering [%s] %3d%%  %s of %s", bar, static_cast<int>(fraction * 100),
                 seconds(static_cast<double>(done) / sampleRate).c_str(),
                 seconds(static_cast<double>(total) / sampleRate).c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (!shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
}

// The values are read back from the effect rather than from what was asked, so start() must have
// applied the settings first.
std::string settingsText(EffectHost& effect, const EffectSettings& asked) {
    // Indexed by Parameter, so the order must follow that enum. A parameter added without a name
    // would leave a null pointer here for std::string to read.
    static const char* const names[kParameterCount] = {"voices", "vibrato", "pitch", "timing", "spread"};
    std::string text;
    if (asked.program) text = "program " + std::to_string(*asked.program) + " \"" + effect.programName() + "\", ";
    if (asked.preset) text += "preset \"" + std::string(asked.preset->name) + "\", ";
    for (int p = 0; p < kParameterCount; ++p) {
        if (p > 0) text += ", ";
        text += std::string(names[p]) + " " + effect.parameterText(static_cast<Parameter>(p));
    }
    return text;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

std::string peakText(float peak) {
    // Below this only the module's dither remains.
    if (peak < kSilentPeak) return "peak below -120 dBFS (silent)";
    // A peak of 0.5 gives -6.02, shown as -6.0 dBFS. The silent case has already returned, so the
    // logarithm does not see zero.
    double db = 20 * std::log10(static_cast<double>(peak));
    if (db > -0.05) db = 0;  // no "-0.0"
    char text[96];
    std::snprintf(text, sizeof text, "peak %.1f dBFS", db);
    std::string result = text;
    if (peak >= kModuleClamp) result += " (reached the module's clamp at 0.99999: lower the input level)";
    return result;
}

namespace {

// Breaks text at its spaces into lines of at most `width` columns where it
// can, the lines after the first indented by two. A line ends after a
// comma or a semicolon, always after the first "): " (the file names), and
// within a longer phrase at any space. The lines joined with a space in
// place of each break and indent give the text back.
std::string wrapped(const std::string& text, size_t width) {
    constexpr size_t kIndent = 2;
    // Phrases: each ends after ", ", "; " or "): " (its space left off), or at the end.
    struct Phrase {
        std::string text;
        bool lineEnds = false;
    };
    std::vector<Phrase> phrases;
    bool namesEnded = false;
    size_t from = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const bool end = (text[i] == ',' || text[i] == ';' || text[i] == ':') && text[i + 1] == ' ';
        // A colon ends a phrase once, and just after a closing parenthesis; later ones, in a
        // preset's name for instance, are plain text.
        if (!end || (text[i] == ':' && (namesEnded || i == 0 || text[i - 1] != ')'))) continue;
        const bool names = text[i] == ':';
        namesEnded = namesEnded || names;
        phrases.push_back({text.substr(from, i + 1 - from), names});
        from = i + 2;
    }
    phrases.push_back({text.substr(from), false});

    std::vector<std::string> lines(1);
    // With a width of 80 the first line has 80 columns and later ones 78. kIndent must match the
    // spaces written after each newline below.
    const auto room = [&] { return width - (lines.size() > 1 ? kIndent : 0); };
    const auto add = [&](const std::string& piece) {
        std::string& line = lines.back();
        // An empty line takes any piece, even one wider than the line, so a long path stays whole
        // and leaves no blank line before it.
        if (line.empty() || line.size() + 1 + piece.size() <= room()) {
            line += (line.empty() ? "" : " ") + piece;
        } else {
            lines.push_back(piece);
        }
    };
    for (const Phrase& phrase : phrases) {
        if (phrase.text.size() <= room() || phrase.text.find(' ') == std::string::npos) {
            add(phrase.text);
        } else {
            // Longer than a line: word by word.
            size_t at = 0;
            // The word that reaches the end sets at to size + 1, which ends the loop.
            while (at <= phrase.text.size()) {
                size_t space = phrase.text.find(' ', at);
                if (space == std::string::npos) space = phrase.text.size();
                add(phrase.text.substr(at, space - at));
                at = space + 1;
            }
        }
        if (phrase.lineEnds) lines.emplace_back();
    }
    std::string out;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        out += (out.empty() ? "" : "\n  ") + line;
    }
    return out;
}

}  // namespace

std::string summaryLine(const Summary& s) {
    // A render too quick to time counts as speed 0 instead of dividing by zero. 8.2 s made in 0.05
    // s prints 164x, in 0.41 s 20.0x.
    const double speed = s.renderSeconds > 0 ? s.outputSeconds / s.renderSeconds : 0;
    char timing[64];
    if (speed >= 100 || speed <= 0)
        std::snprintf(timing, sizeof timing, "%.0fx real time", speed);
    else
        std::snprintf(timing, sizeof timing, "%.1fx real time", speed);
    const std::string text = s.input + " (" + seconds(s.inputSeconds) + ") -> " + s.output + " (" +
                             seconds(s.outputSeconds) + "): " + s.settings + "; " + seconds(s.renderSeconds) + ", " +
                             timing + "; " + peakText(s.peak);
    return wrapped(text, kSummaryWidth);
}

}  // namespace render
