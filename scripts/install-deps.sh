#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get; otherwise it prints the one command to run and fails.
set -euo pipefail
# Argument: "build" for the packages the build needs (make build, make demo,
# make install), "test" (the default) for those and what the tests need too.
set_name="${1:-test}"
case "$set_name" in
  build|test) ;;
  *) echo "install-deps: build or test, not '$set_name'" >&2; exit 2 ;;
esac

# The build: compiler, CMake, libsndfile, libsoxr and KISS FFT for the
# renderer, stb for the report's PNG, the font compiled into the editor,
# the X11 headers of its window, the LV2 headers of the LV2 bundle.
packages=(
  cmake ninja-build g++ pkg-config make
  libsndfile1-dev libsoxr-dev libstb-dev libkissfft-dev
  fonts-liberation2 libx11-dev lv2-dev
)
if [ "$set_name" = test ]; then
  # The test frameworks and benchmarks, clang and the sanitizer runtimes,
  # an X server for the editor's tests, and what the tests inspect with.
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    binutils clang libclang-rt-dev locales strace
    libxtst-dev xvfb xauth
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
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  i386=""
  [ "$set_name" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386 &&
    i386="sudo dpkg --add-architecture i386 && sudo apt-get update && "
  echo "Missing packages. Run: ${i386}sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$set_name" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
