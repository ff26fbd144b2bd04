// A real DAW in the loop: headless Ardour (ardour-lua, dummy backend) plays
// a file through the built module and exports the result; the same stream
// replayed through host/ must give the same samples within 1e-6.
//
// How: the module and two pass-through probes are copied into a private
// plug-in folder with an old modification time and scanned with Ardour's
// own scanner, since ardour-lua only trusts scan-cache entries newer than
// the module. A Lua script creates a session at the rate with one stereo
// track whose chain is probe, Ensemblix (with set parameters), probe, panner
// bypassed. The Lua interface cannot import, so the input goes into the
// session file as two sources and a region. A second script exports the
// session as 32-bit float WAV without dither or normalising. The probes
// record every block and configuration call the effect's neighbours saw:
// idle cycles and the export's pre-roll feed the effect silence before the
// input arrives, and that silence, the block sizes and the suspend-resume
// pairs are replayed through host/ exactly.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "core/FactoryPresets.h"
#include "lv2/Lv2Ports.h"
#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
// Three test cases drive the same chain: a private folder is filled, the plug-in copies are
// scanned, a script creates a session, placeRegion() writes the input into it, a second script
// exports it, and readWav() brings the result back. The first case feeds what the input probe
// recorded to replay() and compares the export with that, while the other two compare exports of
// two plug-in formats with each other. The steps depend on their order, since the session file
// exists only after the first script and the second script must find the input in it. Settings
// travel to the programs as environment variables, and results come back as log text and files.
extern char** environ;
#endif

namespace validate {
namespace {

#if defined(__linux__) && defined(VALIDATE_PROBE_IN)

namespace fs = std::filesystem;

// The same id is written into the preset file by writeArdourConfig() and passed to the export
// script as PRESET, so both must keep using this one constant.
const char* kPresetId = "6b1f3c2e-9d4a-4c57-8e0b-2f6a1d9c7e31";
const float kParameters[kNumParams] = {0.5f, 0.6f, 0.4f, 0.3f, 0.8f};

// Gives the first executable match in PATH order, or an empty string when there is none, which the
// callers take as not installed.
std::string findOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry between two colons means the current directory, as it does to a shell.
        const fs::path file = fs::path(dir.empty() ? "." : dir) / name;
        if (access(file.c_str(), X_OK) == 0) return file.string();
    }
    return std::string();
}

// Among several installed versions the path that sorts last as text wins, so a folder ardour8 is
// preferred to ardour7. The error code makes an unreadable folder an empty listing instead of an
// exception, and the result is then empty.
std::string findScanner() {
    std::string best;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        const std::string name = entry.path().filename().string();
        // rfind() with position 0 can match at the start only, so this is a test for the prefix.
        if (name.rfind("ardour", 0) != 0) continue;
        const fs::path scanner = entry.path() / "ardour-vst-scanner";
        if (access(scanner.c_str(), X_OK) == 0 && scanner.string() > best) best = scanner.string();
    }
    return best;
}

// A file that cannot be opened reads as empty text. The callers rely on this: a missing log
// contains no completion word, a missing WAV has no header and a missing probe file gives no
// events. Binary mode matters because WAV and probe data pass through here too.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The stream does not create folders, so the parent folder must be there
// first.
bool writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Runs a program with `env` added to a private environment; its output goes
// to `log`. The exit status (128 + the signal when one ended it), or -1 when
// it could not start or ran too long.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log, int seconds) {
    // The caller's entries come first; inherited variables follow unless they are dropped or
    // overridden below.
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string key = var.substr(0, var.find('='));
        // These would let the user's own settings, plug-ins or display reach the child. They are
        // dropped even when the caller gives no value of its own, so a program that needs one of
        // them, as the scanner needs LD_LIBRARY_PATH, must get it through env.
        if (key == "HOME" || key.rfind("XDG_", 0) == 0 || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
            key == "LXVST_PATH" || key == "VST_PATH" || key == "LD_LIBRARY_PATH" || key == "ENSEMBLIX_PROBE_DIR")
            continue;
        bool overridden = false;
        // The equals sign is part of the comparison, so an inherited END is replaced by END=468000
        // but not by an entry such as ENDING=1.
        for (const std::string& own : env) overridden = overridden || own.compare(0, key.size() + 1, key + "=") == 0;
        if (!overridden) environment.push_back(var);
    }
    std::vector<char*> args, envp;
    // posix_spawn() takes pointers to writable characters, so they point into this copy and into
    // environment. Neither vector may change once its pointers are collected, or they would
    // dangle.
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) args.push_back(&a[0]);
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With empty standard input a child that tries to read gets end of file at once and does not
    // wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output is appended, so several scans can share one log. A caller that searches the log for a
    // word has to delete it before each run.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, so a hang can be ended whole
    // Group 0 means a new group with the child's own process id as its number, which is what lets
    // the kill() below address it as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // posix_spawn() does not search PATH, so the first argument has to be a path to the program;
    // findOnPath() and findScanner() supply one.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return -1;
    // Twenty polls of 50 ms make about one second, so a limit of 60 seconds is 1200 polls.
    for (int waited = 0; waited < seconds * 20; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        usleep(50 * 1000);
    }
    // The negative id ends the whole group, including processes the child started that stayed in
    // it. The waitpid() after it collects the child, which would otherwise remain as a zombie.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string lastLines(const fs::path& log, size_t lines) {
    std::string text = readText(log);
    size_t at = text.size();
    // Steps back over one newline more than the lines wanted, because the first one found is
    // normally the end of the last line. With lines = 1 and the text a, newline, b, newline, it
    // stops at the newline after a and the tail is the b line. When the text has fewer lines, the
    // search runs out and all of it is kept.
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    std::string tail = text.substr(at == std::string::npos ? 0 : at + 1);
    // The tail goes into a failure message, and this keeps it on one line.
    for (char& ch : tail)
        if (ch == '\n') ch = '|';
    return tail;
}

// Mono 32-bit float WAV.
bool writeWav(const fs::path& path, const std::vector<float>& samples, int rate) {
    std::ofstream out(path, std::ios::binary);
    // Numbers are written as they lie in memory, while WAV is little-endian, so this and readWav()
    // need a little-endian machine.
    const auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // The size field has 32 bits, so the samples must stay below 4 GiB. The longest input here, 9
    // seconds at 96000 Hz, takes 3456000 bytes.
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk with its
    // header and 8 for the data header make 36.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk's 16 bytes: type 3 for floating point, one channel, the rate, bytes per
    // second, bytes per frame and bits per sample. At 48000 Hz the bytes per second are 192000.
    u32(16);
    u16(3);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return static_cast<bool>(out);
}

