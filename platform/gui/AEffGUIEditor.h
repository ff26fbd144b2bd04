#pragma once

// The editor base between the plug-in and the toolkit: it reports the
// editor's rectangle, owns the frame while the window is open, forwards the
// frame's gesture brackets to the parameter bridge and ticks the frame at
// idle. For VST 2.4 the bridge is the effect (an AudioEffect), which the
// editor registers with; other formats hand it their own bridge.
//
// Threads: open, close, idle and everything the frame does run on the host's
// editor thread. setParameter is the effect's notification and may come on
// any thread; a derived editor says how it hands it over.

#include <vector>

#include "platform/gui/Frame.h"
#include "platform/gui/offscreen/OffscreenAccess.h"
#include "platform/vst/AudioEffect.h"

class AEffGUIEditor : public AEffEditor, public gui::EditorLink {
public:
    explicit AEffGUIEditor(AudioEffect* effect);
    explicit AEffGUIEditor(ParameterBridge* bridge);
    ~AEffGUIEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;  // stores the host's window
    void close() override;          // forgets it
    void idle() override;           // the frame's idle
    virtual void setParameter(VstInt32 index, float value);

    // gui::EditorLink
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;
    void idleOnWindowThread() override { idle(); }
    std::unique_ptr<gui::PlatformWindow> createWindow(void* parent, const CRect& size,
                                                      gui::WindowListener& listener) override;

    CFrame* getFrame() const { return frame; }
    AudioEffect* getEffect() const { return effect; }
    ParameterBridge* getBridge() const { return bridge; }

    // For formats whose host sends no idle calls. The window system's event
    // source while a window is open (a file descriptor the host's run loop
    // can watch; -1 where there is none), and a tick of its own: the window's
    // messages drive idle every `milliseconds` while it is open (Win32).
    int windowSystemFd() const;
    void tickOnWindowMessages(int milliseconds);

    // From now on windows open offscreen, driven through `access`, which this
    // call fills. False for a record version it does not know.
    bool useOffscreenWindows(OffscreenEditorAccess* access);

protected:
    // Closes the frame: its window goes now, every gesture the host heard
    // begin ends, and the frame is let go. Safe inside a call of the frame's
    // (a host that closes the editor from a callback): the frame finishes
    // that call closed, and nothing it does reaches the host any more.
    void closeFrame();
    // An idle called on a thread that is not the window's is handed over to
    // the window's thread (true), where it runs when that thread takes its
    // messages: the views are touched on one thread only, and the call
    // returns at once.
    bool idleHandedOver();

    ERect rect{};
    CFrame* frame = nullptr;
    ParameterBridge* bridge;

private:
    bool offscreen = false;
    std::vector<int32_t> openGestures;  // tags the host heard begin and not yet end
};
