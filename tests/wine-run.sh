#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest: wine-run.sh LOADER
# PROGRAM [ARGS...]. The program's output goes through a file, because the
# Wine services the first program starts inherit its output and outlive it,
# and CTest would wait for them to close a pipe.
set -uo pipefail
loader=$1
shift
output=$(mktemp "${TMPDIR:-/tmp}/ensemblix-wine-run.XXXXXX")
"$loader" "$@" >"$output" 2>&1 </dev/null
status=$?
cat "$output"
rm -f "$output"
exit $status
