// Threads: processing on one thread while others automate every parameter
// and switch programs, reconfigure the channels, rename and list programs,
// and (with a window system) open, idle and close the editor. Built with
// ThreadSanitizer by `make test`, where any data race fails the run; in the
// plain build it checks that nothing crashes and every sample is finite.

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

void concurrent(Case& c) {
    Setup setup;
    setup.rate = 96000;
    setup.voices = 16;
    setup.blockSize = 256;
    auto plugin = createConfigured(c, setup);
    if (!plugin) return;
    std::string why;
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
                position = (position + 1) % input.size();
            }
            out.poison();
            plugin->processReplacing(in.pointers(), out.pointers(), setup.blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < setup.blockSize; ++k) {
                    const float v = out[ch][k];
                    if (GuardedChannels::isSentinel(v)) continue;  // channel 1 while the output is mono
                    if (!std::isfinite(v))
                        nonFinite.fetch_add(1, std::memory_order_relaxed);
                    else if (std::fabs(v) > bound)
                        unbounded.fetch_add(1, std::memory_order_relaxed);
                }
            if (in.guardHits() || out.guardHits()) nonFinite.fetch_add(1000000);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread automation([&] {
        for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            plugin->setParameter(static_cast<VstInt32>(i % kNumParams), static_cast<float>((i * 37) % 101) / 100.0f);
            plugin->getParameter(static_cast<VstInt32>(i % kNumParams));
            plugin->parameterDisplay(static_cast<VstInt32>(i % kNumParams));
            if (i % 40 == 0) plugin->dispatch(effSetProgram, 0, (i / 40) % kNumPrograms);
            if (i % 60 == 0) {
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
            out.type = i % 2 == 0 ? kSpeakerArrMono : kSpeakerArrStereo;
            in.numChannels = in.type == kSpeakerArrMono ? 1 : 2;
            out.numChannels = out.type == kSpeakerArrMono ? 1 : 2;
            switch (i % 3) {
            case 0: plugin->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out); break;
            case 1: plugin->dispatch(effConnectInput, 1, i % 4 < 2); break;
            default: plugin->dispatch(effConnectOutput, 1, i % 5 < 3); break;
            }
            configurations.fetch_add(1, std::memory_order_relaxed);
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
    std::thread editorThread;
    std::unique_ptr<EditorSession> editor = EditorSession::prepare(*plugin, parent.get(), why);
    if (editor) {
        editorThread = std::thread([&] {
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
    if (blocks.load() < 10) c.fail("only %ld blocks processed", blocks.load());
}

}  // namespace

VALIDATE_CASE(700, "threads.concurrent", concurrent);

}  // namespace validate
