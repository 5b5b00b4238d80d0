#!/usr/bin/env bash
# Installs the build into a scratch prefix and plays the installed game under
# Xvfb from an empty folder, where only the install's share folder holds the
# atlas; then, with that atlas gone, expects the game to say so and end.
#   install_test.sh BUILD_DIR [ARTEFACT_DIR]
set -euo pipefail

build=$1
artefacts=${2:-$(mktemp -d /tmp/kestrel-install-XXXXXX)}
mkdir -p "$artefacts"

if [ -z "${KESTREL_IN_XVFB:-}" ]; then
    export KESTREL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$build" "$artefacts"
fi

convert=/usr/bin/convert  # ImageMagick's own, whatever else is on PATH
# The game names the places it looked by the path the kernel gives for it,
# so the prefix is one without links.
work=$(realpath "$(mktemp -d /tmp/kestrel-install-XXXXXX)")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kestrel bin/kestrel-map bin/kestrel-check share/kestrel/assets/tiles.png \
            share/applications/kestrel.desktop share/icons/hicolor/{64x64,128x128}/apps/kestrel.png \
            share/doc/kestrel/copyright share/doc/kestrel/changelog.gz; do
    [ -f "$prefix/$file" ] || fail "the install has no $file"
done

mkdir "$work/empty"
cd "$work/empty"
"$prefix/bin/kestrel" >"$work/stdout" 2>"$work/stderr" &
game_pid=$!
window=$(timeout 20 xdotool search --sync --name "^Kestrel game$" | head -n 1) ||
    fail "no window: $(cat "$work/stderr")"
sleep 0.8
import -window "$window" "$artefacts/installed.png"
kill -TERM "$game_pid"
status=0
wait "$game_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
# Below the overlay the world: a game without its atlas leaves it all black,
# while the grass and trees around the start light about 5 % of it.
lit=$($convert "$artefacts/installed.png" -crop 1280x640+0+80 +repage -threshold 0 -format "%[fx:mean]" info:)
awk -v lit="$lit" 'BEGIN { exit !(lit > 0.01) }' || fail "the world is black ($lit of it lit)"

rm "$prefix/share/kestrel/assets/tiles.png"
mkdir "$work/bare"
cd "$work/bare"
status=0
timeout 10 "$prefix/bin/kestrel" >"$work/stdout.bare" 2>"$work/stderr.bare" || status=$?
[ "$status" -eq 1 ] || fail "with no atlas anywhere the exit status is $status, not 1"
[ "$(wc -l <"$work/stderr.bare")" -eq 1 ] || fail "not one line: $(cat "$work/stderr.bare")"
for place in assets/tiles.png "$prefix/bin/assets/tiles.png" "$prefix/bin/../share/kestrel/assets/tiles.png"; do
    grep -qF "$place" "$work/stderr.bare" || fail "the message does not name $place: $(cat "$work/stderr.bare")"
done
[ -z "$(ls -A)" ] || fail "the game made $(ls -A) without an atlas"
echo "install test passed; screenshot in $artefacts"
