// The editor closed by the host inside a callback of a gesture, as hosts
// that run their own event loop there do: inside audioMasterAutomate,
// audioMasterBeginEdit and audioMasterEndEdit, from a wheel notch, a drag
// and a pick in the voice menu, with and without opening it again at once.
// The plug-in must go on safely (the sanitizer build checks the memory),
// the host must hear the end of every gesture it heard begin and nothing
// else from the closed window, and the editor must open and work again.

#include <string>

#include "tests/support/GestureLog.h"
#include "tests/validate/EditorHost.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

const char* callbackName(VstInt32 opcode) {
    return opcode == audioMasterAutomate ? "automate" : opcode == audioMasterBeginEdit ? "beginEdit" : "endEdit";
}

void closeInCallback(Case& c, VstInt32 opcode) {
    int rounds = 0, closes = 0;
    for (EditorGesture gesture : {EditorGesture::Wheel, EditorGesture::Drag, EditorGesture::MenuPick})
        for (bool reopen : {false, true}) {
            const std::string where = format("closed inside %s from the %s%s", callbackName(opcode),
                                             gestureName(gesture), reopen ? ", opened again there" : "");
            vsthost::Plugin* host = nullptr;
            bool armed = true;
            size_t closedAt = 0;
            vsthost::HostAnswers answers;
            answers.onCall = [&](const vsthost::HostCall& call) {
                if (!host || !armed || call.opcode != opcode) return;
                armed = false;
                closedAt = host->calls().size() - 1;
                host->dispatch(effEditClose);
                if (reopen) host->dispatch(effEditOpen, 0, 0, nullptr);
            };
            auto plugin = c.create(answers);
            if (!plugin) return;
            std::string why;
            std::unique_ptr<EditorSession> editor = EditorSession::prepare(*plugin, nullptr, why);
            if (!editor) {
                c.skip("no offscreen editor (" + why + ")");
                return;
            }
            host = plugin.get();
            ++rounds;
            if (!editor->open()) {
                c.fail("%s: the editor did not open", where.c_str());
                continue;
            }
            editor->idle();
            plugin->clearCalls();
            editor->perform(gesture);
            editor->idle();
            if (armed) {
                c.fail("%s: the gesture made no such callback", where.c_str());
                continue;
            }
            ++closes;
            const std::string fault = testsupport::gestureFault(plugin->calls(), 0, closedAt);
            if (!fault.empty()) c.fail("%s: %s", where.c_str(), fault.c_str());
            if (editor->showing() != reopen)
                c.fail("%s: the window is %s", where.c_str(), reopen ? "not open" : "still open");
            // And it works again.
            if (!reopen && !editor->open()) c.fail("%s: the editor did not open again", where.c_str());
            plugin->clearCalls();
            editor->perform(EditorGesture::Wheel);
            if (plugin->callsOf(audioMasterBeginEdit).size() != 1 ||
                !testsupport::gestureFault(plugin->calls()).empty())
                c.fail("%s: a wheel notch afterwards is not one gesture", where.c_str());
            editor->close();
            plugin->close();
        }
    c.figure("%d gestures (wheel, drag, menu; closed, closed and opened), %d closes inside %s", rounds, closes,
             callbackName(opcode));
}

void closeInAutomate(Case& c) { closeInCallback(c, audioMasterAutomate); }
void closeInBeginEdit(Case& c) { closeInCallback(c, audioMasterBeginEdit); }
void closeInEndEdit(Case& c) { closeInCallback(c, audioMasterEndEdit); }

}  // namespace

VALIDATE_CASE(170, "editor.close_in_automate", closeInAutomate);
VALIDATE_CASE(171, "editor.close_in_begin_edit", closeInBeginEdit);
VALIDATE_CASE(172, "editor.close_in_end_edit", closeInEndEdit);

}  // namespace validate