// A 32-bit float WAV of any channel count; empty when it is not one.
Channels readWav(const fs::path& path) {
    const std::string d = readText(path);
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return Channels();
    uint16_t format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    // Walks the chunks in file order, since other chunks may stand before or between the two that
    // matter. Each turn needs a full 8-byte header.
    while (pos + 8 <= d.size()) {
        uint32_t size;
        std::memcpy(&size, d.data() + pos + 4, 4);
        const std::string id = d.substr(pos, 4);
        const char* body = d.data() + pos + 8;
        if (id == "fmt " && size >= 16) {
            // Within the format chunk the type is at byte 0, the channel count at 2 and the bits
            // per sample at 14.
            std::memcpy(&format, body, 2);
            std::memcpy(&channels, body + 2, 2);
            std::memcpy(&bits, body + 14, 2);
            if (format == 0xFFFE && size >= 26) std::memcpy(&format, body + 24, 2);  // extensible: the sub-format
        } else if (id == "data") {
            // A data chunk that comes before any format chunk is turned down here as well, because
            // format is still 0 then.
            if (format != 3 || bits != 32 || channels == 0) return Channels();
            // The count is limited to the bytes really in the file, so a header that claims more
            // cannot lead the copy past the end. An incomplete last frame is dropped: with two
            // channels a frame has 8 bytes, and 20 bytes give 2 frames.
            const size_t frames = std::min<size_t>(size, d.size() - pos - 8) / (4u * channels);
            Channels out(channels, std::vector<float>(frames));
            // The file interleaves the channels, so in stereo frame 3 of the right channel is
            // sample 7.
            for (size_t k = 0; k < frames; ++k)
                for (size_t ch = 0; ch < channels; ++ch) std::memcpy(&out[ch][k], body + 4 * (k * channels + ch), 4);
            return out;
        }
        // Chunks are padded to an even length and the padding is not part of their size: after a
        // chunk of 5 bytes the next header is 14 bytes on.
        pos += 8 + size + (size & 1);
    }
    return Channels();
}

// What a probe recorded.
struct ProbeLog {
    // One record of the log. Which fields carry meaning depends on the tag: PROC fills first and
    // frames, RATE fills rate, BLKS and MAIN fill a, and the others fill a and b.
    struct Event {
        std::string tag;
        int32_t a = 0, b = 0;
        float rate = 0;
        size_t first = 0;  // PROC: the block's first frame in the stream
        int32_t frames = 0;
    };
    // Kept in recorded order, which replay() depends on to repeat the calls as they came.
    std::vector<Event> events;
    // The audio of all PROC blocks joined end to end, with both channels of equal length; an
    // event's first and frames mark its part.
    Channels stream{2};
    bool complete = true;
};

// The log is a run of records, each a four-character tag followed by its payload. PROC holds a
// frame count, then that many left samples, then as many right ones.
ProbeLog readProbe(const fs::path& path) {
    ProbeLog log;
    const std::string d = readText(path);
    size_t p = 0;
    // Moves the position on only when four bytes were there, so a cut-off number is reported and
    // not read.
    const auto i32 = [&](int32_t& v) {
        if (p + 4 > d.size()) return false;
        std::memcpy(&v, d.data() + p, 4);
        p += 4;
        return true;
    };
    while (p + 4 <= d.size()) {
        ProbeLog::Event e;
        e.tag = d.substr(p, 4);
        p += 4;
        bool ok = true;
        if (e.tag == "PROC") {
            // The whole payload is checked before anything is appended: two channels of 4 bytes
            // make 8 per frame, so a block of 256 frames needs 2048 bytes. The test for a positive
            // count has to come first, because a negative one would turn into a huge size.
            ok = i32(e.frames) && e.frames > 0 && p + 8u * static_cast<size_t>(e.frames) <= d.size();
            if (ok) {
                // Taken before the samples are appended, so two blocks of 256 frames get 0 and
                // 256.
                e.first = log.stream[0].size();
                for (int ch = 0; ch < 2; ++ch) {
                    const size_t at = log.stream[static_cast<size_t>(ch)].size();
                    log.stream[static_cast<size_t>(ch)].resize(at + static_cast<size_t>(e.frames));
                    std::memcpy(&log.stream[static_cast<size_t>(ch)][at], d.data() + p, 4u * static_cast<size_t>(e.frames));
                    p += 4u * static_cast<size_t>(e.frames);
                }
            }
        } else if (e.tag == "RATE") {
            ok = p + 4 <= d.size();
            if (ok) {
                std::memcpy(&e.rate, d.data() + p, 4);
                p += 4;
            }
        } else if (e.tag == "BLKS" || e.tag == "MAIN") {
            ok = i32(e.a);
        } else {
            // Any other tag is taken to carry two integers, as PINS, ARRG, CONI and CONO do. A new
            // kind of record with another payload needs its own branch, or the tags after it would
            // be read from the wrong place.
            ok = i32(e.a) && i32(e.b);
        }
        // A record cut short ends the reading and is not added. Nothing of its audio has been
        // appended either, so the events and the stream still agree and what came before can be
        // used.
        if (!ok) {
            log.complete = false;
            break;
        }
        log.events.push_back(e);
    }
    return log;
}

// With several matches the last one listed is returned, so the path means something only when
// count is 1, and the caller has to check that. A folder that cannot be read gives a count of 0
// and an empty path.
fs::path onlyFile(const fs::path& dir, const std::string& prefix, int& count) {
    fs::path found;
    count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found = entry.path();
            ++count;
        }
    return found;
}

