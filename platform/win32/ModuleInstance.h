#pragma once

// The Windows module's instance handle (an HINSTANCE), stored by DllMain when
// the module is loaded. The editor toolkit loads the bitmap resources and
// registers its window class through it. Null until then (in a test program
// that links the code directly, GetModuleHandle(nullptr) stands in).
extern void* hInstance;
