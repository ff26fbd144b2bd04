// On the include path of every target but the X11 backend: an X11 header
// anywhere else stops the build.
#error "X11 headers belong in platform/gui/x11 only"
