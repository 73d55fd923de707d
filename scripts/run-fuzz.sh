#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (cmake --preset fuzz), each
# until it has run FUZZ_RUNS inputs or SECONDS_PER_TARGET have passed,
# whichever comes first, FUZZ_JOBS targets at a time (one core each). Every
# target starts from its seed corpus in tests/fuzz/corpus, reads inputs up to
# the cap of the parser it feeds (1 MiB answers, 4 MiB tunnel service lines,
# 8 MiB network lists) and uses the dictionaries of its formats. New inputs go
# to BUILD/fuzz-corpus/NAME, crashes to BUILD/fuzz-artifacts/. Ends with one
# line per target: inputs run, seconds, coverage, features, findings.
#
#   scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
#
# Without TARGETs every fuzz_* program in BUILD_DIR/fuzz runs.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-300}}
shift 2 2>/dev/null || shift $#
targets=("$@")
jobs=${FUZZ_JOBS:-4}
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("${program##*/fuzz_}")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz (build them with: cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi

MiB=$((1024 * 1024))
# The largest input worth trying: the cap of what the target reads, and a
# little more for the framing bytes some targets take first.
max_len() {
  case $1 in
    cidrlist|rulist) echo $((8 * MiB + 1)) ;;
    tunnelrequests|tunnelconfig|systemtunnel*) echo $((4 * MiB + 64)) ;;
    hostdocument) echo $((64 * 1024)) ;;
    *) echo $((MiB + 256)) ;;
  esac
}
dictionaries() {
  case $1 in
    serviceconfig|configcopy|awgconfig) echo json ;;
    errormessage|accountanswers) echo json http ;;
    cidrlist|rulist) echo cidr ;;
    preferences) echo ini cidr ;;
    hostdocument) echo host ;;
    versionanswer) echo version ;;
    tunnelconfig) echo wg ;;
    tunnelrequests|systemtunnel*) echo wg json ;;
  esac
}

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts" "$build/fuzz-dict"

run_one() {
  local name=$1
  local program="$build/fuzz/fuzz_$name"
  local work="$build/fuzz-corpus/$name"
  local log="$build/fuzz-$name.log"
  local dict="$build/fuzz-dict/$name.dict"
  mkdir -p "$work"
  rm -f "$log.end"
  : >"$dict"
  for d in $(dictionaries "$name"); do cat "tests/fuzz/dict/$d.dict" >>"$dict"; done
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  local started=$SECONDS
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  nice "$program" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -max_len="$(max_len "$name")" \
      $( [ -s "$dict" ] && echo "-dict=$dict" ) -print_final_stats=1 -rss_limit_mb=4096 -timeout=60 \
      -artifact_prefix="$artifacts/$name-" "$work" "${seeds[@]}" >"$log" 2>&1
  echo "$? $((SECONDS - started))" >"$log.end"
}

running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "missing $build/fuzz/fuzz_$name" >&2
    continue
  fi
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-16s %12s %8s %8s %8s %s\n' target inputs seconds cov ft findings
for name in "${targets[@]}"; do
  log="$build/fuzz-$name.log"
  [ -f "$log.end" ] || { failed=1; continue; }
  read -r code took <"$log.end"
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(ls "$artifacts" 2>/dev/null | grep -c "^$name-" || true)
  printf '%-16s %12s %8s %8s %8s %s\n' "$name" "${inputs:-?}" "$took" "${cov:-?}" "${ft:-?}" "$findings"
  if [ "$code" -ne 0 ]; then
    echo "fuzz_$name failed (exit $code); see $log" >&2
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2
    failed=1
  fi
done
exit $failed
