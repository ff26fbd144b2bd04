// ensemblix-snapshot: opens the module's editor offscreen, exactly as a host
// opens it, and writes what the window shows as a PNG.
//
//   ensemblix-snapshot [--module PATH] [--mono] [--param INDEX=VALUE]... [--menu] OUT.png

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "platform/gui/PixelBuffer.h"
#include "platform/gui/offscreen/OffscreenAccess.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "ensemblix-snapshot: %s\n", message.c_str());
    return 1;
}

// Takes the directory from argv[0]: "/opt/bin/tool" gives "/opt/bin/" and the name. Without a
// slash, as when the shell found the program through PATH, the name is looked for in the current
// directory.
std::string besideProgram(const char* argv0, const char* name) {
    std::string dir = argv0;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath = besideProgram(argv[0], "Ensemblix.so"), out;
    bool mono = false, menu = false;
    std::vector<std::pair<int, float>> params;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module" && i + 1 < argc) {
            modulePath = argv[++i];
        } else if (a == "--mono") {
            mono = true;
        } else if (a == "--menu") {
            menu = true;
        } else if (a == "--param" && i + 1 < argc) {
            const char* v = argv[++i];
            char* end = nullptr;
            // For "3=0.5" the index is 3 and end stops at the equals sign; the value is read from
            // the character after it.
            const long index = std::strtol(v, &end, 10);
            if (!end || *end != '=') return fail(std::string("--param wants INDEX=VALUE, not ") + v);
            params.emplace_back(static_cast<int>(index), std::strtof(end + 1, nullptr));
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: ensemblix-snapshot [--module PATH] [--mono] [--param INDEX=VALUE]... [--menu] OUT.png\n");
            return 0;
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return fail("unknown argument " + a + " (try --help)");
        }
    }
    if (out.empty()) return fail("no output file given (try --help)");

    std::string error;
    auto module = vsthost::Module::load(modulePath, error);
    if (!module) return fail(error);
    // Declared after the module and so destroyed before it, on the early returns too: the plugin's
    // code lives in that module.
    auto plugin = vsthost::Plugin::create(*module, {}, error);
    if (!plugin) return fail(error);
    // Goes in with nothing but its version set; the context and the pixel and mouse functions used
    // below come back in it.
    OffscreenEditorAccess access{};
    access.version = ENSEMBLIX_OFFSCREEN_VERSION;
    if (plugin->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access) != 1)
        return fail("the module offers no offscreen editor");
    // Disconnects the second output pin (index 1, value 0), which leaves the plugin one output.
    // Like the parameters, it is set before the editor opens, so the window starts from these
    // settings.
    if (mono) plugin->dispatch(effConnectOutput, 1, 0);
    for (const auto& p : params) plugin->setParameter(p.first, p.second);
    if (plugin->dispatch(effEditOpen, 0, 0, nullptr) != 1) return fail("the editor did not open");
    plugin->dispatch(effEditIdle);
    if (menu) {
        // Press and release at one point make a click. The idle call after it gives the editor a
        // turn to act on it before the pixels are read.
        access.mouseDown(access.context, 60, 107, 1);
        access.mouseUp(access.context, 60, 107, 1);
        plugin->dispatch(effEditIdle);
    }
    int32_t w = 0, h = 0;
    // The pixels belong to the editor, so they are copied before effEditClose. The single memcpy
    // takes the rows as packed, w pixels each with no padding.
    const uint32_t* pixels = access.pixels(access.context, &w, &h);
    if (!pixels) return fail("the editor shows nothing");
    gui::PixelBuffer picture(w, h);
    std::memcpy(picture.pixels(), pixels, sizeof(uint32_t) * static_cast<size_t>(w) * h);
    plugin->dispatch(effEditClose);
    if (!gui::writePng(picture, out.c_str())) return fail("cannot write " + out);
    return 0;
}
