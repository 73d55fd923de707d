#!/usr/bin/env bash
# Every benchmark of the project, in one go (make bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/default}
"$build/bench/bench_smartvpn"
"$build/bench/bench_preferences"
bash bench/compare-iprange.sh "$build"
bash bench/idle-cost.sh "$build"
"$build/bench/bench_tunnelstart"
