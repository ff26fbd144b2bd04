// The plug-in's editors in Ardour's own GUI: Ardour 7 on the X server named by
// DISPLAY (Xvfb in `make test`) with the dummy audio backend and a private
// configuration, a session made by Ardour's Lua host with a track carrying
// the plug-in (VST 3 or LV2) and its editor marked open, so that Ardour
// opens the editor as it loads the session. The editor's window must be
// 450 x 365; a real XTest drag on a slider must reach Ardour as a parameter
// change, read back from the session file that Ardour saves on Ctrl+S.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 450, kHeight = 365;

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string lastLines(const fs::path& p, int n) {
    const std::string text = readText(p);
    size_t at = text.size();
    for (int i = 0; i <= n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A child process with its own environment additions and output in `log`,
// in a process group of its own so that what it starts goes with it.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Stops a child's process group: politely, then for good.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            kill(-pid, SIGKILL);  // anything it left behind
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a child to its end; its exit status, or -1 when it took longer than
// `seconds` (it is stopped then).
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log, int seconds) {
    const pid_t pid = start(argv, env, log);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int status = 0;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > until) {
            stop(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Ardour's configuration: the dummy backend shown and started without the
// audio setup dialog, and the first-run wizard taken as done.
void writeArdourConfig(const fs::path& config) {
    writeText(config / "ardour7" / "config",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
              "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n"
              "    <Option name=\"try-autostart-engine\" value=\"1\"/>\n"
              "  </Config>\n  <Extra>\n    <AudioMIDISetup>\n      <EngineStates>\n"
              "        <State backend=\"None (Dummy)\" driver=\"Normal Speed\" device=\"Silence\" input-device=\"\""
              " output-device=\"\" sample-rate=\"48000\" buffer-size=\"1024\" n-periods=\"0\" input-latency=\"0\""
              " output-latency=\"0\" lm-input=\"\" lm-output=\"\" active=\"1\" use-buffered-io=\"0\""
              " midi-option=\"1 in, 1 out, Silence\" lru=\"1\">\n          <MIDIDevices/>\n        </State>\n"
              "      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n</Ardour>\n");
    writeText(config / "ardour7" / ".a7", "");
}

// The Ensemblix processor's block in a session file, and the value of one of
// its parameters there (NaN when missing).
std::string processorBlock(const std::string& session) {
    const size_t at = session.find("name=\"Ensemblix\"");
    if (at == std::string::npos) return {};
    const size_t begin = session.rfind("<Processor ", at);
    const size_t end = session.find("</Processor>", at);
    return begin == std::string::npos || end == std::string::npos ? std::string() : session.substr(begin, end - begin);
}

double parameterValue(const std::string& session, int index) {
    const std::string block = processorBlock(session);
    std::smatch m;
    const std::regex control("<Controllable [^>]*value=\"([^\"]+)\" parameter=\"" + std::to_string(index) + "\"");
    if (!std::regex_search(block, m, control)) return std::nan("");
    return std::strtod(m[1].str().c_str(), nullptr);
}

// Every window below `w`, depth first.
void descendants(Display* display, Window w, std::vector<Window>& out) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        out.push_back(children[i]);
        descendants(display, children[i], out);
    }
    if (children) XFree(children);
}

std::string windowName(Display* display, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

// Ardour makes and destroys windows while the test walks them; a window gone
// between the listing and a question about it is no error here. Xlib's own
// handler would end the test process. Other errors are printed, and the
// test's assertions decide.
int toleratingVanishedWindows(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
    return 0;
}

class ArdourGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* skip = std::getenv("ENSEMBLIX_SKIP_SCANNER"); skip && std::string(skip) == "1")
            GTEST_SKIP() << "Ardour not installed here (ENSEMBLIX_SKIP_SCANNER=1)";
        ardour = findOnPath("ardour");
        lua = findOnPath("ardour7-lua");
        scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
        if (ardour.empty() || lua.empty() || access(scanner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "Ardour 7 (ardour, ardour7-lua, ardour-vst3-scanner) is not installed";
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X server (run through run-with-xvfb.sh)";
        previousHandler = XSetErrorHandler(toleratingVanishedWindows);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server has no XTest";
        std::error_code ec;
        work = fs::temp_directory_path() / ("ensemblix-ardour-gui-" + std::to_string(getpid()));
        fs::remove_all(work, ec);
        for (const char* d : {"vst3", "lv2", "home", "config", "cache", "data"}) fs::create_directories(work / d);
        env = {"HOME=" + (work / "home").string(),
               "XDG_CONFIG_HOME=" + (work / "config").string(),
               "XDG_CACHE_HOME=" + (work / "cache").string(),
               "XDG_DATA_HOME=" + (work / "data").string(),
               "VST3_PATH=" + (work / "vst3").string(),
               "LV2_PATH=" + (work / "lv2").string()};
        writeArdourConfig(work / "config");
    }
    void TearDown() override {
        stop(gui);
        if (display) {
            XCloseDisplay(display);
            XSetErrorHandler(previousHandler);
        }
        std::error_code ec;
        if (!work.empty()) {
            if (HasFailure())
                std::printf("work files kept in %s\n", work.c_str());
            else
                fs::remove_all(work, ec);
        }
    }

    // Moves the pointer to a screen position and lets Ardour's GUI loop,
    // which serves the editor on a 50 ms timer, see it.
    void pointer(int x, int y) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    void key(KeySym modifier, KeySym sym) {
        const KeyCode m = XKeysymToKeycode(display, modifier), k = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, m, True, CurrentTime);
        XTestFakeKeyEvent(display, k, True, CurrentTime);
        XTestFakeKeyEvent(display, k, False, CurrentTime);
        XTestFakeKeyEvent(display, m, False, CurrentTime);
        XSync(display, False);
    }

    // Whether Ardour still runs; once it has ended, what it left is stopped.
    bool guiAlive() {
        if (gui <= 0) return false;
        if (waitpid(gui, nullptr, WNOHANG) == 0) return true;
        kill(-gui, SIGKILL);
        gui = 0;
        return false;
    }

    // Polls `ready` every 100 ms for up to `seconds`, while Ardour runs.
    bool waitFor(int seconds, const std::function<bool()>& ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ready()) return true;
            if (!guiAlive()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    struct Format {
        const char* type;    // as the session script takes it
        const char* bundle;  // the built bundle
        const char* folder;  // the private plug-in folder it is copied to
        const char* plugin;  // name or URI for the session script, or empty
    };

    // Opens the plug-in's editor in Ardour, drags the vibrato slider and
    // reads the value back from the session Ardour saves.
    void openDragAndSave(const Format& format) {
        // The bundle in a private plug-in folder; a VST 3 one older than its
        // scan cache, since Ardour trusts only a newer cache.
        const fs::path bundle = work / format.folder / fs::path(format.bundle).filename();
        fs::copy(format.bundle, bundle, fs::copy_options::recursive);
        if (std::string(format.type) == "VST3") {
            struct utimbuf old = {1577836800, 1577836800};  // 2020-01-01
            ASSERT_EQ(utime((bundle / "Contents" / "x86_64-linux" / "Ensemblix.so").c_str(), &old), 0);
            std::vector<std::string> scanEnv = env;
            scanEnv.push_back("LD_LIBRARY_PATH=/usr/lib/ardour7");
            const fs::path scanLog = work / "scan.log";
            ASSERT_EQ(run({scanner, "-v", "-f", bundle.string()}, scanEnv, scanLog, 60), 0) << lastLines(scanLog, 5);
        }

        // The session: one track carrying the plug-in at its defaults. Ardour's
        // Lua host now and then aborts in its own code; such a run is repeated.
        const fs::path session = work / "gui" / "gui.ardour", createLog = work / "create.log";
        std::vector<std::string> createEnv = env;
        for (const char* e : {"RATE=48000", "BLOCK=1024", "PARAMS=", "SESSION_NAME=gui"}) createEnv.push_back(e);
        createEnv.push_back(std::string("TYPE=") + format.type);
        if (*format.plugin) createEnv.push_back(std::string("PLUGIN=") + format.plugin);
        createEnv.push_back("SESSION_DIR=" + session.parent_path().string());
        bool created = false;
        for (int tries = 0; tries < 4 && !created; ++tries) {
            std::error_code ec;
            fs::remove_all(session.parent_path(), ec);
            fs::remove(createLog, ec);
            const int status = run({lua, ENSEMBLIX_ARDOUR_CREATE_SCRIPT}, createEnv, createLog, 120);
            created = readText(createLog).find("created") != std::string::npos;
            if (status == -1) break;
        }
        ASSERT_TRUE(created) << "the session was not created: " << lastLines(createLog, 5);

        // The plug-in's window marked open in the session's GUI state, under
        // the name Ardour gives it (P-route-processor).
        std::string xml = readText(session);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(xml, m, std::regex("<Route [^>]*id=\"([0-9]+)\" name=\"Voice\"")))
            << "no track in the session";
        const std::string route = m[1];
        const std::string block = processorBlock(xml);
        ASSERT_TRUE(std::regex_search(block, m, std::regex("^<Processor id=\"([0-9]+)\"")))
            << "no Ensemblix in the session";
        const std::string processor = m[1];
        const double before = parameterValue(xml, 1);
        ASSERT_EQ(before, 30.0) << "the vibrato's default in the session";
        const std::string ui =
            "<UI>\n      <Window name=\"P-" + route + "-" + processor +
            "\" visible=\"1\" x-off=\"100\" y-off=\"100\" x-size=\"-1\" y-size=\"-1\" custom-ui=\"1\"/>\n    </UI>\n";
        if (const size_t extra = xml.find("<Extra>"); extra != std::string::npos)
            xml.insert(extra + 7, "\n    " + ui);
        else
            xml.insert(xml.rfind("</Session>"), "  <Extra>\n    " + ui + "  </Extra>\n");
        writeText(session, xml);

        // Ardour's GUI on that session; its editor window, then ours inside it.
        const fs::path guiLog = work / "ardour.log";
        gui = start({ardour, "--no-splash", "--no-announcements", session.string()}, env, guiLog);
        Window editor = 0, ours = 0;
        const auto found = waitFor(90, [&] {
            std::vector<Window> all;
            Window root, parent, *top = nullptr;
            unsigned count = 0;
            XQueryTree(display, DefaultRootWindow(display), &root, &parent, &top, &count);
            for (unsigned i = 0; i < count && !ours; ++i) {
                if (windowName(display, top[i]).find("Ensemblix") == std::string::npos) continue;
                std::vector<Window> below;
                descendants(display, top[i], below);
                XWindowAttributes a;
                // The deepest window is the plug-in's own, inside Ardour's socket.
                if (!below.empty() && XGetWindowAttributes(display, below.back(), &a) && a.map_state == IsViewable) {
                    editor = top[i];
                    ours = below.back();
                }
            }
            if (top) XFree(top);
            return ours != 0;
        });
        ASSERT_TRUE(found) << (guiAlive() ? "Ardour opened no Ensemblix editor within 90 s" : "Ardour ended")
                           << "; its log:\n"
                           << lastLines(guiLog, 15);
        EXPECT_NE(windowName(display, editor).find(std::string("[") + format.type + "]"), std::string::npos)
            << windowName(display, editor);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(display, ours, &a));
        EXPECT_EQ(a.width, kWidth);
        EXPECT_EQ(a.height, kHeight);
        // Ours, not Ardour's: the window belongs to another X client.
        EXPECT_NE(ours & ~0x1fffffUL, editor & ~0x1fffffUL) << "the deepest window is Ardour's own";

        // The vibrato handle's centre is at (148, 264) in the editor: a drag up
        // by 40 pixels, as a user makes it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, ours, DefaultRootWindow(display), 148, 264, &x, &y, &child);
        pointer(x, y);
        button(true);
        for (int dy = 10; dy <= 40; dy += 10) pointer(x, y - dy);
        button(false);

        // Ctrl+S in Ardour's main window, given the keyboard focus as a window
        // manager would; then the value Ardour holds, from the session it saved.
        Window main = 0;
        {
            Window root, parent, *top = nullptr;
            unsigned count = 0;
            XQueryTree(display, DefaultRootWindow(display), &root, &parent, &top, &count);
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = windowName(display, top[i]);
                if (name.size() > 9 && name.compare(name.size() - 9, 9, " - Ardour") == 0) main = top[i];
            }
            if (top) XFree(top);
        }
        ASSERT_NE(main, 0u) << "no Ardour main window";
        XGetWindowAttributes(display, editor, &a);
        XTranslateCoordinates(display, editor, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        pointer(x + a.width + 100, y + a.height / 2);
        XSetInputFocus(display, main, RevertToPointerRoot, CurrentTime);
        const std::string unsaved = readText(session);
        double after = std::nan("");
        const bool saved = waitFor(30, [&] {
            key(XK_Control_L, XK_s);
            for (int i = 0; i < 10; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::string now = readText(session);
                if (now != unsaved && now.find("</Session>") != std::string::npos) {
                    after = parameterValue(now, 1);
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(saved) << "Ardour did not save the session on Ctrl+S; its log:\n" << lastLines(guiLog, 15);
        // 40 of the slider's 126 pixels over the vibrato's 10..100 cents.
        EXPECT_NEAR(after, 30.0 + 40.0 * 90 / 126, 1e-3) << "the vibrato in Ardour after the drag";
    }

    std::string ardour, lua, scanner;
    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
    fs::path work;
    std::vector<std::string> env;
    pid_t gui = 0;
};

}  // namespace

TEST_F(ArdourGuiTest, OpensTheVst3EditorAndARealDragBecomesAParameterChange) {
    openDragAndSave({"VST3", ENSEMBLIX_VST3_BUNDLE, "vst3", ""});
}

#ifdef ENSEMBLIX_LV2_BUNDLE
// Ardour shows the LV2 X11 UI through suil; the drag reaches the plug-in's
// control port.
TEST_F(ArdourGuiTest, OpensTheLv2EditorAndARealDragBecomesAPortChange) {
    openDragAndSave({"LV2", ENSEMBLIX_LV2_BUNDLE, "lv2", "urn:brightwater:ensemblix:stereo"});
}
#endif
