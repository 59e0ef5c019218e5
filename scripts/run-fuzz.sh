#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset: clang, libFuzzer, ASan and UBSan) and runs each for
# a fixed number of inputs, two at a time, on a copy of its seed corpus: the run never
# writes into the repository. Prints one closing line per target and then
# "N passed, N failed"; exits non-zero when any target crashed or broke a promise.
#
# PAVO_FUZZ_RUNS=N runs every target for N inputs instead of its own count. A failed
# target's log and crashing input are kept in the folder the closing line names.
set -euo pipefail
cd "$(dirname "$0")/.."

# Inputs per target: about 40 seconds each on one core (measured with taskset -c 0,1), so
# that the five targets, two at a time, take about two minutes.
declare -A RUNS=(
  [fuzz_numbers]=6000000
  [fuzz_json]=150000
  [fuzz_state_files]=30000
  [fuzz_kis_replies]=18000
  [fuzz_masking]=300000
)
TARGETS=(fuzz_numbers fuzz_json fuzz_state_files fuzz_kis_replies fuzz_masking)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo-fuzz.XXXXXX")
keep=0
cleanup() { if [ "$keep" -eq 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

run_target() {
  local t=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/crash"
  cp fuzz/corpus/"$t"/* "$dir/corpus/"
  local runs=${PAVO_FUZZ_RUNS:-${RUNS[$t]}}
  local dict=()
  if [ -f "fuzz/dict/$t.dict" ]; then dict=(-dict="$PWD/fuzz/dict/$t.dict"); fi
  local start=$SECONDS
  if (cd "$dir" && "$OLDPWD/build-fuzz/fuzz/$t" -runs="$runs" -timeout=20 -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$dir/crash/" "$dir/corpus" >"$dir/log" 2>&1); then
    echo ok >"$dir/result"
  else
    echo failed >"$dir/result"
  fi
  echo $((SECONDS - start)) >"$dir/seconds"
}

# Inputs that once crashed a target are replayed first: a fault that comes back fails at once.
for t in "${TARGETS[@]}"; do
  if [ -d "fuzz/regressions/$t" ]; then
    if ! build-fuzz/fuzz/"$t" fuzz/regressions/"$t"/* >"$work/$t.regressions.log" 2>&1; then
      keep=1
      grep -E '^(==[0-9]+==ERROR|==pavo-fuzz==|SUMMARY:|.*runtime error:)' "$work/$t.regressions.log" | head -5 || true
      echo "$t: FAILED on a kept regression input (log in $work/$t.regressions.log)"
      echo "0 passed, ${#TARGETS[@]} failed"
      exit 1
    fi
  fi
done

# Two targets at a time: the CI machine has two cores to spare for this step.
for ((i = 0; i < ${#TARGETS[@]}; i += 2)); do
  pids=()
  for t in "${TARGETS[@]:i:2}"; do
    run_target "$t" &
    pids+=($!)
  done
  wait "${pids[@]}"
done

passed=0
failed=0
for t in "${TARGETS[@]}"; do
  dir="$work/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2)
  if [ "$(cat "$dir/result")" = ok ]; then
    passed=$((passed + 1))
    echo "$t: passed (${execs:-?} inputs, coverage ${cov:-?}, $(cat "$dir/seconds")s)"
  else
    failed=$((failed + 1))
    keep=1
    grep -E '^(==[0-9]+==ERROR|==pavo-fuzz==|SUMMARY:|.*runtime error:|    #[0-9] )' "$dir/log" | head -20 || true
    crash=$(ls "$dir"/crash/ 2>/dev/null | head -1)
    echo "$t: FAILED (log and input in $dir/${crash:+, input crash/$crash})"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
