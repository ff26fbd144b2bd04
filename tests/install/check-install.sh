#!/usr/bin/env bash
# make install's script, run as a user without root: into the user's
# folders, and with PREFIX and DESTDIR into a staged system tree. Each
# installed renderer finds its installed module without --module.
# Arguments: the source directory, the build directory.
set -euo pipefail
source_dir="$1"
build="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$build/ensemblix-sing" "$scratch/in.wav" >/dev/null

# The user's folders. VST_PATH is unset: the module is found in ~/.vst.
home="$scratch/home"
mkdir -p "$home"
env -u VST_PATH -u PREFIX -u DESTDIR HOME="$home" PATH=/usr/bin:/bin \
  bash "$source_dir/scripts/install.sh" "$build" >"$scratch/log" || fail "user install: $(cat "$scratch/log")"
for f in .vst/Ensemblix.so .vst3/Ensemblix.vst3/Contents/x86_64-linux/Ensemblix.so .local/bin/ensemblix-render \
         .lv2/Ensemblix.lv2/manifest.ttl .lv2/Ensemblix.lv2/Ensemblix.ttl .lv2/Ensemblix.lv2/presets.ttl \
         .lv2/Ensemblix.lv2/Ensemblix.so .lv2/Ensemblix.lv2/Ensemblix_ui.so \
         ".local/share/ensemblix/presets/vst2/Ensemblix Factory.fxb" \
         ".local/share/ensemblix/presets/vst2/Wide Choir.fxp"; do
  [ -f "$home/$f" ] || fail "user install: no ~/$f"
done
grep -q "is not on your PATH" "$scratch/log" || fail "no word about ~/.local/bin missing from PATH"
(cd "$scratch" && env -u VST_PATH HOME="$home" "$home/.local/bin/ensemblix-render" -q in.wav -o user.wav) ||
  fail "the user's renderer does not find ~/.vst/Ensemblix.so"
[ -s "$scratch/user.wav" ] || fail "no output from the user's renderer"

# A system install, staged: PREFIX/lib/vst beside PREFIX/bin. HOME has no
# module, so the one found is the staged one.
stage="$scratch/stage"
empty="$scratch/empty-home"
mkdir -p "$empty"
env -u VST_PATH HOME="$empty" PREFIX=/usr/local DESTDIR="$stage" \
  bash "$source_dir/scripts/install.sh" "$build" >/dev/null || fail "staged install"
for f in usr/local/lib/vst/Ensemblix.so usr/local/lib/vst3/Ensemblix.vst3/Contents/x86_64-linux/Ensemblix.so \
         usr/local/lib/lv2/Ensemblix.lv2/manifest.ttl usr/local/bin/ensemblix-render \
         "usr/local/share/ensemblix/presets/vst2/Ensemblix Factory.fxb"; do
  [ -f "$stage/$f" ] || fail "staged install: no $f"
done
[ ! -e "$empty/.vst" ] && [ ! -e "$empty/.vst3" ] && [ ! -e "$empty/.lv2" ] || fail "a system install wrote into HOME"
(cd "$scratch" && env -u VST_PATH HOME="$empty" "$stage/usr/local/bin/ensemblix-render" -q in.wav -o system.wav) ||
  fail "the staged renderer does not find PREFIX/lib/vst/Ensemblix.so"
cmp -s "$scratch/user.wav" "$scratch/system.wav" || fail "the two installs render differently"
echo "installs OK"
