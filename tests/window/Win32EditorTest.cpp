// The Windows DLL's editor in a real Win32 window: a host window made here,
// the editor opened in it through effEditOpen, real mouse and key input
// through SendInput (hit-tested, captured and routed by the window system),
// and screenshots from the screen compared with the offscreen picture.
// Under Wine this needs a real display (scripts/windows-tests.sh runs it
// under Xvfb with Wine's X11 driver).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "platform/gui/Frame.h"
#include "tests/module/EditorFixture.h"
#include "tests/support/GestureLog.h"

using namespace editorgeometry;

namespace {

constexpr int kWidth = 450, kHeight = 365;
constexpr float kVibratoDefault = static_cast<float>((30 - 10) * (1.0 / 90));
constexpr float kTimingDefault = static_cast<float>((100 - 20) * (1.0 / 180));
constexpr CPoint kCorner{kWidth - 5, kHeight - 5};  // over no control

// Under Wine without a display (its null graphics driver) windows exist
// but nothing reaches a screen.
bool noScreen() {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
    wchar_t driver[64] = L"";
    DWORD size = sizeof(driver);
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", RRF_RT_REG_SZ, nullptr, driver, &size);
    return _wcsicmp(driver, L"null") == 0 || !GetEnvironmentVariableW(L"DISPLAY", nullptr, 0);
}

// One top-level window for the whole run, which the host windows live in.
// (Under Wine's X11 driver without a window manager, taking a top-level
// window off the screen waits two seconds for a manager's answer; child
// windows come and go at once.)
HWND stage() {
    static const HWND window = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        c.lpszClassName = L"EnsemblixTestStage";
        RegisterClassW(&c);
        c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        c.lpszClassName = L"EnsemblixTestHost";
        RegisterClassW(&c);
        const HWND w = CreateWindowExW(0, L"EnsemblixTestStage", L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20,
                                       20, 1200, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(w);
        return w;
    }();
    return window;
}

// A host's window for the editor: `width` × `height` at (x, y) of the stage.
class HostWindow {
public:
    HostWindow(int x, int y, int width = 500, int height = 400) {
        window = CreateWindowExW(0, L"EnsemblixTestHost", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                 x, y, width, height, stage(), nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    ~HostWindow() { destroy(); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    void destroy() {
        if (window) DestroyWindow(window);
        window = nullptr;
    }
    HWND handle() const { return window; }
    std::vector<HWND> children() const {
        std::vector<HWND> out;
        for (HWND c = FindWindowExW(window, nullptr, nullptr, nullptr); c; c = FindWindowExW(window, c, nullptr, nullptr))
            out.push_back(c);
        return out;
    }

private:
    HWND window = nullptr;
};

// Every message waiting for this thread, dispatched as a host's loop does.
void dispatchMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HMODULE handleOf(const vsthost::Module& module) {
    HMODULE handle = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(module.symbol("VSTPluginMain")), &handle);
    return handle;
}

std::wstring classOf(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

bool classRegistered(HMODULE module, const std::wstring& name) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    return GetClassInfoExW(module, name.c_str(), &c) != 0;
}

// The live GDI objects of this process. Wine answers GetGuiResources with
// "not implemented"; there the handle table is counted instead: Wine takes a
// handle without its upper word for the table entry of that index.
DWORD gdiObjects() {
    SetLastError(0);
    const DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (n || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return n;
    DWORD live = 0;
    for (uintptr_t index = 1; index < 0x10000; ++index)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index))) ++live;
    return live;
}

// The USER objects of this process; where GetGuiResources is not
// implemented, its windows (the only USER objects the editor makes).
BOOL CALLBACK countOne(HWND, LPARAM count) {
    ++*reinterpret_cast<DWORD*>(count);
    return TRUE;
}
// A window of this process and all its descendants.
BOOL CALLBACK countWindow(HWND window, LPARAM count) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        ++*reinterpret_cast<DWORD*>(count);
        EnumChildWindows(window, countOne, count);
    }
    return TRUE;
}
DWORD userObjects() {
    SetLastError(0);
    const DWORD n = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (n || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return n;
    DWORD windows = 0;
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w; w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
        countWindow(w, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

class Win32EditorTest : public ModuleTest {
protected:
    void SetUp() override {
        if (noScreen()) {
            if (GetEnvironmentVariableW(L"ENSEMBLIX_REQUIRE_DISPLAY", nullptr, 0)) FAIL() << "Wine has no display";
            GTEST_SKIP() << "no display for Wine (run through scripts/windows-tests.sh)";
        }
        ModuleTest::SetUp();
        ASSERT_TRUE(plugin);
        host = std::make_unique<HostWindow>(40, 40);
        ASSERT_TRUE(host->handle());
        idle();
    }
    void TearDown() override {
        if (plugin && plugin->effect()) plugin->dispatch(effEditClose);
        if (second && second->effect()) second->dispatch(effEditClose);
        plugin.reset();
        second.reset();
        host.reset();
        releaseEverything();
    }

    bool open(vsthost::Plugin& p, const HostWindow& h) {
        return p.dispatch(effEditOpen, 0, 0, h.handle()) == 1;
    }
    // The one window in the host's window; the input below aims at it
    // unless `target` names another.
    HWND editor() const {
        const std::vector<HWND> kids = host->children();
        return kids.size() == 1 ? kids[0] : nullptr;
    }
    HWND aim() const { return target ? target : editor(); }

    // The host's message loop and idle timer, for a while.
    void idle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            dispatchMessages();
            for (vsthost::Plugin* p : {plugin.get(), second.get()})
                if (p && p->effect()) p->dispatch(effEditIdle);
            Sleep(5);
        }
    }
    size_t heard() const {
        return (plugin ? plugin->calls().size() : 0) + (second ? second->calls().size() : 0);
    }
    // Idles until the host has heard nothing new for 50 ms (at most 2 s).
    void settle() {
        size_t before = heard();
        for (int round = 0, quiet = 0; round < 400 && quiet < 10; ++round) {
            idle(1);
            const size_t now = heard();
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
    }

    // --- Real input, at client coordinates of the editor's window ---------------

    // Mouse input goes with the modifier keys held down again: Wine's X11
    // driver takes the modifiers' state from the X server each time the
    // pointer moves, and the X server never saw keys pressed through
    // SendInput. (On Windows a repeated key-down is what auto-repeat sends.)
    void sendMouse(const MOUSEINPUT& mouse, bool thenIdle = true) {
        std::vector<INPUT> in;
        for (WORD vk : held) {
            INPUT k{};
            k.type = INPUT_KEYBOARD;
            k.ki.wVk = vk;
            in.push_back(k);
        }
        INPUT m{};
        m.type = INPUT_MOUSE;
        m.mi = mouse;
        in.push_back(m);
        SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
        if (thenIdle) idle();
    }
    void pointer(int x, int y, bool thenIdle = true) {
        POINT p{x, y};
        ClientToScreen(aim(), &p);
        // Absolute input counts in 65536ths of the screen; rounded up, so
        // that the system's truncation lands on the pixel itself.
        const LONG w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        MOUSEINPUT m{};
        m.dx = (p.x * 65536 + w - 1) / w;
        m.dy = (p.y * 65536 + h - 1) / h;
        m.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        sendMouse(m, thenIdle);
    }
    void button(bool down, bool thenIdle = true) {
        MOUSEINPUT m{};
        m.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        sendMouse(m, thenIdle);
    }
    void click(int x, int y) {
        pointer(x, y);
        button(true);
        button(false);
    }
    void wheel(int delta) {
        MOUSEINPUT m{};
        m.dwFlags = MOUSEEVENTF_WHEEL;
        m.mouseData = static_cast<DWORD>(delta);
        sendMouse(m);
    }
    void key(WORD vk, bool down) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
            held.erase(std::remove(held.begin(), held.end(), vk), held.end());
            if (down) held.push_back(vk);
        }
        SendInput(1, &in, sizeof(in));
        idle();
    }
    void drag(CPoint from, CPoint to, int steps = 4) {
        pointer(from.h, from.v);
        button(true);
        for (int i = 1; i <= steps; ++i)
            pointer(from.h + (to.h - from.h) * i / steps, from.v + (to.v - from.v) * i / steps);
        button(false);
        settle();
    }
    // No button or key left down for the next test.
    void releaseEverything() {
        held.clear();
        INPUT in[4]{};
        in[0].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        const WORD keys[3] = {VK_SHIFT, VK_CONTROL, VK_ESCAPE};
        for (int i = 0; i < 3; ++i) {
            in[i + 1].type = INPUT_KEYBOARD;
            in[i + 1].ki.wVk = keys[i];
            in[i + 1].ki.dwFlags = KEYEVENTF_KEYUP;
        }
        if (GetAsyncKeyState(VK_LBUTTON) < 0) SendInput(1, in, sizeof(INPUT));
        for (int i = 0; i < 3; ++i)
            if (GetAsyncKeyState(keys[i]) < 0) SendInput(1, &in[i + 1], sizeof(INPUT));
        dispatchMessages();
    }

    // --- Pictures ----------------------------------------------------------------

    // What the screen shows where the window is.
    gui::PixelBuffer screenshot(HWND window) {
        gui::PixelBuffer out(kWidth, kHeight);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HGDIOBJ previous = SelectObject(memory, section);
        BitBlt(memory, 0, 0, kWidth, kHeight, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        const uint32_t* p = static_cast<const uint32_t*>(bits);
        for (CCoord y = 0; y < kHeight; ++y)
            for (CCoord x = 0; x < kWidth; ++x) out.set(x, y, p[y * kWidth + x] & 0xffffff);
        SelectObject(memory, previous);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        DeleteObject(section);
        return out;
    }

    // What the window draws when asked to print itself (PrintWindow).
    gui::PixelBuffer printed(HWND window) {
        gui::PixelBuffer out(kWidth, kHeight);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(memory, section);
        PrintWindow(window, memory, PW_CLIENTONLY);
        GdiFlush();
        const uint32_t* p = static_cast<const uint32_t*>(bits);
        for (CCoord y = 0; y < kHeight; ++y)
            for (CCoord x = 0; x < kWidth; ++x) out.set(x, y, p[y * kWidth + x] & 0xffffff);
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(section);
        return out;
    }

    // The screen shows `expected` in the window, within 2 s.
    ::testing::AssertionResult shows(HWND window, const gui::PixelBuffer& expected) {
        gui::PixelBuffer seen;
        for (int round = 0; round < 400; ++round) {
            seen = screenshot(window);
            if (seen == expected) return ::testing::AssertionSuccess();
            idle(1);
        }
        return SamePicture("the screen", "the offscreen picture", seen, expected);
    }

    // The same editor with the same parameters, drawn offscreen by a second
    // instance of the module, after `clicks` (offscreen presses and
    // releases) with the pointer left in the bottom right corner.
    gui::PixelBuffer offscreenPicture(const std::vector<CPoint>& clicks = {}) {
        auto other = create();
        OffscreenEditorAccess access{};
        access.version = ENSEMBLIX_OFFSCREEN_VERSION;
        EXPECT_EQ(other->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access), 1);
        for (int i = 0; i < 5; ++i) other->setParameter(i, plugin->getParameter(i));
        EXPECT_EQ(other->dispatch(effEditOpen, 0, 0, nullptr), 1);
        other->dispatch(effEditIdle);
        for (CPoint c : clicks) {
            access.mouseDown(access.context, c.h, c.v, kLButton);
            access.mouseUp(access.context, c.h, c.v, kLButton);
        }
        access.mouseMoved(access.context, kCorner.h, kCorner.v, 0);
        other->dispatch(effEditIdle);
        int32_t w = 0, h = 0;
        const uint32_t* p = access.pixels(access.context, &w, &h);
        gui::PixelBuffer out(w, h);
        if (p) std::memcpy(out.pixels(), p, sizeof(uint32_t) * static_cast<size_t>(w) * h);
        other->dispatch(effEditClose);
        return out;
    }

    std::vector<std::string> gestures() const {
        return testsupport::gestureLog(plugin->calls(), testsupport::AutomateText::RunsCollapsed);
    }
    using Gestures = std::vector<std::string>;

    std::unique_ptr<HostWindow> host;
    std::unique_ptr<vsthost::Plugin> second;
    HWND target = nullptr;
    std::vector<WORD> held;  // modifier keys down
};

}  // namespace

