// Bitmaps from the Windows module's own resource section (RT_BITMAP: the
// bitmap without its file header), found through the instance handle that
// DllMain stored.

#include <windows.h>

#include "platform/gui/Resources.h"
#include "platform/win32/ModuleInstance.h"

namespace gui {

ResourceBytes findBitmapResource(int32_t id) {
    HMODULE module = hInstance ? static_cast<HMODULE>(hInstance) : GetModuleHandleW(nullptr);
    if (id <= 0 || id > 0xffff) return ResourceBytes{};
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));  // RT_BITMAP
    if (!found) return ResourceBytes{};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return ResourceBytes{};
    return ResourceBytes{static_cast<const unsigned char*>(data), static_cast<size_t>(SizeofResource(module, found))};
}

}  // namespace gui
