// ensemblix-sing: writes the built-in sung phrase (the test singer's demo
// phrase, about eight seconds, mono, 44.1 kHz) to an audio file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/TestSinger.h"
#include "tools/render/AudioFile.h"
#include "tools/render/Errors.h"
#include "tools/render/SafeOutput.h"

namespace {

constexpr const char* kCommand = "ensemblix-sing";
constexpr double kSampleRate = 44100;

const char* const kHelp = R"(Usage: ensemblix-sing OUTPUT [--seconds S] [--bits 16|24]

Writes the built-in sung phrase (six notes with vibrato and a glide, about
eight seconds, mono, 44.1 kHz) to OUTPUT. The extension picks the format
(.wav, .aiff, .flac, .ogg); WAV with 24-bit samples when there is none.
With --seconds the phrase is sung again and again for S seconds (1 to 3600);
--bits 16 writes 16-bit samples.
)";

// The demo phrase, sung again every eight seconds until `seconds`.
testsupport::Phrase phraseOf(double seconds) {
    const testsupport::Phrase once = testsupport::demoPhrase();
    // Zero is what main passes when --seconds is not given: the phrase then keeps its own length.
    if (seconds <= 0) return once;
    testsupport::Phrase phrase;
    // Each pass appends one shifted copy. With a phrase of 8 s and 20 s asked for, copies start at
    // 0, 8 and 16, and the last is cut at 20.
    for (double start = 0; start < seconds; start += once.totalSeconds)
        for (testsupport::Note note : once.notes) {
            note.start += start;
            // Ends this copy only. It relies on the notes being listed in order of their start,
            // since the ones after the first late note are dropped unseen.
            if (note.start >= seconds) break;
            // A note that would sound past the end is shortened: starting at 19.5 of 20 s, a note
            // of 1 s keeps 0.5 s.
            note.duration = std::min(note.duration, seconds - note.start);
            phrase.notes.push_back(note);
        }
    phrase.totalSeconds = seconds;
    return phrase;
}

void sing(const std::string& path, double seconds, bool sixteenBits) {
    using namespace render;
    // Chosen before the synthesis and before the temporary file exists, so an exception here costs
    // no rendering and leaves nothing to remove.
    const int format = chooseOutputFormat(SF_FORMAT_WAV | SF_FORMAT_PCM_24, path,
                                          sixteenBits ? SampleBits::Pcm16 : SampleBits::AsInput, 1,
                                          static_cast<int>(kSampleRate));
    testsupport::Voice voice;
    voice.sampleRate = kSampleRate;
    const testsupport::Rendering sung = testsupport::render(phraseOf(seconds), voice);

    // The order matters from here on. The writer works on this file's descriptor, so it must
    // finish before commit flushes and closes it. If a step throws, the uncommitted file is
    // removed on the way out and the target stays as it was.
    PendingFile file(path);
    const SizedFormat sized = formatForLength(format, 1, static_cast<int64_t>(sung.samples.size()), path);
    AudioWriter writer(file.descriptor(), path, sized, 1, static_cast<int>(kSampleRate));
    writer.write(sung.samples.data(), static_cast<int64_t>(sung.samples.size()));
    writer.finish();
    file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("%s %s\n", kCommand, ENSEMBLIX_VERSION);
        return 0;
    }
    double seconds = 0;
    bool sixteenBits = false;
    // Options come in pairs after the output name. A last option without its value gets an empty
    // one, which both branches refuse.
    for (int i = 2; i < argc && !first.empty(); i += 2) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--seconds") {
            char* end = nullptr;
            seconds = std::strtod(value.c_str(), &end);
            // The range is tested in the negative so that "nan", which strtod accepts, is refused
            // too. Text after the number, as in "10s", leaves end short of the terminator.
            if (value.empty() || *end != 0 || !(seconds >= 1 && seconds <= 3600)) {
                std::fprintf(stderr, "%s: --seconds takes 1 to 3600 (got '%s')\n", kCommand, value.c_str());
                return 2;
            }
        } else if (option == "--bits" && (value == "16" || value == "24")) {
            sixteenBits = value == "16";
        } else {
            std::fprintf(stderr, "%s: unknown option or value '%s' (see --help)\n", kCommand, option.c_str());
            return 2;
        }
    }
    if (first.empty() || first[0] == '-') {
        std::fprintf(stderr, "%s: give one output file (see --help)\n", kCommand);
        return 2;
    }
    try {
        // Has to precede sing, which creates the temporary file these handlers clean up.
        render::removePendingFilesOnSignals();
        sing(first, seconds, sixteenBits);
        return 0;
    } catch (const render::UsageError& error) {
        std::fprintf(stderr, "%s: %s\n", kCommand, error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kCommand, error.what());
        return 1;
    }
}
