#!/bin/sh
# Runs one test binary on a D-Bus session and an unlocked keyring of its own, for tests that
# lock the keyring and must not disturb the tests running beside them.
exec dbus-run-session -- sh -c '
  home=$(mktemp -d)
  trap "rm -rf \"$home\"" EXIT
  export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" PAVO_PRIVATE_KEYRING=1
  mkdir -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  "$0" || exit 1
  "$@"
' "$(dirname "$0")/../../scripts/start-keyring.sh" "$@"