TEST_F(Win32EditorTest, OpensAChildWindowOfItsOwnClassThatShowsTheOffscreenPicture) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    const HWND window = editor();
    ASSERT_TRUE(window) << "exactly one child window";
    EXPECT_EQ(GetParent(window), host->handle());
    EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT r{};
    GetClientRect(window, &r);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, kHeight);
    POINT origin{0, 0};
    MapWindowPoints(window, host->handle(), &origin, 1);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    // The class is the module's own, registered with the DLL's instance handle.
    const HMODULE dll = handleOf(module());
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)), dll);
    const std::wstring name = classOf(window);
    EXPECT_TRUE(classRegistered(dll, name));

    const gui::PixelBuffer expected = offscreenPicture();
    EXPECT_EQ(pictureHash(expected), kDefaultPictureHash) << "the Linux module's picture";
    EXPECT_TRUE(shows(window, expected));
    EXPECT_PRED_FORMAT2(SamePicture, printed(window), expected);

    // Covered and uncovered: WM_PAINT brings the pixels back.
    HostWindow cover(20, 20, 300, 300);  // on top of the host's window
    idle();
    cover.destroy();
    EXPECT_TRUE(shows(window, expected));

    // A second open without a close replaces the window; a close removes it
    // and, with the last window, the class.
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    EXPECT_EQ(host->children().size(), 1u);
    plugin->dispatch(effEditClose);
    EXPECT_TRUE(host->children().empty()) << "no stray window";
    EXPECT_FALSE(classRegistered(dll, name)) << "the class goes with the last window";
}

