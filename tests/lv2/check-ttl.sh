#!/usr/bin/env bash
# The bundle's Turtle against the LV2 vocabularies and schemas installed
# under /usr/lib/lv2 (lv2-dev): sord_validate must find no error.
# Usage: check-ttl.sh BUNDLE
set -euo pipefail
bundle=$1
command -v sord_validate >/dev/null || { echo "sord_validate not found (install sordi)"; exit 77; }
schemas=()
for b in /usr/lib/lv2/*.lv2; do
  # The vocabularies and schemas: bundles with data alone, not the plug-ins
  # installed beside them (which name a binary).
  [ -f "$b/manifest.ttl" ] || continue
  grep -qE "lv2:binary|ui:binary" "$b/manifest.ttl" && continue
  while IFS= read -r f; do schemas+=("$f"); done < <(find "$b" -name '*.ttl')
done
[ ${#schemas[@]} -gt 0 ] || { echo "no LV2 vocabularies under /usr/lib/lv2 (install lv2-dev)"; exit 1; }
ours=("$bundle"/*.ttl)
[ ${#ours[@]} -ge 3 ] || { echo "the bundle has no data: ${ours[*]}"; exit 1; }
out=$(sord_validate "${schemas[@]}" "${ours[@]}" 2>&1) || true
echo "$out" | tail -n 30
echo "$out" | grep -qE "^Found 0 errors among [0-9]+ files" || exit 1
