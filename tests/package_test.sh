#!/usr/bin/env bash
# Checks a built Debian package: the files it holds, the libraries it depends
# on, its version against the changelog's, and lintian's verdict (any error
# fails; warnings are shown).
#   package_test.sh KESTREL_DEB SOURCE_DIR
set -euo pipefail

deb=$1
source_dir=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expected="./usr/games/kestrel
./usr/games/kestrel-check
./usr/games/kestrel-map
./usr/share/applications/kestrel.desktop
./usr/share/doc/kestrel/changelog.gz
./usr/share/doc/kestrel/copyright
./usr/share/icons/hicolor/128x128/apps/kestrel.png
./usr/share/icons/hicolor/64x64/apps/kestrel.png
./usr/share/kestrel/assets/tiles.png"
files=$(dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $6 }' | sort)
[ "$files" = "$expected" ] ||
    fail "the package holds other files than it should: $(diff <(echo "$expected") <(echo "$files"))"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libsdl2-2.0-0 libsdl2-image-2.0-0 libstdc++6 zlib1g libjs-leaflet libmicrohttpd12 libdeflate0; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "the package does not depend on $library: $depends"
done

version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[ "$version" = "$logged" ] || fail "version $version has no entry in packaging/changelog (its last is $logged)"

# lintian warns that it runs as root; only its verdict on the package matters.
lintian --fail-on error "$deb" 2> >(grep -v "running with root privileges" >&2) ||
    fail "lintian finds errors in $(basename "$deb")"
echo "package test passed: $(basename "$deb")"