TEST_F(Win32EditorTest, RealMouseDragsChangeParametersAsOneGestureEach) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    plugin->clearCalls();

    // Drag the vibrato handle up by 40 pixels.
    const CPoint vibrato = centre(handleRect(1, kVibratoDefault));
    drag(vibrato, CPoint(vibrato.h, vibrato.v - 40));
    EXPECT_EQ(gestures(), (Gestures{"begin 1", "auto 1", "end 1"}));
    EXPECT_NEAR(plugin->getParameter(1), kVibratoDefault + 40.0 / kTravel, 1e-6);

    // With Shift held, ten times finer.
    plugin->clearCalls();
    const CPoint pitch = centre(handleRect(2, kVibratoDefault));
    key(VK_SHIFT, true);
    drag(pitch, CPoint(pitch.h, pitch.v - 40));
    key(VK_SHIFT, false);
    EXPECT_EQ(gestures(), (Gestures{"begin 2", "auto 2", "end 2"}));
    EXPECT_NEAR(plugin->getParameter(2), kVibratoDefault + 4.0 / kTravel, 1e-6);

    // The mouse is captured: dragged far below the window, the handle goes
    // on to the bottom.
    plugin->clearCalls();
    const CPoint timing = centre(handleRect(3, kTimingDefault));
    drag(timing, CPoint(timing.h, kHeight + 200));
    EXPECT_EQ(gestures(), (Gestures{"begin 3", "auto 3", "end 3"}));
    EXPECT_EQ(plugin->getParameter(3), 0.0f);

    // Control-click the timing slider: back to its default of 100 ms.
    plugin->clearCalls();
    key(VK_CONTROL, true);
    click(298, 180);
    key(VK_CONTROL, false);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 3", "auto 3", "end 3"}));
    EXPECT_EQ(plugin->getParameter(3), kTimingDefault);

    // A turn of the wheel over the spread slider's handle.
    plugin->clearCalls();
    const CPoint spread = centre(handleRect(4, 1.0f));
    pointer(spread.h, spread.v + 60);
    wheel(-WHEEL_DELTA);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 4", "auto 4", "end 4"}));
    EXPECT_NEAR(plugin->getParameter(4), 0.95, 1e-6);

    // The window follows: the same pixels as the offscreen editor with these values.
    pointer(kCorner.h, kCorner.v);
    EXPECT_TRUE(shows(editor(), offscreenPicture()));
}

