#!/usr/bin/env bash
# Installs the built plug-in, its presets and the renderer (make install).
# Without PREFIX into the user's folders, no root needed:
#   ~/.vst/Ensemblix.so, ~/.vst3/Ensemblix.vst3, ~/.lv2/Ensemblix.lv2/,
#   ~/.local/bin/ensemblix-render,
#   ~/.local/share/ensemblix/presets/vst2/ (the .fxb bank and .fxp programs)
# With PREFIX (and DESTDIR for staging) into PREFIX/lib/vst, PREFIX/lib/vst3,
# PREFIX/lib/lv2, PREFIX/bin and PREFIX/share/ensemblix. The renderer finds the module in either layout.
# Argument: the build directory (default build/linux).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/linux}"
destdir="${DESTDIR:-}"
prefix="${PREFIX:-}"

if [ -z "$prefix" ]; then
  : "${HOME:?HOME is not set}"
  vst2="$HOME/.vst"
  vst3="$HOME/.vst3"
  lv2="$HOME/.lv2"
  bin="$HOME/.local/bin"
  share="$HOME/.local/share/ensemblix"
else
  vst2="$prefix/lib/vst"
  vst3="$prefix/lib/vst3"
  lv2="$prefix/lib/lv2"
  bin="$prefix/bin"
  share="$prefix/share/ensemblix"
fi

for built in Ensemblix.so Ensemblix.vst3/Contents/x86_64-linux/Ensemblix.so ensemblix-render presets/vst2/"Ensemblix Factory.fxb" Ensemblix.lv2/manifest.ttl; do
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
# The VST 3 bundle as a whole folder, replacing an older one.
install -d "$destdir$vst3/Ensemblix.vst3/Contents/x86_64-linux"
install -m 755 "$build/Ensemblix.vst3/Contents/x86_64-linux/Ensemblix.so" \
  "$destdir$vst3/Ensemblix.vst3/Contents/x86_64-linux/Ensemblix.so"
echo "VST 3 plug-in:    $destdir$vst3/Ensemblix.vst3"

# The LV2 bundle, whole: an older one goes first, so no file of it stays.
install -d "$destdir$lv2"
rm -rf "$destdir$lv2/Ensemblix.lv2"
install -d "$destdir$lv2/Ensemblix.lv2"
install -m 644 "$build"/Ensemblix.lv2/*.ttl "$destdir$lv2/Ensemblix.lv2/"
install -m 755 "$build"/Ensemblix.lv2/*.so "$destdir$lv2/Ensemblix.lv2/"
echo "LV2 plug-ins:     $destdir$lv2/Ensemblix.lv2/"

case ":${PATH:-}:" in
  *":$bin:"*) ;;
  *) [ -z "$destdir" ] && echo "note: $bin is not on your PATH" ;;
esac
