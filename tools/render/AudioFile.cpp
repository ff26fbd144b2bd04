/*
 * Reads and writes audio through libsndfile and decides which container and sample type an output
 * gets. chooseOutputFormat picks a format by trying candidates on a small file in memory, and
 * formatForLength then checks it against the size its container can hold, moving WAV to RF64 where
 * needed. AudioWriter takes that result, gathers samples into larger writes and converts 16-bit
 * ones itself where takesShorts allows. Its finish() must come last, since it writes out what is
 * still gathered. Failures are thrown as UsageError or ToolError.
 */
#include "tools/render/AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "tools/render/Errors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render {
namespace {

// A libsndfile format is one integer holding the container and the sample type in separate bits.
// These two masks take it apart, and OR puts it together again.
int majorOf(int format) { return format & SF_FORMAT_TYPEMASK; }
int subtypeOf(int format) { return format & SF_FORMAT_SUBMASK; }

// A file in memory, for trying whether libsndfile writes a format.
struct MemoryFile {
    std::vector<char> bytes;
    // May lie past the end after a seek; the next write then fills the gap with zeros.
    sf_count_t at = 0;

    // libsndfile hands each callback the user pointer that was given to sf_open_virtual, here the
    // MemoryFile.
    static MemoryFile& of(void* data) { return *static_cast<MemoryFile*>(data); }
    static sf_count_t length(void* data) { return static_cast<sf_count_t>(of(data).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        MemoryFile& f = of(data);
        const sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? length(data) : 0;
        // A seek to before the start is held at 0, so the position is never negative.
        f.at = std::max<sf_count_t>(0, base + offset);
        return f.at;
    }
    static sf_count_t read(void* out, sf_count_t count, void* data) {
        MemoryFile& f = of(data);
        // With the position past the end the remainder is negative; holding it at 0 makes that
        // read as end of file.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, length(data) - f.at));
        std::copy_n(f.bytes.begin() + f.at, n, static_cast<char*>(out));
        f.at += n;
        return n;
    }
    static sf_count_t write(const void* in, sf_count_t count, void* data) {
        MemoryFile& f = of(data);
        // Grows only when the write passes the end. A header rewritten at position 0 replaces
        // bytes in place and keeps the length.
        if (f.at + count > length(data)) f.bytes.resize(static_cast<size_t>(f.at + count));
        std::copy_n(static_cast<const char*>(in), count, f.bytes.begin() + f.at);
        f.at += count;
        return count;
    }
    static sf_count_t tell(void* data) { return of(data).at; }
};

// Whether libsndfile writes this format: its check, then a real (if tiny)
// file in memory, since the check passes some pairs that cannot be written
// (MP3 samples in a WAV file).
bool writable(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if (sf_format_check(&info) == 0) return false;
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                     &MemoryFile::tell};
    MemoryFile memory;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    // A refused open returns no handle, so there is nothing to close on this path.
    if (!file) return false;
    const std::vector<float> silence(static_cast<size_t>(channels) * 64, 0.0f);
    const bool wrote = sf_writef_float(file, silence.data(), 64) == 64;
    // Closing comes first in the expression so that it happens even when the write fell short. It
    // can fail by itself, because encoders and headers are finished there.
    return sf_close(file) == 0 && wrote;
}

// Samples stored as plain numbers, which any container with such samples takes as they are.
bool isLinear(int subtype) {
    // chooseOutputFormat uses the answer to separate plain samples, which keep their resolution,
    // from coded ones.
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

std::string lowercase(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The container an extension (lowercase, no dot) names; 0 when none does.
int majorForExtension(const std::string& extension) {
    // Looked up first because several extensions may share one container, while libsndfile lists a
    // single extension for each.
    static const std::pair<const char*, int> common[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
        {"ogg", SF_FORMAT_OGG},   {"oga", SF_FORMAT_OGG},   {"mp3", SF_FORMAT_MPEG},
    };
    for (const auto& [name, major] : common)
        if (extension == name) return major;
    // Anything else libsndfile writes under its own extension (w64, caf, rf64, ...).
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field goes in as an index into the library's list and comes back as the format code,
        // which is what gets returned.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension &&
            extension == lowercase(info.extension))
            return info.format;
    }
    return 0;
}

std::string libraryName(int format, int command) {
    SF_FORMAT_INFO info{};
    // The library looks up a container or a sample type, not both at once, so callers pass the
    // masked part.
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) == 0 && info.name) return info.name;
    return "unknown";
}

}  // namespace

// --- Reading ---------------------------------------------------------------

std::string shownPath(const std::string& path, bool output) {
    if (path != kStandardStream) return path;
    return output ? "standard output" : "standard input";
}

