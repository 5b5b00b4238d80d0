#!/usr/bin/env bash
# The notices page of the browser build: the licence texts of what it links
# statically, as the Debian packages the build is made from carry them.
#   notices.sh SDL_SOURCE SDL_IMAGE_SOURCE > notices.html
set -euo pipefail
sdl=$1 sdl_image=$2

section() {
    echo "<h2>$1</h2>"
    echo "<p>$2</p><pre>"
    sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$3"
    echo "</pre>"
}

cat <<'HEAD'
<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Kestrel game: notices</title>
<style>body { font: 14px sans-serif; margin: 16px; } pre { white-space: pre-wrap; font-size: 12px; }</style>
</head><body>
<h1>Notices</h1>
<p>The browser build of Kestrel links the following into its WebAssembly and JavaScript.</p>
HEAD
section "SDL2 2.26.5" "Simple DirectMedia Layer, with its BSD-licensed parts, from Debian's libsdl2 2.26.5+dfsg-1." \
    "$sdl/debian/copyright"
section "SDL2_image 2.6.3 and stb_image" "From Debian's libsdl2-image 2.6.3+dfsg-1; only its stb_image back end is built." \
    "$sdl_image/debian/copyright"
section "Emscripten 3.1.6" "Its JavaScript runtime and system libraries (libc++, libc++abi, compiler-rt, dlmalloc), from Debian's emscripten 3.1.6~dfsg-5." \
    /usr/share/doc/emscripten/copyright
section "musl" "The C library, as emscripten ships it." /usr/share/emscripten/system/lib/libc/musl/COPYRIGHT
section "libc++" "The C++ library, as emscripten ships it." /usr/share/emscripten/system/lib/libcxx/CREDITS.TXT
echo "</body></html>"
