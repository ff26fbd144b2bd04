#!/usr/bin/env bash
# Installs the built plug-in, its presets and the renderer (make install).
# Without PREFIX into the user's folders, no root needed:
#   ~/.vst/Ensemblix.so, ~/.lv2/Ensemblix.lv2/, ~/.local/bin/ensemblix-render,
#   ~/.local/share/ensemblix/presets/vst2/ (the .fxb bank and .fxp programs)
# With PREFIX (and DESTDIR for staging) into PREFIX/lib/vst, PREFIX/lib/lv2,
# PREFIX/bin and PREFIX/share/ensemblix. The renderer finds the module in either layout.
# Argument: the build directory (default build/linux).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/linux}"
destdir="${DESTDIR:-}"
prefix="${PREFIX:-}"

if [ -z "$prefix" ]; then
  : "${HOME:?HOME is not set}"
  vst2="$HOME/.vst"
  lv2="$HOME/.lv2"
  bin="$HOME/.local/bin"
  share="$HOME/.local/share/ensemblix"
else
  vst2="$prefix/lib/vst"
  lv2="$prefix/lib/lv2"
  bin="$prefix/bin"
  share="$prefix/share/ensemblix"
fi

for built in Ensemblix.so ensemblix-render presets/vst2/"Ensemblix Factory.fxb" Ensemblix.lv2/manifest.ttl; do
  if [ ! -e "$build/$built" ]; then
    echo "install: $build/$built is not built (run make build)" >&2
    exit 1
  fi
done

install -d "$destdir$vst2" "$destdir$bin" "$destdir$share/presets/vst2"
install -m 755 "$build/Ensemblix.so" "$destdir$vst2/Ensemblix.so"
install -m 755 "$build/ensemblix-render" "$destdir$bin/ensemblix-render"
install -m 644 "$build"/presets/vst2/*.fxb "$build"/presets/vst2/*.fxp "$destdir$share/presets/vst2/"
echo "VST 2.4 plug-in:  $destdir$vst2/Ensemblix.so"
echo "renderer:         $destdir$bin/ensemblix-render"
echo "VST 2.4 presets:  $destdir$share/presets/vst2/"

# The LV2 bundle, whole: an older one goes first, so no file of it stays.
install -d "$destdir$lv2"
rm -rf "$destdir$lv2/Ensemblix.lv2"
install -d "$destdir$lv2/Ensemblix.lv2"
install -m 644 "$build"/Ensemblix.lv2/*.ttl "$destdir$lv2/Ensemblix.lv2/"
install -m 755 "$build"/Ensemblix.lv2/*.so "$destdir$lv2/Ensemblix.lv2/"
echo "LV2 plug-ins:     $destdir$lv2/Ensemblix.lv2/"

# Further plug-in formats install here, beside the VST 2.4 module: the VST3
# bundle into ~/.vst3 (PREFIX/lib/vst3) with its presets.

case ":${PATH:-}:" in
  *":$bin:"*) ;;
  *) [ -z "$destdir" ] && echo "note: $bin is not on your PATH" ;;
esac
