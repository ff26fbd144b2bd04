// Threads: processing on one thread while others automate every parameter
// and switch programs, reconfigure the channels, rename and list programs,
// and (with a window system) open, idle and close the editor. Built with
// ThreadSanitizer by `make test`, where any data race fails the run; in the
// plain build it checks that nothing crashes and every sample is finite.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "shell/EnsembleEffect.h"
#include "tests/validate/EditorHost.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

// Stresses one plugin instance from several threads in two ways. concurrent starts workers that
// loop until a shared stop flag is raised; they share no data of their own beyond that flag and
// the atomic tallies, which are reported once the threads have joined. setterRace instead uses
// raceTrials to release two opposing setters together, thousands of times, and after each pair
// compares what the plugin reports with what it renders. In concurrent a single thread does the
// processing, while in setterRace the calling thread renders, and only while both racers are
// waiting.
void concurrent(Case& c) {
    Setup setup;
    setup.rate = 96000;
    setup.voices = 16;
    setup.blockSize = 256;
    auto plugin = createConfigured(c, setup);
    if (!plugin) return;
    std::string why;
    // Declared after plugin and before editor, so that on return the editor session is destroyed
    // first, then its parent window, then the plugin both were made for.
    std::unique_ptr<ParentWindow> parent = ParentWindow::open(450, 365, why);

    const std::vector<float> input = sungPhrase(setup.rate);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, parameterCalls{0}, configurations{0}, nameCalls{0}, editorCycles{0};
    std::atomic<size_t> nonFinite{0}, unbounded{0};
    const float bound = kOutputClamp;

    std::thread audio([&] {
        GuardedChannels in(2, setup.blockSize), out(2, setup.blockSize);
        size_t position = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int k = 0; k < setup.blockSize; ++k) {
                in[0][k] = in[1][k] = input[position];
                // The wrap loops the phrase for as long as the thread runs, whatever its length is
                // relative to the block size.
                position = (position + 1) % input.size();
            }
            // Refilled before every call, so a frame that still holds the sentinel afterwards was
            // not written by this call rather than by an earlier one.
            out.poison();
            plugin->processReplacing(in.pointers(), out.pointers(), setup.blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < setup.blockSize; ++k) {
                    const float v = out[ch][k];
                    if (GuardedChannels::isSentinel(v)) continue;  // channel 1 while the output is mono
                    // Finiteness is tested before size because a comparison with NaN is false: the
                    // bound test alone would let NaN through. An infinity is counted here and not
                    // a second time as unbounded.
                    if (!std::isfinite(v))
                        nonFinite.fetch_add(1, std::memory_order_relaxed);
                    else if (std::fabs(v) > bound)
                        unbounded.fetch_add(1, std::memory_order_relaxed);
                }
            // One counter carries two findings: each block with a guard hit adds a million, each
            // bad sample adds one. Three bad samples and one guard hit give 1000003, which the
            // checks at the end split into a buffer overrun and 3 samples.
            if (in.guardHits() || out.guardHits()) nonFinite.fetch_add(1000000);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread automation([&] {
        for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // 37 and 101 share no factor, so the value visits all of 0.00 to 1.00 in steps of 0.01
            // in a scattered order: i = 1 gives 0.37, i = 3 gives 111 % 101 = 10, hence 0.10.
            plugin->setParameter(static_cast<VstInt32>(i % kNumParams), static_cast<float>((i * 37) % 101) / 100.0f);
            plugin->getParameter(static_cast<VstInt32>(i % kNumParams));
            plugin->parameterDisplay(static_cast<VstInt32>(i % kNumParams));
            // The program number travels in the value argument and moves on by one every 40
            // passes: 0 at i = 0, 1 at i = 40, wrapping at kNumPrograms.
            if (i % 40 == 0) plugin->dispatch(effSetProgram, 0, (i / 40) % kNumPrograms);
            if (i % 60 == 0) {
                // The typed number lies between 10 and 199: i = 60 gives "70", i = 180 gives "190"
                // and i = 240 wraps to "60".
                std::string text = std::to_string(10 + i % 190);
                plugin->dispatch(effString2Parameter, 1 + static_cast<VstInt32>(i % 4), 0, &text[0]);
            }
            parameterCalls.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread channels([&] {
        for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            VstSpeakerArrangement in{}, out{};
            in.type = i % 3 == 0 ? kSpeakerArrMono : kSpeakerArrStereo;
            // The arrangement call is reached at i = 0, 3, 6 and so on, so the output it asks for
            // alternates between mono and stereo.
            out.type = i % 2 == 0 ? kSpeakerArrMono : kSpeakerArrStereo;
            in.numChannels = in.type == kSpeakerArrMono ? 1 : 2;
            out.numChannels = out.type == kSpeakerArrMono ? 1 : 2;
            switch (i % 3) {
            case 0: plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out); break;
            case 1: plugin->dispatch(effConnectInput, 1, i % 4 < 2); break;
            default: plugin->dispatch(effConnectOutput, 1, i % 5 < 3); break;
            }
            configurations.fetch_add(1, std::memory_order_relaxed);
            // Holds this thread to at most about 500 changes a second, so that blocks can run
            // under one configuration before the next arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread names([&] {
        for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            std::string name = "Take " + std::to_string(i);
            plugin->dispatch(effSetProgramName, 0, 0, &name[0]);
            plugin->text(effGetProgramName);
            plugin->text(effGetProgramNameIndexed, static_cast<VstInt32>(i % kNumPrograms));
            nameCalls.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Stays without a thread when there is no editor, hence the joinable test before its join:
    // joining an empty std::thread throws.
    std::thread editorThread;
    // Runs on this thread while the four workers are already calling the plugin. When it yields no
    // session, why is printed as the reason.
    std::unique_ptr<EditorSession> editor = EditorSession::prepare(*plugin, parent.get(), why);
    if (editor) {
        editorThread = std::thread([&] {
            // stop is looked at only between cycles, so every open is followed by its close. The
            // ten idle steps of 5 ms keep the editor open for at least 50 ms per cycle.
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                ERect* rect = nullptr;
                plugin->dispatch(effEditGetRect, 0, 0, &rect);
                editor->open();
                for (int k = 0; k < 10; ++k) {
                    editor->idle();
                    editor->gesture(k);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                editor->close();
                editorCycles.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(c.options().threadSeconds));
    // The workers' relaxed loads need only see this eventually; it is the joins that order their
    // work before the reads below and make the tallies final.
    stop = true;
    audio.join();
    automation.join();
    channels.join();
    names.join();
    if (editorThread.joinable()) editorThread.join();

    c.figure("%.1f s: %ld blocks, %ld parameter calls, %ld channel configurations, %ld program-name calls",
             c.options().threadSeconds, blocks.load(), parameterCalls.load(), configurations.load(), nameCalls.load());
    if (editor)
        c.figure("%ld editor open-idle-close cycles in %s", editorCycles.load(), editor->kind());
    else
        c.figure("no editor thread (%s)", why.c_str());
    if (nonFinite.load() >= 1000000) c.fail("processing wrote outside the host's buffers");
    if (nonFinite.load() % 1000000) c.fail("%zu non-finite samples", nonFinite.load() % 1000000);
    if (unbounded.load()) c.fail("%zu samples beyond the engine's bound", unbounded.load());
    // Without a minimum, a run whose audio thread hardly got going would pass with nothing
    // checked.
    if (blocks.load() < 10) c.fail("only %ld blocks processed", blocks.load());
}


// Runs first and second at the same moment on two threads, trials times, and
// calls after() on this thread once both have returned.
template <class First, class Second, class After>
void raceTrials(int trials, First first, Second second, After after) {
    // The two counters form a barrier. Storing t in round releases both workers into trial t, and
    // done reaches 2 * (t + 1) once both have finished it: 2 after trial 0, 4 after trial 1. round
    // starts at -1 so that neither worker runs before the first store.
    std::atomic<int> round{-1}, done{0};
    auto worker = [&](auto op) {
        for (int t = 0; t < trials; ++t) {
            // Spins instead of sleeping, since a wake-up delay would pull the two operations apart
            // and the race would seldom happen.
            while (round.load() != t) {
            }
            op();
            done.fetch_add(1);
        }
    };
    std::thread a(worker, first), b(worker, second);
    for (int t = 0; t < trials; ++t) {
        round.store(t);
        while (done.load() != 2 * (t + 1)) {
        }
        // Both workers now spin on the next round, so after may use the plugin and plain variables
        // without locking. The sequentially consistent counters make each side's writes visible to
        // the other.
        after(t);
    }
    a.join();
    b.join();
}

// Host automation on the audio thread against a drag in the editor, both on
// one parameter at the same moment: the value the host reads back is the one
// the engine runs. The spread is seen in the output (0 puts every voice in the
// centre, so both channels carry the same signal); the channel configuration
// too (a mono output leaves the second channel alone).
void setterRace(Case& c) {
    Setup setup;
    setup.blockSize = 256;
    auto plugin = createConfigured(c, setup);
    if (!plugin) return;
    const std::vector<float> input = sungPhrase(setup.rate);
    GuardedChannels in(2, setup.blockSize), out(2, setup.blockSize);
    size_t position = 0;
    // position is kept across calls, so successive renders, in warm-up and trials alike, play one
    // continuous looping phrase.
    auto render = [&] {
        for (int k = 0; k < setup.blockSize; ++k) {
            in[0][k] = in[1][k] = input[position];
            position = (position + 1) % input.size();
        }
        out.poison();
        plugin->processReplacing(in.pointers(), out.pointers(), setup.blockSize);
    };
    for (int b = 0; b < 40; ++b) render();  // the voices sound

    const int trials = 3000;
    int spreadMismatches = 0, channelMismatches = 0;
    raceTrials(
        trials, [&] { plugin->setParameter(kParamSpread, 0.0f); }, [&] { plugin->setParameter(kParamSpread, 1.0f); },
        [&](int) {
            // A block with the voices sounding (the phrase has pauses).
            double difference = 0, peak = 0;
            for (int b = 0; b < 400 && peak < 0.01; ++b) {
                render();
                // Both are reset for each block, so the verdict rests on the last block rendered
                // alone and not on quieter ones before it.
                difference = peak = 0;
                for (int k = 0; k < setup.blockSize; ++k) {
                    difference = std::max(difference, double(std::fabs(out[0][k] - out[1][k])));
                    peak = std::max(peak, double(std::fabs(out[0][k])));
                }
            }
            // The limit scales with the level: at a peak of 0.2 the channels may differ by less
            // than 0.000002. For a silent block the test is 0 < 0, so it does not count as
            // centred.
            const bool centred = difference < 1e-5 * peak;
            // Either setter may win. A mismatch is only when the value read back and the sound
            // rendered point to different winners.
            if (centred != (plugin->getParameter(kParamSpread) == 0.0f)) ++spreadMismatches;
        });
    auto arrange = [&](bool stereo) {
        VstSpeakerArrangement i{}, o{};
        i.type = o.type = stereo ? kSpeakerArrStereo : kSpeakerArrMono;
        i.numChannels = o.numChannels = stereo ? 2 : 1;
        plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&i), &o);
    };
    raceTrials(
        trials, [&] { arrange(true); }, [&] { arrange(false); },
        [&](int) {
            render();
            // The first frame is enough: render has just poisoned the buffer, so a sentinel there
            // means that the second channel was left alone.
            const bool secondWritten = !GuardedChannels::isSentinel(out[1][0]);
            char text[64] = {};
            plugin->dispatch(effGetParamDisplay, kParamSpread, 0, text);
            // The display reads "n/a" when the output is mono, so the two tests must agree: both
            // true in stereo, both false in mono.
            if (secondWritten != (std::strcmp(text, "n/a") != 0)) ++channelMismatches;
        });
    c.figure("%d trials each: spread 0 against 1, mono against stereo", trials);
    if (spreadMismatches) c.fail("%d of %d spread races left the engine on the other value", spreadMismatches, trials);
    if (channelMismatches) c.fail("%d of %d channel races left the engine on the other configuration", channelMismatches, trials);
}

}  // namespace

VALIDATE_CASE(700, "threads.concurrent", concurrent);
VALIDATE_CASE(710, "threads.setter_race", setterRace);

}  // namespace validate