AudioReader::AudioReader(const std::string& p) : path(shownPath(p, false)) {
    if (p == kStandardStream) {
        // Read where it is, so that the check and the read are of one thing.
        if (::isatty(STDIN_FILENO))
            throw UsageError("standard input is a terminal: pipe audio into it, or give a file");
        // SF_FALSE leaves the descriptor open when the reader closes its handle.
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    } else {
        // The system's reason first: libsndfile reports a missing file as an unknown format.
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        // This open serves only to get the system's error text and the file type; libsndfile opens
        // the path again itself.
        if (fd < 0) throw ToolError("cannot open " + p + ": " + std::strerror(errno));
        struct stat status{};
        // A directory can be opened read-only without error, so it needs a test of its own.
        const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        ::close(fd);
        if (directory) throw ToolError("cannot read " + p + ": it is a directory");
        file = sf_open(p.c_str(), SFM_READ, &info);
    }
    if (!file) throw ToolError("cannot read " + path + " as audio (libsndfile: " + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1) {
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here.
        sf_close(file);
        file = nullptr;
        throw ToolError("cannot read " + path + " as audio: no channels or no sample rate");
    }
}

AudioReader::~AudioReader() {
    if (file) sf_close(file);
}

// Counts are in frames, so the buffer needs room for count times the channel count. A return of 0
// means the end of the input.
int64_t AudioReader::read(float* interleaved, int64_t count) {
    const sf_count_t got = sf_readf_float(file, interleaved, count);
    // Frames that did arrive are handed over even if an error followed them; the error is raised
    // once a read brings nothing.
    if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR))
        throw ToolError("cannot read " + path + ": " + sf_strerror(file));
    return got;
}

// --- Writing ---------------------------------------------------------------

void toPcm16(const float* samples, size_t count, int16_t* out) {
    // The largest float below 2^31, and -2^31: the held extremes.
    constexpr float kTop = 2147483520.0f, kBottom = -2147483648.0f;
    // Shared by both loops: the vector one takes groups of eight, and the scalar one goes on from
    // where it stopped with the same results.
    size_t k = 0;
#if defined(__SSE2__)
    // Scaling to 32 bits and keeping the upper half turns 0.5 into 1073741824 and then 16384. Full
    // scale, 1.0, is held at 2147483520 and gives 32767.
    const __m128 scale = _mm_set1_ps(2147483648.0f), top = _mm_set1_ps(kTop), bottom = _mm_set1_ps(kBottom);
    const auto whole = [&](const float* at) {
        // A NaN stays through the held extremes (the second operand is
        // kept) and converts to -2^31.
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(at), scale);
        // The top must be held before the conversion, which returns -2^31 for values too large and
        // would turn a loud positive peak into a negative one. The shift keeps the sign and so
        // rounds downwards: a tiny negative sample becomes -1.
        return _mm_srai_epi32(_mm_cvtps_epi32(_mm_max_ps(bottom, _mm_min_ps(top, v))), 16);
    };
    for (; k + 8 <= count; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_packs_epi32(whole(samples + k), whole(samples + k + 4)));
#endif
    for (; k < count; ++k) {
        const float v = samples[k] * 2147483648.0f;
        // NaN is picked out first, since lrintf has no defined result for it; -2^31 matches the
        // vector loop.
        const int32_t full =
            v != v ? INT32_MIN : static_cast<int32_t>(std::lrintf(std::max(std::min(v, kTop), kBottom)));
        out[k] = static_cast<int16_t>(full >> 16);
    }
}

namespace {

// Bytes a sample takes; 4 for the coded ones (no more than that).
uint64_t sampleBytes(int format) {
    switch (subtypeOf(format)) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_DOUBLE: return 8;
    // Exact for 32-bit integers and floats. For coded samples it is an upper estimate, so a size
    // limit is reached early rather than late.
    default: return 4;
    }
}

// Containers whose 16-bit samples libsndfile stores as given to
// sf_writef_short, and converts from float as toPcm16 does.
bool takesShorts(int format) {
    // True only for 16-bit samples in the containers below; the rest go to libsndfile as floats.
    if (subtypeOf(format) != SF_FORMAT_PCM_16) return false;
    switch (majorOf(format)) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU: return true;
    default: return false;
    }
}

std::string tooLarge(const std::string& path, int format) {
    return path + " would pass the 4 GiB of audio that " + containerName(format) +
           " files hold: write .wav (RF64), .w64 or .caf";
}

}  // namespace

// Returns the most bytes of audio the container may hold, with 0 meaning no limit. Callers must
// test for 0 before comparing.
uint64_t audioLimit(int format, uint64_t limit32) {
    switch (majorOf(format)) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU: return limit32;
    default: return 0;
    }
}

