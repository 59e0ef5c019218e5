#!/usr/bin/env bash
# Times .ci/run stage by stage on the cores it is given, the way a new CI machine meets it:
# a fresh clone of the current commit with an empty compiler cache (cold), then a second
# fresh clone that finds the cache the first one left (warm).
#
#   bench/ci-timing.sh CORES [cold|warm|both|busy] [REV]
#   bench/ci-timing.sh 6,7            # both runs on cores 6 and 7
#   bench/ci-timing.sh 6,7 cold HEAD~3
#   bench/ci-timing.sh 6,7 busy       # make test on the cores while a build keeps them busy
#
# Every stage of .ci/run is timed as it starts and ends (its own trace), and each build's
# compile time is read from that build's .ninja_log, each test run's from ctest's total.
# The figures are printed as they come and kept with the full logs in the folder named at
# the start (PAVO_BENCH_DIR to choose it). Nothing in the repository is written.
set -euo pipefail

cores=${1:?usage: bench/ci-timing.sh CORES [cold|warm|both|busy] [REV]}
mode=${2:-both}
rev=${3:-HEAD}
src=$(cd "$(dirname "$0")/.." && pwd)
out=${PAVO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pavo-ci-timing.XXXXXX")}
mkdir -p "$out"
ccache_dir=$out/ccache
summary=$out/summary.txt

say() { echo "$*" | tee -a "$summary"; }

# Seconds between the first start and the last end in a build folder's .ninja_log
# (one ninja run per folder in a fresh clone), and the summed compile seconds.
ninja_figures() {
  local log=$1/.ninja_log
  [ -f "$log" ] || { echo "no build"; return; }
  awk -F'\t' '!/^#/ { if (min == "" || $1 < min) min = $1; if ($2 > max) max = $2; sum += $2 - $1; n++ }
    END { printf "%d steps, %.0f s wall, %.0f s summed", n, (max - min) / 1000, sum / 1000 }' "$log"
}

run_once() {
  local kind=$1 dir=$out/$1
  rm -rf "$dir"
  git clone -q "$src" "$dir/pavo"
  git -C "$dir/pavo" checkout -q "$(git -C "$src" rev-parse "$rev")"
  # The browser tests' node modules come from the lock file; copying them keeps the run
  # off the network (npm ci would fetch the same pinned files).
  if [ -d "$src/tests/screen/node_modules" ]; then
    cp -a "$src/tests/screen/node_modules" "$dir/pavo/tests/screen/"
  fi
  if [ "$kind" = cold ]; then rm -rf "$ccache_dir"; fi
  mkdir -p "$ccache_dir"
  say "== $kind run: $(git -C "$dir/pavo" log -1 --format='%h %s') on cores $cores, $(date -u +%H:%M:%S) UTC"
  local start=$SECONDS rc=0
  # The trace stamps every command of .ci/run with the seconds since the run began.
  # (Set inside the shell: bash takes no PS4 from the environment when run as root.)
  (cd "$dir/pavo" && CCACHE_DIR=$ccache_dir taskset -c "$cores" \
      bash -c 'PS4="+[ci-timing \$SECONDS] "; set -x; . .ci/run' .ci/run) >"$dir/log" 2>&1 || rc=$?
  local total=$((SECONDS - start))
  # Stage lines: "++[ci-timing N] make X" at the top level of .ci/run.
  grep -a '^++\[ci-timing [0-9]*\] ' "$dir/log" | sed 's/^++\[ci-timing \([0-9]*\)\] /\1 /' >"$dir/trace"
  local prev_t="" prev_cmd=""
  while read -r t cmd; do
    if [ -n "$prev_cmd" ]; then say "$(printf '  %-12s %5d s' "$prev_cmd" $((t - prev_t)))"; fi
    prev_t=$t
    prev_cmd=$cmd
  done < <(grep -E '^[0-9]+ (make|scripts/|\./)' "$dir/trace")
  if [ -n "$prev_cmd" ]; then say "$(printf '  %-12s %5d s' "$prev_cmd" $((total - prev_t)))"; fi
  for b in build build-asan build-fuzz; do
    say "$(printf '    %-11s %s' "$b" "$(ninja_figures "$dir/pavo/$b")")"
  done
  grep -a 'Total Test time' "$dir/log" | sed 's/^/    ctest: /' | tee -a "$summary" || true
  grep -aE 'tests passed|tests failed' "$dir/log" | sed 's/^/    ctest: /' | tee -a "$summary" || true
  say "  total $kind: $total s ($((total / 60)) min), .ci/run exit $rc"
  CCACHE_DIR=$ccache_dir ccache -s >>"$dir/log" 2>&1 || true
}

# The suite of an already built clone on the cores while a second clone builds the ASan
# preset from nothing (no compiler cache) on the same cores, four jobs: a machine busy with
# other builds. The build is stopped when the suite ends.
run_busy() {
  local dir=$out/busy
  rm -rf "$dir"
  git clone -q "$src" "$dir/pavo"
  git clone -q "$src" "$dir/load"
  git -C "$dir/pavo" checkout -q "$(git -C "$src" rev-parse "$rev")"
  if [ -d "$src/tests/screen/node_modules" ]; then
    cp -a "$src/tests/screen/node_modules" "$dir/pavo/tests/screen/"
  fi
  mkdir -p "$ccache_dir"
  say "== busy run: $(git -C "$dir/pavo" log -1 --format='%h %s') on cores $cores, $(date -u +%H:%M:%S) UTC"
  (cd "$dir/pavo" && CCACHE_DIR=$ccache_dir taskset -c "$cores" make build) >"$dir/build.log" 2>&1
  (cd "$dir/load" && cmake --preset asan >/dev/null) >"$dir/load.log" 2>&1
  # Its own process group, so that the whole build is stopped by one signal.
  (cd "$dir/load" && CCACHE_DISABLE=1 exec setsid taskset -c "$cores" cmake --build --preset asan -j4) \
    >>"$dir/load.log" 2>&1 &
  local load=$! start=$SECONDS rc=0
  (cd "$dir/pavo" && taskset -c "$cores" scripts/run-tests.sh default) >"$dir/log" 2>&1 || rc=$?
  local took=$((SECONDS - start))
  kill -- -"$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
  grep -aE 'tests passed|tests failed|Total Test time' "$dir/log" | sed 's/^/    ctest: /' | tee -a "$summary" || true
  grep -aE '\((Timeout|Failed)\)' "$dir/log" | sed 's/^/    /' | tee -a "$summary" || true
  say "  make test beside a parallel build: $took s ($((took / 60)) min), exit $rc"
}

say "ci-timing: logs in $out"
case $mode in
  cold) run_once cold ;;
  warm) run_once warm ;;
  both) run_once cold; run_once warm ;;
  busy) run_busy ;;
  *) echo "mode is cold, warm, both or busy" >&2; exit 2 ;;
esac
