// Lifecycle: creation and destruction cold and warm, many instances at once,
// closing in every state, suspend and resume cycles, processing before resume.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tests/validate/EditorHost.h"
#include "tests/validate/Harness.h"
#include "tests/validate/RealtimeProbe.h"

namespace validate {
namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Heap blocks still held after the first and the last half of the cycles:
// growth between the two halves is a leak per cycle.
struct LeakWatch {
    int64_t atHalf = 0;
    int64_t atEnd = 0;
    void half() { atHalf = probe::liveBlocks(); }
    void end() { atEnd = probe::liveBlocks(); }
    void report(Case& c, int cycles) {
        if (!probe::countingAvailable()) return;
        // Fewer blocks than before can show on Windows, where a module's own
        // start-up allocations come before its imports are redirected.
        const int64_t growth = std::max<int64_t>(0, atEnd - atHalf);
        c.figure("%lld heap blocks kept over the last %d cycles", static_cast<long long>(growth), cycles / 2);
        if (growth > 0) c.fail("%lld heap blocks not freed in %d cycles", static_cast<long long>(growth), cycles / 2);
    }
};

const Channels& shortNote() {
    static const Channels note = stereo(sungNote(44100, 220, 0.25));
    return note;
}

// 200 times: load a private copy of the module, create, configure, process,
// close, unload. The copy makes every load a first load of its file.
void openCloseCold(Case& c) {
    const int cycles = c.options().longBudget ? 1000 : 200;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec) / ("ensemblix-validate-" + std::to_string(probe::threadId()));
    fs::create_directories(dir, ec);
    const fs::path copy = dir / fs::path(c.options().modulePath).filename();
    fs::copy_file(c.options().modulePath, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        c.fail("cannot copy the module to %s: %s", copy.string().c_str(), ec.message().c_str());
        return;
    }
    LeakWatch leaks;
    StreamStats stats;
    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        if (i == cycles / 2) leaks.half();
        std::string error;
        auto module = vsthost::Module::load(copy.string(), error);
        if (!module) {
            c.fail("load %d: %s", i, error.c_str());
            break;
        }
        probe::watchModule(module->symbol("VSTPluginMain"));  // each copy is a module of its own
        auto plugin = vsthost::Plugin::create(*module, {}, error);
        if (!plugin) {
            c.fail("creation %d: %s", i, error.c_str());
            break;
        }
        configure(*plugin, Setup{});
        StreamOptions options;
        runStream(*plugin, shortNote(), options, stats);
        plugin->close();
        plugin.reset();
        module.reset();
    }
    leaks.end();
    const double seconds = secondsSince(start);
    fs::remove_all(dir, ec);
    c.figure("%d load-create-process-close-unload cycles", cycles);
    c.figure("%.2f ms each", 1000 * seconds / cycles);
    leaks.report(c, cycles);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

