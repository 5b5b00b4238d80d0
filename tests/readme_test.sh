#!/usr/bin/env bash
# The README's recipes, run from the repository root exactly as the README
# writes them (its fenced blocks marked "sh recipe=NAME"), so that the two
# cannot drift apart: the install recipe, installing into a scratch DESTDIR
# (cmake --install honours it), and the package commands, the package
# installed for real with apt and removed again afterwards unless it was
# installed before. Their sudo lines run as they are where the test is root.
#   readme_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

recipe() {
    local text
    text=$(awk -v mark="\`\`\`sh recipe=$1" '$0 == mark { on = 1; next } on && /^```/ { exit } on' README.md)
    [ -n "$text" ] || fail "the README has no recipe $1"
    printf '%s\n' "$text"
}

# Each line echoed as it runs; sudo is what root runs without it.
run_recipe() {
    echo "== the README's recipe $1:"
    recipe "$1" | sed 's/^/   /'
    bash -c "set -euo pipefail; sudo() { \"\$@\"; }; $(recipe "$1")"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "readme recipes: skipped: their sudo lines need root"
    exit 0
fi
version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/root HOME=$scratch/home run_recipe install
installed=$scratch/root/usr/local
for program in kestrel kestrel-map kestrel-check; do
    "$installed/bin/$program" --help >/dev/null || fail "the installed $program does not run"
    [ -s "$installed/share/man/man6/$program.6.gz" ] || fail "the install has no manual page for $program"
done
[ "$("$installed/bin/kestrel" --version)" = "kestrel $version (terrain generator 1)" ] ||
    fail "the installed game is not version $version"

was_installed=$(dpkg-query -W -f='${Status}' kestrel 2>/dev/null | grep -c "install ok installed" || true)
run_recipe package
[ "$(dpkg-query -W -f='${Version}' kestrel)" = "$version" ] || fail "apt did not install kestrel $version"
[ "$(/usr/games/kestrel --version)" = "kestrel $version (terrain generator 1)" ] ||
    fail "the packaged game is not version $version"
[ "$(man -w 6 kestrel-map)" = /usr/share/man/man6/kestrel-map.6.gz ] || fail "man finds no page for kestrel-map"
[ "$was_installed" -eq 1 ] || apt-get remove -y -qq kestrel >/dev/null
echo "readme recipes passed: install, package"
