/*
 * Shows the plug-in's one editor inside a window the host supplies, and keeps it ticking while it
 * is shown. Attaching opens the editor and starts its ticks, from window messages on Windows or
 * from the host's run loop elsewhere; removal undoes this in reverse and closes the editor. The
 * run loop calls a small separately counted handler, which passes each tick or descriptor event on
 * to the view. On that path the frame has to be set before attaching, since the run loop is
 * obtained from it.
 */
#include "vst3/Vst3View.h"

#include <cstring>

#include "editor/EnsembleEditor.h"

using namespace vst3;

namespace {

#if defined(_WIN32)
constexpr const char* kPlatformType = kPlatformTypeHWND;
#else
constexpr const char* kPlatformType = kPlatformTypeX11EmbedWindowID;
#endif

}  // namespace

#if !defined(_WIN32)
class Vst3View::RunLoopHandler final : public ITimerHandler, public IEventHandler {
public:
    explicit RunLoopHandler(Vst3View* owner) : view(owner) {}
    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        // Both bases derive from FUnknown, so a plain cast to it would be ambiguous; FUnknown is
        // answered through the timer side, giving one stable identity.
        if (iid && (sameUid(iid, FUnknown::iid) || sameUid(iid, ITimerHandler::iid))) {
            *obj = static_cast<ITimerHandler*>(this);
        } else if (iid && sameUid(iid, IEventHandler::iid)) {
            *obj = static_cast<IEventHandler*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 VST3_CALL addRef() override { return ++references; }
    uint32 VST3_CALL release() override {
        const uint32 n = --references;
        if (n == 0) delete this;
        return n;
    }
    void VST3_CALL onTimer() override {
        if (view) view->idle();
    }
    void VST3_CALL onFDIsSet(FileDescriptor) override {
        if (view) view->idle();
    }
    void detach() { view = nullptr; }

private:
    // Starts at one for the view's own reference, which removed() gives back.
    std::atomic<uint32> references{1};
    Vst3View* view;
};
#endif

Vst3View::Vst3View(FUnknown* viewOwner, EnsembleEditor* ownersEditor) : owner(viewOwner), editor(ownersEditor) {
    owner->addRef();
}

Vst3View::~Vst3View() {
    // Released without removed: the window goes with the view.
    if (isAttached) removed();
    // Comes last because this may be the final reference to the plug-in, and removed() above still
    // needs its editor.
    owner->release();
}

tresult Vst3View::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (iid && (sameUid(iid, FUnknown::iid) || sameUid(iid, IPlugView::iid))) {
        *obj = static_cast<IPlugView*>(this);
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 Vst3View::release() {
    const uint32 n = --references;
    // The count is returned from the local copy, as the member is gone after the delete.
    if (n == 0) delete this;
    return n;
}

tresult Vst3View::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

tresult Vst3View::attached(void* parent, FIDString type) {
    // Attached twice, to no window, or with another system's handle: refused,
    // and the view stays as it was.
    if (isAttached || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    // The plug-in's one editor shows in one view at a time.
    if (editor->isOpen()) return kResultFalse;
    if (!editor->open(parent)) return kResultFalse;
    // Set only once the editor is open, so a failed open leaves the view unattached and able to
    // try again.
    isAttached = true;
#if defined(_WIN32)
    editor->tickOnWindowMessages(kIdleMilliseconds);
#else
    if (plugFrame && !runLoop) {
        void* p = nullptr;
        // A successful query hands over a reference, which is held in runLoop until removed()
        // releases it.
        if (plugFrame->queryInterface(IRunLoop::iid, &p) == kResultOk && p) runLoop = static_cast<IRunLoop*>(p);
    }
    if (runLoop) {
        handler = new RunLoopHandler(this);
        // Each registration's outcome is remembered so that removed() unregisters only what the
        // run loop accepted.
        timerRegistered = runLoop->registerTimer(handler, kIdleMilliseconds) == kResultOk;
        const int fd = editor->windowSystemFd();
        // With a negative descriptor the timer alone drives the editor.
        if (fd >= 0) handlerRegistered = runLoop->registerEventHandler(handler, fd) == kResultOk;
    }
#endif
    return kResultOk;
}

tresult Vst3View::removed() {
    if (!isAttached) return kResultFalse;
    // Cleared first, so that a tick arriving during the teardown does nothing in idle().
    isAttached = false;
#if !defined(_WIN32)
    if (runLoop) {
        if (timerRegistered) runLoop->unregisterTimer(handler);
        if (handlerRegistered) runLoop->unregisterEventHandler(handler);
        timerRegistered = handlerRegistered = false;
        runLoop->release();
        runLoop = nullptr;
    }
    if (handler) {
        // A host that keeps calling it after all finds no view.
        handler->detach();
        // Drops the view's reference only; the handler lives on if the run loop still holds one.
        handler->release();
        handler = nullptr;
    }
#endif
    editor->close();
    return kResultOk;
}

tresult Vst3View::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = ViewRect{0, 0, kWidth, kHeight};
    return kResultOk;
}

tresult Vst3View::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    // A fixed size: the editor draws at 450 x 365 in whatever the host gives it.
    return kResultOk;
}

tresult Vst3View::setFrame(IPlugFrame* frame) {
    plugFrame = frame;
    return kResultOk;
}

tresult Vst3View::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    // Keeps the proposed origin and forces the size: left 10 and top 20 give right 460 and bottom
    // 385.
    rect->right = rect->left + kWidth;
    rect->bottom = rect->top + kHeight;
    return kResultTrue;
}

#if !defined(_WIN32)
void Vst3View::idle() {
    if (isAttached) editor->idle();
}
#endif
