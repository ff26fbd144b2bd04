#!/usr/bin/env bash
# The layers' include rules: engine/ and synthesis/ include nothing of
# platform/, core/ or shell/, and synthesis/ nothing of engine/.
set -u
root=${1:?source directory}
status=0
check() {  # folder, forbidden prefix
  local hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$2" "$root/$1" --include='*.h' --include='*.cpp' || true)
  if [ -n "$hits" ]; then
    echo "$1/ must not include $2:"
    echo "$hits"
    status=1
  fi
}
check engine platform/
check engine shell/
check engine core/
check synthesis platform/
check synthesis shell/
check synthesis core/
check synthesis engine/
[ $status -eq 0 ] && echo "layering: no forbidden include"
exit $status
