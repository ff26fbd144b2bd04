// The LV2 editor: an X11 UI in its own module, the plug-in's editor on the
// host's window (ui:parent), driven by the idle interface, talking to the
// plug-in through its control ports only.
//
// The UI is the editor's parameter bridge: it keeps the ports' values as the
// host reports them (port events), and sends the user's changes back as port
// writes in host units, begin and end of a gesture as touch where the host
// offers it. Every call comes on the host's UI thread.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

#include "core/PluginCore.h"
#include "editor/EnsembleEditor.h"
#include "lv2/Lv2Ports.h"
#include "platform/bridge/ParameterBridge.h"

namespace {

using namespace lv2ports;

class Lv2Ui final : public ParameterBridge {
public:
    Lv2Ui(const Layout& l, LV2UI_Write_Function write, LV2UI_Controller controller, const LV2_Feature* const* features)
        : layout(l), write(write), controller(controller), editor(this) {
        const LV2UI_Resize* resize = nullptr;
        for (int i = 0; features && features[i]; ++i) {
            const char* uri = features[i]->URI;
            if (std::strcmp(uri, LV2_UI__parent) == 0) parent = features[i]->data;
            if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(features[i]->data);
            if (std::strcmp(uri, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>(features[i]->data);
        }
        for (int32_t i = 0; i < kParameterCount; ++i) values[i] = parameterDefault(i);
        if (!parent || !editor.open(parent)) return;
        if (resize) resize->ui_resize(resize->handle, EnsembleEditor::kWidth, EnsembleEditor::kHeight);
    }
    ~Lv2Ui() { editor.close(); }

    // The child window, or null when none could be made.
    LV2UI_Widget widget() const {
        CFrame* frame = editor.getFrame();
        if (!editor.isOpen() || !frame || !frame->getPlatformWindow()) return nullptr;
        return frame->getPlatformWindow()->nativeHandle();
    }

    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        if (port >= kFirstAudioPort || format != 0 || size != sizeof(float) || !buffer) return;
        const int32_t index = static_cast<int32_t>(port);
        values[index] = portToNormalized(index, *static_cast<const float*>(buffer));
        editor.setParameter(index, values[index]);
    }

    int idle() {
        editor.idle();
        return 0;
    }

    // --- ParameterBridge ---------------------------------------------------------
    float getParameter(int32_t index) override { return isParameterIndex(index) ? values[index] : 0; }
    void getParameterDisplay(int32_t index, char* text) override {
        PluginCore::displayOf(index, getParameter(index), layout.stereoOut, text, 9);
    }
    float getParameterDefault(int32_t index) override { return parameterDefault(index); }
    bool beginEdit(int32_t index) override { return gesture(index, true); }
    void setParameterAutomated(int32_t index, float value) override {
        if (!isParameterIndex(index)) return;
        const float port = normalizedToPort(index, value);
        // Kept as the plug-in will take it: the port's value, converted back.
        values[index] = portToNormalized(index, port);
        write(controller, static_cast<uint32_t>(index), sizeof port, 0, &port);
        editor.setParameter(index, values[index]);
    }
    bool endEdit(int32_t index) override { return gesture(index, false); }
    bool isStereoOutput() const override { return layout.stereoOut; }

private:
    bool gesture(int32_t index, bool begin) {
        if (!touch || !isParameterIndex(index)) return false;
        touch->touch(touch->handle, static_cast<uint32_t>(index), begin);
        return true;
    }

    const Layout& layout;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    void* parent = nullptr;
    const LV2UI_Touch* touch = nullptr;
    float values[kParameterCount] = {};
    EnsembleEditor editor;
};

const Layout* layoutOf(const char* pluginUri) {
    for (const Layout& l : kLayouts)
        if (pluginUri && std::strcmp(l.uri, pluginUri) == 0) return &l;
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    const Layout* layout = layoutOf(pluginUri);
    if (!layout || !write || !widget) return nullptr;
    try {
        std::unique_ptr<Lv2Ui> ui(new Lv2Ui(*layout, write, controller, features));
        *widget = ui->widget();
        if (!*widget) return nullptr;  // no parent, no display or no libX11: the host shows its own controls
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle h) { delete static_cast<Lv2Ui*>(h); }

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    static_cast<Lv2Ui*>(h)->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle h) { return static_cast<Lv2Ui*>(h)->idle(); }

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {ENSEMBLIX_LV2_URI ":ui", instantiate, cleanup, portEvent, extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
