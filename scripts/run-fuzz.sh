#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (cmake --preset fuzz) for a set
# time each, starting from the seed corpus kept in tests/fuzz/corpus. New
# inputs go to BUILD/fuzz-corpus/NAME, crashes to BUILD/fuzz-artifacts/.
# Prints one line per target: inputs run, coverage, crashes.
#
#   scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
#
# FUZZ_RUNS=N also ends each target after N inputs, whichever comes first.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-300}}
shift 2 2>/dev/null || shift $#
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(serviceconfig cidrlist hostdocument errormessage awgconfig preferences tunnelconfig tunnelrequests systemtunnel)
  targets+=(tunnelstate interfacecounters)
fi

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=0
printf '%-14s %12s %8s %8s %s\n' target inputs cov ft crashes
for name in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "missing $program (build it with: cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    failed=1
    continue
  fi
  work="$build/fuzz-corpus/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$work"
  # A target's own flags (its input cap, its dictionary), one a line, in tests/fuzz/NAME.flags.
  own=()
  [ -f "tests/fuzz/$name.flags" ] && mapfile -t own <"tests/fuzz/$name.flags"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  nice "$program" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -print_final_stats=1 -rss_limit_mb=2048 -timeout=20 "${own[@]}" \
      -artifact_prefix="$artifacts/$name-" "$work" "tests/fuzz/corpus/$name" >"$log" 2>&1
  code=$?
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(ls "$artifacts" 2>/dev/null | grep -c "^$name-" || true)
  printf '%-14s %12s %8s %8s %s\n' "$name" "${inputs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  if [ "$code" -ne 0 ]; then
    echo "fuzz_$name failed (exit $code); see $log" >&2
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2
    failed=1
  fi
done
exit $failed
