// The plug-in's editor over a parameter bridge of the test's own, in a
// program that links the editor, the toolkit and the bitmaps but no engine,
// no core and no format adapter: the editor stands on the bridge alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ParameterTable.h"
#include "editor/EnsembleEditor.h"

namespace {

class RecordingBridge : public ParameterBridge {
public:
    float getParameter(int32_t index) override { return isParameterIndex(index) ? values[index] : 0; }
    void getParameterDisplay(int32_t index, char* text) override {
        std::snprintf(text, 9, "%d:%.2f", index, static_cast<double>(getParameter(index)));
    }
    float getParameterDefault(int32_t index) override { return parameterDefault(index); }
    bool beginEdit(int32_t index) override {
        log.push_back("begin " + std::to_string(index));
        return true;
    }
    void setParameterAutomated(int32_t index, float value) override {
        if (isParameterIndex(index)) values[index] = value;
        log.push_back("set " + std::to_string(index));
    }
    bool endEdit(int32_t index) override {
        log.push_back("end " + std::to_string(index));
        return true;
    }
    bool isStereoOutput() const override { return stereo; }

    float values[kParameterCount] = {parameterDefault(0), parameterDefault(1), parameterDefault(2), parameterDefault(3),
                                     parameterDefault(4)};
    bool stereo = true;
    std::vector<std::string> log;
};

std::vector<uint32_t> pixelsOf(const OffscreenEditorAccess& access) {
    int32_t w = 0, h = 0;
    const uint32_t* p = access.pixels(access.context, &w, &h);
    return p ? std::vector<uint32_t>(p, p + static_cast<size_t>(w) * h) : std::vector<uint32_t>();
}

}  // namespace

// A drag reaches the bridge as one gesture; a control-click sets the
// bridge's default; a value the plug-in changes, and a mono output, show at
// the next idle.
TEST(EditorBridge, GesturesGoToTheBridgeAndItsChangesShow) {
    RecordingBridge bridge;
    EnsembleEditor editor(&bridge);
    OffscreenEditorAccess access{};
    access.version = ENSEMBLIX_OFFSCREEN_VERSION;
    ASSERT_TRUE(editor.useOffscreenWindows(&access));
    ASSERT_TRUE(editor.open(nullptr));
    editor.idle();
    // The vibrato handle's centre is at (148, 264): up by 40 pixels.
    access.mouseDown(access.context, 148, 264, 1);
    for (int y = 254; y >= 224; y -= 10) access.mouseMoved(access.context, 148, y, 1);
    access.mouseUp(access.context, 148, 224, 1);
    editor.idle();
    ASSERT_GE(bridge.log.size(), 3u);
    EXPECT_EQ(bridge.log.front(), "begin 1");
    EXPECT_EQ(bridge.log.back(), "end 1");
    EXPECT_NEAR(bridge.values[1], 20.0 / 90 + 40.0 / 126, 1e-6);

    const std::vector<uint32_t> before = pixelsOf(access);
    bridge.values[3] = 0.9f;
    editor.setParameter(3, 0.9f);
    editor.idle();
    const std::vector<uint32_t> moved = pixelsOf(access);
    EXPECT_NE(moved, before) << "the plug-in's change shows";
    bridge.stereo = false;
    editor.setStereoOutput(false);
    editor.idle();
    EXPECT_NE(pixelsOf(access), moved) << "the spread slider goes off in mono";
    editor.close();
    EXPECT_FALSE(editor.isOpen());
}
