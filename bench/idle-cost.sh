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

# Starts a private Xvfb; sets xvfb_pid and DISPLAY. Only this Xvfb is ended
# at exit, never another benchmark's.
start_xvfb() {
    local number_file=$work/display
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
    xvfb_pid=$!
    until [ -s "$number_file" ]; do
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$number_file")"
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
    awk -v n="$name" -v s="$seconds" -v d="$duration" 'BEGIN { printf "%-40s %6.2f s CPU  %5.2f %% of one core\n", n, s, 100 * s / d }'
}

work=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
start_xvfb

echo "Idle cost over ${duration} s on display $DISPLAY"
report "minimal Qt Quick window" "$(cpu_seconds "$minimal")"
report "Tovra hidden" "$(cpu_seconds "$tovra" --demo --hidden)"
rings=$(cpu_seconds "$tovra" --demo)
report "Tovra shown, disconnected (rings)" "$rings"
# The same screen with reduced motion: the difference is what the rings cost.
still=$(TOVRA_REDUCED_MOTION=1 cpu_seconds "$tovra" --demo)
report "Tovra shown, reduced motion (no rings)" "$still"
report "  the rings alone" "$(awk -v a="$rings" -v b="$still" 'BEGIN { printf "%.2f", a - b }')"
report "Tovra shown, connected" "$(cpu_seconds "$tovra" --demo --connect)"