TEST_F(Win32EditorTest, TheVoiceMenuPopsUpItsListAndPicks) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    plugin->clearCalls();
    const CPoint menu = centre(kMenu);

    // The list opens over the panel, as offscreen.
    click(menu.h, menu.v);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 0"}));
    pointer(kCorner.h, kCorner.v);
    EXPECT_TRUE(shows(editor(), offscreenPicture({menu})));

    // A click on "32 voices" (the fourth row) picks it.
    const int row = kMenu.top + 2 + 3 * CFrame::kPopupEntryHeight + CFrame::kPopupEntryHeight / 2;
    click(menu.h, row);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 0", "auto 0", "end 0"}));
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.75f);

    // Opened again and left with Escape: nothing changes.
    plugin->clearCalls();
    click(menu.h, menu.v);
    key(VK_ESCAPE, true);
    key(VK_ESCAPE, false);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 0", "end 0"}));
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.75f);
    pointer(kCorner.h, kCorner.v);
    EXPECT_TRUE(shows(editor(), offscreenPicture()));
}

TEST_F(Win32EditorTest, LosingTheMouseMidDragEndsTheGesture) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    plugin->clearCalls();
    const CPoint vibrato = centre(handleRect(1, kVibratoDefault));
    pointer(vibrato.h, vibrato.v);
    button(true);
    pointer(vibrato.h, vibrato.v - 20);
    SetCapture(host->handle());  // the host takes the mouse
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 1", "auto 1", "end 1"}));
    ReleaseCapture();
    button(false);
    pointer(vibrato.h, vibrato.v + 30);
    settle();
    EXPECT_EQ(gestures(), (Gestures{"begin 1", "auto 1", "end 1"})) << "no more moves after the end";
}

