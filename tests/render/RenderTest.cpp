// ensemblix-render end to end: the built command run in a scratch directory
// on small files, its files read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSinger.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// The child passes this to execv after changing into the scratch directory. execv does no PATH
// search, and a relative path would be looked up from that directory, so RENDER_COMMAND has to be
// a full path.
const std::string kCommand = RENDER_COMMAND;

// Describes one finished process, filled in by finish(). An exit sets status and leaves signal at
// 0; a death by signal sets signal and leaves status at -1. A test that checks for status 0
// therefore also fails on a crash.
struct Result {
    int status = -1;  // exit status, or -1 when a signal ended the command
    int signal = 0;
    // The whole text of the two log files, read after the process has ended. The next run
    // truncates those files, but these copies stay valid, so results of several runs can be
    // compared.
    std::string out, err;
};

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved

    int64_t frames() const { return info.frames; }
    // Root mean square of one channel, which must lie in 0 to channels - 1. The sum is kept in
    // double, so long files do not lose small samples to rounding. A file without frames gives 0
    // instead of dividing by zero.
    double rms(int channel) const {
        double sum = 0;
        for (int64_t k = 0; k < info.frames; ++k) sum += std::pow(samples[k * info.channels + channel], 2);
        return info.frames > 0 ? std::sqrt(sum / info.frames) : 0;
    }
    // Largest magnitude in frames [from, to) over all channels.
    float peak(int64_t from, int64_t to) const {
        // Stays 0 when the clipped range is empty, so a range that lies past the end of the file
        // counts as silence. A NaN sample is passed over, because std::max keeps its first
        // argument when the comparison is false.
        float largest = 0;
        // Both ends are clipped to the file before they are turned from frames into samples, so
        // callers may pass a negative start or an end past the last frame. For stereo, frames [10,
        // 12) become samples 20 to 23.
        for (int64_t k = std::max<int64_t>(0, from) * info.channels; k < std::min(to, info.frames) * info.channels; ++k)
            largest = std::max(largest, std::fabs(samples[static_cast<size_t>(k)]));
        return largest;
    }
    // Combines the channels by their power, not by their levels: 0.3 on the left and 0.4 on the
    // right give sqrt((0.09 + 0.16) / 2), about 0.354. Silence on both channels gives 0. It needs
    // at least one channel, as 0 / 0 would be NaN.
    double rms() const {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += std::pow(rms(c), 2);
        return std::sqrt(sum / info.channels);
    }
};

// The input that many of the tests use, as mono samples. The tests count on rate * seconds
// samples: 0.009 s at 48000 gives the 432 frames that one of the expected notes names. The default
// amplitude leaves headroom below full scale.
std::vector<float> sung(int rate, double seconds, double amplitude = 0.3) {
    return testsupport::steadyNote(rate, 220, seconds, amplitude).samples;
}

// Binary mode keeps each byte as it is, so this serves for WAV and PNG files as well as for logs.
// A file that cannot be opened gives an empty string, which then fails the caller's comparison
// instead of throwing.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The summary as one line: its line breaks stand for spaces.
std::string oneLine(std::string out) {
    // Each pass swaps a line break and its two spaces of indent, three characters, for one space,
    // so the text shrinks and the loop ends. "voices 8,\n  vibrato" becomes "voices 8, vibrato". A
    // line break without the indent stays, which keeps separate summaries and the final newline
    // apart.
    for (size_t at; (at = out.find("\n  ")) != std::string::npos;) out.replace(at, 3, " ");
    return out;
}

// The summaries in a command's output: the lines that do not continue one.
long summaryCount(const std::string& out) {
    long count = 0;
    std::istringstream lines(out);
    // rfind with position 0 can match at the very start alone, so it returns 0 for an indented
    // line and npos for others. The comparison adds 1 for each line that is not indented. The
    // count line that ends a batch is not indented either, so three files give 4.
    for (std::string line; std::getline(lines, line);) count += line.rfind("  ", 0) != 0;
    return count;
}

