// On the include path of every layer that must not know Win32: a Win32
// header there stops the build.
#error "Win32 headers belong in platform/gui/win32 and the module entry only"
