#!/usr/bin/env bash
# Checks the Debian package that `make package` built: lintian, the menu entry and the AppStream
# data; then unpacks it into a scratch root and runs the installed program from there, with a
# home of its own, under a virtual X server and a private session bus with a keyring
# (tests/shell/installed_program_test.cc). Nothing of the real user's folders is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
deb=$(ls "$build"/package/pavo_*.deb)

# Errors fail the check; warnings are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb"

root=$(mktemp -d /tmp/pavo-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml
# The libraries it links come from dpkg-shlibdeps: the web view's among them.
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || { echo "Depends lacks the web view's library" >&2; exit 1; }

export NO_AT_BRIDGE=1 PAVO_INSTALLED_ROOT="$root"
exec dbus-run-session -- bash -c '
  set -e
  export XDG_DATA_HOME=$(mktemp -d)
  scripts/start-keyring.sh
  scripts/run-under-xvfb.sh "$0"
' "$build/tests/shell/installed_program_test"
