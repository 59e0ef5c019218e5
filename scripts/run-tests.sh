#!/usr/bin/env bash
# Runs every test of one build preset inside a private D-Bus session with an unlocked
# gnome-keyring, so the credential vault's tests talk to a real Secret Service.
set -euo pipefail
preset=${1:-default}
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
export NO_AT_BRIDGE=1
exec dbus-run-session -- bash -c '
  set -e
  export XDG_DATA_HOME=$(mktemp -d)
  scripts/start-keyring.sh
  ctest --preset "$0" -j "$1"
' "$preset" "$jobs"