TEST_F(Win32EditorTest, AHostThatRunsItsMessageLoopInACallbackStillHearsTheWholeGesture) {
    // While it is told that a gesture begins, the host runs its message
    // loop (as some do, to show the automation): the move and the release it
    // dispatches reach the editor after the press, not inside it.
    const CPoint vibrato = centre(handleRect(1, kVibratoDefault));
    vsthost::HostAnswers answers;
    bool looped = false;
    answers.onCall = [&](const vsthost::HostCall& call) {
        if (call.opcode != audioMasterBeginEdit || looped) return;
        looped = true;
        pointer(vibrato.h, vibrato.v - 30, false);
        button(false, false);
        dispatchMessages();
    };
    plugin = create(answers);
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    plugin->clearCalls();
    pointer(vibrato.h, vibrato.v);
    button(true);
    settle();
    EXPECT_TRUE(looped);
    EXPECT_EQ(gestures(), (Gestures{"begin 1", "auto 1", "end 1"}));
    EXPECT_NEAR(plugin->getParameter(1), kVibratoDefault + 30.0 / kTravel, 1e-6);
}

TEST_F(Win32EditorTest, OpensAndClosesOnAnotherThreadThanTheParentsWhileThatOneWaits) {
    // The host opens the editor on a thread of its own and waits for it on
    // the thread of its window, dispatching nothing. (The window is not shown
    // yet: Wine also waits for the parent's thread when a shown child of a
    // shown window goes, which no child can prevent.)
    stage();
    const HWND parent = CreateWindowExW(0, L"EnsemblixTestHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(parent);
    int opened = -1;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread editorThread([&] {
        opened = plugin->dispatch(effEditOpen, 0, 0, parent) == 1;
        for (int i = 0; i < 3; ++i) {
            dispatchMessages();
            plugin->dispatch(effEditIdle);
            Sleep(5);
        }
        plugin->dispatch(effEditClose);
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) dispatchMessages();
    editorThread.join();
    EXPECT_TRUE(inTime) << "the editor's thread waited for the parent's";
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(FindWindowExW(parent, nullptr, nullptr, nullptr), nullptr);
    DestroyWindow(parent);
}

TEST_F(Win32EditorTest, AParentThatIsNoWindowOpensNothing) {
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x12345678})), 0);
    plugin->dispatch(effEditIdle);
    plugin->dispatch(effEditClose);
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 0);
}

TEST_F(Win32EditorTest, TheHostDestroyingItsWindowFirstBreaksNothing) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    const std::wstring name = classOf(editor());
    host->destroy();  // the editor's window goes with it
    idle();
    plugin->dispatch(effEditClose);
    EXPECT_FALSE(classRegistered(handleOf(module()), name));
    // And the editor opens again in a new window.
    host = std::make_unique<HostWindow>(40, 40);
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    EXPECT_TRUE(editor());
    plugin->close();  // effClose with the window open removes it
    plugin.reset();
    EXPECT_TRUE(host->children().empty());
}

TEST_F(Win32EditorTest, TwoInstancesShareTheClassUntilTheLastOneCloses) {
    HostWindow secondHost(620, 40);
    second = create();
    ASSERT_TRUE(open(*plugin, *host));
    ASSERT_TRUE(open(*second, secondHost));
    idle();
    ASSERT_TRUE(editor());
    ASSERT_EQ(secondHost.children().size(), 1u);
    const std::wstring name = classOf(editor());
    EXPECT_EQ(classOf(secondHost.children()[0]), name);

    plugin->dispatch(effEditClose);
    EXPECT_TRUE(classRegistered(handleOf(module()), name)) << "the second window still needs it";
    // The second window still works: drag its timing handle down; the
    // first instance hears nothing of it.
    plugin->clearCalls();
    target = secondHost.children()[0];
    const CPoint timing = centre(handleRect(3, kTimingDefault));
    drag(timing, CPoint(timing.h, timing.v + 30));
    EXPECT_NEAR(second->getParameter(3), kTimingDefault - 30.0 / kTravel, 1e-6);
    EXPECT_FLOAT_EQ(plugin->getParameter(3), kTimingDefault);
    EXPECT_TRUE(gestures().empty());

    second->dispatch(effEditClose);
    EXPECT_FALSE(classRegistered(handleOf(module()), name));
}

