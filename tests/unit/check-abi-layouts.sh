#!/usr/bin/env bash
# Compiles the interface header for 32- and 64-bit Linux and Windows targets:
# its static asserts pin every record offset and size on each of them.
set -euo pipefail
root=$1
for target in i686-pc-linux-gnu x86_64-pc-linux-gnu i686-w64-windows-gnu x86_64-w64-windows-gnu; do
  echo '#include "platform/vst/AEffect.h"' |
    clang++ --target="$target" -std=c++17 -ffreestanding -fsyntax-only -I"$root" -x c++ -
  echo "$target: layouts hold"
done
