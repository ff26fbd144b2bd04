#!/usr/bin/env bash
# The committed bitmaps are what the artwork tool draws now: redraw them
# into a scratch folder and compare byte for byte.
# Usage: check-artwork.sh ARTWORK_TOOL RESOURCES_DIR
set -euo pipefail
tool=$1
resources=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" "$scratch"
status=0
for f in background slider-body slider-handle menu-bar readout-bar; do
  if ! cmp -s "$scratch/$f.bmp" "$resources/$f.bmp"; then
    echo "resources/$f.bmp differs from what ensemblix-artwork draws: run it on resources/ and commit" >&2
    status=1
  fi
done
exit $status
