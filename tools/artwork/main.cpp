// ensemblix-artwork: draws the editor's five bitmaps into a folder, as the
// module embeds them (24-bit Windows bitmaps), with a PNG preview of the
// background.
//
//   ensemblix-artwork DIR

#include <cstdio>
#include <string>

#include "tools/artwork/Artwork.h"

namespace {

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: ensemblix-artwork DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const artwork::Bitmaps b = artwork::draw();
    const struct {
        const char* name;
        const gui::PixelBuffer& picture;
    } files[] = {{"background.bmp", b.background},
                 {"slider-body.bmp", b.sliderBody},
                 {"slider-handle.bmp", b.sliderHandle},
                 {"menu-bar.bmp", b.menuBar},
                 {"readout-bar.bmp", b.readoutBar}};
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name;
        if (!writeFile(path, gui::encodeBmp(f.picture))) {
            std::fprintf(stderr, "ensemblix-artwork: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
