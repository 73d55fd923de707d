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
    tunnelstate) echo 65792 ;;
    interfacecounters) echo 16384 ;;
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
    tunnelstate) echo tunnelstate ;;
    interfacecounters) echo interfacecounters ;;
  esac
}

# Inputs at the caps, made once per work corpus: libFuzzer grows its inputs
# slowly from small seeds, and cuts a seed down to the length it has grown
# to, so without these (and -len_control=0) a run of half an hour never
# comes near a megabyte.
repeat() { # text (with printf escapes) count
  local i; for ((i = 0; i < $2; i++)); do printf '%b' "$1"; done
}
big_seeds() { # name work
  local name=$1 work=$2 i
  [ -e "$work/big-1" ] && return
  case $name in
    serviceconfig|configcopy|awgconfig)
      { printf '{"site":"https://tovra.test","a":'; repeat '[' 100000; repeat ']' 100000; printf '}'; } >"$work/big-1"
      { printf '{'; for ((i = 0; i < 15000; i++)); do printf '"key%d":["text %d",{"a":%d,"b":null,"c":[true,false,1.5]}],' $i $i $i; done; printf '"last":0}'; } >"$work/big-2" ;;
    errormessage)
      { printf 'application/json\n{"detail":'; repeat '[' 100000; repeat ']' 100000; printf '}'; } >"$work/big-1"
      { printf 'text/html; charset=windows-1251\n'; repeat '<p>ERR: \316\370\350\341\352\340</p>' 40000; } >"$work/big-2" ;;
    accountanswers)
      { printf '\000application/json\n{"code":"1","detail":"d","link":"l","x":'; repeat '[' 100000; repeat ']' 100000; printf '}'; } >"$work/big-1"
      { printf '\200'; repeat 'code ' 100000; printf '\n'; repeat '{"a":[1,2,3]},' 40000; } >"$work/big-2" ;;
    cidrlist|rulist)
      { printf '\026'; while cat assets/ru_cidr.txt 2>/dev/null; do :; done | head -c $((8 * MiB)); } >"$work/big-1"
      { printf '\026'; for ((i = 0; i < 65536; i++)); do printf '%d.%d.0.0/22\r\n' $((i / 256 + 1)) $((i % 256)); done; } >"$work/big-2" ;;
    preferences)
      { printf '[General]\nregion=nl\nsmartVpnRuList="'; repeat '10.0.0.0/24\\n' 80000; printf '"\nsmartVpnUpdatedAt=1767614400123\n'; } >"$work/big-1" ;;
    versionanswer)
      { repeat ' ' 500000; printf '123456789012345678'; repeat '\r\n' 250000; } >"$work/big-1" ;;
    hostdocument)
      { repeat 'a.' 32000; printf 'tovra.test:443'; } >"$work/big-1" ;;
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
  big_seeds "$name" "$work"
  rm -f "$log.end"
  : >"$dict"
  for d in $(dictionaries "$name"); do cat "tests/fuzz/dict/$d.dict" >>"$dict"; done
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  local started=$SECONDS
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  nice "$program" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -max_len="$(max_len "$name")" -len_control=0 \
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
  # Slow inputs are noted as artifacts too; they are not findings.
  findings=$(ls "$artifacts" 2>/dev/null | grep -cE "^$name-(crash|leak|timeout|oom)-" || true)
  printf '%-16s %12s %8s %8s %8s %s\n' "$name" "${inputs:-?}" "$took" "${cov:-?}" "${ft:-?}" "$findings"
  if [ "$code" -ne 0 ]; then
    echo "fuzz_$name failed (exit $code); see $log" >&2
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2
    failed=1
  fi
done
exit $failed
