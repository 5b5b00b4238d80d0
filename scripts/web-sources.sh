#!/usr/bin/env bash
# Fetches the Debian source packages the browser build compiles itself
# (emscripten's own SDL ports need the network at build time), into
# build/web-sources. A private apt configuration adds the deb-src line, so
# the system's sources and lists stay as they are.
#   web-sources.sh [DIR]
set -euo pipefail

dir=$(realpath -m "${1:-build/web-sources}")
sources=(libsdl2=2.26.5+dfsg-1 libsdl2-image=2.6.3+dfsg-1)
[ -d "$dir/libsdl2-2.26.5+dfsg" ] && [ -d "$dir/libsdl2-image-2.6.3+dfsg" ] && exit 0

apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt-get "${apt_options[@]}" update -qq
cd "$dir"
apt-get "${apt_options[@]}" source -qq "${sources[@]}"
