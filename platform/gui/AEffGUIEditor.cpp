/*
 * Connects an editor's frame to the parameter bridge on one side and to its window, the system's
 * or an offscreen one, on the other. Gesture brackets pass through beginEdit and endEdit, which
 * keep openGestures as the record of what still has to end; closeFrame ends whatever is left in
 * it. Idle reaches the frame directly, or by way of the window when the call comes on another
 * thread. In offscreen mode a table of plain functions feeds input to the frame and reads its back
 * buffer.
 */
#include "platform/gui/AEffGUIEditor.h"

#include <algorithm>

#include "platform/gui/SystemWindow.h"
#include "platform/gui/offscreen/OffscreenWindow.h"

AEffGUIEditor::AEffGUIEditor(AudioEffect* owner) : AEffEditor(owner), bridge(owner) {}

AEffGUIEditor::AEffGUIEditor(ParameterBridge* parameters) : AEffEditor(nullptr), bridge(parameters) {}

int AEffGUIEditor::windowSystemFd() const {
    gui::PlatformWindow* window = frame ? frame->getPlatformWindow() : nullptr;
    return window ? window->eventDescriptor() : -1;
}

void AEffGUIEditor::tickOnWindowMessages(int milliseconds) {
    if (gui::PlatformWindow* window = frame ? frame->getPlatformWindow() : nullptr) window->tickIdle(milliseconds);
}

AEffGUIEditor::~AEffGUIEditor() = default;

bool AEffGUIEditor::getRect(ERect** out) {
    *out = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr) { return AEffEditor::open(ptr); }

void AEffGUIEditor::close() { AEffEditor::close(); }

bool AEffGUIEditor::idleHandedOver() {
    gui::PlatformWindow* window = frame ? frame->getPlatformWindow() : nullptr;
    // Without a window there is no thread to hand over to, so the caller goes on and runs the idle
    // itself.
    if (!window || window->onWindowThread()) return false;
    window->requestIdle();
    return true;
}

void AEffGUIEditor::idle() {
    if (idleHandedOver()) return;
    if (frame) frame->idle();
}

void AEffGUIEditor::setParameter(VstInt32, float) {}

void AEffGUIEditor::closeFrame() {
    CFrame* closing = frame;
    // Cleared before the window closes, so a call that comes back in during close() finds no frame
    // and cannot close it twice. The local pointer keeps it reachable until forget() below.
    frame = nullptr;
    if (closing) closing->close();
    // Ended here, in the order begun; the frame's own ends come too late
    // (or never, when the close came inside the control's call) and are
    // not passed on.
    std::vector<int32_t> ending;
    // Taken out of the member first: an endEdit that arrives during the loop finds no open tag and
    // is dropped, so the host hears each end once.
    ending.swap(openGestures);
    for (int32_t tag : ending)
        if (bridge) bridge->endEdit(tag);
    if (closing) closing->forget();
}

void AEffGUIEditor::beginEdit(int32_t tag) {
    // Counted before the host hears it: a close inside that call ends it.
    openGestures.push_back(tag);
    if (bridge) bridge->beginEdit(tag);
}

void AEffGUIEditor::endEdit(int32_t tag) {
    // Only the end of a gesture the host heard begin (and not yet end).
    const auto open = std::find(openGestures.begin(), openGestures.end(), tag);
    if (open == openGestures.end()) return;
    // Removed before the host is told, so a close inside that call does not end the same gesture
    // again.
    openGestures.erase(open);
    if (bridge) bridge->endEdit(tag);
}

std::unique_ptr<gui::PlatformWindow> AEffGUIEditor::createWindow(void* parent, const CRect& size,
                                                                 gui::WindowListener& listener) {
    if (offscreen) return std::make_unique<gui::OffscreenWindow>(listener);
    return gui::createSystemWindow(parent, size, listener);
}

namespace {

// The context must be the AEffGUIEditor pointer that useOffscreenWindows stored. The frame is
// looked up on each call, so input after a close is ignored.
CFrame* frameOf(void* context) { return static_cast<AEffGUIEditor*>(context)->getFrame(); }

void offscreenMouseDown(void* context, int32_t x, int32_t y, int32_t buttons) {
    if (CFrame* f = frameOf(context)) f->windowMouseDown(CPoint(x, y), buttons);
}
void offscreenMouseMoved(void* context, int32_t x, int32_t y, int32_t buttons) {
    if (CFrame* f = frameOf(context)) f->windowMouseMoved(CPoint(x, y), buttons);
}
void offscreenMouseUp(void* context, int32_t x, int32_t y, int32_t buttons) {
    if (CFrame* f = frameOf(context)) f->windowMouseUp(CPoint(x, y), buttons);
}
void offscreenKeyDown(void* context, int32_t key) {
    if (CFrame* f = frameOf(context)) f->windowKeyDown(key);
}
void offscreenWheel(void* context, int32_t x, int32_t y, float notches, int32_t buttons) {
    if (CFrame* f = frameOf(context)) f->windowWheel(CPoint(x, y), notches, buttons);
}
const uint32_t* offscreenPixels(void* context, int32_t* width, int32_t* height) {
    CFrame* f = frameOf(context);
    const gui::PixelBuffer* p = f ? &f->getBackBuffer() : nullptr;
    if (width) *width = p ? p->width() : 0;
    if (height) *height = p ? p->height() : 0;
    // The pixels stay the frame's own. With no frame the sizes are reported as 0 and the result is
    // null.
    return p && !p->empty() ? p->pixels() : nullptr;
}

}  // namespace

bool AEffGUIEditor::useOffscreenWindows(OffscreenEditorAccess* access) {
    // Checked before anything is written, so a refused record stays untouched and the editor keeps
    // using system windows.
    if (!access || access->version != ENSEMBLIX_OFFSCREEN_VERSION) return false;
    offscreen = true;
    access->context = this;
    access->mouseDown = offscreenMouseDown;
    access->mouseMoved = offscreenMouseMoved;
    access->mouseUp = offscreenMouseUp;
    access->keyDown = offscreenKeyDown;
    access->wheel = offscreenWheel;
    access->pixels = offscreenPixels;
    return true;
}
