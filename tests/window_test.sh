#!/usr/bin/env bash
# Plays the built game in a real X window under Xvfb, as a person would:
# look at the window, walk, collect a tree, quit, start again; then record a
# walk over a chunk border to a tree, and replay it headless into a copy of
# the world as it was.
#   window_test.sh KESTREL_BINARY SOURCE_DIR [ARTEFACT_DIR]
set -euo pipefail

kestrel=$1
source_dir=$2
artefacts=${3:-$(mktemp -d /tmp/kestrel-window-XXXXXX)}
mkdir -p "$artefacts"

if [ -z "${KESTREL_IN_XVFB:-}" ]; then
    export KESTREL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$kestrel" "$source_dir" "$artefacts"
fi

convert=/usr/bin/convert  # ImageMagick's own, whatever else is on PATH
work=$(mktemp -d /tmp/kestrel-play-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/assets"
cp "$source_dir/assets/tiles.png" "$work/assets/"
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_game() {
    local run=$1
    shift
    "$kestrel" "$@" >"$work/stdout.$run" 2>"$work/stderr.$run" &
    game_pid=$!
    window=$(timeout 20 xdotool search --sync --name "^Kestrel game$" | head -n 1) || fail "no window appeared"
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 0.5
}

press() {
    for key in "$@"; do
        xdotool key --delay 0 "$key"
        sleep 0.1
    done
}

screenshot() {
    sleep 0.3
    import -window "$window" "$artefacts/$1.png"
}

quit_game() {
    press Escape
    status=0
    wait "$game_pid" || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work"/stderr.*)"
}

# "x y" -> RRGGBB of that pixel of a screenshot.
pixel() {
    $convert "$artefacts/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6
}

# The 64 x 64 square at screen (x, y) shows atlas cell (column, row), each
# texel enlarged 4 times and multiplied by the tint, over black.
expect_cell() {
    local shot=$1 x=$2 y=$3 column=$4 row=$5 tint=$6
    paste <($convert "$artefacts/$shot.png" -crop "64x64+$x+$y" +repage -sample 16x16 -depth 8 txt:- | tail -n +2) \
          <($convert assets/tiles.png -crop "16x16+$((column * 16))+$((row * 16))" +repage -depth 8 txt:- | tail -n +2) |
        awk -v tint="$tint" '
            function tuple(s, out) { match(s, /\([0-9,.]+\)/); return split(substr(s, RSTART + 1, RLENGTH - 2), out, ",") }
            BEGIN { FS = "\t"; split(tint, t, ",") }
            {
                tuple($1, got)
                alpha = tuple($2, atlas) == 4 ? atlas[4] : 255
                for (i = 1; i <= 3; i++) {
                    want = int(int(atlas[i] * t[i] / 255) * alpha / 255)
                    if (got[i] - want > 4 || want - got[i] > 4) { bad++; break }
                }
            }
            END { if (bad) { print bad " texels differ"; exit 1 } }
        ' || fail "$shot: cell ($column,$row) not at ($x,$y)"
}

# The last column of a screenshot's rows y to y + 19 that holds the colour RRGGBB.
last_column_of() {
    local shot=$1 y=$2 colour=$3
    $convert "$artefacts/$shot.png" -crop "1280x20+0+$y" +repage txt:- |
        awk -F'[,:]' -v colour="#$colour" 'index($0, colour) && $1 > last { last = $1 } END { print last + 0 }'
}

expect_black() {
    local shot=$1 x=$2 y=$3
    $convert "$artefacts/$shot.png" -crop "64x64+$x+$y" +repage -format "%[fx:maxima.r+maxima.g+maxima.b]" info: |
        grep -qx 0 || fail "$shot: the square at ($x,$y) is not black"
}

chunk_files_ok() {
    local count=0
    for f in data/worlds/test_world/chunks/*.chunk; do
        [ "$(stat -c %s "$f")" -eq 23572 ] || fail "$f is not 23572 bytes"
        count=$((count + 1))
    done
    echo "$count"
}

walk_to_tree() {
    # 14 steps right from the start (10, 10) stand the player next to the tree at (25, 10).
    for _ in $(seq 14); do press d; done
}

# First start: the window, the player in the middle, a walk, a tree collected.
start_game 1
screenshot start
expect_cell start 608 328 25 0 "30,100,120"
# Line 1, "POS: [10,10] : NOTHING | Chunk: [0,0] : Forest | MODE: INTERACT" in
# red from x = 5, is 648 pixels wide, as raylib's built-in font lays it out.
[ "$(last_column_of start 25 E62937)" -eq 652 ] || fail "start: line 1 does not end at x = 652"
walk_to_tree
screenshot before-tree
expect_cell before-tree 672 328 0 1 "10,60,15"
press Right
screenshot after-tree
expect_black after-tree 672 328
quit_game
grep -qx "Data dir: data/worlds/test_world does not exist" "$work/stdout.1" || fail "no Data dir line"
grep -qx "Collected Tree from Vec2i{x = 25, y = 10}" "$work/stdout.1" || fail "no tree collected"
[ "$(chunk_files_ok)" -ge 25 ] || fail "fewer than 25 chunk files"
for x in -2 -1 0 1 2; do
    for y in -2 -1 0 1 2; do
        [ -f "data/worlds/test_world/chunks/${x}_${y}.chunk" ] || fail "no file for chunk ($x,$y)"
    done
done
# The type byte of the tile (25, 10) in its chunk file: 0, NOTHING.
type_byte=$(od -An -tu1 -j $((16 + 23 * (32 * 25 + 10) + 20)) -N1 data/worlds/test_world/chunks/0_0.chunk | tr -d ' ')
[ "$type_byte" -eq 0 ] || fail "the collected tree is still in its chunk file"
[ ! -s "$work/stderr.1" ] || fail "first run wrote to stderr: $(cat "$work/stderr.1")"

# Second start: the world is as it was left, the tree still gone.
start_game 2
walk_to_tree
screenshot restart
expect_black restart 672 328
press Right
quit_game
[ ! -s "$work/stdout.2" ] || fail "second run printed: $(cat "$work/stdout.2")"
chunk_files_ok >/dev/null

# Third start, recorded: up to the open row y = -4 (over the border into
# chunk (0, -1)), right to collect the tree at (25, -3) below, and on over
# the border into chunk (1, -1). The world as it was is kept for the replay.
cp -r data start
start_game 3 --record walk.krec
for _ in $(seq 14); do press w; done
for _ in $(seq 15); do press d; done
press Down
for _ in $(seq 8); do press d; done
quit_game
grep -qx "Collected Tree from Vec2i{x = 25, y = -3}" "$work/stdout.3" || fail "the recorded walk collected no tree"
[ -f data/worlds/test_world/chunks/3_-3.chunk ] || fail "the recorded walk did not cross into chunk (1, -1)"
[ ! -f start/worlds/test_world/chunks/3_-3.chunk ] || fail "the kept world is not the one before the walk"
[ ! -s "$work/stderr.3" ] || fail "the recorded run wrote to stderr: $(cat "$work/stderr.3")"

# The replay, headless, plays the same walk into a copy of the kept world:
# every hash agrees, and every chunk file comes out the same to the byte.
status=0
"$kestrel" --replay walk.krec --headless --data start --into replayed >"$work/stdout.4" 2>"$work/stderr.4" ||
    status=$?
[ "$status" -eq 0 ] || fail "the replay ended with status $status: $(cat "$work/stderr.4")"
grep -q "^replay: [0-9]* frames, every hash equal ([0-9]*)$" "$work/stdout.4" || fail "replay: $(cat "$work/stdout.4")"
diff -r data/worlds/test_world/chunks replayed/chunks >/dev/null || fail "the replay's chunk files differ"
echo "window test passed; screenshots in $artefacts"
