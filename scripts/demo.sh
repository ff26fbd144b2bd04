#!/usr/bin/env bash
# The demo: sings the built-in phrase into demo/input.wav and renders it
# through the module with 16 voices (other settings at their defaults) into
# demo/ensemble.wav and demo/ensemble.png, printing the renderer's summary.
# Then the sound examples in docs/sound/: four seconds of the phrase dry and
# through four factory presets, as Ogg Vorbis files.
# Argument: the build directory (default build/linux), relative to the
# repository or absolute.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/linux}"

for tool in ensemblix-sing ensemblix-render ensemblix-measure; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is not built (run make build)" >&2
    exit 1
  fi
done

mkdir -p demo
"$build/ensemblix-sing" demo/input.wav
"$build/ensemblix-render" demo/input.wav -o demo/ensemble.wav --voices 16 --report demo/ensemble.png

mkdir -p docs/sound
"$build/ensemblix-sing" demo/short.wav --seconds 4
"$build/ensemblix-sing" docs/sound/dry.ogg --seconds 4
for preset in "Doubler" "Small Group" "Wide Choir" "Slow Drifting Pad"; do
  name="$(echo "$preset" | tr 'A-Z ' 'a-z-')"
  "$build/ensemblix-render" -q demo/short.wav -o "docs/sound/$name.ogg" --preset "$preset"
done
echo "Sound examples: docs/sound/ (dry.ogg and four presets)"
# What each preset does to the demo voice, for the README's table.
"$build/ensemblix-measure" demo/input.wav >demo/presets.md
echo "Preset figures: demo/presets.md"
