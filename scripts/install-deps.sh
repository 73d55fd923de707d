#!/usr/bin/env bash
# Installs the Debian packages Tovra needs.
#   install-deps.sh run   only what building and running the program needs (make run)
#   install-deps.sh       that and what the tests, benchmarks and checks need (make test)
#   install-deps.sh fuzz  that and clang with libFuzzer (make fuzz)
#   install-deps.sh deb   that and the Debian packaging tools (make deb)
# Idempotent: when every package is already there it does nothing.
set -euo pipefail

scope="${1:-all}"
case "$scope" in
  run|all|fuzz|deb) ;;
  *) echo "usage: install-deps.sh [run|all|fuzz|deb]" >&2; exit 2 ;;
esac

# Building and running the program.
packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make time
  # Qt 6.4 and the QML modules the views import
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-httpserver-dev qt6-websockets-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools qt6-qpa-plugins libqt6svg6
  # the window on a Wayland desktop
  qt6-wayland
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window
  qml6-module-qt5compat-graphicaleffects
  # libraries
  qcoro-qt6-dev nlohmann-json3-dev libicu-dev libssl-dev openssl
  # the tunnel service loads its nftables table in its own process
  libnftables-dev
  # Qt's own Russian texts for the built-in controls and dialogs
  qt6-translations-l10n
  # fonts
  fonts-lato
  # build time: the country catalogue (names, flags) and the flag rendering
  iso-codes iso-flags-svg librsvg2-bin
)

# Tests, benchmarks and checks.
test_packages=(
  qml6-module-qttest
  libbenchmark-dev iprange hyperfine xvfb xauth
  # the installer signature check (osslsigncode), the real tray (trayer, xdotool)
  osslsigncode trayer xdotool x11-utils
  # the program through its accessibility tree: a private D-Bus session, the
  # AT-SPI bus and Debian's python with pyatspi
  dbus-daemon at-spi2-core python3 python3-pyatspi
  # the monkey (tests/monkey): its driver, and the stacks of a program that hangs
  gdb
  # the real tunnel: the tunnel service's tools (conntrack forgets flows that
  # began before the tunnel), and its namespace tests; dbus-daemon above also
  # gives the stand-in of systemd-resolved its private bus
  iproute2 wireguard-tools wireguard-go nftables conntrack
  # Windows-only sources are type-checked with MinGW-w64
  g++-mingw-w64-x86-64-posix
  # the source of the shipped network list (scripts/make-ru-cidr.sh)
  tor-geoipdb
  # the staged install's checks (desktop entry, metainfo, manual pages,
  # completion) and the Wayland smoke (a headless weston)
  desktop-file-utils appstream man-db bash-completion weston
)

# The fuzz targets (libFuzzer, ASan, UBSan).
fuzz_packages=(clang-16 libclang-rt-16-dev)

# The Debian packages (make deb): debhelper, lintian, what debian/control
# builds with beyond the above, and what the packages' test installs them
# with (their dependencies, so that purging leaves the machine as it was).
deb_packages=(debhelper dpkg-dev lintian systemd conntrack)

if [ "$scope" != run ]; then
  packages+=("${test_packages[@]}")
fi
if [ "$scope" = fuzz ]; then
  packages+=("${fuzz_packages[@]}")
fi
if [ "$scope" = deb ]; then
  packages+=("${deb_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
