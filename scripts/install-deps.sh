#!/usr/bin/env bash
# Installs the Debian packages PAVO needs to build and test. Safe to run again:
# only what is missing is installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev libzip-dev libqrencode-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus libsecret-tools
  clang libclang-rt-14-dev lld
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  xvfb xauth fonts-nanum fonts-dejavu-core zbar-tools imagemagick librsvg2-bin bc unzip
  chromium
  lintian desktop-file-utils appstream strace faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The screen's browser tests drive the system's Chromium with playwright-core, pinned by the
# lock file next to them (the chart library in resources/ui/vendor comes from the same file).
install_node_modules() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/screen"
  if [ ! -d "$dir/node_modules/playwright-core" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_node_modules
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    echo "Run 'make test' as root, or install them with apt-get first." >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_node_modules
