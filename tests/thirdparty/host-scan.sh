#!/usr/bin/env bash
# Scan a VST2 module with Ardour's headless VST2 scanner and check what it reports.
# Usage: host-scan.sh MODULE.so EXPECTED_UNIQUE_ID_DECIMAL
# Env overrides: EXPECT_INPUTS (2), EXPECT_OUTPUTS (2), EXPECT_EDITOR (1), SCAN_TIMEOUT (60 s).
# Exit: 0 all checks pass, 1 a check or the scan failed, 2 usage, 77 skipped (scanner missing, not root).
set -euo pipefail

if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 MODULE.so EXPECTED_UNIQUE_ID_DECIMAL" >&2
    exit 2
fi
module=$(realpath -e -- "$1" 2>/dev/null) || { echo "FAIL module not found: $1" >&2; exit 1; }
want_id=$2
want_in=${EXPECT_INPUTS:-2}
want_out=${EXPECT_OUTPUTS:-2}
want_editor=${EXPECT_EDITOR:-1}

find_scanner() { compgen -G '/usr/lib/ardour*/ardour-vst-scanner' | sort -V | tail -n1 || true; }
scanner=$(find_scanner)
if [[ -z $scanner ]]; then
    install=(apt-get install -y --no-install-recommends ardour)
    if [[ $(id -u) -ne 0 ]]; then
        echo "SKIP Ardour VST scanner not installed; run as root: ${install[*]}" >&2
        exit 77
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${install[@]}" >/dev/null || { apt-get update >/dev/null && "${install[@]}" >/dev/null; }
    scanner=$(find_scanner)
    [[ -n $scanner ]] || { echo "FAIL ardour installed but no ardour-vst-scanner found" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# Fresh HOME and cache, no display: the scanner must not need a GUI.
rc=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/config" LD_LIBRARY_PATH="$(dirname "$scanner")" \
    timeout -k 5 "${SCAN_TIMEOUT:-60}" "$scanner" -f "$module") >"$work/scan.log" 2>&1 || rc=$?

# The scanner exits 0 even when the module cannot be loaded; only the cache file tells success.
mapfile -t caches < <(find "$work/cache" -name '*.v2i' 2>/dev/null)
if [[ $rc -ne 0 || ${#caches[@]} -ne 1 ]] || [[ $(grep -c '<VST2Info ' "${caches[0]}") -ne 1 ]]; then
    [[ $rc -eq 124 ]] && rc="124, timed out"
    echo "FAIL scan of $module (scanner exit $rc, ${#caches[@]} cache file(s)); scanner output:" >&2
    sed 's/^/  /' "$work/scan.log" >&2
    exit 1
fi
info=$(grep '<VST2Info ' "${caches[0]}")
attr() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info"; }

failed=0
check() { # label expected actual
    if [[ $2 == "$3" ]]; then echo "PASS $1: $3"; else echo "FAIL $1: expected $2, got '${3}'"; failed=1; fi
}
echo "scanned: $(attr name) by $(attr creator) [$scanner]"
check "inputs" "$want_in" "$(attr n_inputs)"
check "outputs" "$want_out" "$(attr n_outputs)"
check "unique id" "$want_id" "$(attr id)"
check "has editor" "$want_editor" "$(attr has_editor)"
check "processReplacing" 1 "$(attr can_process_replace)"
exit $failed
