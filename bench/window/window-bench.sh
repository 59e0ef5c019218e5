#!/usr/bin/env bash
# Starts PAVO several times under a virtual X server on a trial profile and reports, per run and
# as min / median / max over the runs:
#   mapped    seconds from the start of the process to its window being mapped
#   painted   ... to the first screenshot showing more than the window's plain background
#   dashboard ... to the first screenshot showing the side bar and the dashboard's status line
#   idle CPU  of the whole process tree (the program and its web-view processes) in % of one core,
#             measured only once no run of orders is open (a fresh trial profile buys first)
#   PSS / RSS of the whole tree at the end of the idle period, and the program's own and the
#             web-view processes' shares
# A measurement, not a test: run by hand on a quiet machine.
#
#   bench/window/window-bench.sh [path/to/pavo] [idle seconds, default 60] [runs, default 3]
set -euo pipefail
. "$(dirname "$0")/process-tree.sh"

# --- one run, inside its own display and session bus ------------------------------------------
if [ "${1:-}" = "--inside" ]; then
  shift
  bin=$1 idle=$2 out=$3
  scripts/start-keyring.sh >/dev/null 2>&1 || true
  shot=$PAVO_HOME/shot.png
  now() { date +%s.%N; }
  secs() { echo "$1 - $start" | bc -l | xargs printf '%.3f'; }
  pixel() { convert "$shot" -format "%[pixel:p{$1}]" info: 2>/dev/null || true; }

  start=$(now)
  "$bin" >"$PAVO_HOME/stdout.log" 2>&1 &
  pid=$!
  mapped="" painted="" dashboard=""
  for _ in $(seq 1 3000); do
    sample=$(now)
    if [ -z "$mapped" ] && xwininfo -name PAVO 2>/dev/null | grep -q 'IsViewable'; then mapped=$sample; fi
    if import -silent -window root "$shot" 2>/dev/null; then
      if [ -z "$painted" ] && [ "$(identify -format '%k' "$shot" 2>/dev/null || echo 1)" -gt 2 ]; then painted=$sample; fi
      # The side bar's dark colour and the dashboard's white status line (the window sits at 0,0).
      if [ -n "$painted" ] && [ "$(pixel 100,400)" = "srgb(28,34,36)" ] && [ "$(pixel 700,100)" = "srgb(255,255,255)" ]; then
        dashboard=$sample
        break
      fi
    fi
    kill -0 "$pid" 2>/dev/null || { echo "PAVO ended early:" >&2; tail -20 "$PAVO_HOME/stdout.log" >&2; exit 1; }
  done
  [ -n "$dashboard" ] || { echo "no dashboard within the wait" >&2; kill "$pid"; exit 1; }
  [ -n "$mapped" ] || mapped=$painted

  # Processes come and go (a keep-awake child, an opener): whatever has ended by the time it is
  # read is skipped.
  tree() { process_tree "$pid"; }
  ticks() {  # user + system clock ticks of the live tree, and of the children the program collected
    local sum=0 p stat
    for p in $(tree); do
      stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
      read -r -a f <<<"${stat##*) }"
      sum=$((sum + f[11] + f[12]))
      [ "$p" = "$pid" ] && sum=$((sum + f[13] + f[14]))
    done
    echo "$sum"
  }
  # A fresh trial profile buys at once in trading hours: the idle period starts once no run is open.
  db=$PAVO_HOME/demo/pavo.db
  for _ in $(seq 1 600); do
    open=$(sqlite3 "file:$db?mode=ro" "select count(*) from runs where closed is null" 2>/dev/null || echo 0)
    [ "$open" = "0" ] && break
    sleep 1
  done
  sleep 5
  t0=$(ticks)
  sleep "$idle"
  t1=$(ticks)
  hz=$(getconf CLK_TCK)
  cpu=$(echo "($t1 - $t0) * 100 / ($hz * $idle)" | bc -l | xargs printf '%.3f')

  printf '%-8s %-28s %10s %10s\n' PID PROCESS RSS_MB PSS_MB
  rss_all=0 pss_all=0 pss_own=0 pss_web=0 pss_net=0
  for p in $(tree); do
    roll=$(cat "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    name=$(tr -d '\0' <"/proc/$p/comm" 2>/dev/null) || continue
    rss=$(awk '/^Rss:/ {print $2}' <<<"$roll")
    pss=$(awk '/^Pss:/ {print $2}' <<<"$roll")
    [ -n "$rss" ] && [ -n "$pss" ] || continue
    printf '%-8s %-28s %10.1f %10.1f\n' "$p" "$name" "$(echo "$rss/1024" | bc -l)" "$(echo "$pss/1024" | bc -l)"
    rss_all=$((rss_all + rss)) pss_all=$((pss_all + pss))
    case "$name" in
      WebKitWebProces*) pss_web=$((pss_web + pss)) ;;
      WebKitNetworkPr*) pss_net=$((pss_net + pss)) ;;
      *) [ "$p" = "$pid" ] && pss_own=$pss ;;
    esac
  done
  mb() { echo "$1/1024" | bc -l | xargs printf '%.1f'; }
  printf '%-8s %-28s %10.1f %10.1f\n' "" "whole tree" "$(echo "$rss_all/1024" | bc -l)" "$(echo "$pss_all/1024" | bc -l)"
  echo "mapped $(secs "$mapped") painted $(secs "$painted") dashboard $(secs "$dashboard") idle_cpu $cpu" \
    "pss_program $(mb $pss_own) pss_web $(mb $pss_web) pss_network $(mb $pss_net) pss_tree $(mb $pss_all) rss_tree $(mb $rss_all)" >"$out"
  echo "start-up log:"
  sed 's/^/  /' "$PAVO_HOME/logs/pavo.log"
  kill -TERM "$pid"
  wait "$pid" || true
  exit 0
fi

# --- several runs and their summary -------------------------------------------------------------
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/shell/pavo}")
idle=${2:-60}
runs=${3:-3}
for tool in Xvfb dbus-run-session import identify convert xwininfo sqlite3 bc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
results=$(mktemp)
xpid="" home=""
trap 'kill $xpid 2>/dev/null || true; [ -n "$home" ] && rm -rf "$home"; rm -f "$results"' EXIT
for run in $(seq 1 "$runs"); do
  home=$(mktemp -d)
  echo '{"profile": "demo"}' >"$home/app.json"
  n=90
  while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  echo "== run $run of $runs"
  DISPLAY=:$n NO_AT_BRIDGE=1 PAVO_HOME=$home XDG_DATA_HOME=$home/xdg \
    dbus-run-session -- "$0" --inside "$bin" "$idle" "$home/result"
  cat "$home/result"
  cat "$home/result" >>"$results"
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  rm -rf "$home"
  home=""
done

echo "== over $runs runs: min / median / max"
for key in mapped painted dashboard idle_cpu pss_program pss_web pss_network pss_tree rss_tree; do
  awk -v k="$key" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$results" | sort -g |
    awk -v k="$key" '{ v[NR] = $1 } END { printf "%-12s %9s %9s %9s\n", k, v[1], v[int((NR + 1) / 2)], v[NR] }'
done
