// The VST 3 DLL's editor in a real Win32 window: the view attached to a host
// window as an HWND child, with no idle calls from the host at all (VST 3
// has none): only the host's message loop runs, and the window's own timer
// brings a value the host sets onto the window. Its printed pixels are the
// VST 2.4 editor's, drawn offscreen. Under Wine this needs a real display
// (scripts/windows-tests.sh runs it under Xvfb with Wine's X11 driver).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/Vst3Host.h"
#include "host/VstHost.h"
#include "platform/gui/offscreen/OffscreenAccess.h"

using namespace vst3;

namespace {

// Each test gets its own host window, loaded module and plug-in instance, then attaches an editor
// view to that window. The expected picture comes from a separate VST 2.4 instance that copies the
// VST 3 controller's five current values, so it must be made after the values under test are set.
// The comparison polls: it prints the child window, and on a mismatch runs the message loop for a
// while and prints again, which is what gives the window's timer its chance to fire.
constexpr int kWidth = 450, kHeight = 365;
using Picture = std::vector<uint32_t>;

// Can be true only under Wine, recognised by an export that Windows' own ntdll lacks. If the
// registry value is missing, driver stays empty and DISPLAY alone decides.
bool noScreen() {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
    wchar_t driver[64] = L"";
    DWORD size = sizeof(driver);
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", RRF_RT_REG_SZ, nullptr, driver, &size);
    // With no buffer the call returns the size needed, terminator included, so 0 means that
    // DISPLAY is not set.
    return _wcsicmp(driver, L"null") == 0 || !GetEnvironmentVariableW(L"DISPLAY", nullptr, 0);
}

void dispatchMessages(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The body runs before the time is checked, so even 0 milliseconds empties the queue once.
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

Picture printed(HWND window) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kWidth;
    // A negative height makes the bitmap top-down: pixel (x, y) is at index y * 450 + x, with the
    // top row first.
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(memory, section);
    PrintWindow(window, memory, PW_CLIENTONLY);
    // GDI may batch its drawing; it has to be finished before the bits are read directly.
    GdiFlush();
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    Picture out;
    // Drops the unused top byte of each pixel. The offscreen picture is compared unmasked, so its
    // top bytes must be zero for a match.
    for (int i = 0; i < kWidth * kHeight; ++i) out.push_back(p[i] & 0xffffff);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(section);
    return out;
}

class Vst3Win32ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, but TearDown still runs, with host and instance null.
        if (noScreen()) GTEST_SKIP() << "no screen (Wine's null graphics driver)";
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        c.lpszClassName = L"EnsemblixVst3TestHost";
        RegisterClassW(&c);
        host = CreateWindowExW(0, L"EnsemblixVst3TestHost", L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20, 500,
                               400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(host);
        std::string why;
        module = vst3host::Module::load(ENSEMBLIX_VST3_BUNDLE, why);
        ASSERT_TRUE(module) << why;
        instance = vst3host::Instance::create(*module, why);
        ASSERT_TRUE(instance) << why;
    }
    void TearDown() override {
        instance.reset();
        if (host) DestroyWindow(host);
    }

    std::vector<HWND> children() const {
        std::vector<HWND> out;
        for (HWND c = FindWindowExW(host, nullptr, nullptr, nullptr); c; c = FindWindowExW(host, c, nullptr, nullptr))
            out.push_back(c);
        return out;
    }

    // The access struct is requested before effEditOpen, which gets no parent window. The pixels
    // are copied out before effEditClose, so nothing reads through p afterwards.
    Picture offscreenPicture() {
        std::string error;
        auto m = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
        auto other = vsthost::Plugin::create(*m, {}, error);
        OffscreenEditorAccess access{};
        access.version = ENSEMBLIX_OFFSCREEN_VERSION;
        EXPECT_EQ(other->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access), 1);
        for (int i = 0; i < 5; ++i) other->setParameter(i, static_cast<float>(instance->controller()->getParamNormalized(i)));
        EXPECT_EQ(other->dispatch(effEditOpen, 0, 0, nullptr), 1);
        other->dispatch(effEditIdle);
        int32_t w = 0, h = 0;
        const uint32_t* p = access.pixels(access.context, &w, &h);
        Picture out(p, p + static_cast<size_t>(w) * h);
        other->dispatch(effEditClose);
        return out;
    }

    // Gives up after 100 rounds of at least 20 ms each, so a false answer takes 2 s or more.
    bool shows(HWND window, const Picture& expected) {
        for (int round = 0; round < 100; ++round) {
            if (printed(window) == expected) return true;
            dispatchMessages(20);
        }
        return false;
    }

    HWND host = nullptr;
    // Declared before instance, so that it is destroyed after it.
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::Instance> instance;
};

}  // namespace

TEST_F(Vst3Win32ViewTest, AttachesAChildWindowThatTicksOnItsOwn) {
    IPlugView* view = instance->controller()->createView("editor");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    vst3host::PlugFrame frame;
    view->setFrame(&frame);
    // The refused type must leave the view unattached, since the next call has to succeed.
    EXPECT_NE(view->attached(host, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(view->attached(host, kPlatformTypeHWND), kResultOk);
    dispatchMessages(50);
    const std::vector<HWND> kids = children();
    ASSERT_EQ(kids.size(), 1u);
    RECT r{};
    GetClientRect(kids[0], &r);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, kHeight);
    EXPECT_TRUE(shows(kids[0], offscreenPicture())) << "the VST 2.4 editor's pixels";
    // A value the host sets shows with no idle call: the window's own timer.
    instance->controller()->setParamNormalized(3, 0.9);
    instance->controller()->setParamNormalized(1, 0.1);
    EXPECT_TRUE(shows(kids[0], offscreenPicture())) << "the new values, on the window's own tick";
    EXPECT_NE(view->attached(host, kPlatformTypeHWND), kResultOk) << "attached twice";
    ASSERT_EQ(view->removed(), kResultOk);
    dispatchMessages(20);
    EXPECT_TRUE(children().empty()) << "no stray window";
    // The frame is a local object, so the view lets go of it before the test ends.
    view->setFrame(nullptr);
    view->release();
    EXPECT_EQ(instance->close().component, 0u);
}