// Gives each test a scratch directory of its own with two folders in it. The command runs in work,
// and its output goes to logs beside it. That way listing() shows what the command itself left
// behind, without the log files.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ensemblix-render-test-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters in place, so it needs a writable
        // string, and root can be set from that string after the call. On failure the assertion
        // leaves SetUp and the test body does not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        work = root / "work";
        logs = root / "logs";
        fs::create_directories(work);
        fs::create_directories(logs);
    }
    // Symbolic links are removed as links and not followed, so the links and the loop that some
    // tests create need no clean-up of their own.
    void TearDown() override { fs::remove_all(root); }

    // Starts the command in the work directory, output to the log directory.
    pid_t start(const Args& args) {
        // The child leaves through execv or _exit. A plain exit or a return would run the test
        // program's own clean-up a second time and could print its buffered output twice. The
        // parent must hand the pid to finish(), and before the next start, since all runs write to
        // the same two log files.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // With /dev/null as standard input, a command that reads it by mistake meets the end
            // of input at once. It can neither wait on the terminal that runs the tests nor take
            // input from it.
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The streams and the directory are checked before standard error is redirected, and a
            // failure ends the child with 126. A failed execv ends it with 127. Neither is a
            // status that the tests expect, so a broken set-up is not taken for a result of the
            // command.
            if (in < 0 || out < 0 || err < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
            ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
            // The empty braces set both the soft and the hard limit to 0. The limits survive
            // execv, so they hold in the command and it cannot raise them again without privilege.
            const struct rlimit noCore {};  // no core files from the signals that dump one
            ::setrlimit(RLIMIT_CORE, &noCore);
            // The vector holds pointers into kCommand and args, both of which live until execv
            // replaces the process. execv asks for non-const pointers but does not write through
            // them, which is why the casts are allowed. argv[0] is the command's own path.
            std::vector<char*> argv{const_cast<char*>(kCommand.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the argument list by this null pointer; without it the call
            // would read past the vector.
            argv.push_back(nullptr);
            ::execv(kCommand.c_str(), argv.data());
            ::_exit(127);
        }
        // Returned at once, while the command is still running. run() passes it straight on to
        // finish(), and the interruption test uses the time in between to watch the process and
        // send it a signal.
        return pid;
    }

    // Waits for the process before it opens the logs, because they are complete once the process
    // has ended. The wait also reaps the child, so each pid from start() or shell() may be
    // finished once.
    Result finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Result r;
        // Exactly one of the two conditions holds for an ended process. WEXITSTATUS and WTERMSIG
        // have a meaning only under their own condition, so the other field keeps its default.
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = readText(logs / "out");
        r.err = readText(logs / "err");
        return r;
    }

    Result run(const Args& args) { return finish(start(args)); }

    // Runs a shell command line in the work directory, the command as $RENDER.
    Result shell(const std::string& line) {
        // The same set-up as in start(), with /bin/sh in place of the command. RENDER is set in
        // the child alone, so the test program's environment stays as it was. The status is the
        // shell's, and for a pipeline that is the status of its last command. A test that needs an
        // earlier one writes $? to a file.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A redirection or pipe in the line takes the place of this input. A line without one
            // gives the command an empty standard input, which one of the error cases uses.
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
            ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
            ::setenv("RENDER", kCommand.c_str(), 1);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return finish(pid);
    }

    // Runs and expects success with a summary on stdout and nothing on stderr.
    Result render(const Args& args) {
        Result r = run(args);
        // These are EXPECT checks, so the result is returned even when they fail and the caller
        // can go on. The check on stderr means that a run which prints a note there, such as the
        // one for a very short input, has to use run() instead.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r;
    }

    // Writes a fixture file into the work directory, replacing one of the same name. There must be
    // at least one channel, and all must be as long as the first, which sets the number of frames.
    // An empty first channel gives a file with a header and no audio. A failed assertion here
    // leaves this method, not the test that called it.
    void write(const std::string& name, int format, int rate, const std::vector<std::vector<float>>& channels) {
        SF_INFO info{};
        info.format = format;
        info.samplerate = rate;
        info.channels = static_cast<int>(channels.size());
        SNDFILE* file = sf_open((work / name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // libsndfile takes the samples frame by frame, so left {1, 2} and right {3, 4} are stored
        // as 1, 3, 2, 4.
        std::vector<float> interleaved;
        for (size_t k = 0; k < channels[0].size(); ++k)
            for (const auto& channel : channels) interleaved.push_back(channel[k]);
        // The writef form counts frames where the plain write form counts single samples; passing
        // interleaved.size() would read past the buffer for more than one channel. The samples are
        // scaled by libsndfile when the format holds integers.
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(channels[0].size()));
        // Closing completes the header and flushes the data, so the file has to be closed before a
        // command reads it.
        sf_close(file);
    }

    Audio read(const std::string& name) {
        Audio audio;
        SNDFILE* file = sf_open((work / name).c_str(), SFM_READ, &audio.info);
        // EXPECT and an early return stand here because an ASSERT cannot be used in a function
        // that returns a value. A file that does not open gives an Audio without samples, and the
        // test is marked as failed.
        EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        if (!file) return audio;
        audio.samples.resize(static_cast<size_t>(audio.info.frames * audio.info.channels));
        // The header's frame count sizes the buffer, then gives way to the number of frames that
        // were really read. A file cut short is therefore measured by its contents.
        audio.info.frames = sf_readf_float(file, audio.samples.data(), audio.info.frames);
        sf_close(file);
        return audio;
    }

    // Names in the work directory itself, without what lies inside its folders. Links and folders
    // are listed too, so a leftover of either kind shows. Directory order is not defined, and the
    // sort makes the result comparable with a list written in order.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, work, logs;
};

// A libsndfile format joins the container and the sample type in one number. Comparing it whole,
// as the tests do with info.format, checks both at once.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;

// --- What the user asks for reaches the module ------------------------------------

TEST_F(RenderCommand, HelpAndVersion) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 tests for a prefix: a match gives 0 and the lack of one
    // gives npos. The same form is used throughout for text that must begin in a given way.
    EXPECT_EQ(help.out.rfind("Usage: ensemblix-render INPUT -o OUTPUT [options]\n", 0), 0u) << help.out;
    for (const char* option : {"--voices", "--vibrato", "--pitch", "--timing", "--spread", "--program", "--mono",
                               "--input-channel", "--block", "--bits", "--module", "--quiet", "--report", "--no-tail",
                               "--preset", "--list-presets", "--gain", "--mix", "--no-clobber"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("ensemblix-render ") + RENDER_VERSION + "\n");
}

TEST_F(RenderCommand, SettingsReachTheModuleAndShowInItsOwnTexts) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    // Ends with the semicolon that closes the list of settings, so a match also shows that no gain
    // or mix was listed after the spread.
    const std::string defaults = "voices 8, vibrato 30 cents, pitch 30 cents, timing 100 msec, spread 100 ratio;";
    const struct {
        Args options;
        std::string shown;
    } cases[] = {
        {{}, defaults},
        {{"--voices", "4"}, "voices 4, vibrato 30 cents"},
        {{"--voices", "16"}, "voices 16, vibrato 30 cents"},
        {{"--voices=32"}, "voices 32, vibrato 30 cents"},
        {{"--vibrato", "10"}, "vibrato 10 cents, pitch 30 cents"},
        {{"--vibrato", "57"}, "vibrato 57 cents, pitch 30 cents"},
        {{"--pitch", "100"}, "vibrato 30 cents, pitch 100 cents, timing"},
        {{"--pitch", "42"}, "pitch 42 cents, timing"},
        {{"--timing", "20"}, "timing 20 msec, spread"},
        {{"--timing", "175"}, "timing 175 msec, spread"},
        {{"--spread", "0"}, "timing 100 msec, spread 0 ratio;"},
        {{"--spread", "65"}, "spread 65 ratio;"},
        {{"--mono"}, "timing 100 msec, spread n/a;"},
        {{"--program", "3"}, "program 3 \"Prog 3\", " + defaults},
        // The program first, then the options over it.
        {{"--program", "10", "--voices", "32", "--timing", "150"},
         "program 10 \"Prog 10\", voices 32, vibrato 30 cents, pitch 30 cents, timing 150 msec, spread 100 ratio;"},
        {{"--voices", "4", "--program", "2"}, "program 2 \"Prog 2\", voices 4, vibrato 30 cents"},
    };
    // The options go after the input and output, and the program is applied before the single
    // settings whatever their order: "--voices 4 --program 2" still shows 4 voices. SCOPED_TRACE
    // names the options of the case in a failure message.
    for (const auto& c : cases) {
        Args args{"in.wav", "-o", "out.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(c.options));
        const Result r = render(args);
        // The search runs on the joined text because a summary may be broken anywhere between its
        // words, also inside the part that is looked for.
        EXPECT_NE(oneLine(r.out).find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(summaryCount(r.out), 1) << r.out;
    }
}

TEST_F(RenderCommand, SummaryLine) {
    write("in.wav", kWav16, 48000, {sung(48000, 0.25)});
    const Result r = render({"in.wav", "-o", "out.wav", "--voices", "16"});
    // Compared as a prefix, as the text after it holds the measured speed and peak, which differ
    // from run to run or machine to machine. The output is 0.14 s longer than the input because it
    // includes the tail.
    const std::string start =
        "in.wav (0.25 s) -> out.wav (0.39 s): voices 16, vibrato 30 cents, pitch 30 cents, timing 100 msec, "
        "spread 100 ratio; ";
    EXPECT_EQ(oneLine(r.out).substr(0, start.size()), start);
    // A peak below full scale prints as a negative number, so the minus sign is enough to check.
    // The speed in front of "x real time" is not fixed and is left out.
    EXPECT_NE(oneLine(r.out).find("x real time; peak -"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("clamp"), std::string::npos) << r.out;
}

TEST_F(RenderCommand, WarnsWhenTheOutputReachesTheClamp) {
    // A full-scale square wave: every voice adds to the level.
    std::vector<float> loud(44100 / 5);
    // k / 100 changes between even and odd every 100 samples, so the wave has a period of 200
    // samples, or 220.5 Hz at 44.1 kHz. Samples 0 to 99 are -1 and 100 to 199 are 1.
    for (size_t k = 0; k < loud.size(); ++k) loud[k] = (k / 100) % 2 ? 1.0f : -1.0f;
    write("loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {loud});
    const Result r = render({"loud.wav", "-o", "out.wav", "--voices", "32"});
    EXPECT_NE(oneLine(r.out).find("peak 0.0 dBFS (reached the module's clamp at 0.99999: lower the input level)"),
              std::string::npos)
        << r.out;
    const Audio out = read("out.wav");
    // A float input gives a float output, so the limit is read back as the module left it. With 16
    // bits it would have been rounded to a nearby step first.
    EXPECT_LE(*std::max_element(out.samples.begin(), out.samples.end()), 0.99999f);
}

TEST_F(RenderCommand, SaysWhenTheInputIsSurprisinglyShortOrTheOutputSilent) {
    // The inputs surround the limit for the note. One frame at 44.1 kHz lasts 1 / 44100 s, or
    // 0.023 ms, and 432 frames at 48 kHz last 9 ms, and both are noted. The 480 frames of
    // enough.wav last 10 ms and are not.
    write("one.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {std::vector<float>{0.5f}});
    write("short.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {sung(48000, 0.009)});
    write("enough.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {sung(48000, 0.01)});
    write("silence.wav", kWav16, 44100, {std::vector<float>(44100 / 5, 0.0f)});
    // An amplitude of 1e-7 is -140 dBFS, below the -120 dBFS at which the summary says silent. It
    // needs a float file, since in 16 bits the samples would round to 0 and this would be the same
    // case as silence.wav.
    write("whisper.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {sung(44100, 0.2, 1e-7)});
    const struct {
        const char* input;
        std::string note;  // on stderr, empty for none
        std::string peak;  // in the summary
    } cases[] = {
        {"one.wav", "ensemblix-render: note: one.wav is only 1 frame long (0.023 ms)\n", "; peak -"},
        {"short.wav", "ensemblix-render: note: short.wav is only 432 frames long (9 ms)\n", "; peak -"},
        {"enough.wav", "", "; peak -"},
        {"silence.wav", "", "; peak below -120 dBFS (silent)\n"},
        {"whisper.wav", "", "; peak below -120 dBFS (silent)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Result r = run({c.input, "-o", "out.wav"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.note);
        EXPECT_NE(r.out.find(c.peak), std::string::npos) << r.out;
        // The logarithm of a peak of 0 is minus infinity, so this guards the text for the silent
        // inputs.
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
        // Even a single input frame gives more than one frame of output, because the tail is
        // added.
        EXPECT_GT(read("out.wav").frames(), 1);
        // --quiet keeps the notes to itself too.
        EXPECT_EQ(run({c.input, "-o", "out.wav", "-q"}).err, "");
    }
}

TEST_F(RenderCommand, SaysWhenTheRateLeavesLowVoicesUntracked) {
    // Above 200 kHz the module works at a quarter of the rate, and its pitch
    // search reaches periods of 588 samples there.
    const struct {
        int rate;
        // The whole text on stderr, so an empty note demands that nothing is printed. The pitch is
        // a quarter of the rate over 588: 240000 / 4 = 60000, and 60000 / 588 is about 102 Hz. For
        // 384 kHz it is 96000 / 588, about 163 Hz.
        std::string note;
    } cases[] = {
        {44100, ""},
        {192000, ""},
        {200000, ""},  // 50 kHz inside: down to 85 Hz
        {240000,
         "ensemblix-render: note: at 240 kHz the module works at 60 kHz, where it follows pitches down to about "
         "102 Hz; lower voices come out as plain delayed copies\n"},
        {352800,
         "ensemblix-render: note: at 352.8 kHz the module works at 88.2 kHz, where it follows pitches down to about "
         "150 Hz; lower voices come out as plain delayed copies\n"},
        {384000,
         "ensemblix-render: note: at 384 kHz the module works at 96 kHz, where it follows pitches down to about "
         "163 Hz; lower voices come out as plain delayed copies\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        write("in.wav", kWav16, c.rate, {sung(c.rate, 0.05)});
        const Result r = run({"in.wav", "-o", "out.wav"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.note);
        EXPECT_EQ(summaryCount(r.out), 1) << r.out;
    }
}

// At 60 Hz or less the module does not run and passes its input through:
// there is no ensemble to write, and the render says so.
TEST_F(RenderCommand, RefusesARateAtWhichTheModuleMakesNoEnsemble) {
    // 60 and 61 sit on the two sides of the limit, and 1 checks the smallest rate with a file of a
    // single frame. Status 1 marks a refusal and 0 a normal render.
    const struct {
        int rate;
        int status;
    } cases[] = {{1, 1}, {8, 1}, {60, 1}, {61, 0}, {100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        write("in.wav", kWav16, c.rate, {std::vector<float>(static_cast<size_t>(c.rate), 0.25f)});
        // Each rate is tried with and without a report. A refusal must come before either file is
        // made, so the listing below has to show the input alone in both cases.
        for (const Args& more : {Args{}, Args{"--report", "picture.png"}}) {
            Args args{"in.wav", "-o", "out.wav"};
            args.insert(args.end(), more.begin(), more.end());
            const Result r = run(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.status == 0) continue;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "ensemblix-render: in.wav is at " + std::to_string(c.rate) +
                                 " Hz, where the module makes no ensemble (it passes the audio through)\n");
            EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
        }
        // Clears what an accepted rate wrote before the next rate is tried. For a refused rate
        // there is nothing to remove, and fs::remove then returns false without an error.
        fs::remove(work / "out.wav");
        fs::remove(work / "picture.png");
    }
}

TEST_F(RenderCommand, QuietPrintsNothing) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    const Result r = run({"in.wav", "-o", "out.wav", "-q"});
    EXPECT_EQ(r.status, 0);
    // Joining the two texts checks both at once: the sum is empty only if each part is. The file
    // is read afterwards to show that a quiet run still renders.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read("out.wav").info.channels, 2);
}

// --- Presets, levels and rates ----------------------------------------------------

TEST_F(RenderCommand, ListsTheFactoryPresetsAndEachSoundsOwnAndDifferent) {
    const Result list = run({"--list-presets"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The line break in front and the space behind tie each name to the start of a line, so
    // "Section" cannot be found inside another preset's description. It also means that the first
    // line of the output is never a preset.
    for (const char* name : {"Doubler", "Tight Unison", "Small Group", "Backing Vocals", "Section", "Wide Choir",
                             "Slow Drifting Pad", "Loose Crowd", "Mono Thickener", "Detuned Wash"})
        EXPECT_NE(list.out.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << list.out;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

    write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {sung(44100, 0.5)});
    // Rendered in float, like the presets below, so that small differences between two outputs are
    // not lost when they are rounded to 16 bits.
    render({"in.wav", "-o", "defaults.wav", "--bits", "float"});
    const Audio defaults = read("defaults.wav");
    std::vector<Audio> outputs;
    const struct {
        // Written in several ways on purpose: "tight-unison", "SLOW DRIFTING PAD" and
        // "Loose_Crowd" must find their presets whatever the case, and with a hyphen or underscore
        // for the space. The summary shows the name in its proper spelling.
        const char* name;
        const char* shown;
    } presets[] = {
        {"Doubler", "preset \"Doubler\", voices 4, vibrato 10 cents, pitch 10 cents, timing 20 msec, spread 40 ratio;"},
        {"tight-unison", "preset \"Tight Unison\", voices 8, vibrato 15 cents"},
        {"Small Group", "preset \"Small Group\", voices 8"},
        {"Backing Vocals", "preset \"Backing Vocals\", voices 16"},
        {"section", "preset \"Section\", voices 16"},
        {"Wide Choir", "preset \"Wide Choir\", voices 32, vibrato 40 cents, pitch 35 cents, timing 120 msec"},
        {"SLOW DRIFTING PAD", "preset \"Slow Drifting Pad\", voices 32, vibrato 60 cents"},
        {"Loose_Crowd", "preset \"Loose Crowd\", voices 32"},
        {"Mono Thickener", "preset \"Mono Thickener\", voices 8, vibrato 20 cents, pitch 15 cents, timing 40 msec, "
                           "spread 0 ratio;"},
        {"Detuned Wash", "preset \"Detuned Wash\", voices 32, vibrato 100 cents, pitch 100 cents, timing 200 msec"},
    };
    for (const auto& p : presets) {
        SCOPED_TRACE(p.name);
        const Result r = render({"in.wav", "-o", "preset.wav", "--bits", "float", "--preset", p.name});
        EXPECT_NE(oneLine(r.out).find(p.shown), std::string::npos) << r.out;
        outputs.push_back(read("preset.wav"));
        // Unlike the defaults, and unlike every preset before it.
        for (const Audio* other : {&defaults}) EXPECT_NE(outputs.back().samples, other->samples);
        // The bound i + 1 < size leaves out the last element, which is the output just added and
        // would be equal to itself. By the last preset all 45 pairs of the ten outputs have been
        // compared.
        for (size_t i = 0; i + 1 < outputs.size(); ++i) EXPECT_NE(outputs.back().samples, outputs[i].samples) << i;
    }
    // The options after a preset change its values.
    const Result over = render({"in.wav", "-o", "over.wav", "--preset", "Wide Choir", "--voices", "8"});
    // The preset sets 32 voices and 40 cents of vibrato. The option replaces the first value and
    // leaves the second as the preset gave it.
    EXPECT_NE(oneLine(over.out).find("preset \"Wide Choir\", voices 8, vibrato 40 cents"), std::string::npos)
        << over.out;
}

// --mix blends the channel the ensemble is made from back in: 0 gives it
// alone, 100 (the default) the ensemble alone, as it always was.
TEST_F(RenderCommand, MixBlendsTheDryInputBack) {
    const std::vector<float> voice = sung(44100, 0.3);
    write("in.wav", kWav16, 44100, {voice});
    render({"in.wav", "-o", "plain.wav"});
    for (const char* full : {"100", "100%"}) {
        render({"in.wav", "-o", "full.wav", "--mix", full});
        // Compares the files byte by byte, header included, so a full mix may not alter even the
        // rounding of a sample. The second value shows that a percent sign is accepted.
        EXPECT_EQ(readText(work / "full.wav"), readText(work / "plain.wav")) << full;
    }
    // 0 dB is a factor of 1, so an explicit gain of 0 must also give the same bytes as no option.
    render({"in.wav", "-o", "zero.wav", "--gain", "0"});
    EXPECT_EQ(readText(work / "zero.wav"), readText(work / "plain.wav"));

    // 16-bit samples come back exactly; the tail is silence.
    const Result dry = render({"in.wav", "-o", "dry.wav", "--mix", "0"});
    EXPECT_NE(oneLine(dry.out).find("spread 100 ratio, mix 0%;"), std::string::npos) << dry.out;
    const Audio out = read("dry.wav");
    const Audio in = read("in.wav");
    // The loop below also checks the frames past the end of the input, so the output has to be
    // longer for that part to be tested. ASSERT stops here if the two could not be compared
    // sensibly.
    ASSERT_GT(out.frames(), in.frames());
    // The input is mono and the output stereo, so frame k of the input is expected at 2k and at 2k
    // + 1. ASSERT inside the loop stops at the first sample that differs and does not report
    // thousands.
    for (int64_t k = 0; k < out.frames(); ++k) {
        const float expected = k < in.frames() ? in.samples[k] : 0.0f;
        ASSERT_EQ(out.samples[2 * k], expected) << k;
        ASSERT_EQ(out.samples[2 * k + 1], expected) << k;
    }

    // Half and half: the mean of the two.
    render({"in.wav", "-o", "half.wav", "--mix", "50", "--bits", "float"});
    // Half of wet plus half of dry is computed here from a separate full render. Both renders are
    // float, because 16-bit rounding errors of about 1.5e-5 would exceed the tolerance of 1e-6.
    render({"in.wav", "-o", "wet.wav", "--bits", "float"});
    const Audio half = read("half.wav"), wet = read("wet.wav");
    ASSERT_EQ(half.frames(), wet.frames());
    for (int64_t k = 0; k < half.frames(); ++k)
        ASSERT_NEAR(half.samples[2 * k], 0.5 * wet.samples[2 * k] + 0.5 * (k < in.frames() ? in.samples[k] : 0), 1e-6)
            << k;
}

// --gain scales the input before the module: a hot input no longer meets the clamp.
TEST_F(RenderCommand, GainComesBeforeTheModule) {
    write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {sung(44100, 0.3, 0.25)});
    write("quiet.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {sung(44100, 0.3, 0.125)});
    // -6.0206 dB is a factor of 10^(-6.0206 / 20), or 0.5. It brings the amplitude of 0.25 down to
    // the 0.125 of quiet.wav, so the two renders must agree in every sample within the tolerance.
    const Result r = render({"in.wav", "-o", "lowered.wav", "--gain", "-6.0206", "--bits", "float"});
    EXPECT_NE(oneLine(r.out).find("spread 100 ratio, gain -6.0206 dB;"), std::string::npos) << r.out;
    render({"quiet.wav", "-o", "quiet-out.wav", "--bits", "float"});
    const Audio lowered = read("lowered.wav"), quiet = read("quiet-out.wav");
    ASSERT_EQ(lowered.frames(), quiet.frames());
    for (size_t k = 0; k < lowered.samples.size(); ++k) ASSERT_NEAR(lowered.samples[k], quiet.samples[k], 1e-6) << k;
}

// Below 44.1 kHz the module runs on the input resampled to 44.1 kHz: a
// phrase starts and ends as late at 22.05 or 8 kHz as at 44.1 kHz.
TEST_F(RenderCommand, TimingIsInMillisecondsAtLowRates) {
    // Where the output first and last exceeds -60 dBFS, in seconds.
    const auto span = [](const Audio& a) {
        // -1 means that no loud frame has been found yet. last moves with each loud frame, while
        // first is set once and then kept. peak(k, k + 1) looks at one frame over all channels, so
        // a voice on either side counts.
        int64_t first = -1, last = -1;
        for (int64_t k = 0; k < a.frames(); ++k)
            if (a.peak(k, k + 1) > 1e-3) last = k, first = first < 0 ? k : first;
        // Given in seconds, since frame numbers at different rates could not be compared.
        return std::pair<double, double>(static_cast<double>(first) / a.info.samplerate,
                                         static_cast<double>(last) / a.info.samplerate);
    };
    // Returns the first and last loud moment of the output, together with the length of the input
    // in seconds. Each call overwrites in.wav and out.wav. At 8000 Hz the input is 800 samples of
    // silence and 3200 of the note, 0.5 s in all.
    const auto rendered = [&](int rate) {
        // Silence, then a sung note: the first voice's onset shows the delay.
        std::vector<float> input(static_cast<size_t>(rate / 10), 0.0f);
        const std::vector<float> note = testsupport::steadyNote(rate, 150, 0.4, 0.3).samples;
        input.insert(input.end(), note.begin(), note.end());
        write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, {input});
        const Result r = render({"in.wav", "-o", "out.wav", "--timing", "100", "--voices", "32", "--bits", "float"});
        // The summary must mention the resampling for rates below 44100 and must not for 44100
        // itself, so this one check covers both directions.
        const bool resampled = oneLine(r.out).find("; resampled from ") != std::string::npos;
        EXPECT_EQ(resampled, rate < 44100) << r.out;
        return std::make_pair(span(read("out.wav")), static_cast<double>(input.size()) / rate);
    };
    const auto [reference, referenceEnd] = rendered(44100);
    // How long the output goes on sounding after the input has ended. With a timing of 100 ms it
    // should be near 0.1 s, and the two limits below make sure the reference itself is sensible
    // before other rates are measured against it.
    const double referenceTail = reference.second - referenceEnd;
    EXPECT_GT(referenceTail, 0.08);
    EXPECT_LT(referenceTail, 0.14);
    for (const int rate : {22050, 16000, 8000}) {
        SCOPED_TRACE(rate);
        const auto [found, end] = rendered(rate);
        // The onset may differ by 2 ms and the end by 10 ms. Delays counted in samples of the
        // file's own rate would be about 5.5 times as long at 8 kHz as at 44.1 kHz and fail both
        // checks.
        EXPECT_NEAR(found.first, reference.first, 0.002);
        EXPECT_NEAR(found.second - end, referenceTail, 0.01);
    }
    // in.wav is still the one from the last pass of the loop, at 8000 Hz, which is why the summary
    // is expected to name 8 kHz.
    const Result r = render({"in.wav", "-o", "out.wav"});
    EXPECT_NE(oneLine(r.out).find("; resampled from 8 kHz to 44.1 kHz and back;"), std::string::npos) << r.out;
}

// -n keeps what is there: the output and the report; the others still render.
TEST_F(RenderCommand, NoClobberRefusesAnExistingOutput) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    // The files hold plain text, as it matters here only that their contents survive. Each
    // temporary stream is closed at the end of its statement, so the text is on disk before the
    // command starts.
    std::ofstream(work / "taken.wav") << "keep me";
    std::ofstream(work / "taken.png") << "keep me too";
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"in.wav", "-o", "taken.wav", "-n"}, "ensemblix-render: taken.wav exists (not replaced: --no-clobber)\n"},
        {{"in.wav", "-o", "free.wav", "--report", "taken.png", "--no-clobber"},
         "ensemblix-render: taken.png exists (not replaced: --no-clobber)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        // In the second case the output name is free and just the report exists. free.wav must be
        // missing from the list all the same, so a refused report has to stop the render as well.
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "taken.png", "taken.wav"}));
    }
    EXPECT_EQ(readText(work / "taken.wav"), "keep me");
    render({"in.wav", "-o", "free.wav", "-n"});
    // The folder is the work directory itself, so the output would be in.wav, which exists. The
    // run has to fail in this form too.
    const Result batch = run({"in.wav", "-o", "./", "-n"});
    EXPECT_EQ(batch.status, 1);
}

// -o FOLDER/FILE makes the folders it names, as -o FOLDER/ does.
TEST_F(RenderCommand, AnOutputInAFolderThatIsNotThereYet) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    // Two levels of folders for the output and one for the report, none of which exist beforehand.
    render({"in.wav", "-o", "renders/today/out.flac", "--report", "pictures/out.png"});
    EXPECT_GT(read("renders/today/out.flac").frames(), 0);
    EXPECT_EQ(readText(work / "pictures/out.png").rfind("\x89PNG", 0), 0u);
}

// Every line of a summary fits 80 columns; joined, they are the one line it was.
TEST_F(RenderCommand, SummaryLinesFitEightyColumns) {
    // The low rate adds the words about resampling, and the options below add a program, a preset,
    // a gain and a mix. Together they make the summary long enough to be broken over several
    // lines.
    write("in.wav", kWav16, 22050, {sung(22050, 0.1)});
    const Result r = render({"in.wav", "-o", "out.wav", "--preset", "Slow Drifting Pad", "--vibrato", "100",
                             "--pitch", "100", "--gain", "-12.5", "--mix", "62.5", "--program", "10"});
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.rfind("  ", 0) == 0, count > 0) << line;
    }
    EXPECT_GE(count, 3);
    EXPECT_EQ(oneLine(r.out).rfind("in.wav (0.10 s) -> out.wav (0.", 0), 0u) << r.out;
    // The settings follow a fixed order whatever the order of the options: program, preset,
    // values, gain, mix. The vibrato of 100 replaces the preset's 60, while the 32 voices are
    // still the preset's.
    EXPECT_NE(oneLine(r.out).find("): program 10 \"Prog 10\", preset \"Slow Drifting Pad\", voices 32, vibrato 100 "
                                  "cents, pitch 100 cents, timing 200 msec, spread 100 ratio, gain -12.5 dB, mix "
                                  "62.5%; resampled from 22.05 kHz to 44.1 kHz and back; "),
              std::string::npos)
        << r.out;
}

// --- Files ------------------------------------------------------------------------

TEST_F(RenderCommand, FormatsAndSampleRatesRoundTrip) {
    const struct {
        const char* name;
        int format;
    } containers[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto& container : containers) {
        for (int rate : {44100, 48000, 96000, 192000}) {
            SCOPED_TRACE(std::string(container.name) + " at " + std::to_string(rate));
            const std::vector<float> input = sung(rate, 0.2);
            write(container.name, container.format, rate, {input});
            // The output gets the input's extension, so the render has to keep container and
            // sample type unchanged. Comparing the whole format then shows whether either one was
            // altered.
            const std::string output = std::string("out") + fs::path(container.name).extension().string();
            render({container.name, "-o", output});
            const Audio out = read(output);
            EXPECT_EQ(out.info.format, container.format);
            EXPECT_EQ(out.info.samplerate, rate);
            EXPECT_EQ(out.info.channels, 2);
            EXPECT_GT(out.frames(), static_cast<int64_t>(input.size()));  // the tail
            EXPECT_GT(out.rms(), 0.01);
        }
    }
}

TEST_F(RenderCommand, OutputFormatFromTheExtensionAndBits) {
    write("in24.wav", kWav24, 44100, {sung(44100, 0.1)});
    write("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {sung(44100, 0.1)});
    write("in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, {sung(44100, 0.1)});
    const struct {
        const char* input;
        // A name without an extension takes the container of the input, and the case of an
        // extension does not matter. FLAC holds no float samples, so a float or Vorbis input
        // becomes 24-bit there.
        const char* output;
        Args options;
        int format;
    } cases[] = {
        {"in24.wav", "out.wav", {}, kWav24},
        {"in24.wav", "out", {}, kWav24},
        {"in24.wav", "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"in24.wav", "out.AIF", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"in24.wav", "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"float.wav", "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"float.wav", "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // Coded samples have no resolution to keep: float where the container takes it.
        {"in.ogg", "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"in.ogg", "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"in.ogg", "out", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"in24.wav", "out.wav", {"--bits", "16"}, kWav16},
        {"in24.wav", "out.wav", {"--bits", "32"}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"in24.wav", "out.wav", {"--bits", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"float.wav", "out.aiff", {"--bits", "16"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + testing::PrintToString(c.options));
        Args args{c.input, "-o", c.output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        render(args);
        EXPECT_EQ(read(c.output).info.format, c.format);
        // Removes the output so that a later case with the same name cannot pass on a file left
        // from this one.
        fs::remove(work / c.output);
    }
}

// MP3 (which libsndfile reads, and writes where it has an encoder) into
// other containers: they were refused as "WAV MP3".
TEST_F(RenderCommand, AnMp3RendersIntoAnyContainer) {
    SF_INFO probe{};
    probe.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    probe.samplerate = 44100;
    probe.channels = 1;
    // Opening a file for writing is the test for an encoder: libsndfile returns null if it cannot
    // write the format. The skip ends the test before a fixture is needed, and the probe is
    // removed so that it is not mistaken for an input.
    SNDFILE* encoder = sf_open((work / "probe.mp3").c_str(), SFM_WRITE, &probe);
    if (!encoder) GTEST_SKIP() << "this libsndfile has no MP3 encoder for the fixture: " << sf_strerror(nullptr);
    sf_close(encoder);
    fs::remove(work / "probe.mp3");
    write("in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, {sung(44100, 0.3)});
    const struct {
        const char* output;
        int format;
    } cases[] = {
        {"out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // The case without an extension has to give MP3 again. The level check after it shows that the
    // decoded audio reached the module and that the output is not just a valid but silent file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        render({"in.mp3", "-o", c.output});
        const Audio out = read(c.output);
        EXPECT_EQ(out.info.format, c.format);
        EXPECT_GT(out.rms(), 0.01);
    }
}

TEST_F(RenderCommand, EveryVoiceFinishesBeforeTheFileEnds) {
    // The voices' delays are samples at the module's internal rate (the host
    // rate, halved above 50 kHz and quartered above 100 kHz; below 44.1 kHz
    // the module runs on the input resampled to 44.1 kHz): 32 voices at the
    // widest timing reach 8732 of them, 0.198 s at 44.1 kHz. A burst must sound
    // that late and have died away before the file ends. Noise has no pitch:
    // its voices sit exactly at their delays, from the first sample on.
    enum Burst { kSung, kNoise };
    const struct {
        int rate;
        const char* timing;
        // 8732 samples scaled by timing / 200 and divided by the internal rate. For 192 kHz and 50
        // ms that is 2183 / 48000 = 0.04548, entered as 0.0454; for 44.1 kHz and 150 ms it is 6549
        // / 44100 = 0.1485.
        double longestDelay;  // seconds
        Burst burst;
    } cases[] = {
        // Below 44.1 kHz the module runs at 44.1 kHz: the delays are as there.
        {8000, "200", 0.1980, kSung},   {8000, "20", 0.0198, kSung},    {22050, "200", 0.1980, kSung},
        {22050, "100", 0.0990, kSung},  {48000, "200", 0.1819, kSung},  {48000, "20", 0.0181, kSung},
        {192000, "200", 0.1819, kSung}, {192000, "50", 0.0454, kSung},  {8000, "200", 0.1980, kNoise},
        {44100, "20", 0.0198, kNoise},  {44100, "150", 0.1485, kNoise}, {192000, "20", 0.0181, kNoise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, timing " + c.timing + (c.burst == kNoise ? ", noise" : ", sung"));
        std::vector<float> burst = testsupport::steadyNote(c.rate, 110, 0.15, 0.5).samples;
        if (c.burst == kNoise) {
            // The noise takes the place of the note's samples, so both kinds of burst have the
            // same length. The fixed seed repeats the same noise in each run, and a failure can be
            // reproduced.
            std::mt19937 random(1);
            std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
            for (float& v : burst) v = uniform(random);
        }
        // Float input leads to a float output. The silence check below needs that resolution,
        // since a single 16-bit step is about 3e-5 and the limit is 1e-5.
        write("burst.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, {burst});
        const Result r = render({"burst.wav", "-o", "out.wav", "--voices", "32", "--timing", c.timing});
        EXPECT_NE(oneLine(r.out).find(std::string("timing ") + c.timing + " msec,"), std::string::npos) << r.out;

        const Audio out = read("out.wav");
        const int64_t end = static_cast<int64_t>(burst.size());
        // In frames, with the fraction cut off. For noise at 44.1 kHz and 20 ms, end is 6615 and
        // delay is 873, so the latest voice must be heard in frames 5283 to 7487, the 50 ms before
        // it stops.
        const int64_t delay = static_cast<int64_t>(c.longestDelay * c.rate);
        EXPECT_GT(out.frames(), end + delay);
        // The latest voice sings in the tail ...
        EXPECT_GT(out.peak(end + delay - static_cast<int64_t>(0.05 * c.rate), end + delay), 0.01);
        // ... the last 20 ms are silent (below -100 dBFS) ...
        EXPECT_LT(out.peak(out.frames() - static_cast<int64_t>(0.02 * c.rate), out.frames()), 1e-5);
        // ... and the tail is not much longer than it needs to be.
        EXPECT_LT(out.frames() - end - delay, static_cast<int64_t>(0.35 * c.rate)) << out.frames();
    }
}

TEST_F(RenderCommand, NoTailEndsWithTheInput) {
    const int rate = 48000;
    const std::vector<float> input = sung(rate, 0.15);
    write("in.wav", kWav16, rate, {input});
    // The length must be exactly that of the input, 7200 frames here. A block of 65536 is larger
    // than the whole file, so the output has to be cut within a block, and a block of 1 checks the
    // other extreme.
    const Args cases[] = {
        {"--no-tail"},
        {"--timing", "200", "--no-tail"},
        {"--block", "65536", "--no-tail"},
        {"--block", "1", "--no-tail"},
    };
    for (const Args& options : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        Args args{"in.wav", "-o", "out.wav"};
        args.insert(args.end(), options.begin(), options.end());
        render(args);
        EXPECT_EQ(read("out.wav").frames(), static_cast<int64_t>(input.size()));
    }
}

TEST_F(RenderCommand, TheTailDoesNotDependOnTheBlockSize) {
    const int rate = 44100;
    write("in.wav", kWav16, rate, {sung(rate, 0.15)});
    render({"in.wav", "-o", "out.wav"});
    // The length with the default block is the reference. The input has 6615 frames, so blocks of
    // 100 and 4096 end with a partly filled one, while blocks of 1 never do.
    const int64_t frames = read("out.wav").frames();
    for (const char* block : {"1", "100", "4096"}) {
        SCOPED_TRACE(block);
        render({"in.wav", "-o", "out.wav", "--block", block});
        EXPECT_EQ(read("out.wav").frames(), frames);
    }
}

// A phrase after 0, 1 or 10 s of digital silence renders to the same
// samples: the module starts every sounding stretch as a new instance does.
TEST_F(RenderCommand, SilenceInFrontChangesNothingAfterIt) {
    const int rate = 44100;
    const std::vector<float> phrase = testsupport::render(testsupport::demoPhrase(), testsupport::Voice{}).samples;
    // Filled by the first pass, which has no silence in front, and compared with in the later
    // ones. The order of the loop matters for that: 0 has to come first.
    std::vector<float> reference;
    for (int seconds : {0, 1, 10}) {
        SCOPED_TRACE(std::to_string(seconds) + " s of silence");
        std::vector<float> input(static_cast<size_t>(seconds * rate), 0.0f);
        input.insert(input.end(), phrase.begin(), phrase.end());
        write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, {input});
        render({"in.wav", "-o", "out.wav", "--bits", "float"});
        const Audio out = read("out.wav");
        // Skips the silent part, counted in samples and not frames: with 10 s and two channels
        // that is 10 * 44100 * 2 = 882000. What remains begins where the phrase begins in the
        // input.
        const std::vector<float> after(out.samples.begin() + static_cast<std::ptrdiff_t>(seconds * rate * out.info.channels),
                                       out.samples.end());
        ASSERT_GT(after.size(), phrase.size());
        // An empty reference marks the first pass. The assertion before it makes sure that after
        // is not empty, so the mark cannot be met a second time.
        if (reference.empty())
            reference = after;
        else
            EXPECT_TRUE(after == reference);
    }
}

TEST_F(RenderCommand, MonoOutput) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.2)});
    render({"in.wav", "-o", "out.wav", "--mono"});
    const Audio out = read("out.wav");
    EXPECT_EQ(out.info.channels, 1);
    EXPECT_GT(out.rms(), 0.01);
}

TEST_F(RenderCommand, TheEnsembleSingsFromTheChosenInputChannel) {
    const int rate = 44100;
    const std::vector<float> voice = sung(rate, 0.3), silence(voice.size(), 0.0f);
    write("left.wav", kWav16, rate, {voice, silence});
    write("right.wav", kWav16, rate, {silence, voice});
    // Renders one input with one choice of channel and returns the level over both output
    // channels. Each call replaces out.wav, so just the number is kept.
    const auto level = [&](const char* input, const char* channel) {
        render({input, "-o", "out.wav", "--input-channel", channel});
        return read("out.wav").rms();
    };
    const double fromLeft = level("left.wav", "left");
    const double fromRight = level("right.wav", "right");
    EXPECT_GT(fromLeft, 0.01);
    EXPECT_GT(fromRight, 0.01);
    // Choosing the silent channel must give silence. This is what shows that the voice does not
    // leak in from the other channel.
    EXPECT_LT(level("left.wav", "right"), 1e-5);
    EXPECT_LT(level("right.wav", "left"), 1e-5);
    // The mix is the channels' mean: half the voice.
    EXPECT_NEAR(level("left.wav", "mix") / fromLeft, 0.5, 0.15);
    // The mix of a voice and a silent channel is (voice + 0) / 2. The ratio is allowed to lie
    // between 0.35 and 0.65, because the module need not respond in exact proportion to its input.
    EXPECT_NEAR(level("right.wav", "mix") / fromRight, 0.5, 0.15);
    // Channels by number, from 1.
    EXPECT_EQ(level("left.wav", "1"), fromLeft);
    // Compared for exact equality: "2" and "right" must pick the same samples, and two renders of
    // the same samples give the same result.
    EXPECT_EQ(level("right.wav", "2"), fromRight);
    EXPECT_LT(level("left.wav", "2"), 1e-5);
}

TEST_F(RenderCommand, AWideInputSingsFromOneChannel) {
    // Eight channels with the voice on one of them and a low rumble on the
    // sixth (the low-frequency channel of a 7.1 file).
    const int rate = 44100;
    const std::vector<float> voice = sung(rate, 0.3), silence(voice.size(), 0.0f);
    std::vector<float> rumble(voice.size());
    for (size_t k = 0; k < rumble.size(); ++k)
        rumble[k] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 40 * static_cast<double>(k) / rate));
    // Takes the channel number as the command counts it, from 1, and subtracts 1 for the index.
    // The rumble is placed first, at index 5, so it stays on channel 6 unless the voice is asked
    // for there.
    const auto wide = [&](int voiceChannel) {
        std::vector<std::vector<float>> channels(8, silence);
        channels[5] = rumble;
        channels[static_cast<size_t>(voiceChannel - 1)] = voice;
        return channels;
    };
    // The same voice as a mono file gives the level to compare with. If the rumble or a mean over
    // eight channels entered the ensemble, the levels below could not be exactly equal.
    write("mono.wav", kWav16, rate, {voice});
    write("first.wav", kWav16, rate, wide(1));
    write("third.wav", kWav16, rate, wide(3));
    render({"mono.wav", "-o", "mono-out.wav"});
    const double alone = read("mono-out.wav").rms();

    // Started with run(), because the note about the channels goes to stderr. Once a channel is
    // named the note must be absent, so the later render with --input-channel 3 can use render().
    const Result byDefault = run({"first.wav", "-o", "out.wav"});
    EXPECT_EQ(byDefault.status, 0);
    EXPECT_EQ(byDefault.err,
              "ensemblix-render: note: first.wav has 8 channels: the ensemble sings from channel 1 "
              "(--input-channel N or mix for another choice)\n");
    EXPECT_EQ(read("out.wav").rms(), alone);

    const Result chosen = render({"third.wav", "-o", "out.wav", "--input-channel", "3"});
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(read("out.wav").rms(), alone);
    EXPECT_EQ(run({"first.wav", "-o", "out.wav", "-q"}).err, "");
}

TEST_F(RenderCommand, Report) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.2)});
    render({"in.wav", "-o", "out.wav", "--report", "picture.png"});
    const std::string png = readText(work / "picture.png");
    // The checks read up to byte 23: the signature in bytes 0 to 7, the name of the first chunk in
    // 12 to 15, the width in 16 to 19 and the height in 20 to 23.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG stores numbers with the highest byte first. Each char goes through uint8_t so that a
    // byte of 0x80 or more is not extended with its sign. The bytes 00 00 06 40 give 6 * 256 + 64
    // = 1600.
    const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 1600u);
    EXPECT_EQ(be32(20), 770u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav", "picture.png"}));
}

// Samples no singer makes: the module takes a non-finite one as silence and
// clamps its output; the picture is drawn all the same.
TEST_F(RenderCommand, AReportOnHostileSamples) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(), 1e30f};
    for (const float value : hostile) {
        SCOPED_TRACE(value);
        std::vector<float> samples = sung(44100, 0.2);
        // The 8820 samples take the value at 1000, 4000 and 7000, so it meets a note that is
        // already sounding and has normal samples around it. The file must be float, as integer
        // formats cannot hold these values.
        for (size_t k = 1000; k < samples.size(); k += 3000) samples[k] = value;
        write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, {samples});
        render({"in.wav", "-o", "out.wav", "--report", "picture.png"});
        EXPECT_EQ(readText(work / "picture.png").rfind("\x89PNG", 0), 0u);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav", "picture.png"}));
        // Without this, the check on the picture could pass for the next value on the file left by
        // this one.
        fs::remove(work / "picture.png");
    }
}

