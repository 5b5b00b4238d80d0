#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrel need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake make pkg-config g++ clang libclang-rt-14-dev
    libsdl2-dev libsdl2-image-dev zlib1g-dev libcpp-httplib-dev libjs-leaflet
    googletest libgtest-dev libbenchmark-dev
    xvfb xauth xdotool x11-utils imagemagick chromium clang-format clang-tidy
    bochs bochs-term bochsbios vgabios isolinux syslinux-common xorriso cpio
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
