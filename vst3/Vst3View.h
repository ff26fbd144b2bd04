#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>

#include "platform/vst3/Vst3Interfaces.h"

class EnsembleEditor;

// The editor as a VST 3 view: a fixed 450 x 365 window in the host's (an X11
// window id on Linux, an HWND on Windows). It opens and closes the plug-in's
// one editor, which lives as long as the plug-in: a view only shows it.
// On Linux the host's run loop drives it (a timer, and the X connection's
// file descriptor when the window system has one); on Windows the window's
// own messages do.
//
// Threads: every call comes on the host's GUI thread.
class Vst3View final : public vst3::IPlugView {
public:
    // Keeps `owner` (the controller) referenced while the view lives.
    Vst3View(vst3::FUnknown* owner, EnsembleEditor* editor);

    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return ++references; }
    vst3::uint32 VST3_CALL release() override;

    vst3::tresult VST3_CALL isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult VST3_CALL attached(void* parent, vst3::FIDString type) override;
    vst3::tresult VST3_CALL removed() override;
    vst3::tresult VST3_CALL onWheel(float) override { return vst3::kResultFalse; }
    vst3::tresult VST3_CALL onKeyDown(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kResultFalse; }
    vst3::tresult VST3_CALL onKeyUp(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kResultFalse; }
    vst3::tresult VST3_CALL getSize(vst3::ViewRect* size) override;
    vst3::tresult VST3_CALL onSize(vst3::ViewRect* newSize) override;
    vst3::tresult VST3_CALL onFocus(vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult VST3_CALL setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult VST3_CALL canResize() override { return vst3::kResultFalse; }
    vst3::tresult VST3_CALL checkSizeConstraint(vst3::ViewRect* rect) override;

    static constexpr vst3::int32 kWidth = 450;
    static constexpr vst3::int32 kHeight = 365;
    static constexpr vst3::TimerInterval kIdleMilliseconds = 20;

private:
    ~Vst3View();

    std::atomic<vst3::uint32> references{1};
    vst3::FUnknown* owner;
    EnsembleEditor* editor;
    vst3::IPlugFrame* plugFrame = nullptr;  // borrowed: the host keeps it until setFrame(null) or removed
    bool isAttached = false;
#if !defined(_WIN32)
    // What the host's run loop calls: an object of its own, so that the
    // references the run loop holds keep it, not the view, alive; the view
    // detaches it when it goes.
    class RunLoopHandler;
    vst3::IRunLoop* runLoop = nullptr;
    RunLoopHandler* handler = nullptr;
    bool timerRegistered = false;
    bool handlerRegistered = false;
    void idle();
#endif
};
