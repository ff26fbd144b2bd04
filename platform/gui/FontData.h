#pragma once

// The font files compiled into the module (generated from fonts-liberation2
// by the build).

#include <cstddef>

namespace gui {

struct EmbeddedFont {
    const unsigned char* bytes;
    size_t size;
};

EmbeddedFont embeddedFont(bool bold);

}  // namespace gui
