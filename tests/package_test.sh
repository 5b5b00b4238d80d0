#!/usr/bin/env bash
# Checks a built Debian package: the files it holds, the libraries it depends
# on, its version against the changelog's, its manual pages (gzipped without
# a name or time, dated by the changelog), its AppStream metainfo, its bash
# completion, its licence, and lintian's verdict with --pedantic (no error
# and no warning).
#   package_test.sh KESTREL_DEB SOURCE_DIR
set -euo pipefail

deb=$1
source_dir=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root

expected="./usr/games/kestrel
./usr/games/kestrel-check
./usr/games/kestrel-map
./usr/share/applications/kestrel.desktop
./usr/share/bash-completion/completions/kestrel
./usr/share/bash-completion/completions/kestrel-check
./usr/share/bash-completion/completions/kestrel-map
./usr/share/doc/kestrel/changelog.gz
./usr/share/doc/kestrel/copyright
./usr/share/icons/hicolor/128x128/apps/kestrel.png
./usr/share/icons/hicolor/64x64/apps/kestrel.png
./usr/share/kestrel/assets/tiles.png
./usr/share/man/man6/kestrel-check.6.gz
./usr/share/man/man6/kestrel-map.6.gz
./usr/share/man/man6/kestrel.6.gz
./usr/share/metainfo/org.kestrel_game.kestrel.metainfo.xml"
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
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ "$maintainer" = "$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Maintainer)" ] ||
    fail "the package's maintainer $maintainer is not the changelog's"

# Each page: a gzip with no name and no time in it, dated by the changelog's
# last entry, naming its program, and read by man without a warning.
month=$(date -u -d "@$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Timestamp)" "+%B %Y")
for program in kestrel kestrel-map kestrel-check; do
    page=$root/usr/share/man/man6/$program.6.gz
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] ||
        fail "$program.6.gz keeps a file name or a time in its gzip header"
    zcat "$page" | grep -qxF ".TH ${program^^} \"6\" \"$month\" \"Kestrel $version\" \"Games\"" ||
        fail "$program.6.gz is not dated $month or not of version $version: $(zcat "$page" | grep '^\.TH')"
    name=$(zcat "$page" | sed -n '/^\.SH NAME$/ { n; p }')
    [[ $name == "$program \\- "* ]] || fail "$program.6.gz does not name $program: $name"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $program.6.gz: $warnings"
done

appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/org.kestrel_game.kestrel.metainfo.xml" >/dev/null ||
    fail "appstreamcli refuses the metainfo file"

# What Tab offers after a command line, with the package's completion.
completes() {
    local line=$1
    (
        cd "$scratch"
        source /usr/share/bash-completion/bash_completion
        source "$root/usr/share/bash-completion/completions/${line%% *}"
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line COMP_POINT=${#line}
        _kestrel "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    )
}
mkdir -p "$scratch/mine/worlds/alpha" "$scratch/mine/worlds/beta" "$scratch/data/worlds/test_world"
check_completion() {
    local got
    got=$(completes "$1")
    [ "$got" = "$2" ] || fail "Tab after '$1' offers '$got', not '$2'"
}
check_completion "kestrel --world " "test_world "
check_completion "kestrel --data mine --world " "alpha beta "
check_completion "kestrel-map --data=mine --world b" "beta "
check_completion "kestrel-check --world=a" ""
check_completion "kestrel-map --scale " "biome sprite tile "
check_completion "kestrel-check --j" "--json "
check_completion "kestrel --he" "--headless --help "

copyright=$root/usr/share/doc/kestrel/copyright
head -n 1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not in the machine-readable form"
grep -qx "License: Zlib" "$copyright" || fail "the copyright file does not give the zlib licence"
[ "$(sed -n '3,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /')" = \
    "$(sed -n '/^License: Zlib$/,$p' "$copyright" | tail -n +2)" ] ||
    fail "the copyright file's licence text is not LICENSE's"

# lintian warns that it runs as root; only its verdict on the package matters.
lintian --pedantic --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2) ||
    fail "lintian finds errors or warnings in $(basename "$deb")"
echo "package test passed: $(basename "$deb")"
