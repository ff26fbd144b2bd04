#pragma once

// Where bitmaps come from: the module's own bitmap resources, found by id.
// The toolkit declares the lookup; the module's resource table (or, on
// Windows, the resource section) defines it.

#include <cstddef>
#include <cstdint>

namespace gui {

struct ResourceBytes {
    const unsigned char* data = nullptr;  // a 24-bit bitmap, with or without its file header
    size_t size = 0;
};

// The bytes of bitmap resource `id`; empty when there is none.
ResourceBytes findBitmapResource(int32_t id);

}  // namespace gui
