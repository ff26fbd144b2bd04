#!/usr/bin/env bash
# ensemblix-snapshot writes the editor as a 450 x 365 PNG, and says in one
# line on stderr, with a non-zero status, when it cannot.
# Usage: check-snapshot.sh SNAPSHOT_TOOL
set -euo pipefail
tool=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" --mono --menu --param 1=0.5 "$scratch/editor.png"
# PNG signature, then the IHDR chunk's width and height (big-endian).
header=$(od -An -tx1 -N24 "$scratch/editor.png" | tr -d ' \n')
[ "${header:0:16}" = 89504e470d0a1a0a ] || { echo "not a PNG" >&2; exit 1; }
[ "${header:32:16}" = 000001c20000016d ] || { echo "not 450 x 365: ${header:32:16}" >&2; exit 1; }
if "$tool" --module "$scratch/missing.so" "$scratch/x.png" 2>"$scratch/err"; then
  echo "a missing module was not reported" >&2; exit 1
fi
[ "$(wc -l <"$scratch/err")" -eq 1 ] || { echo "expected one line on stderr:" >&2; cat "$scratch/err" >&2; exit 1; }
[ ! -e "$scratch/x.png" ] || { echo "a failed run left a file" >&2; exit 1; }
echo "snapshot: ok"
