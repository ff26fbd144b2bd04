#!/usr/bin/env bash
# Compiles the interface headers for 32- and 64-bit Linux and Windows targets:
# their static asserts pin every record offset and size on each of them. The
# VST 3 header is built for its three targets (x86_64 Linux, 32- and 64-bit
# Windows); 32-bit Linux aligns 8-byte members differently and is none of them.
set -euo pipefail
root=$1
for target in i686-pc-linux-gnu x86_64-pc-linux-gnu i686-w64-windows-gnu x86_64-w64-windows-gnu; do
  echo '#include "platform/vst/AEffect.h"' |
    clang++ --target="$target" -std=c++17 -ffreestanding -fsyntax-only -I"$root" -x c++ -
  echo "$target: layouts hold"
done
for target in x86_64-pc-linux-gnu i686-w64-windows-gnu x86_64-w64-windows-gnu; do
  echo '#include "platform/vst3/Vst3Interfaces.h"' |
    clang++ --target="$target" -std=c++17 -ffreestanding -fsyntax-only -Wall -Wextra -Werror -I"$root" -x c++ -
  echo "$target: VST 3 layouts hold"
done
