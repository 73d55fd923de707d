#!/usr/bin/env bash
# Whole-process comparison of `tovractl allowed-ips` with FireHOL's iprange
# (Debian package iprange), which computes the same complement as
# `iprange ALL --except LIST` with ALL holding 0.0.0.0/0, and with `cat`, a
# program that only reads the list.
#
#   bench/compare-iprange.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/default, RUNS to 20. Inputs: the shipped list
# and random lists of 100 000 and 1 000 000 lines (uniform addresses with
# host bits left in, prefix lengths 16 to 32, fixed seeds). For each input the
# script checks that both programs give the same set of blocks, then times
# them with hyperfine (or /usr/bin/time when hyperfine is missing) and prints
# the ratios. Targets: tovractl at least 2x faster than iprange on the shipped
# list; on 1M lines at least 10x faster than iprange and within 8x of `cat`.
# The load average is printed first: on a busy machine the figures mean little.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
runs="${2:-20}"
tovractl="$build/bin/tovractl"

for tool in "$tovractl" iprange python3; do
  if ! command -v "$tool" > /dev/null; then
    echo "compare-iprange: $tool is missing (build tovractl; apt-get install iprange python3)" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "0.0.0.0/0" > "$work/all.txt"
cp "$root/assets/ru_cidr.txt" "$work/shipped.txt"

generate() { # LINES SEED OUTPUT
  python3 - "$1" "$2" > "$3" <<'PY'
import random
import sys

lines, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
out = []
for _ in range(lines):
    a = rng.getrandbits(32)
    out.append(f"{a >> 24}.{(a >> 16) & 255}.{(a >> 8) & 255}.{a & 255}/{rng.randint(16, 32)}")
sys.stdout.write("\n".join(out) + "\n")
PY
}
generate 100000 100 "$work/100k.txt"
generate 1000000 1000 "$work/1m.txt"

# Both outputs as one CIDR block per line, sorted: tovractl prints one
# comma-separated line ending in the two IPv6 halves; iprange prints blocks
# one per line and leaves out "/32".
same_blocks() { # LIST
  "$tovractl" allowed-ips "$1" | tr ',' '\n' | grep -v ':' | LC_ALL=C sort > "$work/ours"
  iprange "$work/all.txt" --except "$1" | sed '/\//!s/$/\/32/' | LC_ALL=C sort > "$work/theirs"
  cmp -s "$work/ours" "$work/theirs"
}

# Median wall time in milliseconds of each command, output discarded: the
# median rides out the odd slow run on a shared machine better than the mean.
measure() { # COMMAND...
  if command -v hyperfine > /dev/null; then
    hyperfine --shell=none --warmup 3 --runs "$runs" --style none --export-json "$work/times.json" "$@" > /dev/null
    python3 -c 'import json,sys; print(" ".join("%.2f" % (r["median"] * 1000) for r in json.load(open(sys.argv[1]))["results"]))' "$work/times.json"
  else
    local results=()
    for command in "$@"; do
      local total=0
      for _ in $(seq "$runs"); do
        local t
        t=$( { /usr/bin/time -f "%e" $command > /dev/null; } 2>&1 | tail -n 1)
        total=$(python3 -c "print($total + $t)")
      done
      results+=("$(python3 -c "print('%.2f' % ($total * 1000 / $runs))")")
    done
    echo "${results[*]}"
  fi
}

echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || uptime)"
printf "%-10s %9s %12s %12s %10s %9s %8s\n" input lines tovractl_ms iprange_ms speedup cat_ms vs_cat
status=0
for name in shipped 100k 1m; do
  list="$work/$name.txt"
  if ! same_blocks "$list"; then
    echo "compare-iprange: $name: tovractl and iprange disagree" >&2
    diff "$work/ours" "$work/theirs" | head -n 5 >&2
    status=1
    continue
  fi
  read -r ours theirs reading < <(measure "$tovractl allowed-ips $list" "iprange $work/all.txt --except $list" "cat $list")
  python3 - "$name" "$(grep -c . "$list")" "$ours" "$theirs" "$reading" <<'PY'
import sys
name, lines, ours, theirs, reading = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:])
def verdict(met):
    return "met" if met else "missed"
targets = {
    "shipped": "2x iprange: %s" % verdict(theirs / ours >= 2),
    "1m": "10x iprange: %s; within 8x of cat: %s" % (verdict(theirs / ours >= 10), verdict(ours / reading <= 8)),
}
print("%-10s %9d %12.2f %12.2f %9.1fx %9.2f %7.1fx  %s" % (
    name, lines, ours, theirs, theirs / ours, reading, ours / reading, targets.get(name, "")))
PY
done
exit $status
