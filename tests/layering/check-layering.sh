#!/usr/bin/env bash
# Which layer may include what. Fails, naming each offending line, when
#  - a window system's header appears outside its backend
#    (X11 only in platform/gui/x11, Win32 only in platform/gui/win32 and the
#    module entry that holds DllMain),
#  - the toolkit knows the plug-in, the VST layer outside AEffGUIEditor, or a backend,
#  - the engine knows the VST layer, the shell, the editor or the toolkit,
#  - the editor reaches into a backend.
# Tests and tools that are window-system hosts themselves (tests/window) are exempt.
# Usage: check-layering.sh SOURCE_DIR
set -uo pipefail
cd "$1"
status=0
offend() { echo "layering: $1" >&2; status=1; }

sources() { find "$@" \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null; }
includes() { grep -HnE '^[[:space:]]*#[[:space:]]*include' "$@" 2>/dev/null; }

all=$(sources platform shell editor engine synthesis host tools resources)

while IFS= read -r line; do
  case "$line" in platform/gui/x11/*) ;; *) offend "X11 header outside its backend: $line" ;; esac
done < <(includes $all | grep -E '<X11/')

while IFS= read -r line; do
  case "$line" in platform/gui/win32/* | shell/PluginMain.cpp:* | host/*) ;;
  *) offend "Win32 header outside its backend: $line" ;; esac
done < <(includes $all | grep -iE '<(windows|winuser|wingdi|windowsx)\.h>')

toolkit=$(sources platform/gui)
while IFS= read -r line; do offend "the toolkit knows the plug-in: $line"; done \
  < <(includes $toolkit | grep -E '"(shell|editor|engine|synthesis|resources|host|tools)/')
while IFS= read -r line; do
  case "$line" in platform/gui/AEffGUIEditor.*) ;; *) offend "toolkit core includes the VST layer: $line" ;; esac
done < <(includes $toolkit | grep -E '"platform/vst/')
core=$(sources platform/gui -maxdepth 1)
while IFS= read -r line; do
  case "$line" in platform/gui/AEffGUIEditor.*offscreen/*) ;; *) offend "toolkit core includes a backend: $line" ;; esac
done < <(includes $core | grep -E '"platform/gui/(x11|win32|offscreen)/')

while IFS= read -r line; do offend "the engine reaches up: $line"; done \
  < <(includes $(sources engine synthesis) | grep -E '"(platform|core|shell|vst3|editor|host|tools|resources)/')

while IFS= read -r line; do offend "the editor reaches into a backend: $line"; done \
  < <(includes $(sources editor) | grep -E '"platform/gui/(x11|win32)/')

[ $status -eq 0 ] && echo "layering: all includes point down"
exit $status
