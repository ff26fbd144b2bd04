#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get; otherwise it prints the one command to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsoxr-dev libstb-dev libkissfft-dev
  binutils clang locales
  fonts-liberation2 libx11-dev libxtst-dev xvfb xauth
  libclang-rt-dev strace
  lv2-dev
)
# The LV2 tests: lilv to load the bundle, lv2apply and sord_validate.
packages+=(liblilv-dev lilv-utils sordi)
# The third-party host scanner used by the module tests.
if [ "${ENSEMBLIX_SKIP_SCANNER:-0}" != 1 ]; then packages+=(ardour); fi
# The Windows DLLs: MinGW-w64 (the posix thread flavour) and Wine to test
# them, 32-bit Wine from the i386 architecture.
packages+=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  i386=""
  dpkg --print-foreign-architectures | grep -qx i386 || i386="sudo dpkg --add-architecture i386 && sudo apt-get update && "
  echo "Missing packages. Run: ${i386}sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
