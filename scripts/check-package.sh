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
fail() {
  echo "$*" >&2
  exit 1
}
# The libraries it links come from dpkg-shlibdeps: the web view's among them. xdg-open opens
# the firms' pages and the exported log.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "Depends lacks the web view's library"
grep -Eq '(^|, )xdg-utils($|[ ,])' <<<"$depends" || fail "Depends lacks xdg-utils (xdg-open)"

# The hardening Debian's own programs carry (dpkg-buildflags with every hardening feature),
# read off the installed program: position-independent, its relocations read-only and bound
# at start, the stack protector and glibc's checked calls in use.
exe="$root"/usr/bin/pavo
readelf -hW "$exe" | grep -Eq 'Type:[[:space:]]+DYN' || fail "the program is not position-independent"
readelf -lW "$exe" | grep -q 'GNU_RELRO' || fail "the program has no read-only relocations (RELRO)"
readelf -dW "$exe" | grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).*[[:space:]]NOW' || fail "the program is not bound at start (BIND_NOW)"
syms=$(readelf --dyn-syms -W "$exe")
grep -q ' __stack_chk_fail' <<<"$syms" || fail "the program is built without the stack protector"
grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$syms" || fail "the program is built without _FORTIFY_SOURCE"

export NO_AT_BRIDGE=1 PAVO_INSTALLED_ROOT="$root"
exec dbus-run-session -- bash -c '
  set -e
  export XDG_DATA_HOME=$(mktemp -d)
  scripts/start-keyring.sh
  scripts/run-under-xvfb.sh "$0"
' "$build/tests/shell/installed_program_test"
