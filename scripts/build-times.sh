#!/usr/bin/env bash
# The slowest steps of a Ninja build, from its log (.ninja_log): compile and
# link steps with their wall time, and the sum of all. Under load the times
# grow together; compare builds by their order and shares, or run them on a
# quiet machine.
# Usage: scripts/build-times.sh [build dir] [how many]   (default: build 25)
set -euo pipefail
dir=${1:-build}
n=${2:-25}
log=$dir/.ninja_log
[ -f "$log" ] || { echo "build-times: no $log (a Ninja build writes it)" >&2; exit 1; }
# The log keeps every run; a target built twice counts with its last time.
awk -F'\t' 'NR > 1 { t[$4] = $2 - $1 } END { for (k in t) printf "%8.1f s  %s\n", t[k] / 1000, k }' "$log" |
  sort -rn >"$dir/.build-times"
echo "== the $n slowest steps of $dir"
head -n "$n" "$dir/.build-times"
awk '{ s += $1; if ($3 ~ /\.o$|\.obj$|\.gch$/) c += $1; else l += $1 }
     END { printf "== %d steps: %.0f s in all (compiling %.0f s, linking and the rest %.0f s)\n", NR, s, c, l }' \
  "$dir/.build-times"