TEST_F(Win32EditorTest, NoGdiOrUserObjectLeaksOverAHundredOpensAndCloses) {
    // The counts see an object more.
    const DWORD gdiBefore = gdiObjects();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(gdiObjects(), gdiBefore + 1) << "the GDI count works";
    DeleteObject(brush);
    const DWORD userBefore = userObjects();
    HostWindow extra(0, 0, 10, 10);
    EXPECT_GT(userObjects(), userBefore) << "the USER count works";
    extra.destroy();

    const auto openAndClose = [&] {
        ASSERT_TRUE(open(*plugin, *host));
        idle(1);  // painted
        plugin->dispatch(effEditClose);
        dispatchMessages();
    };
    openAndClose();  // whatever the system makes once
    const DWORD gdi = gdiObjects(), user = userObjects();
    for (int i = 0; i < 100; ++i) {
        openAndClose();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(gdiObjects(), gdi);
    EXPECT_EQ(userObjects(), user);
    EXPECT_TRUE(host->children().empty());
}

// A host that closes the editor inside a gesture's callback, which comes
// from the window procedure (the host's message loop dispatching real
// input): the editor's delivery goes on with a closed window, safely; the
// window is gone, the host heard the end of every gesture it heard begin,
// and the editor opens again.
TEST_F(Win32EditorTest, ClosingTheEditorInsideACallbackFromTheWindowProcedure) {
    for (VstInt32 opcode : {audioMasterAutomate, audioMasterBeginEdit, audioMasterEndEdit})
        for (bool wheelNotch : {true, false}) {
            SCOPED_TRACE(std::string(wheelNotch ? "a wheel notch" : "a pick in the voice menu") + ", closed inside " +
                         (opcode == audioMasterAutomate ? "automate" : opcode == audioMasterBeginEdit ? "beginEdit" : "endEdit"));
            bool armed = true;
            size_t closedAt = 0;
            vsthost::HostAnswers answers;
            answers.onCall = [&](const vsthost::HostCall& call) {
                if (!armed || call.opcode != opcode) return;
                armed = false;
                closedAt = plugin->calls().size() - 1;
                plugin->dispatch(effEditClose);
            };
            plugin = create(answers);
            ASSERT_TRUE(open(*plugin, *host));
            idle();
            click(kCorner.h, kCorner.v);  // the window has the focus, for the wheel
            settle();
            plugin->clearCalls();
            if (wheelNotch) {
                pointer(298, 200);
                wheel(WHEEL_DELTA);
            } else {
                const CPoint menu = centre(kMenu);
                click(menu.h, menu.v);
                click(menu.h, kMenu.top + 2 + 2 * CFrame::kPopupEntryHeight + CFrame::kPopupEntryHeight / 2);
            }
            settle();
            ASSERT_FALSE(armed) << "the host was called";
            EXPECT_EQ(testsupport::gestureFault(plugin->calls(), 0, closedAt), "");
            EXPECT_TRUE(host->children().empty()) << "the window went with the close";
            ASSERT_TRUE(open(*plugin, *host));
            idle();
            EXPECT_EQ(host->children().size(), 1u);
            plugin->dispatch(effEditClose);
            plugin->close();
        }
}

namespace {

// effEditClose on a thread of its own; whether the window was gone when it
// returned, and how long it took.
struct ForeignClose {
    bool windowGone = false;
    double seconds = 0;
};
ForeignClose closeOnAnotherThread(vsthost::Plugin& plugin, HWND window, bool ownerPumps) {
    ForeignClose result;
    std::atomic<bool> done{false};
    std::thread closer([&] {
        const auto start = std::chrono::steady_clock::now();
        plugin.dispatch(effEditClose);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.windowGone = !IsWindow(window);
        done = true;
    });
    // The owner's loop, or an owner that waits for the closing thread.
    while (ownerPumps && !done) {
        dispatchMessages();
        Sleep(1);
    }
    closer.join();
    return result;
}

}  // namespace

// The host closes the editor on a thread that does not own its window: the
// window goes all the same (at once when its owner takes messages; when the
// owner waits for the closing thread, as soon as it takes messages again),
// the close waits a bounded time, and the editor opens again in one window.
TEST_F(Win32EditorTest, ClosingOnAnotherThreadRemovesTheWindow) {
    for (bool ownerPumps : {true, false}) {
        SCOPED_TRACE(ownerPumps ? "the owner runs its loop" : "the owner waits for the closing thread");
        ASSERT_TRUE(open(*plugin, *host));
        idle();
        const HWND window = editor();
        ASSERT_TRUE(window);
        const ForeignClose closed = closeOnAnotherThread(*plugin, window, ownerPumps);
        EXPECT_LT(closed.seconds, 3.0) << "the close waits a bounded time";
        if (ownerPumps) {
            EXPECT_TRUE(closed.windowGone) << "gone when effEditClose returned";
        }
        dispatchMessages();
        EXPECT_TRUE(host->children().empty()) << "no stray window";
        ASSERT_TRUE(open(*plugin, *host));
        idle();
        EXPECT_EQ(host->children().size(), 1u) << "one window after the open";
        plugin->dispatch(effEditClose);
        EXPECT_TRUE(host->children().empty());
    }
}

// A window that outlives the close (its owner waited for the closing
// thread) must not outlive its window procedure: the module is unloaded
// before the owner takes messages again, and its next messages (the paint,
// the destruction) still find the procedure. A copy of the DLL, so that
// this module really is unloaded.
TEST_F(Win32EditorTest, AWindowLeftByACloseOnAnotherThreadNeverOutlivesTheModule) {
    wchar_t directory[MAX_PATH], copy[MAX_PATH];
    ASSERT_TRUE(GetTempPathW(MAX_PATH, directory));
    ASSERT_TRUE(GetTempFileNameW(directory, L"ens", 0, copy));
    const std::string source = ENSEMBLIX_MODULE_PATH;
    ASSERT_TRUE(CopyFileW(std::wstring(source.begin(), source.end()).c_str(), copy, FALSE));
    char copyPath[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, copy, -1, copyPath, sizeof(copyPath), nullptr, nullptr);
    std::string error;
    std::unique_ptr<vsthost::Module> loaded = vsthost::Module::load(copyPath, error);
    ASSERT_TRUE(loaded) << error;
    std::unique_ptr<vsthost::Plugin> effect = vsthost::Plugin::create(*loaded, {}, error);
    ASSERT_TRUE(effect) << error;
    ASSERT_TRUE(open(*effect, *host));
    idle();
    const HWND window = editor();
    ASSERT_TRUE(window);
    closeOnAnotherThread(*effect, window, false);
    effect->close();
    effect.reset();
    loaded.reset();  // FreeLibrary
    RedrawWindow(host->handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    idle();
    EXPECT_TRUE(host->children().empty()) << "the window went when its owner took messages";
}

// effEditIdle from a thread that does not own the window returns at once,
// also while the owner waits for it; the owner's message loop then brings
// the window up to date.
TEST_F(Win32EditorTest, IdleOnAnotherThreadReturnsAtOnce) {
    ASSERT_TRUE(open(*plugin, *host));
    idle();
    const HWND window = editor();
    ASSERT_TRUE(window);
    plugin->setParameter(2, 1.0f);  // something to draw at idle
    std::atomic<bool> done{false};
    std::thread idler([&] {
        plugin->dispatch(effEditIdle);
        done = true;
    });
    // The owner waits for the idle without taking messages.
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) Sleep(1);
    const bool returned = done;
    while (!done) dispatchMessages();  // no hang if it did not
    idler.join();
    EXPECT_TRUE(returned) << "effEditIdle waited for the window's thread";
    // The owner's message loop alone (no idle of its own) shows the change.
    const gui::PixelBuffer expected = offscreenPicture();
    pointer(kCorner.h, kCorner.v, false);
    bool shown = false;
    for (int round = 0; round < 400 && !shown; ++round) {
        dispatchMessages();
        shown = screenshot(window) == expected;
        Sleep(5);
    }
    EXPECT_TRUE(shown) << "the idle's drawing reached the screen";
}
