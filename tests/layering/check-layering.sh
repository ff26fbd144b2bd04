#!/usr/bin/env bash
# Which layer may include what. Fails, naming each offending line, when
#  - a window system's header appears outside its backend
#    (X11 only in platform/gui/x11, Win32 only in platform/gui/win32 and the
#    module entries that hold DllMain),
#  - the toolkit knows the plug-in, the VST layer outside AEffGUIEditor, or a backend,
#  - the engine knows the VST layer, the core, the shell, the editor or the
#    toolkit, or the per-sample components know the engine,
#  - the core knows a format, the editor or the toolkit,
#  - the editor reaches into a backend, or knows anything of the plug-in but
#    the parameter table (the shell, a format adapter, the core, the engine):
#    it stands on the parameter bridge.
# Tests and tools that are window-system hosts themselves (tests/window) are exempt.
# Usage: check-layering.sh SOURCE_DIR
set -uo pipefail
cd "$1"
status=0
offend() { echo "layering: $1" >&2; status=1; }

sources() { find "$@" \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null; }
includes() { [ $# -gt 0 ] || return 0; grep -HnE '^[[:space:]]*#[[:space:]]*include' "$@" 2>/dev/null; }

all=$(sources platform core shell vst3 editor engine synthesis host tools resources)

while IFS= read -r line; do
  case "$line" in platform/gui/x11/*) ;; *) offend "X11 header outside its backend: $line" ;; esac
done < <(includes $all | grep -E '<X11/')

while IFS= read -r line; do
  case "$line" in platform/gui/win32/* | shell/PluginMain.cpp:* | vst3/Vst3Module.cpp:* | host/*) ;;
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

while IFS= read -r line; do offend "the per-sample components know the engine: $line"; done \
  < <(includes $(sources synthesis) | grep -E '"engine/')

while IFS= read -r line; do offend "the core knows a format or the editor: $line"; done \
  < <(includes $(sources core) | grep -E '"(platform|shell|vst3|editor|host|tools|resources)/')

while IFS= read -r line; do offend "the editor reaches into a backend: $line"; done \
  < <(includes $(sources editor) | grep -E '"platform/gui/(x11|win32)/')
while IFS= read -r line; do
  case "$line" in *'"core/ParameterTable.h"'*) ;; *) offend "the editor knows the plug-in beyond the parameter table: $line" ;; esac
done < <(includes $(sources editor) | grep -E '"(shell|vst3|core|engine|synthesis|platform/vst3)/')

[ $status -eq 0 ] && echo "layering: all includes point down"
exit $status
