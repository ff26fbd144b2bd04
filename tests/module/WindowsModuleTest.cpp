// What a Windows host and the editor toolkit find in the DLL besides its
// entry points: the version information, agreeing with the effect's own
// answers, and the five bitmaps, loaded by id from the module itself.
#include <windows.h>

#include <string>

#include "tests/module/ModuleFixture.h"

namespace {

// Passing -1 as the length makes the count include the terminating null, so "abc" gives n = 4; the
// second call fills all four and the resize cuts back to 3. A failed conversion gives n = 0, and
// the single null left in the buffer shrinks to an empty string.
std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// The reverse of widen, with n counted in UTF-8 bytes, so one wide character may take several. The
// text must be null-terminated, since its length is not passed.
std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], n, nullptr, nullptr);
    result.resize(strlen(result.c_str()));
    return result;
}

// The loaded module's handle, found from one of its functions.
HMODULE handleOf(const vsthost::Module& module) {
    HMODULE handle = nullptr;
    // The first flag makes the second argument an address inside the module instead of a name. The
    // second leaves the reference count alone, so callers must not free the handle and may use it
    // only while the module stays loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(module.symbol("VSTPluginMain")), &handle);
    return handle;
}

}  // namespace

TEST_F(ModuleTest, VersionInformationMatchesTheEffect) {
    const std::wstring path = widen(ENSEMBLIX_MODULE_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // VerQueryValueW copies nothing: fixed points into info, which has to outlive it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);  // 1.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);  // .3.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // The vendor version the effect reports is the same version as a number.
    const VstIntPtr vendorVersion = plugin->dispatch(effGetVendorVersion);
    EXPECT_EQ(vendorVersion, 1000 * HIWORD(fixed->dwFileVersionMS) + 100 * LOWORD(fixed->dwFileVersionMS) +
                                 10 * HIWORD(fixed->dwFileVersionLS) + LOWORD(fixed->dwFileVersionLS));

    // A missing string comes back empty instead of as a null pointer, so the comparisons below
    // fail with a readable message.
    const auto text = [&](const wchar_t* name) -> std::string {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value) return "";
        return narrow(value);
    };
    EXPECT_EQ(text(L"FileVersion"), "1.1.3");
    EXPECT_EQ(text(L"ProductVersion"), "1.1.3");
    EXPECT_EQ(text(L"ProductName"), "Ensemblix");
    EXPECT_EQ(text(L"CompanyName"), plugin->text(effGetVendorString));
    EXPECT_EQ(text(L"OriginalFilename"), "Ensemblix.dll");
    EXPECT_FALSE(text(L"FileDescription").empty());
}

TEST_F(ModuleTest, BitmapsLoadByIdFromTheModule) {
    const HMODULE handle = handleOf(module());
    ASSERT_NE(handle, nullptr);
    struct Expected {
        int id;
        LONG width, height;
    };
    for (const Expected& e : {Expected{10001, 450, 365}, Expected{10003, 32, 153}, Expected{10004, 32, 27},
                              Expected{10005, 75, 15}, Expected{10012, 70, 15}}) {
        // The stored form: a bottom-up 24-bit uncompressed device-independent bitmap.
        const HRSRC found = FindResourceW(handle, MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(2));  // RT_BITMAP
        ASSERT_NE(found, nullptr) << e.id;
        const HGLOBAL loaded = LoadResource(handle, found);
        ASSERT_NE(loaded, nullptr) << e.id;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(loaded));
        ASSERT_NE(header, nullptr) << e.id;
        EXPECT_EQ(header->biSize, sizeof(BITMAPINFOHEADER)) << e.id;
        EXPECT_EQ(header->biWidth, e.width) << e.id;
        // The sign matters: a top-down bitmap stores a negative height and would fail here.
        EXPECT_EQ(header->biHeight, e.height) << e.id;
        EXPECT_EQ(header->biPlanes, 1) << e.id;
        EXPECT_EQ(header->biBitCount, 24) << e.id;
        EXPECT_EQ(header->biCompression, static_cast<DWORD>(BI_RGB)) << e.id;
        // Rows are padded to a multiple of four bytes: width 75 needs 225 and takes 228, while
        // width 32 needs exactly 96.
        const DWORD rowBytes = (3 * static_cast<DWORD>(e.width) + 3) / 4 * 4;
        // Bitmap resources carry no file header, and 24-bit ones need no palette, so for 75 by 15
        // this is 40 + 228 * 15 = 3460 bytes.
        EXPECT_EQ(SizeofResource(handle, found), sizeof(BITMAPINFOHEADER) + rowBytes * static_cast<DWORD>(e.height))
            << e.id;

        // As the toolkit loads it.
        const HANDLE image = LoadImageW(handle, MAKEINTRESOURCEW(e.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        ASSERT_NE(image, nullptr) << e.id;
        BITMAP bitmap{};
        EXPECT_EQ(GetObjectW(image, sizeof bitmap, &bitmap), static_cast<int>(sizeof bitmap)) << e.id;
        EXPECT_EQ(bitmap.bmWidth, e.width) << e.id;
        EXPECT_EQ(bitmap.bmHeight, e.height) << e.id;
        // LR_CREATEDIBSECTION keeps the stored depth; without it the image would take on the
        // display's.
        EXPECT_EQ(bitmap.bmBitsPixel, 24) << e.id;
        // The loaded image belongs to the caller, unlike the resource data above, which stays part
        // of the module.
        DeleteObject(image);
    }
    // An id in the gap between 10001 and 10003 must find nothing.
    EXPECT_EQ(FindResourceW(handle, MAKEINTRESOURCEW(10002), MAKEINTRESOURCEW(2)), nullptr) << "only the five";
}
