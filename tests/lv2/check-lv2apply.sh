#!/usr/bin/env bash
# lv2apply (one frame per call, no options feature) runs the golden-output
# signals through the bundle's mono-input plug-ins; the VST 2.4 module at
# block size 1 through ensemblix-render must give the same samples.
# Usage: check-lv2apply.sh BUNDLE RENDER AUDIO_TOOL
set -euo pipefail
bundle=$1 render=$2 audio=$3
command -v lv2apply >/dev/null || { echo "lv2apply not found (install lilv-utils)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/Ensemblix.lv2"
export LV2_PATH=$work/lv2

# signal rate plug-in (after urn:...:) and the settings as both take them
cases=(
  "phrase 44100 mono-stereo"
  "phrase 48000 mono --voices 32"
  "noise 96000 mono-stereo --voices 16 --spread 80"
  "noise 44100 mono-stereo --voices 4 --spread 30 --pitch 55.5 --timing 20"
)
failed=0
for c in "${cases[@]}"; do
  read -r signal rate layout rest <<<"$c"
  settings=($rest)
  controls=() mono=()
  for ((i = 0; i < ${#settings[@]}; i += 2)); do
    controls+=(-c "${settings[i]#--}" "${settings[i + 1]}")
  done
  [ "$layout" = mono ] && mono=(--mono)
  "$audio" golden "$signal" "$rate" "$work/in.wav"
  lv2apply -i "$work/in.wav" -o "$work/lv2.wav" "${controls[@]}" "urn:brightwater:ensemblix:$layout" 2>"$work/log" ||
    { cat "$work/log"; exit 1; }
  if [ "$layout" = mono ] && "$audio" compare "$work/in.wav" "$work/lv2.wav" >/dev/null 2>&1; then
    echo "$c: the plug-in passed its input through"
    failed=1
  fi
  "$render" "$work/in.wav" -o "$work/vst.wav" --block 1 --no-tail --bits float "${mono[@]}" "${settings[@]}" >/dev/null
  if out=$("$audio" compare "$work/lv2.wav" "$work/vst.wav" 2>&1); then
    echo "$c: $out"
  else
    echo "$c: DIFFERS: $out"
    failed=1
  fi
done
exit $failed