// A header may declare any rate: the report's analysis stays bounded (this
// took minutes and gigabytes at the largest rate).
TEST_F(RenderCommand, AReportAtAnyRate) {
    // From the lowest rate the command accepts to the largest that a 32-bit int can hold. The same
    // 1000 frames last over 16 s at 61 Hz and less than a microsecond at the top. run() is used
    // because high rates and short inputs print notes.
    for (const int rate : {61, 8000, 768000, 2147483647}) {
        SCOPED_TRACE(rate);
        write("in.wav", kWav16, rate, {std::vector<float>(1000, 0.25f)});
        const Result r = run({"in.wav", "-o", "out.wav", "--report", "picture.png"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readText(work / "picture.png").rfind("\x89PNG", 0), 0u);
        fs::remove(work / "picture.png");
    }
}

// A stream's header cannot tell its length: a WAV whose sizes read
// 0xFFFFFFFF, an AU of unknown size. The report's time scale is the frames
// that came, so the input's waveform spans most of its panel.
TEST_F(RenderCommand, AReportOnAStreamOfUnknownLength) {
    const std::vector<float> voice = sung(44100, 0.3);
    write("stream.wav", kWav16, 44100, {voice});
    write("stream.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, {voice});
    // Overwrites four bytes of a file in place. Opening for both input and output keeps the rest,
    // where output alone would empty the file. The shift picks the byte for step i: for big-endian
    // 24, 16, 8, 0 and for little-endian the reverse, as AU and WAV store their sizes.
    const auto patch = [&](const char* name, size_t at, uint32_t value, bool bigEndian) {
        std::fstream file(work / name, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        for (int i = 0; i < 4; ++i) file.put(static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
    };
    patch("stream.wav", 4, 0xFFFFFFFF, false);   // RIFF size
    patch("stream.wav", 40, 0xFFFFFFFF, false);  // data size (the plain 44-byte header)
    patch("stream.au", 8, 0xFFFFFFFF, true);     // data size: unknown
    for (const char* name : {"stream.wav", "stream.au"}) {
        SCOPED_TRACE(name);
        // cat makes the input a pipe, which cannot be searched for its end, so the length in the
        // header is all the command knows at first. The 0.30 s expected below is the audio that
        // really came.
        const Result r = shell(std::string("cat ") + name + " | \"$RENDER\" /dev/stdin -o out.wav --report picture.png");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("/dev/stdin (0.30 s) -> out.wav (0.", 0), 0u) << r.out;
        const std::string png = readText(work / "picture.png");
        int width = 0, height = 0, channels = 0;
        // The last argument asks for three bytes a pixel whatever the file holds, and the indexing
        // below depends on that. The buffer belongs to the caller and is given back with
        // stbi_image_free.
        unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                      static_cast<int>(png.size()), &width, &height, &channels, 3);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(width, 1600);
        // Columns of the input's waveform panel (x 70 to 775, y 116 to 316) that show the wave.
        int drawn = 0;
        // Counts the columns that hold at least one pixel in the exact colour of the waveform. The
        // inner loop stops at the first one, so a column adds at most 1 however tall the wave is
        // there.
        for (int x = 70; x < 775; ++x) {
            bool wave = false;
            for (int y = 116; y < 316 && !wave; ++y) {
                const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
                wave = p[0] == 110 && p[1] == 190 && p[2] == 255;
            }
            drawn += wave;
        }
        stbi_image_free(pixels);
        // More than half of the 705 columns. With the header's length as the scale, 0xFFFFFFFF
        // bytes of 16-bit mono would be about 13.5 hours, and 0.3 s of that would fill less than
        // one column.
        EXPECT_GT(drawn, 705 / 2);
    }
}

// "-" is standard input and, for -o, standard output (as WAV, the summary
// then on stderr), through pipes and redirections alike.
TEST_F(RenderCommand, StandardInputAndOutput) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.2)});
    render({"in.wav", "-o", "alone.wav"});
    const Audio alone = read("alone.wav");
    // From a pipe the length is not known beforehand: the WAV is written in
    // the form that becomes RF64 past 4 GiB (the extensible form below).
    constexpr int kPiped = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    // When the audio goes to standard output, the summary has to move to stderr or it would end up
    // inside the WAV. The format depends on the input: "< in.wav" is a file whose length can be
    // found out, so it gives the plain form, while "cat |" does not.
    const struct {
        std::string line;
        bool summaryOnStderr;
        std::string summary;
        int format;
    } cases[] = {
        {"cat in.wav | \"$RENDER\" - -o out.wav", false, "standard input (0.20 s) -> out.wav (0.3", kPiped},
        {"\"$RENDER\" - -o out.wav < in.wav", false, "standard input (0.20 s) -> out.wav (0.3", kWav16},
        {"\"$RENDER\" in.wav -o - > out.wav", true, "in.wav (0.20 s) -> standard output (0.3", kWav16},
        {"\"$RENDER\" in.wav -o - | cat > out.wav", true, "in.wav (0.20 s) -> standard output (0.3", kWav16},
        {"cat in.wav | \"$RENDER\" - -o - | cat > out.wav", true, "standard input (0.20 s) -> standard output (0.3",
         kPiped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = shell(c.line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ((c.summaryOnStderr ? r.err : r.out).rfind(c.summary, 0), 0u) << r.out << r.err;
        EXPECT_EQ(c.summaryOnStderr ? r.out : r.err, "");
        const Audio out = read("out.wav");
        EXPECT_EQ(out.info.format, c.format);
        // Piped or not, the samples must be those of the render from file to file. The listing
        // after it shows that no temporary file stays behind.
        EXPECT_EQ(out.samples, alone.samples);
        EXPECT_EQ(listing(), (std::vector<std::string>{"alone.wav", "in.wav", "out.wav"}));
        fs::remove(work / "out.wav");
    }

    std::ofstream(work / "notes.txt") << "not audio\n";
    // Status 1 stands for input that could not be read, 2 for a command line that makes no sense.
    // The second line redirects nothing, so it reads the /dev/null that shell() sets up and meets
    // an empty input.
    const struct {
        std::string line;
        std::string message;
        int status;
    } errors[] = {
        {"\"$RENDER\" - -o out.wav < notes.txt", "cannot read standard input as audio (libsndfile: ", 1},
        {"\"$RENDER\" - -o out.wav", "cannot read standard input as audio (libsndfile: ", 1},
        {"\"$RENDER\" in.wav - -o folder/ < in.wav", "standard input (-) is one input of its own", 2},
        {"\"$RENDER\" in.wav -o out.wav --report - < in.wav", "the report is a picture file", 2},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.line);
        const Result r = shell(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find("ensemblix-render: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(listing(), (std::vector<std::string>{"alone.wav", "in.wav", "notes.txt"}));
    }
}

// A FLAC header that declares 2^36 - 1 frames (holding 0.1 s): past 4 GiB
// as 16-bit stereo, so AIFF is refused before rendering and WAV is written
// in its 64-bit form, finished as plain WAV once the audio fitted.
TEST_F(RenderCommand, AnOutputPast4GiB) {
    write("long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {sung(44100, 0.1)});
    {
        // The inner scope closes the stream, and so writes the changed bytes to disk, before the
        // command reads the file.
        std::fstream file(work / "long.flac", std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(21);
        const int high = file.get();
        // Reading moved the position on by one, and a file stream needs a seek between reading and
        // writing in any case. The upper half of this byte belongs to another field and is written
        // back unchanged; just the lower half is part of the frame count.
        file.seekp(21);
        file.put(static_cast<char>((high & 0xF0) | 0x0F));  // the total's top 4 bits ...
        for (int i = 0; i < 4; ++i) file.put(static_cast<char>(0xFF));  // ... and the rest
    }
    // 2^36 - 1 frames at 4 bytes each come to about 256 GiB, judged by the header alone. The
    // refusal must come before any file is made, as the listing shows.
    const Result refused = run({"long.flac", "-o", "out.aiff"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ensemblix-render: out.aiff would pass the 4 GiB of audio that AIFF files hold: write .wav (RF64), "
              ".w64 or .caf\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"long.flac"});

    const Result r = render({"long.flac", "-o", "out.wav"});
    EXPECT_EQ(r.out.rfind("long.flac (0.10 s) -> out.wav (0.", 0), 0u) << r.out;
    const Audio out = read("out.wav");
    // The extensible form that piped input also gives, for the same reason: the size was not
    // certain when writing began. The file must still hold more than the 4410 frames of input,
    // because of the tail.
    EXPECT_EQ(out.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    EXPECT_GT(out.frames(), 4410);
}

// Audio is neither read from nor written to a terminal (run on one by script(1)).
TEST_F(RenderCommand, NoAudioThroughATerminal) {
    // shell() returns the status of "command -v", which is not 0 when the program is not found.
    // The test is then skipped and not failed.
    if (shell("command -v script").status != 0) GTEST_SKIP() << "no script(1) here";
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"in.wav -o -", "ensemblix-render: standard output is a terminal: redirect it, or give -o FILE"},
        {"- -o out.wav", "ensemblix-render: standard input is a terminal: pipe audio into it, or give a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The single quotes keep $RENDER as it is for the outer shell; the shell that script
        // starts expands it, which works because the variable is in the environment. -e passes on
        // the command's exit status and -c gives the command to run.
        const Result r = shell(std::string("script -qec '\"$RENDER\" ") + c.args + "' /dev/null");
        EXPECT_EQ(r.status, 2);
        // On a terminal stdout and stderr are one stream, so the message arrives in r.out. It is
        // searched for and not compared whole, since a terminal also changes the line endings.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
    }
}

// --- Errors: one line, a non-zero status, nothing left behind ------------------------

TEST_F(RenderCommand, ErrorsAreOneLineAndLeaveNothingBehind) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    write("mono.wav", kWav16, 44100, {sung(44100, 0.1)});
    write("stereo.wav", kWav16, 44100, {sung(44100, 0.1), sung(44100, 0.1)});
    std::ofstream(work / "notes.txt") << "not audio\n";
    // Three ways of having no audio: text, a file of no bytes, and below a valid header with no
    // frames. The first two fail when the file is opened, the third needs a check of the length.
    std::ofstream(work / "empty.wav").close();
    write("noframes.wav", kWav16, 44100, {std::vector<float>()});
    fs::create_directory(work / "folder");
    fs::create_symlink("in.wav", work / "link.wav");
    fs::create_hard_link(work / "in.wav", work / "hard.wav");
    // Both links lead to the same file, which does not exist. The clash between output and report
    // can therefore be found only by following the links, not by comparing names or existing
    // files.
    fs::create_symlink("later.wav", work / "first.wav");
    fs::create_symlink("later.wav", work / "second.png");
    // Taken after all the fixtures are in place, so that any difference after a run is the
    // command's doing. The bytes of in.wav are kept as well, because an overwritten file would
    // leave the list unchanged.
    const std::vector<std::string> before = listing();
    const std::string original = readText(work / "in.wav");

    const Args ok{"in.wav", "-o", "out.wav"};
    // Puts more options behind a command line that is valid by itself, so the added options are
    // the one possible cause of the error.
    const auto with = [&](Args more) {
        Args args = ok;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        Args args;
        std::string message;
        // In this table 1 means that a file or the module failed, and 2 that the command line
        // itself was refused.
        int status;
    } cases[] = {
        // Input
        {{"missing.wav", "-o", "out.wav"}, "cannot open missing.wav: No such file or directory", 1},
        {{"folder", "-o", "out.wav"}, "cannot read folder: it is a directory", 1},
        {{"notes.txt", "-o", "out.wav"}, "cannot read notes.txt as audio (libsndfile: ", 1},
        {{"empty.wav", "-o", "out.wav"}, "cannot read empty.wav as audio (libsndfile: ", 1},
        {{"noframes.wav", "-o", "out.wav"}, "noframes.wav has no audio (0 frames)", 1},
        {{"noframes.wav", "-o", "out.wav", "--report", "r.png"}, "noframes.wav has no audio (0 frames)", 1},
        {{"mono.wav", "-o", "out.wav", "--input-channel", "right"}, "--input-channel right needs a stereo input", 2},
        // Values out of range
        {with({"--voices", "5"}), "--voices takes 4, 8, 16 or 32 (got '5')", 2},
        {with({"--voices", "8.0x"}), "--voices takes 4, 8, 16 or 32 (got '8.0x')", 2},
        {with({"--vibrato", "9.5"}), "--vibrato takes 10 to 100 cents (got '9.5')", 2},
        {with({"--vibrato", "lots"}), "--vibrato takes 10 to 100 cents (got 'lots')", 2},
        {with({"--pitch", "101"}), "--pitch takes 10 to 100 cents (got '101')", 2},
        {with({"--timing", "19"}), "--timing takes 20 to 200 ms (got '19')", 2},
        {with({"--timing", "nan"}), "--timing takes 20 to 200 ms (got 'nan')", 2},
        {with({"--spread=-1"}), "--spread takes 0 to 100 (got '-1')", 2},
        {with({"--program", "0"}), "--program takes 1 to 10 (got '0')", 2},
        {with({"--program", "11"}), "--program takes 1 to 10 (got '11')", 2},
        {with({"--program", "2.5"}), "--program takes 1 to 10 (got '2.5')", 2},
        {with({"--block", "0"}), "--block takes 1 to 65536 frames (got '0')", 2},
        {with({"--block", "65537"}), "--block takes 1 to 65536 frames (got '65537')", 2},
        {with({"--bits", "8"}), "--bits takes 16, 24, 32 or float (got '8')", 2},
        {with({"--input-channel", "centre"}),
         "--input-channel takes left, right, mix or a channel number from 1 (got 'centre')", 2},
        {with({"--input-channel", "0"}), "--input-channel takes left, right, mix or a channel number from 1 (got '0')",
         2},
        {with({"--input-channel", "1.5"}),
         "--input-channel takes left, right, mix or a channel number from 1 (got '1.5')", 2},
        {{"mono.wav", "-o", "out.wav", "--input-channel", "2"},
         "--input-channel 2 needs an input of at least 2 channels (mono.wav has 1)", 2},
        {{"stereo.wav", "-o", "out.wav", "--input-channel", "3"},
         "--input-channel 3 needs an input of at least 3 channels (stereo.wav has 2)", 2},
        {{"in.wav", "-o", "out.flac", "--bits", "float"}, "FLAC output takes --bits 16 or 24", 2},
        {{"in.wav", "-o", "out.ogg", "--bits", "24"}, "Ogg output takes no --bits", 2},
        // Usage
        {with({"--frobnicate"}), "unknown option '--frobnicate' (see --help)", 2},
        {with({"-x"}), "unknown option '-x' (see --help)", 2},
        {with({"--mono=yes"}), "--mono takes no value", 2},
        {with({"--voices"}), "--voices needs a value", 2},
        {{"in.wav"}, "no output file given: add -o OUTPUT", 2},
        {{"-o", "out.wav"}, "no input file given", 2},
        {{"in.wav", "mono.wav", "-o", "out.wav"}, "several inputs go into a folder", 2},
        // Output
        {{"in.wav", "-o", "out.mp4a"}, "cannot tell the output format from '.mp4a'", 2},
        // A folder made for the output goes again when the render fails.
        {{"in.wav", "-o", "new/deeper/out.wav", "--module", "missing.so"}, "cannot load the module", 1},
        {{"in.wav", "-o", "notes.txt/out.wav"}, "cannot write notes.txt/out.wav: Not a directory", 1},
        {{"in.wav", "-o", "folder"}, "cannot write folder: it is a directory", 1},
        {{"in.wav", "-o", "in.wav"}, "the output in.wav is the input itself", 2},
        {{"in.wav", "-o", "./folder/../in.wav"}, "is the input itself", 2},
        {{"in.wav", "-o", "link.wav"}, "the output link.wav is the input itself", 2},
        {{"in.wav", "-o", "hard.wav"}, "the output hard.wav is the input itself", 2},
        {with({"--report", "in.wav"}), "the report in.wav is the input itself", 2},
        {with({"--report", "out.wav"}), "the report and the output are the same file", 2},
        {{"in.wav", "-o", "first.wav", "--report", "second.png"}, "the report and the output are the same file", 2},
        {with({"--report", "new/r.png", "--module", "missing.so"}), "cannot load the module", 1},
        // Presets and levels
        {with({"--preset", "Big Hall"}), "no preset named 'Big Hall' (see --list-presets)", 2},
        {with({"--preset", ""}), "no preset named ''", 2},
        {with({"--mix", "101"}), "--mix takes 0 to 100 percent (got '101')", 2},
        {with({"--mix", "-1"}), "--mix takes 0 to 100 percent (got '-1')", 2},
        {with({"--mix", "half"}), "--mix takes 0 to 100 percent (got 'half')", 2},
        {with({"--mix=nan"}), "--mix takes 0 to 100 percent (got 'nan')", 2},
        {with({"--gain", "30"}), "--gain takes -60 to 24 dB (got '30')", 2},
        {with({"--gain", "-61"}), "--gain takes -60 to 24 dB (got '-61')", 2},
        {with({"--gain", "6dB"}), "--gain takes -60 to 24 dB (got '6dB')", 2},
        {with({"--gain", "inf"}), "--gain takes -60 to 24 dB (got 'inf')", 2},
        // Module
        {with({"--module", "missing.so"}), "cannot load the module: ./missing.so: cannot open shared object file", 1},
        {with({"--module", "notes.txt"}), "cannot load the module: ./notes.txt: ", 1},
        {with({"--module", STUB_NO_ENTRY_MODULE}), "is not a VST 2 module (no VSTPluginMain or main)", 1},
        {with({"--module", STUB_NO_EFFECT_MODULE}), "the module did not create its effect", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("ensemblix-render: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line break, and the next check wants it at the end, so the message is one
        // complete line. Messages with text from libsndfile or the system are matched in part, and
        // this check still holds for them.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        // A folder made on the way, such as new/deeper, would appear here by its top name, so
        // failed runs have to remove those too.
        EXPECT_EQ(listing(), before);
    }
    // Several cases aimed the output at in.wav by another path, a symbolic link or a hard link.
    // None of them may have touched its contents.
    EXPECT_EQ(readText(work / "in.wav"), original);
}

TEST_F(RenderCommand, OutputThroughSymbolicLinksReachesTheirTarget) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    // Makes takes and a folder old inside it. The link takes/old/up.wav points to ../old.wav,
    // which is takes/old.wav seen from the link; seen from the work directory it would lie
    // outside.
    fs::create_directories(work / "takes" / "old");
    std::ofstream(work / "takes" / "old.wav") << "earlier render";
    const struct {
        std::vector<std::pair<std::string, std::string>> links;  // name, where it points
        std::string output;
        std::string target;  // the file that must receive the audio
    } cases[] = {
        // To a file that exists, and to one not yet there.
        {{{"link.wav", "takes/old.wav"}}, "link.wav", "takes/old.wav"},
        {{{"link.wav", "takes/new.wav"}}, "link.wav", "takes/new.wav"},
        // Relative to the link's own directory, absolute, and through a chain.
        {{{"takes/old/up.wav", "../old.wav"}}, "takes/old/up.wav", "takes/old.wav"},
        {{{"link.wav", (work / "takes" / "abs.wav").string()}}, "link.wav", "takes/abs.wav"},
        {{{"first.wav", "second.wav"}, {"second.wav", "takes/chain.wav"}}, "first.wav", "takes/chain.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " -> " + c.target);
        // A symbolic link may point to a name that does not exist yet, so a chain can be made from
        // its first link on.
        for (const auto& [name, to] : c.links) fs::create_symlink(to, work / name);
        render({"in.wav", "-o", c.output});
        for (const auto& [name, to] : c.links) {
            std::error_code error;
            // A render that wrote a new file and renamed it over the link would leave a regular
            // file here. read_symlink then gives an empty path and sets error, so the comparison
            // fails without an exception.
            EXPECT_EQ(fs::read_symlink(work / name, error), to) << name << " is no longer a link";
        }
        // symlink_status does not follow links, so the target itself has to be the regular file
        // and not one more link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / c.target)));
        EXPECT_EQ(read(c.target).info.channels, 2);
        for (const auto& [name, to] : c.links) fs::remove(work / name);
        // The earlier cases may have replaced this text with audio. Writing it again makes sure
        // that the next case starts from a file that is not readable as audio.
        std::ofstream(work / "takes" / "old.wav") << "earlier render";
    }
    // Nothing was left beside the links or their targets.
    for (const auto& entry : fs::recursive_directory_iterator(work))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();

    // A report written through a link, too.
    fs::create_symlink("takes/picture.png", work / "picture.png");
    render({"in.wav", "-o", "out.wav", "--report", "picture.png"});
    EXPECT_TRUE(fs::is_symlink(work / "picture.png"));
    // The first byte of a PNG is not a letter; the three after it spell the name.
    EXPECT_EQ(readText(work / "takes" / "picture.png").substr(1, 3), "PNG");
}

TEST_F(RenderCommand, RefusesToReplaceWhatIsNotARegularFile) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    // Opening a pipe for writing normally waits until someone reads it, so the command has to find
    // out what the name is before it opens it, or this test would hang.
    ASSERT_EQ(::mkfifo((work / "pipe.wav").c_str(), 0644), 0);
    fs::create_directory(work / "folder");
    fs::create_symlink("pipe.wav", work / "to-pipe.wav");
    fs::create_symlink("folder", work / "to-folder.wav");
    // The link points to itself, so following it has no end and the system gives up with the error
    // that the last message expects.
    fs::create_symlink("loop.wav", work / "loop.wav");
    // A device node of our own (root may make one), so that a fault cannot
    // touch the system's.
    const bool device = ::mknod((work / "device.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::vector<std::string> before = listing();

    struct Case {
        Args args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"in.wav", "-o", "pipe.wav"}, "cannot write pipe.wav: it is a named pipe, not a regular file"},
        {{"in.wav", "-o", "to-pipe.wav"},
         "cannot write to-pipe.wav: it leads to pipe.wav, a named pipe, not a regular file"},
        {{"in.wav", "-o", "to-folder.wav"}, "cannot write to-folder.wav: it leads to folder, a directory"},
        {{"in.wav", "-o", "out.wav", "--report", "pipe.wav"},
         "cannot write pipe.wav: it is a named pipe, not a regular file"},
        {{"in.wav", "-o", "loop.wav"}, "cannot write loop.wav: Too many levels of symbolic links"},
    };
    // Making a device node needs a privilege that the test may not have. The case is added when
    // mknod succeeded; otherwise the rest of the test still runs and a line in the log says what
    // was left out.
    if (device)
        cases.push_back(
            {{"in.wav", "-o", "device.wav"}, "cannot write device.wav: it is a character device, not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ensemblix-render: " + c.message + "\n");
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(fs::is_fifo(work / "pipe.wav"));
        // A missing file is not a character device, so the comparison also holds where the node
        // could not be made. Where it was made, it must not have been replaced by a regular file.
        EXPECT_EQ(fs::is_character_file(work / "device.wav"), device);
    }
    if (!device) GTEST_LOG_(INFO) << "no device node case: mknod is not permitted here";
}

TEST_F(RenderCommand, AFailedRunKeepsTheFilesItWouldReplace) {
    write("in.wav", kWav16, 44100, {sung(44100, 0.1)});
    std::ofstream(work / "out.wav") << "earlier render";
    std::ofstream(work / "picture.png") << "earlier picture";
    // The module loads but creates no effect, so the failure comes after the command line has been
    // accepted. Output and report must keep their old contents up to that point and after it.
    const Result r = run({"in.wav", "-o", "out.wav", "--report", "picture.png", "--module", STUB_NO_EFFECT_MODULE});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(work / "out.wav"), "earlier render");
    EXPECT_EQ(readText(work / "picture.png"), "earlier picture");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav", "picture.png"}));
}

TEST_F(RenderCommand, AnInterruptedRunRemovesItsPartialFiles) {
    // Two seconds through a module that takes 20 ms a block: long enough to interrupt.
    write("in.wav", kWav16, 44100, {sung(44100, 2.0)});
    // The interruptions, every other signal that ends a process and can be
    // caught, and SIGKILL, which cannot.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                       SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX, SIGKILL}) {
        SCOPED_TRACE(signal);
        // start() and not run(), since the signal has to be sent while the command is still
        // working.
        const pid_t pid = start({"in.wav", "-o", "out.wav", "--report", "picture.png", "--module", STUB_SLOW_MODULE});
        // Wait until audio is being written: a file of the command's in the
        // work directory, other than the input, that has grown.
        const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
        bool writing = false;
        // At most 3000 tries with 10 ms between them, about 30 s. It ends as soon as a file is
        // seen growing, so the fixed limit costs time only when something is wrong.
        for (int i = 0; i < 3000 && !writing; ++i) {
            std::error_code error;
            // With an error code, a process that is not there gives an empty listing and no
            // exception. Each entry is a link from a descriptor number to the file it has open,
            // which finds a file whatever its name is.
            for (const auto& entry : fs::directory_iterator(descriptors, error)) {
                const std::string target = fs::read_symlink(entry.path(), error).string();
                // The slash after the directory name keeps a neighbour with a longer name from
                // matching. More than 4096 bytes means that audio and not just a header has been
                // written. error is looked at after file_size, whose failure value would otherwise
                // count as a very large size.
                if (target.rfind(work.string() + "/", 0) == 0 && target != (work / "in.wav").string() &&
                    fs::file_size(entry.path(), error) > 4096 && !error)
                    writing = true;
            }
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An EXPECT, so that the process is still signalled and waited for when the check fails.
        // An ASSERT would leave it running in a directory that is about to be deleted.
        EXPECT_TRUE(writing);
        ::kill(pid, signal);
        const Result r = finish(pid);
        // The command has to end by the signal itself and not with an exit status, so that a shell
        // that started it can tell it was interrupted.
        EXPECT_EQ(r.signal, signal);
        // This holds for SIGKILL too, after which no code of the command runs. Removing files in a
        // signal handler would therefore not be enough to pass.
        EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
    }
}

// A closed standard output (summaries piped into head) and a file-size
// limit: no temporary file is left, and the files not concerned are written.
TEST_F(RenderCommand, AClosedPipeOrAFileSizeLimitLeavesNoTemporaryFile) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) write(name, kWav16, 44100, {sung(44100, 0.3)});
    // The braces make the command and the echo one side of the pipe, so the command's own status
    // lands in a file; the pipeline itself would report that of head. head leaves after one line,
    // and the slow module makes the other summaries come later, into a closed pipe.
    const Result piped = shell(std::string("{ \"$RENDER\" a.wav b.wav c.wav d.wav -o out/ --jobs 2 --module ") +
                               STUB_SLOW_MODULE + "; echo $? > status; } | head -1");
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 1) << piped.out;
    // Losing the reader of the summaries is not an error as long as the files are made, so all
    // four outputs and status 0 are expected.
    EXPECT_EQ(readText(work / "status"), "0\n") << piped.err;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(work / "out")) made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));

    // Audio into a pipe that closes early (far more than a pipe holds): the
    // run fails with its reason.
    write("long.wav", kWav16, 44100, {sung(44100, 3.0)});
    // 3 s of 16-bit stereo are 132300 * 4 = 529200 bytes, while the reader takes 100 and leaves.
    // Here the audio itself is lost, so unlike the case above the run has to fail.
    const Result audio = shell("{ \"$RENDER\" long.wav -o -; echo $? > status; } | head -c 100 > /dev/null");
    EXPECT_EQ(readText(work / "status"), "1\n");
    EXPECT_NE(audio.err.find("ensemblix-render: cannot write standard output: Broken pipe\n"), std::string::npos)
        << audio.err;

    // 50 blocks of 512 bytes: less than the output's 100 kB.
    fs::remove_all(work / "out");
    // 50 * 512 = 25600 bytes. The 13230 input frames alone need 52920 bytes in the output, so
    // writing is sure to pass the limit.
    const Result limited = shell("ulimit -f 50; \"$RENDER\" a.wav -o out.wav --report picture.png");
    EXPECT_EQ(limited.status, 1);
    // Passing the limit raises SIGXFSZ, which ends a process unless it is handled or ignored.
    // Status 1 and the message below show that the command got the error back from its write
    // instead.
    EXPECT_EQ(limited.signal, 0);
    EXPECT_EQ(limited.err.rfind("ensemblix-render: cannot write out.wav: ", 0), 0u) << limited.err;
    EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
    // Neither out.wav nor the picture is there. The file status is left from the pipes above, and
    // the folder out was removed beforehand so that the list stays short.
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav", "long.wav", "status"}));
}

