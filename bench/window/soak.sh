#!/usr/bin/env bash
# Leaves PAVO open for a long while with nobody at it, the way an investor leaves it all day: a
# real window on a virtual X server, a private session bus and keyring, the trial profile (which
# buys at once when its market is open) on the dashboard. Its clock may run faster under
# libfaketime, which speeds up the web view's own timers too. Every half minute it checks that the
# program is still there and samples the memory of the program and its web-view processes.
# At the end it reports how long it ran, the clock span the program went through, the orders the
# trial account filled, the peak memory, and whether anything crashed; a screenshot of the
# window is kept at the start and at the end.
# A soak, not a test: run by hand, it takes as long as it is asked to.
#
#   bench/window/soak.sh [path/to/pavo] [minutes, default 120] [clock speed, default 1]
#                        [clock start, default now, e.g. "2026-12-17 08:50:00" in UTC]
#
# Exits 1 when the program ended before the time was up.
set -euo pipefail
. "$(dirname "$0")/process-tree.sh"

# --- the run itself, inside its display and session bus ----------------------------------------
if [ "${1:-}" = "--inside" ]; then
  shift
  bin=$1 minutes=$2 speed=$3 start=$4 out=$5
  scripts/start-keyring.sh >/dev/null
  faked=()
  if [ "$speed" != 1 ] || [ -n "$start" ]; then
    clock="+0"
    [ -n "$start" ] && clock="@$start"
    [ "$speed" != 1 ] && clock="$clock x$speed"
    # Only the calendar clock runs faster: waits are timed on the monotonic clock, whose faked
    # deadlines the C library's newer wait calls would take as real ones and sleep for hours.
    faked=(env FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "$clock")
  fi
  "${faked[@]}" "$bin" >"$out/stdout.log" 2>&1 &
  pid=$!

  tree() { process_tree "$pid"; }
  sample() {  # "rss_kb pss_kb" of the live tree
    local p roll rss=0 pss=0 r s
    for p in $(tree); do
      roll=$(cat "/proc/$p/smaps_rollup" 2>/dev/null) || continue
      r=$(awk '/^Rss:/ {print $2}' <<<"$roll")
      s=$(awk '/^Pss:/ {print $2}' <<<"$roll")
      rss=$((rss + ${r:-0})) pss=$((pss + ${s:-0}))
    done
    echo "$rss $pss"
  }
  own() {  # the program itself, below the faketime wrapper when there is one
    local p
    for p in $(tree); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = pavo ] && { echo "$p"; return; }; done
    echo "$pid"
  }
  orders() {
    sqlite3 "file:$PAVO_HOME/demo/pavo.db?mode=ro" "select count(*) from orders" 2>/dev/null || echo 0
  }

  began=$(date +%s)
  sleep 20
  import -silent -window root "$out/start.png" 2>/dev/null || true
  peak_rss=0 peak_pss=0 samples=0 alive=1
  echo "minute rss_mb pss_mb orders" >"$out/memory.txt"
  while [ $(($(date +%s) - began)) -lt $((minutes * 60)) ]; do
    if ! kill -0 "$pid" 2>/dev/null; then alive=0; break; fi
    read -r rss pss < <(sample)
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    [ "$pss" -gt "$peak_pss" ] && peak_pss=$pss
    samples=$((samples + 1))
    echo "$((($(date +%s) - began) / 60)) $((rss / 1024)) $((pss / 1024)) $(orders)" >>"$out/memory.txt"
    sleep 30
  done
  ran=$(($(date +%s) - began))
  if [ "$alive" = 1 ]; then
    import -silent -window root "$out/end.png" 2>/dev/null || true
    own_hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$(own)/status" 2>/dev/null || echo 0)
    kill -TERM "$pid"
    wait "$pid" || true
  else
    wait "$pid" || true
    own_hwm=0
  fi
  log=$PAVO_HOME/logs/pavo.log
  first=$(grep -m1 -o '^[0-9T:. -]*' "$log" 2>/dev/null | head -1 || true)
  last=$(grep -o '^[0-9T:. -]*' "$log" 2>/dev/null | tail -1 || true)
  {
    echo "stayed_up $alive"
    echo "ran_minutes $((ran / 60))"
    echo "clock_speed $speed"
    echo "clock_span_hours $(echo "$ran * $speed / 3600" | bc -l | xargs printf '%.2f')"
    echo "log_first $first"
    echo "log_last $last"
    echo "orders $(orders)"
    echo "samples $samples"
    echo "peak_tree_rss_mb $((peak_rss / 1024))"
    echo "peak_tree_pss_mb $((peak_pss / 1024))"
    echo "program_peak_rss_mb $((own_hwm / 1024))"
    echo "engine_faults $(grep -c -E 'pas panic|Segmentation|SIGSEGV|terminate called' "$out/stdout.log" || true)"
  } >"$out/result.txt"
  exit 0
fi

# --- the set-up around it -------------------------------------------------------------------------
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/shell/pavo}")
minutes=${2:-120}
speed=${3:-1}
start=${4:-}
for tool in Xvfb dbus-run-session import sqlite3 bc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if [ "$speed" != 1 ] || [ -n "$start" ]; then
  command -v faketime >/dev/null || { echo "missing: faketime (scripts/install-deps.sh installs it)" >&2; exit 1; }
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/pavo-soak.XXXXXX")
home=$out/home
mkdir -p "$home"
echo '{"profile": "demo"}' >"$home/app.json"
n=120
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
echo "soak of $minutes minutes at clock speed $speed; output in $out"
DISPLAY=:$n NO_AT_BRIDGE=1 PAVO_HOME=$home XDG_DATA_HOME=$home/xdg \
  dbus-run-session -- "$0" --inside "$bin" "$minutes" "$speed" "$start" "$out"
cat "$out/result.txt"
grep -q '^stayed_up 1$' "$out/result.txt"
