#!/usr/bin/env bash
# Side by side on one generated 60-second vocal: a plain 8-voice chorus
# (swh-plugins' Multivoice Chorus run by ladspa-sdk's applyplugin, both
# Debian packages, installed here and only here) and ensemblix-render at 8
# and 32 voices. Each command runs whole, several times in turn with the
# others, pinned to one core; the least CPU time (user + system) of each
# counts.
#
#   scripts/bench-peers.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build/linux}
runs=${2:-7}
peers=(swh-plugins ladspa-sdk)

missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench-peers: missing packages. Run: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

chorus=/usr/lib/ladspa/multivoice_chorus_1201.so
[ -f "$chorus" ] || { echo "bench-peers: $chorus not found" >&2; exit 1; }
for tool in ensemblix-sing ensemblix-render; do
  [ -x "$build/$tool" ] || { echo "bench-peers: $build/$tool not built (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/ensemblix-sing" "$work/vocal.wav" --seconds 60 --bits 16

# One core, the last one, when taskset is there.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(( $(nproc) - 1 ))"); fi

# User + system CPU seconds of one run of the command.
cpu() {
  { /usr/bin/env TIMEFORMAT='%U %S' bash -c 'time "$@" >/dev/null 2>&1' _ "${pin[@]}" "$@"; } 2>&1 | awk '{print $1 + $2}'
}
least() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }

# The three commands take turns, run after run, so that a machine whose
# speed drifts slows them alike; the least time of each counts.
# Multivoice Chorus controls: voices 8, delay base 10 ms, voice separation
# 0.5 ms, detune 1 %, LFO 9 Hz, attenuation -9 dB (eight voices at 0 dB clip).
peer="" ours8="" ours32="" turns=()
for _ in $(seq "$runs"); do
  p=$(cpu applyplugin "$work/vocal.wav" "$work/peer.wav" "$chorus" multivoiceChorus 8 10 0.5 1 9 -9)
  o=$(cpu "$build/ensemblix-render" "$work/vocal.wav" -o "$work/ours8.wav" --voices 8 --quiet)
  peer=$(least "$p" "$peer")
  ours8=$(least "$o" "$ours8")
  ours32=$(least "$(cpu "$build/ensemblix-render" "$work/vocal.wav" -o "$work/ours32.wav" --voices 32 --quiet)" "$ours32")
  turns+=("$(awk -v a="$o" -v b="$p" 'BEGIN {print a / b}')")
done
# The middle of the runs' own ratios at 8 voices, each from neighbouring runs.
median8=$(printf '%s\n' "${turns[@]}" | sort -g | awk '{v[NR] = $1} END {printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "60 s vocal, whole process, least CPU time (user + system) of $runs runs:"
echo
printf '| command | CPU s | vs the peer |\n|---|---|---|\n'
printf '| applyplugin multivoiceChorus, 8 voices (mono) | %.3f | 1.00 |\n' "$peer"
printf '| ensemblix-render --voices 8 (stereo) | %.3f | %s |\n' "$ours8" "$(ratio "$ours8" "$peer")"
printf '| ensemblix-render --voices 32 (stereo) | %.3f | %s |\n' "$ours32" "$(ratio "$ours32" "$peer")"
echo
echo "8 voices against the peer, run by run (the middle of $runs ratios): $median8"