// The input's two sources and its region, into the session file; the region
// starts at `position` and has no fades.
bool placeRegion(const fs::path& file, size_t frames, size_t position, double rate, std::string& why) {
    std::string xml = readText(file);
    std::smatch m;
    // The tick rate is taken from the session file itself, so the positions below do not depend on
    // a constant of one Ardour version.
    if (!std::regex_search(xml, m, std::regex("superclocks-per-second=\"([0-9]+)\""))) {
        why = "no superclock rate in the session file";
        return false;
    }
    // Ticks per audio frame. If the file gave 480000000 ticks a second, 48000 Hz would make 10000
    // ticks a frame, and a position of 12000 frames would be written as 120000000.
    const double ticks = std::stod(m[1].str()) / rate;
    const long long length = std::llround(frames * ticks), at = std::llround(position * ticks);
    // The attributes both regions share. The length is filled in here, while the @POSITION@ mark
    // stays for positioned() to replace. The source ids must be those of the two Source elements
    // below.
    std::string common = format(
        "muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" import=\"0\" external=\"0\" sync-marked=\"0\" "
        "left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" position-locked=\"0\" valid-transients=\"0\" start=\"a0\" "
        "length=\"a%lld@a@POSITION@\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" "
        "shift=\"1\" layering-index=\"0\" tags=\"\" contents=\"0\" envelope-active=\"0\" default-fade-in=\"0\" "
        "default-fade-out=\"0\" fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" type=\"audio\" "
        "first-edit=\"nothing\" source-0=\"900001\" source-1=\"900002\" master-source-0=\"900001\" "
        "master-source-1=\"900002\" channels=\"2\"",
        length);
    // The names must match the files the cases write beside the session. This text does not go
    // through format(), which would take %L and %R for conversions.
    const std::string sources =
        "<Sources>\n"
        "    <Source name=\"input%L.wav\" type=\"audio\" flags=\"\" id=\"900001\" captured-for=\"\" channel=\"0\" origin=\"\" gain=\"1\"/>\n"
        "    <Source name=\"input%R.wav\" type=\"audio\" flags=\"\" id=\"900002\" captured-for=\"\" channel=\"0\" origin=\"\" gain=\"1\"/>\n"
        "  </Sources>";
    const auto positioned = [&common](long long where) {
        std::string text = common;
        // The 10 is the length of the mark @POSITION@.
        text.replace(text.find("@POSITION@"), 10, std::to_string(where));
        return text;
    };
    // Two regions are written: one covering the whole file, at position 0 in the session's region
    // list, and one in the track's playlist at the wanted position.
    const std::string whole = "<Regions>\n    <Region name=\"input\" automatic=\"1\" whole-file=\"1\" " +
                              positioned(0) + " id=\"900003\"/>\n  </Regions>";
    const std::string placed = "\n      <Region name=\"input.1\" automatic=\"0\" whole-file=\"0\" " +
                               positioned(at) + " id=\"900004\"/>\n    </Playlist>";
    // Only the self-closed, empty elements are accepted. A session that already lists sources or
    // regions is refused, not merged, since the ids used here are fixed.
    const size_t s = xml.find("<Sources/>"), r = xml.find("<Regions/>");
    if (s == std::string::npos || r == std::string::npos) {
        why = "the session file has sources or regions already";
        return false;
    }
    // Both marks are 10 characters long. The sources are looked up again for the second
    // replacement, because the longer region text shifts them if they stand later in the file.
    xml.replace(r, 10, whole);
    xml.replace(xml.find("<Sources/>"), 10, sources);
    // Finds the playlist named Voice while it is still self-closed, so the track in the session
    // has to carry that name and have no regions yet. The group stops before the closing slash.
    const std::regex playlist("(<Playlist id=\"[^\"]*\" name=\"Voice\"[^>]*?)/>");
    if (!std::regex_search(xml, m, playlist)) {
        why = "no empty playlist for the track";
        return false;
    }
    // Reopens the playlist element and puts the region inside it. The match still points into the
    // old text, which is safe to read because the new string is complete before it is assigned.
    xml = m.prefix().str() + m[1].str() + ">" + placed + m.suffix().str();
    // The file is first written here, so each earlier failure leaves the session as Ardour saved
    // it.
    if (!writeText(file, xml)) {
        why = "cannot write the session file";
        return false;
    }
    return true;
}

// The effect's stream replayed through host/: the same configuration calls,
// pin answers and blocks, in the order the probe saw them.
Channels replay(Case& c, const ProbeLog& in, int& resumes) {
    auto plugin = c.create();
    // As long as the recorded input and filled with silence, so frame k of the result always
    // belongs to frame k of the recording.
    Channels out(2, std::vector<float>(in.stream[0].size(), 0.0f));
    if (!plugin) return Channels();
    // The parameters are set before the first recorded call, so the first resume already runs with
    // them.
    for (int i = 0; i < kNumParams; ++i) plugin->setParameter(i, kParameters[i]);
    resumes = 0;
    std::vector<float> l, r;
    for (const ProbeLog::Event& e : in.events) {
        if (e.tag == "RATE") {
            plugin->dispatch(effSetSampleRate, 0, 0, nullptr, e.rate);
        } else if (e.tag == "BLKS") {
            plugin->dispatch(effSetBlockSize, 0, e.a);
        } else if (e.tag == "MAIN" && e.a == 0) {
            // Only the suspend is repeated at its own record. A MAIN record with another value
            // matches no branch, and the resume waits for the PINS record, when the pin answers
            // are known.
            plugin->dispatch(effMainsChanged, 0, 0);
        } else if (e.tag == "PINS") {
            // The probe asked after its resume; the effect asks during it.
            plugin->answers().pinConnected[{1, 0}] = e.a;
            plugin->answers().pinConnected[{1, 1}] = e.b;
            plugin->dispatch(effMainsChanged, 0, 1);
            ++resumes;
        } else if (e.tag == "ARRG") {
            VstSpeakerArrangement a{}, b{};
            a.type = e.a;
            b.type = e.b;
            // A recorded -100 stands for a null pointer and is passed on as one. In VST 2.4 this
            // call takes the input arrangement through the integer argument and the output
            // arrangement through the pointer.
            plugin->dispatch(effSetSpeakerArrangement, 0, e.a == -100 ? 0 : reinterpret_cast<VstIntPtr>(&a), e.b == -100 ? nullptr : &b);
        } else if (e.tag == "CONI" || e.tag == "CONO") {
            plugin->dispatch(e.tag == "CONI" ? effConnectInput : effConnectOutput, e.a, e.b);
        } else if (e.tag == "PROC") {
            // processReplacing() takes pointers to writable samples, so each block is copied out
            // of the constant recording.
            l.assign(in.stream[0].begin() + static_cast<long>(e.first), in.stream[0].begin() + static_cast<long>(e.first + e.frames));
            r.assign(in.stream[1].begin() + static_cast<long>(e.first), in.stream[1].begin() + static_cast<long>(e.first + e.frames));
            float* ins[2] = {l.data(), r.data()};
            // Output goes to the same offset as the input it came from. The block keeps its
            // recorded length, so an effect that depends on block boundaries sees the same ones.
            float* outs[2] = {out[0].data() + e.first, out[1].data() + e.first};
            plugin->processReplacing(ins, outs, e.frames);
        }
    }
    return out;
}

// Ardour's configuration in a private folder: the dummy backend shown, and
// the export preset (32-bit float WAV into `work`).
void writeArdourConfig(const fs::path& config, const fs::path& work) {
    const std::string rc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
        "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n";
    // Apart from the label, the parts that could make up the file name are switched off, because
    // the cases look for a fixed export.wav.
    const std::string preset = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"%s\" name=\"Ensemblix float WAV\">\n"
        "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n  <ExportFilename>\n"
        "    <Folder relative=\"0\" path=\"%s\"/>\n    <Field name=\"label\" enabled=\"1\" value=\"export\"/>\n"
        "    <Field name=\"session\" enabled=\"0\"/>\n    <Field name=\"snapshot\" enabled=\"0\"/>\n"
        "    <Field name=\"timespan\" enabled=\"0\"/>\n    <Field name=\"revision\" enabled=\"0\"/>\n"
        "    <Field name=\"time\" enabled=\"0\" value=\"T_None\"/>\n    <Field name=\"date\" enabled=\"0\" value=\"D_None\"/>\n"
        "  </ExportFilename>\n</ExportPreset>\n",
        kPresetId, work.c_str());
    // Written for both versions, since either program may be the one found. The folders have to be
    // created before this call, and the results of the writes are not checked.
    for (const char* version : {"ardour7", "ardour8"}) {
        writeText(config / version / "config", rc);
        writeText(config / version / "export" / "ensemblix-float.preset", preset);
    }
}

