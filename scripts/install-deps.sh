#!/usr/bin/env bash
# Installs the Debian packages Kestrel needs: with "run", those that building
# and playing the game need; with "test" (the default), those of the everyday
# suite (make test) as well; with "ci", those of the full run (make ci) too.
# Safe to run again: it installs only what is missing.
#   install-deps.sh [run|test|ci]
set -euo pipefail

game_packages=(cmake make pkg-config g++ libsdl2-dev libsdl2-image-dev)
test_packages=(
    clang libclang-rt-14-dev zlib1g-dev libcpp-httplib-dev libmicrohttpd-dev libdeflate-dev libjs-leaflet
    googletest libgtest-dev libbenchmark-dev
    xvfb xauth xdotool x11-utils imagemagick chromium clang-format clang-tidy
    dpkg-dev lintian desktop-file-utils
    bochs bochs-term bochsbios vgabios isolinux syslinux-common xorriso cpio
)
# What only the full run needs.
# xfsprogs: the frame benchmark on an XFS loop mount.
ci_packages=(xfsprogs)

case ${1:-test} in
    run) packages=("${game_packages[@]}") ;;
    test) packages=("${game_packages[@]}" "${test_packages[@]}") ;;
    ci) packages=("${game_packages[@]}" "${test_packages[@]}" "${ci_packages[@]}") ;;
    *) echo "usage: $0 [run|test|ci]" >&2; exit 2 ;;
esac

# The page of a one-file map (kestrel-map --pmtiles) carries the npm package
# pmtiles, which the build copies from here; its tests read the archive back
# with it under node. npm comes from Debian unless it is there already.
npm_dir=/usr/local/lib/kestrel-npm
npm_packages=(pmtiles@4.5.0)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ! -f "$npm_dir/node_modules/pmtiles/dist/pmtiles.js" ]; then
    echo "Installing from npm into $npm_dir: ${npm_packages[*]}"
    $sudo npm install --silent --no-audit --no-fund --prefix "$npm_dir" "${npm_packages[@]}"
fi
