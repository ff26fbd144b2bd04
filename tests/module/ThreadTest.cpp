// Parameter, program, program-name and text-entry calls from other threads
// while the audio thread processes: built with ThreadSanitizer by `make
// test`, which fails on any data race.
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/offscreen/OffscreenAccess.h"
#include "tests/module/ModuleFixture.h"

TEST_F(ModuleTest, ParameterCallsRaceFreeAgainstProcessing) {
    plugin->start(96000, 256);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    bool finite = true;

    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* io[2] = {l.data(), r.data()};
        for (int n = 0; n < 400 || !stop.load(); ++n) {
            for (int k = 0; k < 256; ++k) l[k] = r[k] = 0.3f * std::sin(0.05f * (n * 256 + k));
            plugin->processReplacing(io, io, 256);
            for (float v : l) finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
            if (n > 4000) break;
        }
    });
    std::thread automation([&] {
        for (int i = 0; blocks.load() < 300; ++i) {
            plugin->setParameter(i % 5, static_cast<float>((i * 37) % 101) / 100.0f);
            if (i % 50 == 0) plugin->dispatch(effSetProgram, 0, (i / 50) % 10);
        }
    });
    std::thread gui([&] {
        for (int i = 0; blocks.load() < 300; ++i) {
            std::string text = std::to_string(20 + i % 150);
            plugin->dispatch(effString2Parameter, 1 + i % 4, 0, &text[0]);
            plugin->parameterDisplay(i % 5);
            plugin->getParameter(i % 5);
        }
    });
    // One thread renames programs while another lists them: every name read
    // back is whole and terminated.
    bool namesWhole = true;
    std::thread renaming([&] {
        for (int i = 0; blocks.load() < 300; ++i) {
            std::string name = i % 2 ? "Init" : "A much longer program name, cut";
            plugin->dispatch(effSetProgramName, 0, 0, &name[0]);
        }
    });
    std::thread listing([&] {
        for (int i = 0; blocks.load() < 300; ++i) {
            char text[kVstMaxProgNameLen + 8];
            std::memset(text, 'x', sizeof text);
            plugin->dispatch(i % 2 ? effGetProgramName : effGetProgramNameIndexed, i % 10, 0, text);
            const size_t length = strnlen(text, sizeof text);
            namesWhole = namesWhole && length < kVstMaxProgNameLen;
        }
    });
    automation.join();
    gui.join();
    renaming.join();
    listing.join();
    stop = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(namesWhole);
}

// The editor on its thread (open, idle, drags, close) while host threads
// automate parameters, select programs and switch the output between mono
// and stereo: the notifications reach the window only through idle.
TEST_F(ModuleTest, EditorNotificationsRaceFreeAgainstTheEditorThread) {
    OffscreenEditorAccess access{};
    access.version = ENSEMBLIX_OFFSCREEN_VERSION;
    ASSERT_EQ(plugin->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access), 1);
    std::atomic<int> rounds{0};
    std::thread automation([&] {
        for (int i = 0; rounds.load() < 60; ++i) {
            plugin->setParameter(i % 5, static_cast<float>((i * 29) % 101) / 100.0f);
            if (i % 40 == 0) plugin->dispatch(effSetProgram, 0, (i / 40) % 10);
        }
    });
    std::thread configuration([&] {
        for (int i = 0; rounds.load() < 60; ++i) {
            plugin->dispatch(effConnectOutput, 1, i % 2);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 60; ++round) {
        ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 1);
        for (int k = 0; k < 10; ++k) {
            plugin->dispatch(effEditIdle);
            access.mouseDown(access.context, 148, 240 - k, 1);
            access.mouseMoved(access.context, 148, 230 - k, 1);
            access.mouseUp(access.context, 148, 230 - k, 1);
            access.mouseDown(access.context, 388, 200, 1 | 16);  // control-click on the spread slider
            access.mouseUp(access.context, 388, 200, 1 | 16);
        }
        if (round % 3 == 0) {
            access.mouseDown(access.context, 60, 107, 1);
            access.mouseDown(access.context, 60, 147, 1);
        }
        plugin->dispatch(effEditIdle);
        plugin->dispatch(effEditClose);
        rounds.fetch_add(1);
    }
    automation.join();
    configuration.join();
}
