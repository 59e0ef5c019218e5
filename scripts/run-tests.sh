#!/usr/bin/env bash
# Runs every test of one build preset inside a private D-Bus session with an unlocked
# gnome-keyring, so the credential vault's tests talk to a real Secret Service.
#
# The tests' temporary folders, and the keyring's own file, live in a RAM-backed folder when
# the machine has one with room (TMPDIR set by the caller is kept): the kill-at-every-write
# tests and the simulated years save and sync thousands of small files, and a sync on a disk
# that other builds keep busy can take a second. What those tests check is what a killed
# process leaves on disk, which a sync does not change.
set -euo pipefail
preset=${1:-default}
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
export NO_AT_BRIDGE=1

if [ -z "${TMPDIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge $((2 * 1024 * 1024)) ]; then
  TMPDIR=$(mktemp -d /dev/shm/pavo-tests.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

dbus-run-session -- bash -c '
  set -e
  export XDG_DATA_HOME=$(mktemp -d)
  scripts/start-keyring.sh
  ctest --preset "$0" -j "$1"
' "$preset" "$jobs"
