// The LV2 editor: an X11 UI in its own module, the plug-in's editor on the
// host's window (ui:parent), driven by the idle interface, talking to the
// plug-in through its control ports only.
//
// The editor speaks to an effect: it gets one here that holds no audio of
// its own but mirrors the ports. The host's port events set its values (and
// so the controls); the user's gestures come back from it as automation,
// written to the ports, begin and end of a gesture as touch where the host
// offers it.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

#include "editor/EnsembleEditor.h"
#include "lv2/Lv2Ports.h"
#include "shell/EnsembleEffect.h"

namespace {

using namespace lv2ports;

class Lv2Ui {
public:
    Lv2Ui(const Layout& layout, LV2UI_Write_Function write, LV2UI_Controller controller, const LV2_Feature* const* features)
        : write(write), controller(controller) {
        void* parent = nullptr;
        const LV2UI_Resize* resize = nullptr;
        for (int i = 0; features && features[i]; ++i) {
            const char* uri = features[i]->URI;
            if (std::strcmp(uri, LV2_UI__parent) == 0) parent = features[i]->data;
            if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(features[i]->data);
            if (std::strcmp(uri, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>(features[i]->data);
        }
        mirror.reset(new EnsembleEffect(&Lv2Ui::master));
        mirror->getAeffect()->user = this;
        mirror->setIoConfiguration(layout.stereoIn, layout.stereoOut);
        editor = static_cast<EnsembleEditor*>(mirror->getEditor());
        if (!parent || !editor->open(parent)) return;
        if (resize) resize->ui_resize(resize->handle, EnsembleEditor::kWidth, EnsembleEditor::kHeight);
    }
    ~Lv2Ui() {
        if (editor) editor->close();
    }

    // The child window, or 0 when none could be made.
    LV2UI_Widget widget() const {
        CFrame* frame = editor->getFrame();
        if (!editor->isOpen() || !frame || !frame->getPlatformWindow()) return nullptr;
        return frame->getPlatformWindow()->nativeHandle();
    }

    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        if (port >= kFirstAudioPort || format != 0 || size != sizeof(float) || !buffer) return;
        const int32_t index = static_cast<int32_t>(port);
        mirror->setParameter(index, portToNormalized(index, *static_cast<const float*>(buffer)));
    }

    int idle() {
        editor->idle();
        return 0;
    }

private:
    static VstIntPtr VSTCALLBACK master(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
        if (opcode == audioMasterVersion) return 2400;
        Lv2Ui* self = effect ? static_cast<Lv2Ui*>(effect->user) : nullptr;
        if (!self || !isParameterIndex(index)) return 0;
        switch (opcode) {
        case audioMasterAutomate: {
            const float value = normalizedToPort(index, opt);
            self->write(self->controller, static_cast<uint32_t>(index), sizeof value, 0, &value);
            return 1;
        }
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            if (self->touch) self->touch->touch(self->touch->handle, static_cast<uint32_t>(index), opcode == audioMasterBeginEdit);
            return 1;
        default:
            return 0;
        }
    }

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch = nullptr;
    std::unique_ptr<EnsembleEffect> mirror;
    EnsembleEditor* editor = nullptr;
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
