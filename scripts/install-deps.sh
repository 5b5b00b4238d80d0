#!/usr/bin/env bash
# Installs the Debian packages Kestrel needs: with "run", those that building
# and playing the game need; with "test" (the default), those of the everyday
# suite (make test) as well; with "ci", those of the full run (make ci) too,
# the browser build's included; with "web", the browser build's alone: its
# packages, the Debian sources it compiles (scripts/web-sources.sh) and the
# browser tests' locked npm packages (tests/browser).
# Safe to run again: it installs only what is missing.
#   install-deps.sh [run|test|ci|web]
set -euo pipefail

game_packages=(cmake make pkg-config g++ libsdl2-dev libsdl2-image-dev)
# The everyday suite (make test): its build, its window, browser and image
# tests, and the style and lint checks.
test_packages=(
    clang zlib1g-dev libcpp-httplib-dev libmicrohttpd-dev libdeflate-dev libjs-leaflet
    googletest libgtest-dev libbenchmark-dev
    xvfb xauth xdotool x11-utils imagemagick chromium clang-format clang-tidy
    desktop-file-utils
)
# What only the full run (make ci) needs: clang's sanitizer and fuzzer
# runtimes, Debian's build flags and the package's making and checking, the
# emulated processor, and the file systems, FUSE and strace of the
# block-level power-cut test.
ci_packages=(
    libclang-rt-14-dev
    dpkg-dev lintian help2man bash-completion appstream man-db
    bochs bochs-term bochsbios vgabios isolinux syslinux-common xorriso cpio
    fuse3 libfuse3-dev e2fsprogs xfsprogs btrfs-progs strace python3
)
# The browser build (make web) and its tests (make web-test); nodejs
# carries npm.
web_packages=(emscripten nodejs chromium dpkg-dev)

case ${1:-test} in
    run) packages=("${game_packages[@]}") ;;
    test) packages=("${game_packages[@]}" "${test_packages[@]}") ;;
    ci) packages=("${game_packages[@]}" "${test_packages[@]}" "${ci_packages[@]}" "${web_packages[@]}") ;;
    web) packages=("${web_packages[@]}") ;;
    *) echo "usage: $0 [run|test|ci|web]" >&2; exit 2 ;;
esac

# The page of a one-file map (kestrel-map --pmtiles) carries the npm package
# pmtiles, which the build copies from here; its tests read the archive back
# with it under node. npm comes from Debian unless it is there already.
npm_dir=/usr/local/lib/kestrel-npm
npm_packages=(pmtiles@4.5.0)
[ "${1:-test}" = run ] || command -v npm >/dev/null || packages+=(npm)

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
if [ "${1:-test}" != run ] && [ ! -f "$npm_dir/node_modules/pmtiles/dist/pmtiles.js" ]; then
    echo "Installing from npm into $npm_dir: ${npm_packages[*]}"
    $sudo npm install --silent --no-audit --no-fund --prefix "$npm_dir" "${npm_packages[@]}"
fi

case ${1:-test} in
    ci | web)
        root=$(dirname "$0")/..
        "$root/scripts/web-sources.sh" "$root/build/web-sources"
        [ -d "$root/tests/browser/node_modules/puppeteer-core" ] ||
            (cd "$root/tests/browser" && npm ci --no-audit --no-fund --silent)
        ;;
esac
