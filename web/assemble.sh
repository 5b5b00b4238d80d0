#!/usr/bin/env bash
# Lays out build/web/ from the linked game: the page, the .js and the .wasm
# under names that carry their content's hash (so that they can be cached
# for good), the atlas, and the notices of what the build links statically.
#   assemble.sh OBJ_DIR OUT_DIR SDL_SOURCE SDL_IMAGE_SOURCE
set -euo pipefail
obj=$1 out=$2 sdl=$3 sdl_image=$4

hash_of() { sha256sum "$1" | cut -c1-12; }

rm -rf "$out"
mkdir -p "$out/assets"
wasm_name=kestrel.$(hash_of "$obj/kestrel.wasm").wasm
cp "$obj/kestrel.wasm" "$out/$wasm_name"
gzip -9 -n -k "$out/$wasm_name"
# The loader looks for kestrel.wasm: it is told the hashed name instead.
sed "s|\"kestrel.wasm\"|\"$wasm_name\"|g" "$obj/kestrel.js" > "$obj/kestrel.named.js"
grep -q "$wasm_name" "$obj/kestrel.named.js"
js_name=kestrel.$(hash_of "$obj/kestrel.named.js").js
cp "$obj/kestrel.named.js" "$out/$js_name"
page_name=page.$(hash_of web/page.js).js
cp web/page.js "$out/$page_name"
sed -e "s|@KESTREL_JS@|$js_name|" -e "s|@PAGE_JS@|$page_name|" web/index.html > "$out/index.html"
cp assets/tiles.png "$out/assets/tiles.png"
web/notices.sh "$sdl" "$sdl_image" > "$out/notices.html"
