// The editor's bitmap resource ids, one table for the C++ code and the
// Windows resource script (so: preprocessor definitions only). Sizes in
// pixels, width x height.
#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#define ENSEMBLIX_BITMAP_BACKGROUND 10001      // 450 x 365, the whole panel
#define ENSEMBLIX_BITMAP_SLIDER_BODY 10003     // 32 x 153, a vertical groove
#define ENSEMBLIX_BITMAP_SLIDER_HANDLE 10004   // 32 x 27
#define ENSEMBLIX_BITMAP_MENU_BACKGROUND 10005 // 75 x 15, the voice-count menu's bar
#define ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND 10012  // 70 x 15, a read-out's bar