// A negative frame count means the length is not known. The channel count must be at least 1,
// since the frame size is a divisor.
SizedFormat formatForLength(int format, int channels, int64_t frames, const std::string& path, uint64_t limit32) {
    const uint64_t limit = audioLimit(format, limit32);
    if (limit == 0) return {format, false};
    const uint64_t frameBytes = sampleBytes(format) * static_cast<uint64_t>(channels);
    // Dividing the limit avoids the overflow that multiplying a huge frame count could cause. With
    // a limit of 4000000000 bytes, 16-bit stereo at 4 bytes a frame fits up to 1000000000 frames.
    const bool fits = frames >= 0 && static_cast<uint64_t>(frames) <= limit / frameBytes;
    if (fits) return {format, false};
    // WAV has a 64-bit form; where the length is not known, it is finished
    // as plain WAV once the audio turns out to fit.
    const int major = majorOf(format);
    // The sample type is kept and only the container changes.
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) return {SF_FORMAT_RF64 | subtypeOf(format), true};
    // The others are stopped at the limit while writing when the length is not known.
    if (frames < 0) return {format, false};
    throw ToolError(tooLarge(path, format));
}

// The limit comes from the format already settled, so a WAV that was moved to RF64 has none.
AudioWriter::AudioWriter(int descriptor, const std::string& p, const SizedFormat& sized, int channelCount,
                         int sampleRate, uint64_t limit32)
    : path(p), format(sized.format), channels(channelCount), limit(audioLimit(sized.format, limit32)) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    shorts = takesShorts(format);
    // SF_FALSE leaves the descriptor open after sf_close, so closing it stays with the caller.
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (!file)
        throw ToolError("cannot write " + p + " as " + containerName(format) + " " + sampleName(format) +
                        " (libsndfile: " + sf_strerror(nullptr) + ")");
    // Samples beyond full scale are held there rather than wrapping round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Has to be set before the first samples are written, or libsndfile ignores it.
    if (sized.downgrade) sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

// Closes the handle without writing gathered samples, as when an error unwinds. A complete file
// needs finish() first.
AudioWriter::~AudioWriter() {
    if (file) sf_close(file);
}

void AudioWriter::write(const float* interleaved, int64_t count) {
    // Never a header that wraps round: the file fails instead.
    written += static_cast<uint64_t>(count) * sampleBytes(format) * static_cast<uint64_t>(channels);
    if (limit > 0 && written > limit) throw ToolError(tooLarge(path, format));
    // Gathered into larger writes: libsndfile writes each call through.
    const size_t frames = static_cast<size_t>(count);
    // The buffer keeps its size after a flush, so this direct path is open only until something
    // has been gathered. From then on all samples pass through the buffer, which keeps them in
    // order.
    if (pending.empty() && frames >= kWriteFrames) {
        writeThrough(interleaved, count);
        return;
    }
    for (size_t at = 0; at < frames;) {
        // Takes what fits in the space left, so a call larger than that space is split over
        // several rounds.
        const size_t take = std::min(frames - at, kWriteFrames - pendingFrames);
        if (pending.empty()) pending.resize(kWriteFrames * static_cast<size_t>(channels));
        std::copy_n(interleaved + at * channels, take * channels, pending.data() + pendingFrames * channels);
        pendingFrames += take;
        at += take;
        if (pendingFrames == kWriteFrames) flush();
    }
}

void AudioWriter::flush() {
    if (pendingFrames == 0) return;
    const auto frames = static_cast<sf_count_t>(pendingFrames);
    // Reset before the write, so frames whose write throws are not offered a second time.
    pendingFrames = 0;
    writeThrough(pending.data(), frames);
}

void AudioWriter::writeThrough(const float* interleaved, int64_t count) {
    if (!shorts) {
        // libsndfile counts frames here, not single samples, so the result compares directly with
        // count.
        if (sf_writef_float(file, interleaved, count) != count)
            throw ToolError("cannot write " + path + ": " + sf_strerror(file));
        return;
    }
    // 16-bit samples converted here, in pieces of the buffer.
    const auto frames = static_cast<size_t>(count);
    // Allocated on the first 16-bit write and reused; other formats never need it.
    if (converted.empty()) converted.resize(kWriteFrames * static_cast<size_t>(channels));
    for (size_t at = 0; at < frames;) {
        // The direct path in write() can bring more than kWriteFrames at once, more than the
        // conversion buffer holds.
        const size_t take = std::min(frames - at, kWriteFrames);
        toPcm16(interleaved + at * channels, take * channels, converted.data());
        if (sf_writef_short(file, converted.data(), static_cast<sf_count_t>(take)) != static_cast<sf_count_t>(take))
            throw ToolError("cannot write " + path + ": " + sf_strerror(file));
        at += take;
    }
}

void AudioWriter::finish() {
    // Must precede the close, since the last gathered block is usually only partly full.
    flush();
    const int error = sf_close(file);
    // Cleared before the throw so that the destructor does not close the handle again. With the
    // handle gone, the message is looked up from the error number.
    file = nullptr;
    if (error != 0) throw ToolError("cannot finish " + path + ": " + sf_error_number(error));
}

