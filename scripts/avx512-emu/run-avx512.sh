#!/bin/bash
# Run a static x86-64 program on an emulated CPU with AVX-512 F/CD/DQ/BW/VL (Bochs, Skylake-X model), booting
# Debian's cloud kernel with the program as its only userland.
# Usage: run-avx512.sh STATIC_BINARY [ARGS...]
# Prints the program's stdout on stdout, its stderr on stderr, and exits with its exit status
# (128+N if signal N killed it). Exit 125 means the emulator itself failed; see the messages on stderr.
# Environment: AVX512EMU_TIMEOUT (wall seconds, default 900), AVX512EMU_MEGS (guest RAM, default 512),
# AVX512EMU_KERNEL (default: the newest /boot/vmlinuz-*-cloud-amd64, else Debian's cloud kernel taken out of its
# package, unpacked, never installed), AVX512EMU_KEEP=1 keeps the work dir, AVX512EMU_CACHE (default build/avx512-emu
# in the repository) holds what is built or fetched once.
# Needs: bochs bochs-term bochsbios vgabios isolinux syslinux-common xorriso cpio gcc.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${AVX512EMU_CACHE:-$here/../../build/avx512-emu}
timeout_s=${AVX512EMU_TIMEOUT:-900}
megs=${AVX512EMU_MEGS:-512}

fail() {
    echo "run-avx512: $*" >&2
    exit 125
}