// --- Batches -----------------------------------------------------------------------

// Several inputs into a folder, several at a time: each output is the one a
// render of that file alone gives, each file gets its summary line, and the
// batch ends with its count.
TEST_F(RenderCommand, ABatchRendersEveryFileIntoTheFolderAsAloneWould) {
    // The three inputs differ in container, rate, sample type and number of channels, so settings
    // carried over from one file to another running beside it would show in the comparison.
    write("a.wav", kWav16, 44100, {sung(44100, 0.3)});
    write("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, {sung(48000, 0.2, 0.2)});
    write("c.wav", kWav24, 96000, {sung(96000, 0.2), sung(96000, 0.2, 0.1)});
    const Result batch = render({"a.wav", "b.flac", "c.wav", "-o", "out/", "--jobs", "2", "--voices", "16"});
    // One summary for each of the three files and the count line. With two jobs the files may
    // finish in any order, so the lines below are searched for and not compared by position.
    EXPECT_EQ(summaryCount(batch.out), 4) << batch.out;
    EXPECT_NE(batch.out.find("a.wav (0.30 s) -> out/a.wav"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("b.flac (0.20 s) -> out/b.flac"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("c.wav (0.20 s) -> out/c.wav"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("3 of 3 files rendered\n"), std::string::npos) << batch.out;
    for (const char* name : {"a.wav", "b.flac", "c.wav"}) {
        SCOPED_TRACE(name);
        render({name, "-o", std::string("alone-") + name, "--voices", "16"});
        const Audio together = read(std::string("out/") + name), alone = read(std::string("alone-") + name);
        EXPECT_EQ(together.info.frames, alone.info.frames);
        EXPECT_EQ(together.info.samplerate, alone.info.samplerate);
        // Exact equality of all samples, against a render of the same file in a process of its
        // own. Both outputs keep the input's format, so rounding is the same on both sides.
        EXPECT_EQ(together.samples, alone.samples);
    }
}

// A missing file, a file that is not audio and two inputs of the same name:
// each fails with its own line, the others are rendered, and the exit status
// says that not all succeeded. Nothing is left of the failed ones.
TEST_F(RenderCommand, OneBadFileInABatchFailsAloneAndTheStatusSaysSo) {
    write("good.wav", kWav16, 44100, {sung(44100, 0.2)});
    // A second good.wav in another folder: its output would also be out/good.wav, which makes it
    // clash with the first input although the two paths differ.
    fs::create_directories(work / "other");
    write("other/good.wav", kWav16, 44100, {sung(44100, 0.1)});
    std::ofstream(work / "text.wav") << "not audio";
    const Result r = run({"good.wav", "missing.wav", "text.wav", "other/good.wav", "-o", "out/", "--report", "pictures/"});
    EXPECT_EQ(r.status, 1);
    const auto lines = [](const std::string& text) { return summaryCount(text); };
    // Three failures and the count line. When some files fail the count goes to stderr, and stdout
    // keeps just the summary of the one that was rendered.
    EXPECT_EQ(lines(r.err), 4) << r.err;
    for (const char* name : {"missing.wav: ", "text.wav: ", "other/good.wav: its output out/good.wav is already that of good.wav"})
        EXPECT_NE(r.err.find(std::string("ensemblix-render: ") + name), std::string::npos) << name << "\n" << r.err;
    EXPECT_NE(r.err.find("1 of 4 files rendered, 3 failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.out), 1) << r.out;
    EXPECT_GT(read("out/good.wav").info.frames, 0);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(work / "out")) made.push_back(entry.path().filename().string());
    // Just one name, so no sorting is needed. It also shows that the failed inputs left neither an
    // output nor a temporary file in the folder.
    EXPECT_EQ(made, std::vector<std::string>{"good.wav"});
    EXPECT_TRUE(fs::exists(work / "pictures" / "good.png"));
}

// Inputs that share a stem have outputs of their own but one report name:
// the later ones fail, rather than overwrite the first one's picture.
TEST_F(RenderCommand, InputsOfOneStemInABatchDoNotShareAReport) {
    write("a.wav", kWav16, 44100, {sung(44100, 0.1)});
    write("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {sung(44100, 0.1)});
    write("a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, {sung(44100, 0.1)});
    // Three jobs for three files, so all of them may start together. The first on the command line
    // must still be the one that keeps the report name, which means the names cannot be given out
    // by who finishes first.
    const Result r = run({"a.wav", "a.flac", "a.aiff", "-o", "out/", "--report", "rep/", "--jobs", "3"});
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"a.flac", "a.aiff"})
        EXPECT_NE(r.err.find(std::string("ensemblix-render: ") + name +
                             ": its report rep/a.png is already that of a.wav: render it on its own or into another "
                             "folder\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("1 of 3 files rendered, 2 failed\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(work / "out" / "a.wav"));
    // Its output name was free, but the clash over the report stops the whole render of that file,
    // not just its picture.
    EXPECT_FALSE(fs::exists(work / "out" / "a.flac"));
    EXPECT_EQ(readText(work / "rep" / "a.png").rfind("\x89PNG", 0), 0u);
    // Without reports they do not clash.
    render({"a.wav", "a.flac", "a.aiff", "-o", "all/"});
    for (const char* name : {"a.wav", "a.flac", "a.aiff"}) EXPECT_TRUE(fs::exists(work / "all" / name)) << name;
}

TEST_F(RenderCommand, BatchUsage) {
    write("a.wav", kWav16, 44100, {sung(44100, 0.1)});
    write("b.wav", kWav16, 44100, {sung(44100, 0.1)});
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"a.wav", "b.wav", "-o", "out.wav"}, "several inputs go into a folder: -o out.wav/"},
        {{"a.wav", "b.wav", "-o", "out/", "--jobs", "0"}, "--jobs takes 1 to 256"},
        {{"a.wav", "b.wav", "-o", "out/", "--report", "r.png"}, "the reports go into a folder"},
        {{"a.wav", "b.wav"}, "no output folder given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Usage errors have to be found before the folder is created. Since the cases share the
        // name out, a folder made by one would also fail the later ones.
        EXPECT_FALSE(fs::exists(work / "out"));
    }
    // One input into a folder, by its slash.
    const Result one = render({"a.wav", "-o", "single/"});
    EXPECT_TRUE(fs::exists(work / "single" / "a.wav"));
}

}  // namespace