void openCloseWarm(Case& c) {
    const int cycles = c.options().longBudget ? 2000 : 200;
    LeakWatch leaks;
    StreamStats stats;
    const auto start = Clock::now();
    for (int i = 0; i < cycles && !c.failed(); ++i) {
        if (i == cycles / 2) leaks.half();
        Setup setup;
        setup.rate = i % 2 ? 96000 : 44100;
        auto plugin = createConfigured(c, setup);
        if (!plugin) break;
        StreamOptions options;
        options.limit = kOutputClamp;
        runStream(*plugin, shortNote(), options, stats);
        plugin->close();
    }
    leaks.end();
    c.figure("%d create-process-close cycles", cycles);
    c.figure("%.2f ms each", 1000 * secondsSince(start) / cycles);
    leaks.report(c, cycles);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// 64 effects alive at once, each with its own input and set-up, processed in
// turns block by block; each must give what one effect alone gives.
void manyInstances(Case& c) {
    const int count = 64;
    const double rates[] = {44100, 48000, 96000, 192000, 22050, 88200, 176400};
    const int voices[] = {4, 8, 16, 32};
    std::vector<Setup> setups(count);
    std::vector<Channels> inputs(count);
    for (int i = 0; i < count; ++i) {
        Setup& s = setups[static_cast<size_t>(i)];
        s.rate = rates[i % 7];
        s.voices = voices[(i / 7) % 4];
        s.blockSize = 256;
        s.path = static_cast<ChannelPath>(i % 3);
        s.stereoOut = i % 5 != 0;
        s.stereoIn = i % 4 != 0;
        const double hz = 110 * std::pow(2.0, i / 24.0);
        std::vector<float> x = sungNote(s.rate, hz, 0.6, 0.2 + 0.005 * i);
        const std::vector<float> hiss = noise(x.size(), 0.01, static_cast<uint32_t>(i + 1));
        for (size_t k = 0; k < x.size(); ++k) x[k] += hiss[k];
        inputs[static_cast<size_t>(i)] = stereo(x);
    }

    std::vector<std::unique_ptr<vsthost::Plugin>> plugins;
    for (const Setup& s : setups) {
        plugins.push_back(createConfigured(c, s));
        if (!plugins.back()) return;
    }
    // In turns: one block of every effect, then the next block of every effect.
    std::vector<Channels> together(count);
    StreamStats stats;
    const int block = 256;
    GuardedChannels in(2, block), out(2, block);
    size_t longest = 0;
    for (const Channels& x : inputs) longest = std::max(longest, x[0].size());
    for (size_t pos = 0; pos < longest; pos += block) {
        for (int i = 0; i < count; ++i) {
            const Channels& x = inputs[static_cast<size_t>(i)];
            if (pos >= x[0].size()) continue;
            const int frames = static_cast<int>(std::min<size_t>(block, x[0].size() - pos));
            Channels& y = together[static_cast<size_t>(i)];
            if (y.empty()) y.assign(2, std::vector<float>(x[0].size(), 0.0f));
            for (int ch = 0; ch < 2; ++ch) std::copy_n(x[static_cast<size_t>(ch)].data() + pos, frames, in[ch]);
            plugins[static_cast<size_t>(i)]->processReplacing(in.pointers(), out.pointers(), frames);
            for (int ch = 0; ch < 2; ++ch) std::copy_n(out[ch], frames, y[static_cast<size_t>(ch)].data() + pos);
        }
    }
    stats.guardHits += in.guardHits() + out.guardHits();
    plugins.clear();

    int same = 0;
    size_t frames = 0;
    for (int i = 0; i < count; ++i) {
        const Setup& s = setups[static_cast<size_t>(i)];
        const Channels alone = renderWith(c, s, inputs[static_cast<size_t>(i)], stats);
        const int used = s.stereoOut ? 2 : 1;
        const size_t diff = differences(alone, together[static_cast<size_t>(i)], used);
        frames += alone.empty() ? 0 : alone[0].size();
        if (diff == 0)
            ++same;
        else
            c.fail("instance %d (%s) differs from one alone in %zu samples", i, s.describe().c_str(), diff);
    }
    c.figure("%d instances alive at once, 7 rates, 4 voice counts, 3 channel paths", count);
    c.figure("%d of %d identical to one instance alone", same, count);
    c.figure("%.1f M frames", frames * 2 / 1e6);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// Closing in every state short of processing: right after creation, after
// configuration, after processing without resume, after suspend.
void closeWithoutResume(Case& c) {
    const int rounds = 50;
    LeakWatch leaks;
    StreamStats stats;
    for (int i = 0; i < rounds; ++i) {
        if (i == rounds / 2) leaks.half();
        if (auto p = c.create()) p->close(false);  // never configured
        if (auto p = c.create()) {
            p->dispatch(effSetSampleRate, 0, 0, nullptr, 48000);
            p->dispatch(effSetBlockSize, 0, 512);
            p->close(false);
        }
        if (auto p = c.create()) {
            p->dispatch(effSetSampleRate, 0, 0, nullptr, 96000);
            p->dispatch(effSetBlockSize, 0, 512);
            StreamOptions options;
            options.outputsUsed = 1;
            options.limit = kOutputClamp;
            runStream(*p, shortNote(), options, stats);
            p->close(false);
        }
        if (auto p = c.create()) {
            p->dispatch(effMainsChanged, 0, 0);  // suspend without a resume before it
            p->close(false);
        }
    }
    leaks.end();
    c.figure("%d rounds of 4 effects closed unresumed", rounds);
    leaks.report(c, rounds);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// 1000 suspend-resume cycles: without processing between them the effect
// afterwards gives exactly what a fresh effect gives; with a block in every
// cycle it stays clean and holds no more memory.
void suspendResume(Case& c) {
    const int cycles = c.options().longBudget ? 10000 : 1000;
    Setup setup;
    setup.rate = 96000;
    const Channels note = stereo(sungNote(setup.rate, 196, 0.5));

    StreamStats stats;
    auto cycled = createConfigured(c, setup);
    if (!cycled) return;
    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        cycled->dispatch(effMainsChanged, 0, 0);
        cycled->dispatch(effMainsChanged, 0, 1);
    }
    const double idleSeconds = secondsSince(start);
    StreamOptions options;
    options.limit = kOutputClamp;
    const Channels afterCycles = runStream(*cycled, note, options, stats);
    const Channels fresh = renderWith(c, setup, note, stats);
    const size_t diff = differences(afterCycles, fresh);
    if (diff) c.fail("after %d cycles the output differs from a fresh effect's in %zu samples", cycles, diff);

    auto busy = createConfigured(c, setup);
    if (!busy) return;
    LeakWatch leaks;
    const Channels block = stereo(sungNote(setup.rate, 196, 512 / setup.rate));
    for (int i = 0; i < cycles; ++i) {
        if (i == cycles / 2) leaks.half();
        busy->dispatch(effMainsChanged, 0, 0);
        busy->dispatch(effMainsChanged, 0, 1);
        runStream(*busy, block, options, stats);
    }
    leaks.end();
    c.figure("%d cycles, %.1f us each", cycles, 1e6 * idleSeconds / cycles);
    c.figure("then %s a fresh effect", diff ? "unlike" : "identical to");
    c.figure("%d cycles with a block each", cycles);
    leaks.report(c, cycles);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// Blocks before any resume: the engine runs with its own channel defaults
// (mono in, mono out) until the first configuration; the first channel is
// processed, nothing is written outside it.
void processBeforeResume(Case& c) {
    StreamStats stats;
    int rounds = 0;
    bool secondWritten = false;
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        auto p = c.create();
        if (!p) return;
        p->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        p->dispatch(effSetBlockSize, 0, 512);
        const Channels note = withSilence(stereo(sungNote(rate, 262, 0.5)), static_cast<size_t>(rate * 0.1));
        StreamOptions options;
        options.outputsUsed = 1;
        options.limit = kOutputClamp;
        const Channels out = runStream(*p, note, options, stats);
        for (float v : out[1]) secondWritten = secondWritten || !GuardedChannels::isSentinel(v);
        // Then resumed, as a host that started late.
        p->dispatch(effMainsChanged, 0, 1);
        options.outputsUsed = 2;
        runStream(*p, note, options, stats);
        ++rounds;
    }
    c.figure("%d rates, %zu frames before and after resume", rounds, stats.frames);
    c.figure("second output %s before resume", secondWritten ? "written" : "untouched");
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

// effClose while the editor is open (in a real parent window, or offscreen
// where there is no window system), after idling, gestures and processing:
// the effect closes its window itself.
void closeWithEditorOpen(Case& c) {
    std::string why;
    std::unique_ptr<ParentWindow> parent = ParentWindow::open(450, 365, why);
    const int rounds = 20;
    int opened = 0;
    const char* kind = "";
    StreamStats stats;
    for (int i = 0; i < rounds; ++i) {
        auto plugin = createConfigured(c, Setup{});
        if (!plugin) return;
        std::unique_ptr<EditorSession> editor = EditorSession::prepare(*plugin, parent.get(), why);
        if (!editor) {
            c.skip("no window for the editor (" + why + ")");
            return;
        }
        kind = editor->kind();
        ERect* rect = nullptr;
        plugin->dispatch(effEditGetRect, 0, 0, &rect);
        opened += editor->open();
        for (int k = 0; k < 5; ++k) {
            editor->idle();
            editor->gesture(k);
            StreamOptions options;
            runStream(*plugin, shortNote(), options, stats);
        }
        plugin->close();  // no effEditClose before it
        if (parent) parent->pump();
    }
    if (opened == 0)
        c.figure("%d effects closed after effEditOpen; the editor declined to open in %s", rounds, kind);
    else
        c.figure("%d effects closed with the editor open in %s", rounds, kind);
    // An editor that opens must open every time.
    if (opened != 0 && opened != rounds) c.fail("the editor opened %d times of %d", opened, rounds);
    if (!stats.clean()) c.fail("%s", stats.faults().c_str());
}

}  // namespace

VALIDATE_CASE(100, "lifecycle.open_close_cold", openCloseCold);
VALIDATE_CASE(110, "lifecycle.open_close_warm", openCloseWarm);
VALIDATE_CASE(120, "lifecycle.instances_64", manyInstances);
VALIDATE_CASE(130, "lifecycle.close_without_resume", closeWithoutResume);
VALIDATE_CASE(140, "lifecycle.suspend_resume", suspendResume);
VALIDATE_CASE(150, "lifecycle.process_before_resume", processBeforeResume);
VALIDATE_CASE(160, "lifecycle.close_with_editor_open", closeWithEditorOpen);

}  // namespace validate
