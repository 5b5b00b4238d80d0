#!/usr/bin/env bash
# A plain CMake build of the programs, as a packager runs one, in every build
# type, with and without Debian's own flags (dpkg-buildflags, hardening on),
# with g++ and clang++, warnings made errors so that none slips in. The
# builds run side by side, one core each; each one's output is kept in
# build/plain/NAME.log and shown when it fails.
#   plain_builds.sh [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
root=build/plain
mkdir -p $root

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS, so they go with the compiler's flags, as
# debhelper passes them.
debian_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
debian_ldflags=$(dpkg-buildflags --get LDFLAGS)

build_one() {
    local name=$1 compiler=$2 type=$3 flags=$4 dir=$root/$1
    local cxxflags="" ldflags=""
    [ "$flags" = debian ] && cxxflags=$debian_cxxflags ldflags=$debian_ldflags
    rm -rf "$dir"
    if CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_BUILD_TYPE="$type" -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF -DKESTREL_WERROR=ON &&
        cmake --build "$dir" -j 1 --target kestrel kestrel-map kestrel-check; then
        echo "plain build $name: compiles"
    else
        echo "plain build $name: FAILS (its output follows)"
        return 1
    fi
}
export -f build_one
export root debian_cxxflags debian_ldflags

table=()
for compiler in g++ clang++; do
    for type in Debug Release RelWithDebInfo MinSizeRel; do
        for flags in plain debian; do
            table+=("$compiler-$type-$flags $compiler $type $flags")
        done
    done
done

printf '%s\n' "${table[@]}" |
    xargs -P "$jobs" -L 1 bash -c 'build_one "$@" >"$root/$1.log" 2>&1; status=$?; tail -n 1 "$root/$1.log";
                                   [ $status -eq 0 ] || { cat "$root/$1.log"; exit 1; }' _
status=$?
[ $status -eq 0 ] && echo "plain builds: all ${#table[@]} compile"
exit $status