// The input probe's record is the source for replay(), whose output is then checked twice: against
// the output probe over the length both hold, and against the exported file at the offset where
// the export is found in the stream. A rate that fails does not stop the remaining ones, whereas a
// failure to place or scan a module ends the case.
void ardourLoop(Case& c) {
    // Only the exact value 1 skips the case. Without it a missing Ardour is reported as
    // unavailable, so the gap does not pass unnoticed.
    if (const char* skip = std::getenv("ENSEMBLIX_SKIP_SCANNER"); skip && std::string(skip) == "1") {
        c.skip("Ardour not installed here (ENSEMBLIX_SKIP_SCANNER=1)");
        return;
    }
    const std::string lua = !findOnPath("ardour7-lua").empty() ? findOnPath("ardour7-lua") : findOnPath("ardour8-lua");
    const std::string scanner = findScanner();
    if (lua.empty() || scanner.empty()) {
        c.unavailable("Ardour's ardour-lua or ardour-vst-scanner not installed");
        return;
    }
    std::error_code ec;
    // The process id keeps runs at the same time apart. A folder left by an earlier process with
    // the same id is removed first, so no old session or scan result can be picked up.
    const fs::path work = fs::temp_directory_path(ec) / format("ensemblix-daw-%d", static_cast<int>(getpid()));
    fs::remove_all(work, ec);
    const fs::path vst = work / "vst", config = work / "config", cache = work / "cache";
    for (const fs::path& d : {vst, work / "home", config / "ardour7" / "export", config / "ardour8" / "export", cache, work / "data"})
        fs::create_directories(d, ec);
    writeArdourConfig(config, work);

    // The modules, older than the scan cache that describes them.
    const std::vector<std::pair<std::string, std::string>> modules = {
        {c.options().modulePath, "Ensemblix.so"}, {VALIDATE_PROBE_IN, "EnsemblixProbe-in.so"}, {VALIDATE_PROBE_OUT, "EnsemblixProbe-out.so"}};
    // Home, configuration, cache, data and plug-in folder all point into the work folder. The
    // scanner and the session scripts must get the same set, or the scripts would not see the
    // cache the scanner wrote.
    const std::vector<std::string> privateEnv = {"HOME=" + (work / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                                                 "XDG_CACHE_HOME=" + cache.string(), "XDG_DATA_HOME=" + (work / "data").string(),
                                                 "LXVST_PATH=" + vst.string()};
    const fs::path scanLog = work / "scan.log";
    for (const auto& [source, name] : modules) {
        const fs::path target = vst / name;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        struct utimbuf old = {1577836800, 1577836800};  // 2020-01-01
        // The time is set only after a good copy, and the one test covers both steps.
        if (ec || utime(target.c_str(), &old) != 0) {
            c.fail("cannot place %s in the plug-in folder", name.c_str());
            return;
        }
        std::vector<std::string> env = privateEnv;
        // The scanner is started directly, so it is told to look for shared libraries in its own
        // folder; run() does not pass on an inherited value.
        env.push_back("LD_LIBRARY_PATH=" + fs::path(scanner).parent_path().string());
        if (run({scanner, "-v", "-f", target.string()}, env, scanLog, 60) != 0) {
            c.fail("the scan of %s failed: %s", name.c_str(), lastLines(scanLog, 3).c_str());
            return;
        }
    }

    // comparedRates goes up only at the very end of a turn, after all comparisons, so it tells how
    // many rates were really checked.
    int comparedRates = 0, ardourAborts = 0;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const int block = 256;
        const std::string at = format("%.0f Hz", rate);
        // The session's folder and its interchange folder take the session's name.
        const std::string name = format("loop%.0f", rate);
        const fs::path session = work / name;
        const fs::path log = work / format("ardour-%.0f.log", rate);
        // A fresh copy for each rate. It grows again before the export, and attempt() refers to it
        // by reference, so the second script gets the additions as well.
        std::vector<std::string> env = privateEnv;
        env.push_back("SESSION_DIR=" + session.string());
        env.push_back("SESSION_NAME=" + name);
        env.push_back(format("RATE=%.0f", rate));
        env.push_back(format("BLOCK=%d", block));
        env.push_back(format("PARAMS=%g %g %g %g %g", kParameters[0], kParameters[1], kParameters[2], kParameters[3], kParameters[4]));
        const std::string scripts = VALIDATE_ARDOUR_SCRIPTS;
        // Ardour 7's Lua session host now and then aborts in its own code
        // (a double free in its export and session teardown, also with no
        // plug-in at all); such a run is repeated, and counted.
        const auto attempt = [&](const std::string& script, const char* done, int seconds, const std::function<void()>& before) {
            // Success is judged by the completion word in the log, not by the exit status: a run
            // that printed it and aborted while closing has still done its work. At most four runs
            // are made.
            for (int tries = 0; tries < 4; ++tries) {
                // Clears what a broken run left behind, so each try starts from the same state.
                before();
                // run() appends to the log, so a word from an earlier script or try would
                // otherwise count for this one.
                fs::remove(log, ec);
                const int status = run({lua, scripts + "/" + script}, env, log, seconds);
                if (readText(log).find(done) != std::string::npos) return true;
                if (status == -1) return false;  // did not start, or hung
                // Counts each run that ended without the word, the last one included.
                ++ardourAborts;
            }
            return false;
        };
        const auto fresh = [&] { fs::remove_all(session, ec); };
        if (!attempt("create.lua", "created", 120, fresh)) {
            c.fail("%s: the session was not created: %s", at.c_str(), lastLines(log, 3).c_str());
            continue;
        }
        // The input: the test singer's phrase, three seconds of silence and
        // the phrase again, and on the right a quieter copy.
        std::vector<float> left = sungPhrase(rate);
        // Cuts the phrase or pads it with silence to exactly 3 seconds, which the fixed distance
        // to its repetition relies on.
        left.resize(static_cast<size_t>(3 * rate));
        // At 48000 Hz the phrase fills frames 0 to 143999, silence follows up to 287999, and the
        // repetition starts at 288000 and brings the length to 432000.
        const size_t repeat = static_cast<size_t>(6 * rate);  // where the phrase comes again
        left.resize(repeat, 0.0f);
        left.insert(left.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(3 * rate));
        std::vector<float> right = left;
        // With unequal channels, swapping or mixing them would change the samples and show up in
        // the comparison.
        for (float& v : right) v *= 0.5f;
        // The files go where the session keeps its audio, so the bare names in the session file
        // are enough to refer to them.
        const fs::path audio = session / "interchange" / name / "audiofiles";
        fs::create_directories(audio, ec);
        // A quarter of a second is a whole number of frames at each rate used: 11025, 12000 and
        // 24000.
        const size_t position = static_cast<size_t>(0.25 * rate);
        std::string why;
        if (!writeWav(audio / "input%L.wav", left, static_cast<int>(rate)) ||
            !writeWav(audio / "input%R.wav", right, static_cast<int>(rate)) ||
            !placeRegion(session / (name + ".ardour"), left.size(), position, rate, why)) {
            c.fail("%s: cannot place the input in the session: %s", at.c_str(), why.c_str());
            continue;
        }
        const fs::path probes = work / format("probes-%.0f", rate);
        fs::create_directories(probes, ec);
        // The export runs half a second past the input to take in the effect's tail. At 48000 Hz
        // that is 12000 + 432000 + 24000 = 468000 frames.
        const size_t end = position + left.size() + static_cast<size_t>(0.5 * rate);
        env.push_back("ENSEMBLIX_PROBE_DIR=" + probes.string());
        env.push_back(format("END=%zu", end));
        env.push_back("EXPORT_DIR=" + work.string());
        env.push_back(std::string("PRESET=") + kPresetId);
        // An aborted run may leave probe files, and the check further down accepts exactly one
        // file from each probe, so the folder is emptied before each try. The old export goes too,
        // so that it cannot be mistaken for a new one.
        const auto clean = [&] {
            fs::remove(work / "export.wav", ec);
            fs::remove_all(probes, ec);
            fs::create_directories(probes, ec);
        };
        if (!attempt("export.lua", "exported", 300, clean)) {
            c.fail("%s: the export failed: %s", at.c_str(), lastLines(log, 3).c_str());
            continue;
        }
        const Channels exported = readWav(work / "export.wav");
        int inCount = 0, outCount = 0;
        const ProbeLog in = readProbe(onlyFile(probes, "probe-in-", inCount));
        const ProbeLog out = readProbe(onlyFile(probes, "probe-out-", outCount));
        // The exact length is required because the loops below index both channels up to end.
        if (exported.size() != 2 || exported[0].size() != end) {
            c.fail("%s: the export is not %zu frames of two float channels", at.c_str(), end);
            continue;
        }
        // Ardour's engine keeps running after the export until the script's
        // process ends, so either probe may stop a block or part of one
        // earlier than the other: the streams compare over what both hold.
        if (inCount != 1 || outCount != 1 || in.stream[0].empty() || out.stream[0].empty()) {
            c.fail("%s: the probes did not record one stream each (%d, %d files)", at.c_str(), inCount, outCount);
            continue;
        }

        // host/ given what the effect was given.
        int resumes = 0;
        const Channels replayed = replay(c, in, resumes);
        // This leaves the rate uncounted, so the check at the end of the case reports it if
        // nothing else has failed.
        if (replayed.empty()) continue;
        double worstStream = 0;
        // Both streams are compared from their first frame, so frame k of one is taken to be the
        // same moment as frame k of the other.
        const size_t common = std::min(replayed[0].size(), out.stream[0].size());
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < common; ++k)
                worstStream = std::max(worstStream, std::fabs(static_cast<double>(replayed[static_cast<size_t>(ch)][k]) - out.stream[static_cast<size_t>(ch)][k]));

        // Where the export lies in the effect's stream: its first sounding samples.
        size_t firstSound = 0;
        while (firstSound < exported[0].size() && std::fabs(exported[0][firstSound]) < 1e-4f) ++firstSound;
        // Up to 64 frames from the first sounding one serve as the pattern to look for. In an
        // export with nothing above the threshold this is 0, the search does not run, and the rate
        // fails as not found.
        const size_t probe = std::min<size_t>(64, exported[0].size() - firstSound);
        size_t offset = SIZE_MAX;
        // Starting at firstSound keeps the subtraction below from going under zero. If the export
        // first sounds at frame 12100 and the same bits appear at 13124 in the stream, the offset
        // is 1024. The left channel alone fixes the place; both channels are compared afterwards.
        for (size_t k = firstSound; k + probe <= out.stream[0].size() && probe > 0; ++k)
            if (std::memcmp(&out.stream[0][k], &exported[0][firstSound], probe * sizeof(float)) == 0) {
                offset = k - firstSound;
                break;
            }
        // The second condition keeps offset + k within the replayed stream in the loop below, so
        // the whole export must lie inside what both probes hold.
        if (offset == SIZE_MAX || offset + end > common) {
            c.fail("%s: the export is not found in the effect's output", at.c_str());
            continue;
        }
        double worst = 0;
        size_t beyond = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < end; ++k) {
                const double d = std::fabs(static_cast<double>(exported[static_cast<size_t>(ch)][k]) - replayed[static_cast<size_t>(ch)][offset + k]);
                worst = std::max(worst, d);
                // The comparison adds 1 for each sample beyond the tolerance.
                beyond += d > 1e-6;
            }
        // The phrase after the pause renders as the first one did, bit for bit.
        size_t repeatDiffers = 0;
        // At 48000 Hz this takes frames 12000 to 179999 against those 288000 later: the phrase and
        // the half second after it. Bits are compared, so state that the effect carried over from
        // the first phrase would show even in the last digit.
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = position; k + repeat < end; ++k)
                repeatDiffers += std::memcmp(&exported[static_cast<size_t>(ch)][k], &exported[static_cast<size_t>(ch)][k + repeat], sizeof(float)) != 0;
        size_t silence = 0;
        while (silence < in.stream[0].size() && in.stream[0][silence] == 0 && in.stream[1][silence] == 0) ++silence;
        const float peak = peakOf(exported, 0, end, 2);
        c.figure("%s: %zu frames exported, %zu of silence before the input, %d resumes, %zu blocks of %d; "
                 "export vs host/ within %.1g (stream within %.1g); the phrase again after 3 s: %s",
                 at.c_str(), end, silence, resumes, in.stream[0].size() / block, block, worst, worstStream,
                 repeatDiffers ? "differs" : "the same bits");
        // The figures above are reported before any verdict, so a failing rate still shows its
        // measurements.
        if (beyond) c.fail("%s: %zu exported samples differ from host/ by more than 1e-6 (%.3g)", at.c_str(), beyond, worst);
        if (worstStream > 1e-6) c.fail("%s: the effect's output in Ardour differs from host/ by %.3g", at.c_str(), worstStream);
        // Two silent streams would agree perfectly, so the export must also be heard. Written as a
        // negation, the test also fails for a peak that is not a number.
        if (!(peak > 0.01f)) c.fail("%s: the export is silent (peak %.3g)", at.c_str(), static_cast<double>(peak));
        if (repeatDiffers) c.fail("%s: the phrase placed again renders differently in %zu samples", at.c_str(), repeatDiffers);
        ++comparedRates;
    }
    c.figure("Ardour aborted in its own code %d times (runs repeated)", ardourAborts);
    // The sessions, logs and exports are kept only after a failure, when they are needed to find
    // the cause.
    if (c.failed())
        c.figure("work files kept in %s", work.c_str());
    else
        fs::remove_all(work, ec);
    // Catches a rate that was left out without a failure of its own.
    if (comparedRates < 3 && !c.failed()) c.fail("only %d of 3 rates compared", comparedRates);
}