// --- Formats ---------------------------------------------------------------

int chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleBits bits, int channels, int sampleRate) {
    const std::string extension = std::filesystem::path(outputPath).extension().string();
    // Without an extension the output keeps the input's container.
    int major = majorOf(inputFormat);
    if (!extension.empty()) {
        // The dot is cut off and case ignored, so "take.WAV" is looked up as "wav".
        major = majorForExtension(lowercase(extension.substr(1)));
        if (major == 0)
            throw UsageError("cannot tell the output format from '" + extension +
                             "': use .wav, .aiff, .flac or .ogg, or no extension for the input's format");
    }
    const std::string container = containerName(major);

    struct Choice {
        SampleBits bits;
        int subtype;
        const char* name;
    };
    // The order here is also the order in which an error message lists the accepted choices.
    static const Choice choices[] = {
        {SampleBits::Pcm16, SF_FORMAT_PCM_16, "16"},
        {SampleBits::Pcm24, SF_FORMAT_PCM_24, "24"},
        {SampleBits::Pcm32, SF_FORMAT_PCM_32, "32"},
        {SampleBits::Float, SF_FORMAT_FLOAT, "float"},
    };
    if (bits != SampleBits::AsInput) {
        // The result is used without a check, so each SampleBits value other than AsInput needs an
        // entry in the table.
        const auto asked =
            std::find_if(std::begin(choices), std::end(choices), [&](const Choice& c) { return c.bits == bits; });
        if (writable(major | asked->subtype, channels, sampleRate)) return major | asked->subtype;
        // Only after a refusal are the other choices tried, to tell the user which ones this
        // container takes.
        std::vector<std::string> taken;
        for (const Choice& c : choices)
            if (writable(major | c.subtype, channels, sampleRate)) taken.push_back(c.name);
        if (taken.empty()) throw UsageError(container + " output takes no --bits");
        std::string list = taken[0];
        // Joins with commas and a final "or": three entries read "16, 24 or 32".
        for (size_t i = 1; i < taken.size(); ++i) list += (i + 1 == taken.size() ? " or " : ", ") + taken[i];
        throw UsageError(container + " output takes --bits " + list);
    }

    // As the input, else its nearest equivalent, else the container's usual samples.
    const int input = subtypeOf(inputFormat);
    // Covers containers that take only one of two near forms: WAV stores 8-bit samples unsigned,
    // for example, while FLAC takes them signed.
    const int equivalent = input == SF_FORMAT_PCM_U8   ? SF_FORMAT_PCM_S8
                           : input == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8
                           : input == SF_FORMAT_DOUBLE ? SF_FORMAT_FLOAT
                                                       : input;
    // Coded samples (MP3, Vorbis, ...) have no resolution to keep outside
    // their own container: float there, or the container's best.
    if (!isLinear(input)) {
        if (major == majorOf(inputFormat) && writable(major | input, channels, sampleRate)) return major | input;
        // The first writable entry wins. An MP3 input going to .flac is refused as float and
        // becomes 24-bit.
        for (int subtype : {int(SF_FORMAT_FLOAT), int(SF_FORMAT_PCM_24), int(SF_FORMAT_PCM_16), int(SF_FORMAT_VORBIS),
                            int(SF_FORMAT_MPEG_LAYER_III)})
            if (writable(major | subtype, channels, sampleRate)) return major | subtype;
    }
    // Tried from closest to least close, so an unsigned 8-bit WAV going to .flac stays 8-bit
    // instead of growing to 24. An entry that appears twice only costs another trial.
    for (int subtype : {input, equivalent, int(SF_FORMAT_PCM_24), int(SF_FORMAT_PCM_16), int(SF_FORMAT_FLOAT),
                        int(SF_FORMAT_VORBIS), int(SF_FORMAT_MPEG_LAYER_III)})
        if (writable(major | subtype, channels, sampleRate)) return major | subtype;
    // Reached when no candidate works, for instance when the container cannot take this channel
    // count or sample rate.
    throw ToolError("libsndfile cannot write " + container + " files with " + std::to_string(channels) +
                    " channels at " + std::to_string(sampleRate) + " Hz");
}

std::string containerName(int format) {
    switch (majorOf(format)) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG: return "Ogg";
    case SF_FORMAT_MPEG: return "MP3";
    // Containers without a short name here get the library's own, or "unknown" if it has none.
    default: return libraryName(majorOf(format), SFC_GET_FORMAT_INFO);
    }
}

std::string sampleName(int format) {
    switch (subtypeOf(format)) {
    // Signed and unsigned 8-bit samples share one name, as the difference does not matter in a
    // message.
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_DOUBLE: return "double";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: return libraryName(subtypeOf(format), SFC_GET_FORMAT_INFO);
    }
}

}  // namespace render
