#!/usr/bin/env bash
# The demo: sings the built-in phrase into demo/input.wav and renders it
# through the module with 16 voices (other settings at their defaults) into
# demo/ensemble.wav and demo/ensemble.png, printing the renderer's summary.
# Argument: the build directory (default build/linux), relative to the
# repository or absolute.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/linux}"

for tool in ensemblix-sing ensemblix-render; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is not built (run make build)" >&2
    exit 1
  fi
done

mkdir -p demo
"$build/ensemblix-sing" demo/input.wav
"$build/ensemblix-render" demo/input.wav -o demo/ensemble.wav --voices 16 --report demo/ensemble.png
