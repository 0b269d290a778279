#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the shell
# need. Idempotent; runs as root or through sudo.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libarchive-dev zlib1g-dev libbrotli-dev libpng-dev libgtest-dev
  xvfb xauth dbus dbus-x11 at-spi2-core xdotool x11-utils wmctrl openbox imagemagick
  python3 python3-gi python3-dbus gir1.2-glib-2.0 gir1.2-atspi-2.0
  fonts-dejavu-core fonts-noto-cjk
  binutils-mingw-w64-x86-64
  desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
