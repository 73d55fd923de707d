#!/usr/bin/env bash
# CPU time Tovra spends while idle, next to a Qt Quick window that does nothing.
# Runs each case for DURATION seconds (60 by default) on a virtual X display
# (Xvfb), so that the window is really drawn, and prints the CPU seconds used
# and the share of one core.
#
#   bench/idle-cost.sh [build dir]      DURATION=60
set -euo pipefail
build=${1:-build/default}
duration=${DURATION:-60}
tovra="$build/bin/tovra"
minimal="$build/bench/bench_minimal_window"

xvfb_display() {
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
    read -r display <&3
    echo ":$display"
}

# CPU seconds (user + system) a command uses in $duration seconds.
cpu_seconds() {
    local start_ticks pid ticks hz
    "$@" >/dev/null 2>&1 &
    pid=$!
    sleep 2 # let start-up settle; only the idle part is measured
    start_ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    sleep "$duration"
    ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    kill -INT "$pid" 2>/dev/null || true
    sleep 1
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    hz=$(getconf CLK_TCK)
    awk -v a="$start_ticks" -v b="$ticks" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz }'
}

report() {
    local name=$1 seconds=$2
    awk -v n="$name" -v s="$seconds" -v d="$duration" 'BEGIN { printf "%-36s %6.2f s CPU  %5.2f %% of one core\n", n, s, 100 * s / d }'
}

display=$(xvfb_display)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'pkill -f "Xvfb -displayfd" 2>/dev/null || true; rm -rf "$XDG_CONFIG_HOME"' EXIT

echo "Idle cost over ${duration} s on display $DISPLAY"
report "minimal Qt Quick window" "$(cpu_seconds "$minimal")"
report "Tovra hidden" "$(cpu_seconds "$tovra" --demo --hidden)"
report "Tovra shown, disconnected (rings)" "$(cpu_seconds "$tovra" --demo)"
report "Tovra shown, connected" "$(cpu_seconds "$tovra" --demo --connect)"