[ $# -ge 1 ] || { echo "usage: $0 STATIC_BINARY [ARGS...]" >&2; exit 2; }
prog=$1
shift
[ -f "$prog" ] && [ -r "$prog" ] || fail "cannot read $prog"
if LC_ALL=C readelf -l "$prog" 2>/dev/null | grep -q 'program interpreter'; then
    fail "$prog is dynamically linked; the guest has no libraries, link it with -static"
fi

# Debian's cloud kernel boots fastest (LZ4); where it is not installed, it is taken out of its package.
unpacked_kernel() {
    local dir=$cache/kernel
    if ! ls "$dir"/boot/vmlinuz-* >/dev/null 2>&1; then
        local package
        package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null | sed -n 's/.*Depends: \(linux-image-.*\)/\1/p' | head -n 1)
        [ -n "$package" ] || return 1
        rm -rf "$dir" && mkdir -p "$dir/deb"
        (cd "$dir/deb" && apt-get download -q "$package" >/dev/null 2>&1) || return 1
        dpkg-deb -x "$dir"/deb/*.deb "$dir" || return 1
    fi
    ls -1 "$dir"/boot/vmlinuz-* | sort -V | tail -n 1
}
kernel=${AVX512EMU_KERNEL:-$( (ls -1 /boot/vmlinuz-*-cloud-amd64 2>/dev/null || true) | sort -V | tail -n 1)}
[ -n "$kernel" ] || kernel=$(unpacked_kernel) || true
[ -n "$kernel" ] && [ -r "$kernel" ] || fail "no kernel: apt-get install linux-image-cloud-amd64, or let apt-get download it"
for f in /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 \
         /usr/share/bochs/BIOS-bochs-latest /usr/share/vgabios/vgabios.bin; do
    [ -r "$f" ] || fail "missing $f (see the package list at the top of this script)"
done
for c in bochs-bin xorriso cpio script gcc; do
    command -v "$c" >/dev/null || fail "missing command $c"
done

# The init is tiny; build it next to this script once and again whenever its source changes.
init_bin=$cache/init
if [ ! -x "$init_bin" ] || [ "$here/init.c" -nt "$init_bin" ]; then
    mkdir -p "$cache"
    gcc -O2 -static -Wall -o "$init_bin.tmp.$$" "$here/init.c" && mv "$init_bin.tmp.$$" "$init_bin" \
        || fail "cannot build $here/init.c"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/avx512emu.XXXXXX")
if [ "${AVX512EMU_KEEP:-0}" = 1 ]; then
    echo "run-avx512: work dir $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi

mkdir -p "$work/root/dev" "$work/root/proc" "$work/root/tmp" "$work/iso/isolinux"
cp "$init_bin" "$work/root/init"
cp "$prog" "$work/root/prog"
chmod 755 "$work/root/prog"
: > "$work/root/args"
for a in "$@"; do
    printf '%s\0' "$a" >> "$work/root/args"
done
[ "$(stat -c %s "$work/root/args")" -lt 65000 ] || fail "arguments too long (64 KB at most)"
(cd "$work/root" && find . | cpio -o -H newc --quiet > "$work/iso/initrd.cpio")

cp "$kernel" "$work/iso/vmlinuz"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 "$work/iso/isolinux/"
# Bochs reports a wrong compacted XSAVE size, and Linux then turns XSAVE (so AVX) off: clearing XSAVES and
# XSAVEC keeps the standard layout, which Bochs gets right. A guest panic reboots by triple fault, which
# ends Bochs instead of booting the program a second time.
cmdline="initrd=/initrd.cpio rdinit=/init console=ttyS0,115200 quiet clearcpuid=xsaves,xsavec"
cmdline+=" idle=halt mitigations=off panic=-1 reboot=triple"
cat > "$work/iso/isolinux/isolinux.cfg" <<EOF
DEFAULT run
PROMPT 0
TIMEOUT 0
LABEL run
  KERNEL /vmlinuz
  APPEND $cmdline
EOF
xorriso -as mkisofs -quiet -o "$work/boot.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table "$work/iso" 2> "$work/xorriso.log" \
    || { cat "$work/xorriso.log" >&2; fail "cannot make the boot image"; }

# Skylake-X rather than a newer model: the newer ones announce PKRU state without describing it, which also
# makes Linux turn XSAVE off.
cat > "$work/bochsrc" <<EOF
megs: $megs
cpu: model=corei7_skylake_x, count=1, ips=100000000, reset_on_triple_fault=0
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
display_library: term
ata0-master: type=cdrom, path=boot.iso, status=inserted
boot: cdrom
com1: enabled=1, mode=file, dev=console.txt
com2: enabled=1, mode=file, dev=stdout.txt
speaker: enabled=0
clock: sync=none
log: bochs.log
panic: action=fatal
error: action=ignore
info: action=ignore
debug: action=ignore
EOF
# Debian builds Bochs with its debugger, which stops before the first instruction: "c" continues.
echo c > "$work/debugger.rc"

# The only display Debian's Bochs has without X is a curses one, so it gets a pseudo-terminal of its own.
status=0
(cd "$work" && TERM=vt100 timeout -k 10 "$timeout_s" \
    script -qefc "bochs-bin -q -f bochsrc -rc debugger.rc" /dev/null > bochs.out 2>&1 < /dev/null) || status=$?

[ -f "$work/stdout.txt" ] && cat "$work/stdout.txt"
console=$work/console.txt
[ -f "$console" ] || : > "$console"
tr -d '\r' < "$console" > "$work/console.lf"
code=$(sed -n 's/^@@AVX512EMU-EXIT \([0-9]*\)$/\1/p' "$work/console.lf" | tail -n 1)
if [ -z "$code" ]; then
    [ "$status" = 124 ] && echo "run-avx512: timed out after ${timeout_s}s (AVX512EMU_TIMEOUT)" >&2
    echo "run-avx512: the program did not finish; guest console:" >&2
    if grep -q '^@@AVX512EMU-START$' "$work/console.lf"; then
        sed '1,/^@@AVX512EMU-START$/d' "$work/console.lf" >&2
    else
        tail -n 40 "$work/console.lf" >&2
    fi
    fail "emulator run failed (bochs exit $status)"
fi
# The program's stderr shares the console with the kernel; it sits between our two markers.
sed -n '/^@@AVX512EMU-START$/,/^@@AVX512EMU-EXIT /{/^@@AVX512EMU-/d;p}' "$work/console.lf" | sed '${/^$/d}' >&2
exit "$code"
