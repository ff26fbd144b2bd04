#!/usr/bin/env bash
# The module without libX11: it must not name the library among its needs,
# and with the library hidden (an empty file bound over it in a private
# mount namespace) it still loads, answers a host's scan (ours, and a
# third-party host's scanner where one is installed), processes audio and
# draws its editor offscreen, while effEditOpen answers that no window
# opened. Usage: without-libx11.sh MODULE MODULE_TESTS
set -euo pipefail
module=$1
tests=$2

if readelf -d "$module" | grep -q 'NEEDED.*libX11'; then
  echo "the module links libX11 at load time" >&2
  exit 1
fi

libs=$(ldconfig -p | awk '/libX11\.so/ { print $NF }' | xargs -r readlink -f | sort -u)
if [ -z "$libs" ]; then
  echo "libX11 is not installed here: nothing to hide"
  libs=/dev/null
fi
if ! unshare --mount true 2>/dev/null; then
  echo "cannot make a mount namespace here (needs root): skipped"
  exit 77
fi
scan="$(dirname "$0")/../thirdparty/host-scan.sh"
exec unshare --mount bash -c '
  set -euo pipefail
  for lib in '"$(echo $libs)"'; do [ "$lib" = /dev/null ] || mount --bind /dev/null "$lib"; done
  export ENSEMBLIX_LIBX11_HIDDEN=1 DISPLAY=:0
  "$1" --gtest_filter="ModuleTest.*:EditorTest.*:NoLibX11.*"
  status=0
  bash "$3" "$2" 1164866370 || status=$?
  [ $status -eq 0 ] || [ $status -eq 77 ] || exit $status
' without-libx11 "$tests" "$module" "$scan"
