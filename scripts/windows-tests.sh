#!/usr/bin/env bash
# Runs the tests of the win32 and win64 builds under Wine. Creating a Wine
# prefix takes a while, so one throwaway prefix serves the whole run (a
# 64-bit prefix runs the 32-bit tests too), with one Wine server kept alive
# across the test programs; both are gone at the end. The tests labelled
# "display" (the editor in a real window) run last, under Xvfb.
# Usage: windows-tests.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
for tool in wineboot wineserver; do
  command -v $tool >/dev/null || { echo "windows-tests: $tool not found (scripts/install-deps.sh installs Wine)" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/ensemblix-wine.XXXXXX")
export WINEPREFIX=$root/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

started=$SECONDS
# Wine's first boot of a prefix now and then fails to load its own
# kernel32 on a busy machine; a fresh prefix then boots.
for attempt in 1 2 3; do
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p  # stays up until the cleanup's -k
  if wineboot -i >"$root/wineboot.log" 2>&1 </dev/null; then
    break
  fi
  if [ $attempt -eq 3 ]; then
    echo "windows-tests: cannot create a Wine prefix:" >&2
    tail -5 "$root/wineboot.log" >&2
    exit 1
  fi
  echo "windows-tests: the Wine prefix did not boot (attempt $attempt), trying a fresh one" >&2
done
# No display here: Wine's null graphics driver lets its desktop process start
# without one, instead of the first program that loads a bitmap waiting ten
# seconds for it. The server restarts to take the setting.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$root/wineboot.log" 2>&1 </dev/null
wineserver -k
wineserver -w
wineserver -p
echo "Wine prefix ready in $((SECONDS - started)) s"

status=0
ctest --preset win32 -j "$jobs" -LE display || status=1
ctest --preset win64 -j "$jobs" -LE display || status=1

# The editor's window tests need a screen: Wine's X11 driver on a private
# Xvfb server, with a Wine server of its own that is gone before Xvfb is.
started=$SECONDS
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >>"$root/wineboot.log" 2>&1 </dev/null
wineserver -k
wineserver -w
ENSEMBLIX_REQUIRE_DISPLAY=1 bash tests/window/run-with-xvfb.sh bash -c '
  wineserver -p
  status=0
  ctest --preset win32 -L display || status=1
  ctest --preset win64 -L display || status=1
  wineserver -k
  wineserver -w
  exit $status' || status=1
echo "Window tests under Xvfb took $((SECONDS - started)) s"
exit $status