// The VST 3 bundle in Ardour: the same session rendered once through the
// VST 2.4 module and once through the VST 3 bundle, exported as float WAV;
// both exports must be the same samples, bit for bit.
void ardourVst3(Case& c) {
#if defined(VALIDATE_VST3_BUNDLE)
    if (const char* skip = std::getenv("ENSEMBLIX_SKIP_SCANNER"); skip && std::string(skip) == "1") {
        c.skip("Ardour not installed here (ENSEMBLIX_SKIP_SCANNER=1)");
        return;
    }
    const std::string lua = !findOnPath("ardour7-lua").empty() ? findOnPath("ardour7-lua") : findOnPath("ardour8-lua");
    const std::string scanner = findScanner();
    // The VST 3 scanner is looked for beside the other one. Without that one the path stays empty,
    // and the check below turns the case down.
    const std::string scanner3 = scanner.empty() ? std::string() : (fs::path(scanner).parent_path() / "ardour-vst3-scanner").string();
    if (lua.empty() || scanner.empty() || access(scanner3.c_str(), X_OK) != 0) {
        c.unavailable("Ardour's ardour-lua, ardour-vst-scanner or ardour-vst3-scanner not installed");
        return;
    }
    std::error_code ec;
    // The folder has its own name, so the cases of one process do not share files.
    const fs::path work = fs::temp_directory_path(ec) / format("ensemblix-daw3-%d", static_cast<int>(getpid()));
    fs::remove_all(work, ec);
    const fs::path vst = work / "vst", vst3 = work / "vst3", config = work / "config", cache = work / "cache";
    for (const fs::path& d : {vst, vst3, work / "home", config / "ardour7" / "export", config / "ardour8" / "export", cache, work / "data"})
        fs::create_directories(d, ec);
    writeArdourConfig(config, work);

    // The modules, older than the scan caches that describe them.
    const std::vector<std::string> privateEnv = {"HOME=" + (work / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                                                 "XDG_CACHE_HOME=" + cache.string(), "XDG_DATA_HOME=" + (work / "data").string(),
                                                 "LXVST_PATH=" + vst.string(), "VST3_PATH=" + vst3.string()};
    const fs::path scanLog = work / "scan.log";
    const fs::path bundle = vst3 / "Ensemblix.vst3";
    fs::copy(c.options().modulePath, vst / "Ensemblix.so", fs::copy_options::overwrite_existing, ec);
    // The bundle is a folder, hence the recursive copy. It is tried only if the module was copied,
    // because a second successful call would clear the first error.
    if (!ec) fs::copy(VALIDATE_VST3_BUNDLE, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // The old time goes on the binary inside the bundle, not on the bundle's folder.
    const fs::path binary = bundle / "Contents" / "x86_64-linux" / "Ensemblix.so";
    struct utimbuf old = {1577836800, 1577836800};  // 2020-01-01
    if (ec || utime((vst / "Ensemblix.so").c_str(), &old) != 0 || utime(binary.c_str(), &old) != 0) {
        c.fail("cannot place the modules in the plug-in folders");
        return;
    }
    std::vector<std::string> scanEnv = privateEnv;
    scanEnv.push_back("LD_LIBRARY_PATH=" + fs::path(scanner).parent_path().string());
    // Each format has its own scanner, and both write to the same log. If the first scan fails the
    // second is not started.
    if (run({scanner, "-v", "-f", (vst / "Ensemblix.so").string()}, scanEnv, scanLog, 60) != 0 ||
        run({scanner3, "-v", "-f", bundle.string()}, scanEnv, scanLog, 60) != 0) {
        c.fail("the scan failed: %s", lastLines(scanLog, 3).c_str());
        return;
    }

    int comparedRates = 0, ardourAborts = 0;
    for (double rate : {44100.0, 96000.0}) {
        const int block = 256;
        const std::string at = format("%.0f Hz", rate);
        // Index 0 holds the VST 2.4 export and index 1 the VST 3 one, in step with kind below.
        Channels exports[2];
        bool ok = true;
        // The VST 3 render is skipped once the VST 2.4 one has failed, as there would be nothing
        // to compare it with.
        for (int kind = 0; kind < 2 && ok; ++kind) {
            const char* type = kind == 0 ? "LXVST" : "VST3";
            // The format is part of the name, so each has its own session folder and neither run
            // can open the other's file.
            const std::string name = format("plain%s%.0f", type, rate);
            const fs::path session = work / name;
            const fs::path log = work / format("ardour-%s-%.0f.log", type, rate);
            std::vector<std::string> env = privateEnv;
            env.push_back("SESSION_DIR=" + session.string());
            env.push_back("SESSION_NAME=" + name);
            env.push_back(format("RATE=%.0f", rate));
            env.push_back(format("BLOCK=%d", block));
            env.push_back(std::string("TYPE=") + type);
            // Ardour sets a VST 3 parameter by its plain value (the controller's
            // normalizedParamToPlain), a VST 2.4 one by its normalized value.
            double values[kNumParams];
            for (int i = 0; i < kNumParams; ++i) {
                values[i] = kParameters[i];
                // The voice count is sent as a whole number. The added 0.01 makes up for rounding:
                // a result of 7.9999 becomes 8.0099 and gives 8, where a bare floor would give 7.
                if (kind == 1)
                    values[i] = i == kParamVoices ? std::floor(EnsembleEffect::toPhysical(i, kParameters[i]) + 0.01)
                                                  : EnsembleEffect::toPhysical(i, kParameters[i]);
            }
            // Seventeen digits bring a double back exactly, so the text adds no difference between
            // the two formats.
            env.push_back(format("PARAMS=%.17g %.17g %.17g %.17g %.17g", values[0], values[1], values[2], values[3], values[4]));
            const std::string scripts = VALIDATE_ARDOUR_SCRIPTS;
            // Ardour 7's Lua session host now and then aborts in its own code;
            // such a run is repeated, and counted.
            const auto attempt = [&](const std::string& script, const char* done, int seconds, const std::function<void()>& before) {
                // The log decides here as well, so an abort after the completion word does no
                // harm, while a run that hung or did not start is not tried again.
                for (int tries = 0; tries < 4; ++tries) {
                    before();
                    fs::remove(log, ec);
                    const int status = run({lua, scripts + "/" + script}, env, log, seconds);
                    if (readText(log).find(done) != std::string::npos) return true;
                    if (status == -1) return false;
                    ++ardourAborts;
                }
                return false;
            };
            if (!attempt("create-plain.lua", "created", 120, [&] { fs::remove_all(session, ec); })) {
                c.fail("%s, %s: the session was not created: %s", at.c_str(), type, lastLines(log, 3).c_str());
                ok = false;
                break;
            }
            // One phrase is enough here, since the two formats are compared with each other and
            // not with a repetition. At 96000 Hz the export has 24000 + 288000 + 48000 = 360000
            // frames.
            std::vector<float> left = sungPhrase(rate);
            left.resize(static_cast<size_t>(3 * rate));
            std::vector<float> right = left;
            for (float& v : right) v *= 0.5f;
            const fs::path audio = session / "interchange" / name / "audiofiles";
            fs::create_directories(audio, ec);
            const size_t position = static_cast<size_t>(0.25 * rate);
            std::string why;
            if (!writeWav(audio / "input%L.wav", left, static_cast<int>(rate)) ||
                !writeWav(audio / "input%R.wav", right, static_cast<int>(rate)) ||
                !placeRegion(session / (name + ".ardour"), left.size(), position, rate, why)) {
                c.fail("%s, %s: cannot place the input in the session: %s", at.c_str(), type, why.c_str());
                ok = false;
                break;
            }
            const size_t end = position + left.size() + static_cast<size_t>(0.5 * rate);
            // Each format exports to a folder of its own, so both files are there to look at after
            // a failure.
            const fs::path exportDir = work / format("export-%s-%.0f", type, rate);
            fs::create_directories(exportDir, ec);
            env.push_back(format("END=%zu", end));
            env.push_back("EXPORT_DIR=" + exportDir.string());
            env.push_back(std::string("PRESET=") + kPresetId);
            if (!attempt("export.lua", "exported", 300, [&] { fs::remove(exportDir / "export.wav", ec); })) {
                c.fail("%s, %s: the export failed: %s", at.c_str(), type, lastLines(log, 3).c_str());
                ok = false;
                break;
            }
            exports[kind] = readWav(exportDir / "export.wav");
            // Both exports have to pass this, which is why the comparison below can use the length
            // of the first for either.
            if (exports[kind].size() != 2 || exports[kind][0].size() != end) {
                c.fail("%s, %s: the export is not %zu frames of two float channels", at.c_str(), type, end);
                ok = false;
            }
        }
        if (!ok) continue;
        size_t differing = 0;
        double worst = 0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < exports[0][ch].size(); ++k) {
                const float a = exports[0][ch][k], b = exports[1][ch][k];
                // Comparing the bits is stricter than comparing values: 0 and -0 count as
                // different, and in that case worst can stay 0 although samples differ.
                if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
                worst = std::max(worst, std::fabs(static_cast<double>(a) - b));
            }
        // Measuring one export is enough, since any difference between the two is a failure
        // already.
        const float peak = peakOf(exports[1], 0, exports[1][0].size(), 2);
        c.figure("%s: %zu frames exported through each; VST 3 against VST 2.4: %zu samples differ (largest %.3g), peak %.3g",
                 at.c_str(), exports[0][0].size(), differing, worst, static_cast<double>(peak));
        if (differing) c.fail("%s: the VST 3 export differs from the VST 2.4 one in %zu samples (%.3g)", at.c_str(), differing, worst);
        if (!(peak > 0.01f)) c.fail("%s: the export is silent (peak %.3g)", at.c_str(), static_cast<double>(peak));
        ++comparedRates;
    }
    c.figure("Ardour aborted in its own code %d times (runs repeated)", ardourAborts);
    if (c.failed())
        c.figure("work files kept in %s", work.c_str());
    else
        fs::remove_all(work, ec);
    if (comparedRates < 2 && !c.failed()) c.fail("only %d of 2 rates compared", comparedRates);
#else
    c.skip("no VST 3 bundle in this build");
#endif
}

// The LV2 bundle in Ardour: the same session rendered once through the
// VST 2.4 module and once through the stereo LV2 plug-in (found on LV2_PATH,
// no scan), exported as float WAV; both exports must be the same samples.
void ardourLv2(Case& c) {
#if defined(VALIDATE_LV2_BUNDLE)
    if (const char* skip = std::getenv("ENSEMBLIX_SKIP_SCANNER"); skip && std::string(skip) == "1") {
        c.skip("Ardour not installed here (ENSEMBLIX_SKIP_SCANNER=1)");
        return;
    }
    const std::string lua = !findOnPath("ardour7-lua").empty() ? findOnPath("ardour7-lua") : findOnPath("ardour8-lua");
    const std::string scanner = findScanner();
    if (lua.empty() || scanner.empty()) {
        c.unavailable("Ardour's ardour-lua or ardour-vst-scanner not installed");
        return;
    }
    std::error_code ec;
    // Again a folder of its own, removed at the end unless something failed.
    const fs::path work = fs::temp_directory_path(ec) / format("ensemblix-dawlv2-%d", static_cast<int>(getpid()));
    fs::remove_all(work, ec);
    const fs::path vst = work / "vst", lv2 = work / "lv2", config = work / "config", cache = work / "cache";
    for (const fs::path& d : {vst, lv2, work / "home", config / "ardour7" / "export", config / "ardour8" / "export", cache, work / "data"})
        fs::create_directories(d, ec);
    writeArdourConfig(config, work);

    // LV2_PATH points to the private folder alone, so an installed copy of the bundle is not
    // picked up in its place.
    const std::vector<std::string> privateEnv = {"HOME=" + (work / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                                                 "XDG_CACHE_HOME=" + cache.string(), "XDG_DATA_HOME=" + (work / "data").string(),
                                                 "LXVST_PATH=" + vst.string(), "LV2_PATH=" + lv2.string()};
    const fs::path scanLog = work / "scan.log";
    fs::copy(c.options().modulePath, vst / "Ensemblix.so", fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy(VALIDATE_LV2_BUNDLE, lv2 / "Ensemblix.lv2", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    struct utimbuf old = {1577836800, 1577836800};  // 2020-01-01: older than the VST 2.4 scan cache
    if (ec || utime((vst / "Ensemblix.so").c_str(), &old) != 0) {
        c.fail("cannot place the modules in the plug-in folders");
        return;
    }
    std::vector<std::string> scanEnv = privateEnv;
    scanEnv.push_back("LD_LIBRARY_PATH=" + fs::path(scanner).parent_path().string());
    // Only the VST 2.4 module goes through a scanner.
    if (run({scanner, "-v", "-f", (vst / "Ensemblix.so").string()}, scanEnv, scanLog, 60) != 0) {
        c.fail("the scan failed: %s", lastLines(scanLog, 3).c_str());
        return;
    }

    // Two rates with values set one by one, and a factory preset chosen in
    // Ardour's preset menu (the VST 2.4 module given the preset's values).
    struct Round {
        double rate;
        // Null means that the values are set one by one.
        const FactoryPreset* preset;
    };
    // The preset must exist under this name: a null result would make the third round a repetition
    // of the first.
    const Round rounds[] = {{44100, nullptr}, {96000, nullptr}, {44100, findFactoryPreset("Wide Choir")}};
    int comparedRates = 0, ardourAborts = 0;
    for (const Round& round : rounds) {
        const double rate = round.rate;
        const int block = 256;
        const std::string at = format("%.0f Hz%s%s", rate, round.preset ? ", preset " : "", round.preset ? round.preset->name : "");
        Channels exports[2];
        bool ok = true;
        for (int kind = 0; kind < 2 && ok; ++kind) {
            const char* type = kind == 0 ? "LXVST" : "LV2";
            // The first and third rounds share a rate, and the suffix keeps their sessions apart.
            // The log and the export folder have the same names in both, which works because
            // attempt() deletes the log and the old export before each run.
            const std::string name = format("plain%s%.0f%s", type, rate, round.preset ? "preset" : "");
            const fs::path session = work / name;
            const fs::path log = work / format("ardour-%s-%.0f.log", type, rate);
            std::vector<std::string> env = privateEnv;
            env.push_back("SESSION_DIR=" + session.string());
            env.push_back("SESSION_NAME=" + name);
            env.push_back(format("RATE=%.0f", rate));
            env.push_back(format("BLOCK=%d", block));
            env.push_back(std::string("TYPE=") + type);
            // The LV2 plug-in is named by its URI, taken from the plug-in's own layout table so
            // that the two cannot drift apart.
            if (kind == 1) env.push_back(std::string("PLUGIN=") + lv2ports::kLayouts[0].uri);
            // Ardour sets an LV2 control port in its own units, a VST 2.4
            // parameter by its normalized value. Values that six digits do not
            // hold: the session saved with them and reopened must give them back
            // exactly.
            const float ports[kNumParams] = {16, 33.3333321f, 71.2345657f, 123.456787f, 66.6666641f};
            double values[kNumParams];
            // Both formats start from the same five port values: LV2 gets them as they are and VST
            // 2.4 gets them converted to its normalized range.
            for (int i = 0; i < kNumParams; ++i) values[i] = kind == 1 ? ports[i] : lv2ports::portToNormalized(i, ports[i]);
            // In the preset round the LV2 run gets only the preset's name and no PARAMS, so its
            // values have to come from the preset itself. The VST 2.4 run gets the same preset as
            // numbers, which makes the two exports comparable.
            if (round.preset && kind == 1) {
                env.push_back(std::string("PRESET_LABEL=") + round.preset->name);
            } else {
                if (round.preset)
                    for (int i = 0; i < kNumParams; ++i) values[i] = presetNormalized(*round.preset, i);
                env.push_back(format("PARAMS=%.17g %.17g %.17g %.17g %.17g", values[0], values[1], values[2], values[3], values[4]));
            }
            const std::string scripts = VALIDATE_ARDOUR_SCRIPTS;
            // Ardour 7's Lua session host now and then aborts in its own code;
            // such a run is repeated, and counted.
            const auto attempt = [&](const std::string& script, const char* done, int seconds, const std::function<void()>& before) {
                // The same rule of up to four tries as in the other cases; env is read at each
                // run, so what is added later reaches the export.
                for (int tries = 0; tries < 4; ++tries) {
                    before();
                    fs::remove(log, ec);
                    const int status = run({lua, scripts + "/" + script}, env, log, seconds);
                    if (readText(log).find(done) != std::string::npos) return true;
                    if (status == -1) return false;
                    ++ardourAborts;
                }
                return false;
            };
            if (!attempt("create-plain.lua", "created", 120, [&] { fs::remove_all(session, ec); })) {
                c.fail("%s, %s: the session was not created: %s", at.c_str(), type, lastLines(log, 3).c_str());
                ok = false;
                break;
            }
            if (round.preset && kind == 1) {
                // The preset's values on the ports, as Ardour shows them.
                const FactoryPreset& p = *round.preset;
                // Nine digits identify a float exactly, so the text matches only if the ports hold
                // the very values of the preset. The cast gives the conversion the double it
                // expects.
                const std::string shown = format("preset values %.9g %.9g %.9g %.9g %.9g", static_cast<double>(p.voices),
                                                 p.vibratoCents, p.pitchCents, p.timingMs, p.spread);
                // This has to happen before the export, whose first step is to delete the log that
                // holds the line.
                if (readText(log).find(shown) == std::string::npos) {
                    c.fail("%s: Ardour did not show the preset's values (%s): %s", at.c_str(), shown.c_str(), lastLines(log, 3).c_str());
                    ok = false;
                    break;
                }
            }
            std::vector<float> left = sungPhrase(rate);
            left.resize(static_cast<size_t>(3 * rate));
            std::vector<float> right = left;
            for (float& v : right) v *= 0.5f;
            const fs::path audio = session / "interchange" / name / "audiofiles";
            fs::create_directories(audio, ec);
            const size_t position = static_cast<size_t>(0.25 * rate);
            std::string why;
            if (!writeWav(audio / "input%L.wav", left, static_cast<int>(rate)) ||
                !writeWav(audio / "input%R.wav", right, static_cast<int>(rate)) ||
                !placeRegion(session / (name + ".ardour"), left.size(), position, rate, why)) {
                c.fail("%s, %s: cannot place the input in the session: %s", at.c_str(), type, why.c_str());
                ok = false;
                break;
            }
            const size_t end = position + left.size() + static_cast<size_t>(0.5 * rate);
            // The export is read back from this folder, which the script is told through
            // EXPORT_DIR.
            const fs::path exportDir = work / format("export-%s-%.0f", type, rate);
            fs::create_directories(exportDir, ec);
            env.push_back(format("END=%zu", end));
            env.push_back("EXPORT_DIR=" + exportDir.string());
            env.push_back(std::string("PRESET=") + kPresetId);
            if (!attempt("export.lua", "exported", 300, [&] { fs::remove(exportDir / "export.wav", ec); })) {
                c.fail("%s, %s: the export failed: %s", at.c_str(), type, lastLines(log, 3).c_str());
                ok = false;
                break;
            }
            exports[kind] = readWav(exportDir / "export.wav");
            if (exports[kind].size() != 2 || exports[kind][0].size() != end) {
                c.fail("%s, %s: the export is not %zu frames of two float channels", at.c_str(), type, end);
                ok = false;
            }
        }
        if (!ok) continue;
        size_t differing = 0;
        double worst = 0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < exports[0][ch].size(); ++k) {
                const float a = exports[0][ch][k], b = exports[1][ch][k];
                // Counted by bits, while worst gives the size of the largest difference, which
                // tells a rounding difference from a wrong setting.
                if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
                worst = std::max(worst, std::fabs(static_cast<double>(a) - b));
            }
        const float peak = peakOf(exports[1], 0, exports[1][0].size(), 2);
        c.figure("%s: %zu frames exported through each; LV2 against VST 2.4: %zu samples differ (largest %.3g), peak %.3g",
                 at.c_str(), exports[0][0].size(), differing, worst, static_cast<double>(peak));
        if (differing) c.fail("%s: the LV2 export differs from the VST 2.4 one in %zu samples (%.3g)", at.c_str(), differing, worst);
        if (!(peak > 0.01f)) c.fail("%s: the export is silent (peak %.3g)", at.c_str(), static_cast<double>(peak));
        ++comparedRates;
    }
    c.figure("Ardour aborted in its own code %d times (runs repeated)", ardourAborts);
    if (c.failed())
        c.figure("work files kept in %s", work.c_str());
    else
        fs::remove_all(work, ec);
    // Counts rounds, not rates, since 44100 Hz is used twice.
    if (comparedRates < 3 && !c.failed()) c.fail("only %d of 3 rounds compared", comparedRates);
#else
    c.skip("no LV2 bundle in this build");
#endif
}

#else

// These stand in when the real cases are not built, so the registrations below compile everywhere
// and the cases report a skip where they would otherwise be absent.
void ardourLoop(Case& c) { c.skip("a DAW in the loop runs on Linux only"); }
void ardourVst3(Case& c) { c.skip("a DAW in the loop runs on Linux only"); }
void ardourLv2(Case& c) { c.skip("a DAW in the loop runs on Linux only"); }

#endif

}  // namespace

// The registrations lie outside the platform condition and take whichever functions of these names
// were built.
VALIDATE_CASE(900, "daw.ardour_loop", ardourLoop);
VALIDATE_CASE(901, "daw.ardour_vst3", ardourVst3);
VALIDATE_CASE(902, "daw.ardour_lv2", ardourLv2);

}  // namespace validate
