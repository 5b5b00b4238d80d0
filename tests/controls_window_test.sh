#!/usr/bin/env bash
# The controls that act on the window, in a real X window under Xvfb, keys
# pressed with xdotool: F1's panel comes and goes, F12 saves the frame as the
# window shows it, and F11 or Alt+Enter cover the display with the player
# still in the middle, at the same zoom.
#   controls_window_test.sh KESTREL_BINARY SOURCE_DIR [ARTEFACT_DIR]
set -euo pipefail

kestrel=$1
source_dir=$2
artefacts=${3:-$(mktemp -d /tmp/kestrel-controls-XXXXXX)}
mkdir -p "$artefacts"

# A display larger than the window, so that fullscreen changes its size.
if [ -z "${KESTREL_IN_XVFB:-}" ]; then
    export KESTREL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x900x24" "$0" "$kestrel" "$source_dir" "$artefacts"
fi

convert=/usr/bin/convert  # ImageMagick's own, whatever else is on PATH
compare=/usr/bin/compare
work=$(mktemp -d /tmp/kestrel-play-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/assets"
cp "$source_dir/assets/tiles.png" "$work/assets/"
cd "$work"
export XDG_CONFIG_HOME="$work/config" XDG_PICTURES_DIR="$work/pictures"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

press() {
    for key in "$@"; do
        xdotool key --delay 0 "$key"
        sleep 0.3
    done
}

screenshot() {
    sleep 0.3
    import -window "$window" "$artefacts/$1.png"
}

# Waits up to 5 s for the window to take the size, as a loaded machine may
# take a while to resize it.
await_size() {
    for _ in $(seq 50); do
        [ "$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')" = "$1" ] && return
        sleep 0.1
    done
}

size_of() {
    identify -format "%wx%h" "$1"
}

# Pixels that differ between two images' areas "WxH+X+Y".
differing() {
    $convert "$1" -crop "$3" +repage "$work/a.png"
    $convert "$2" -crop "$4" +repage "$work/b.png"
    $compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}

"$kestrel" >"$work/stdout" 2>"$work/stderr" &
game_pid=$!
window=$(timeout 20 xdotool search --sync --name "^Kestrel game$" | head -n 1) || fail "no window appeared"
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.5

# Below the frame-rate counter, whose figure may change from frame to frame.
below_counter=1280x695+0+25

# F1 shows the panel over the world below the overlay, and F1 again hides it.
screenshot plain
press F1
screenshot panel
press F1
screenshot panel-gone
[ "$(differing "$artefacts/plain.png" "$artefacts/panel.png" 640x400+5+70 640x400+5+70)" -gt 1000 ] ||
    fail "F1 showed no panel"
[ "$($convert "$artefacts/panel.png" -crop 640x400+5+70 +repage txt:- | grep -c "#FFFFFF")" -gt 1000 ] ||
    fail "the panel has no text"
[ "$(differing "$artefacts/plain.png" "$artefacts/panel-gone.png" $below_counter $below_counter)" -eq 0 ] ||
    fail "F1 again did not hide the panel"

# F12 saves the frame at the window's size, as the window shows it.
press F12
screenshot window
saved=$(sed -n 's/^Screenshot saved to //p' "$work/stdout")
[ -n "$saved" ] || fail "F12 said nothing: $(cat "$work/stdout")"
case "$saved" in "$work/pictures/kestrel/kestrel-"*.png) ;; *) fail "saved to $saved" ;; esac
[ "$(size_of "$saved")" = 1280x720 ] || fail "the screenshot is $(size_of "$saved")"
[ "$(differing "$saved" "$artefacts/window.png" $below_counter $below_counter)" -eq 0 ] ||
    fail "the screenshot is not the frame the window shows"
cp "$saved" "$artefacts/saved.png"
press F12
[ "$(ls "$work/pictures/kestrel" | wc -l)" -eq 2 ] || fail "a second screenshot did not get a name of its own"

# F11 covers the display; the player's tile is still in the middle, 64 pixels a side.
press F11
await_size 1600x900
screenshot fullscreen
[ "$(size_of "$artefacts/fullscreen.png")" = 1600x900 ] || fail "F11 made the window $(size_of "$artefacts/fullscreen.png")"
[ "$(differing "$artefacts/plain.png" "$artefacts/fullscreen.png" 64x64+608+328 64x64+768+418)" -eq 0 ] ||
    fail "the camera did not re-centre on the player"
press F11
await_size 1280x720
screenshot windowed
[ "$(size_of "$artefacts/windowed.png")" = 1280x720 ] || fail "F11 again left the window $(size_of "$artefacts/windowed.png")"
[ "$(differing "$artefacts/plain.png" "$artefacts/windowed.png" $below_counter $below_counter)" -eq 0 ] ||
    fail "the window did not come back as it was"
press alt+Return
await_size 1600x900
screenshot alt-enter
[ "$(size_of "$artefacts/alt-enter.png")" = 1600x900 ] || fail "Alt+Enter made the window $(size_of "$artefacts/alt-enter.png")"

press Escape
status=0
wait "$game_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "the game wrote to stderr: $(cat "$work/stderr")"
echo "controls window test passed; screenshots in $artefacts"
