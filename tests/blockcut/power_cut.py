#!/usr/bin/env python3
"""A real power cut, at the block level, under the game's saves.

For each file system: a fresh one is made on a loop device whose backing file
is served by disk_log, which logs every write and flush the device sends. The
game replays the start of a recording with trees and crossings into a world
on it, under strace, which tells when each save's flushes completed. The
logged writes are then replayed onto the starting image up to a flush (and
for some states a random subset of the writes after it, as a disk cache that
lost some), each such state is mounted (journal replay happens there),
kestrel-check --fix runs on it as it would after the machine came back, and
the state is checked:

- empty: a chunk file that is empty or all zeros;
- torn: a chunk file of the wrong size or position, or whose bytes are none
  of the versions the game wrote for it;
- lost: a collected tree whose save the game saw flushed before the cut, but
  that is back on its tile (or whose chunk file is gone) after the fix;
- unclean: kestrel-check does not find the world clean after the fix.

The fix runs with another boot id bound over the kernel's, as after a real
restart: a temporary from "this boot" would otherwise be trusted to be whole.

Needs root, /dev/loop-control, /dev/fuse and the tools; where any is missing
it says so and exits 0. Exits 1 on any failure.
"""

import argparse
import codecs
import contextlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid

CHUNK_BYTES = 23572
CHUNK_SIZE = 32
TILE_BYTES = 23
IS_TREE_AT = 22
STEP_TIMEOUT = 60
GAME_TIMEOUT = 180
EXAMPLES = 3

# name, mkfs command, mount options, the kernel's name for it
FILE_SYSTEMS = {
    "ext4": (["mkfs.ext4", "-q", "-F"], None, "ext4"),
    "ext4-writeback": (["mkfs.ext4", "-q", "-F"], "noauto_da_alloc,data=writeback", "ext4"),
    "xfs": (["mkfs.xfs", "-q", "-f"], None, "xfs"),
    "btrfs": (["mkfs.btrfs", "-q", "-f"], None, "btrfs"),
}
# XFS refuses a file system under 300 MB; the images are sparse, so the
# size costs only what is written.
SMALLEST_MB = {"xfs": 320}


def run(command, timeout=STEP_TIMEOUT, check=True, **kwargs):
    result = subprocess.run(command, timeout=timeout, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr.strip()))
    return result


class Cleanup:
    """Everything set up is undone, last first, on every way out."""

    def __init__(self):
        self.steps = []
        self.holding = 0
        self.signalled = None

    def push(self, name, undo):
        self.steps.append((name, undo))
        return len(self.steps) - 1

    def pop(self, handle):
        name, undo = self.steps[handle]
        self.steps[handle] = (name, None)
        if undo:
            undo()
        while self.steps and self.steps[-1][1] is None:
            self.steps.pop()

    @contextlib.contextmanager
    def held(self):
        """A signal waits until what is being set up is on the list."""
        self.holding += 1
        try:
            yield
        finally:
            self.holding -= 1
        if not self.holding and self.signalled:
            raise SystemExit(128 + self.signalled)

    def all(self):
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        while self.steps:
            name, undo = self.steps.pop()
            if not undo:
                continue
            try:
                undo()
            except Exception as error:  # keep undoing the rest
                print("cleanup: %s: %s" % (name, error), file=sys.stderr)


CLEANUP = Cleanup()
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def on_signal(number, frame):
    CLEANUP.signalled = number
    if not CLEANUP.holding:
        raise SystemExit(128 + number)


def remove_work(folder, keep):
    """The folder, with anything still mounted or looped from it let go first."""
    with open("/proc/self/mounts") as mounts:
        points = [line.split()[1] for line in mounts]
    for point in sorted((p for p in points if p.startswith(folder + "/")), reverse=True):
        run(["umount", "-l", point], check=False)
    listed = run(["losetup", "--list", "--noheadings", "--output", "NAME,BACK-FILE"], check=False).stdout
    for line in listed.splitlines():
        device, _, backing = line.partition(" ")
        if backing.strip().startswith(folder + "/"):
            run(["losetup", "-d", device], check=False)
    if keep:
        print("kept %s" % folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


def work_folder(prefix, parent, keep):
    with CLEANUP.held():
        folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
        return folder, CLEANUP.push("work " + folder, lambda: remove_work(folder, keep))


def unmount(path):
    if run(["umount", path], check=False).returncode != 0:
        run(["umount", "-l", path], check=False)


def attach_loop(path):
    with CLEANUP.held():
        device = run(["losetup", "--find", "--show", "--direct-io=off", path]).stdout.strip()
        return device, CLEANUP.push("loop " + device, lambda: run(["losetup", "-d", device], check=False))


def mount(device, target, kind, options):
    command = ["mount", "-t", kind]
    if options:
        command += ["-o", options]
    with CLEANUP.held():
        result = run(command + [device, target], check=False)
        if result.returncode != 0:
            return None, result.stderr.strip()
        return CLEANUP.push("mount " + target, lambda: unmount(target)), ""


# --- the recording ---------------------------------------------------------


def cut_recording(source, frames, target):
    """The recording up to its frame `frames`: it replays as one cut short."""
    data = open(source, "rb").read()
    at = 8 + 4 + 8
    at += 1 + data[at]  # the world's name
    at += 8 + 8  # seed, window size
    (files,) = struct.unpack_from("<I", data, at)
    at += 4
    for _ in range(files):
        at += 1 + data[at] + 16
    played = 0
    while at < len(data) and played < frames:
        tag = data[at]
        if tag == 1:
            played += data[at + 3]
            at += 4
        elif tag == 2:
            played += 1
            at += 11
        elif tag in (3, 4):
            at += 9
        else:
            raise RuntimeError("%s: unknown record %d" % (source, tag))
    if at < len(data) and data[at] == 3:
        at += 9  # keep the hash that follows the last frame
    with open(target, "wb") as out:
        out.write(data[:at])
    return played


# --- the device's log ------------------------------------------------------


def read_disk_log(path):
    """[(kind, offset, length, time in s, data)] in the order served."""
    data = open(path, "rb").read()
    records = []
    at = 0
    while at + 25 <= len(data):
        kind = chr(data[at])
        offset, length, done = struct.unpack_from("<QQQ", data, at + 1)
        at += 25
        payload = None
        if kind == "W":
            payload = data[at : at + length]
            at += length
        records.append((kind, offset, length, done / 1e9, payload))
    return records


def apply_writes(image, records):
    with open(image, "r+b") as disk:
        for kind, offset, length, _, payload in records:
            disk.seek(offset)
            disk.write(payload if kind == "W" else bytes(length))


# --- the game's side, from strace -----------------------------------------

LINE = re.compile(r"^(\d+) +(\d+\.\d+) (.*)$")
CALL = re.compile(r"^(\w+)\((.*)\) += (-?\w+)(?: [^<]*)?(?: <(\d+\.\d+)>)?$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
FD = re.compile(r"^(\d+)<([^>]*)>")
IOCB = re.compile(r"\{aio_data=(\w+), aio_lio_opcode=(\w+), aio_fildes=(\d+)<([^>]*)>")
EVENT = re.compile(r"\{data=(\w+), obj=\w+, res=(-?\w+), res2=-?\w+\}")
TREE = re.compile(rb"Collected Tree from Vec2i\{x = (-?\d+), y = (-?\d+)\}")
CHUNK_NAME = re.compile(r"^(-?\d+)_(-?\d+)\.chunk$")


def unescape(text):
    return codecs.escape_decode(text.encode("latin-1"))[0]


def joined_calls(trace_path):
    """(start, end, name, args, result) per completed call, unfinished ones joined."""
    waiting = {}
    for line in open(trace_path, encoding="latin-1"):
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        pid, start, rest = match.group(1), float(match.group(2)), match.group(3)
        if rest.endswith("<unfinished ...>"):
            waiting[pid] = (start, rest[: -len("<unfinished ...>")].rstrip())
            continue
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest)
        if resumed and pid in waiting:
            start, head = waiting.pop(pid)
            rest = head + resumed.group(2)
        call = CALL.match(rest)
        if not call:
            continue
        duration = float(call.group(4) or 0)
        yield start, start + duration, call.group(1), call.group(2), call.group(3)


class GameTrace:
    def __init__(self, trace_path, chunks_dir):
        self.chunks_dir = chunks_dir
        self.writes = []  # (time, fd, path, chunk name, data)
        self.flushes = []  # (issued, completed, fd, path)
        self.renames = []  # (time, from, to)
        self.trees = []  # (time, gx, gy)
        self.closes = []  # (time, fd)
        submitted = {}
        for start, end, name, args, result in joined_calls(trace_path):
            if name in ("write", "pwrite64") and not result.startswith("-"):
                fd, text = FD.match(args), QUOTED.search(args)
                if not fd or not text:
                    continue
                data = unescape(text.group(1))
                if fd.group(1) == "1":
                    self.trees += [(start, int(x), int(y)) for x, y in TREE.findall(data)]
                chunk = self.chunk_of(fd.group(2))
                if chunk:
                    self.writes.append((start, fd.group(1), fd.group(2), chunk, data))
            elif name in ("fsync", "fdatasync") and result == "0":
                fd = FD.match(args)
                if fd:
                    self.flushes.append((start, end, fd.group(1), fd.group(2)))
            elif name == "close":
                fd = FD.match(args)
                if fd:
                    self.closes.append((start, fd.group(1)))
            elif name == "io_submit" and not result.startswith("-"):
                context = args.split(",", 1)[0]
                for data, opcode, fd, path in IOCB.findall(args)[: int(result)]:
                    if opcode in ("IOCB_CMD_FSYNC", "IOCB_CMD_FDSYNC"):
                        submitted[(context, data)] = (start, fd, path)
            elif name in ("io_getevents", "io_pgetevents") and not result.startswith("-"):
                context = args.split(",", 1)[0]
                for data, res in EVENT.findall(args):
                    flush = submitted.pop((context, data), None)
                    if flush and res == "0":
                        self.flushes.append((flush[0], end, flush[1], flush[2]))
            elif name in ("rename", "renameat", "renameat2") and result == "0":
                paths = [unescape(p).decode("latin-1") for p in QUOTED.findall(args)]
                if len(paths) == 2:
                    self.renames.append((start, paths[0], paths[1]))
        self.flushes.sort()

    def chunk_of(self, path):
        """The chunk file name a path writes: its own or its temporary's."""
        folder, base = os.path.split(path)
        if folder != self.chunks_dir:
            return None
        if CHUNK_NAME.match(base):
            return base
        match = re.match(r"^\.?(-?\d+_-?\d+\.chunk)\..+$", base)
        return match.group(1) if match else None

    def first_flush(self, after, fd, paths):
        """When a flush of the file open as fd at `after` first completed: one
        issued before it was closed, as the number may name another file then."""
        closed = min((t for t, f in self.closes if t >= after and f == fd), default=float("inf"))
        done = [end for issued, end, f, p in self.flushes if after <= issued < closed and f == fd and p in paths]
        return min(done, default=float("inf"))

    def durable_at(self, write):
        """When the game saw the save of this write on disk: its data flushed and,
        for a temporary, renamed over the chunk file and the folder flushed."""
        start, fd, path, chunk, _ = write
        final = os.path.join(self.chunks_dir, chunk)
        data_done = self.first_flush(start, fd, (path, final))
        if path == final:
            return data_done
        renamed = [t for t, source, target in self.renames if t >= start and source == path and target == final]
        if not renamed:
            return float("inf")
        folder_done = min(
            (end for issued, end, _, p in self.flushes if issued >= renamed[0] and p == self.chunks_dir),
            default=float("inf"),
        )
        return max(data_done, folder_done)

    def tree_saves(self):
        """(tree time, chunk name, is_tree offset, when its save was seen flushed)."""
        saves = []
        for collected, gx, gy in self.trees:
            cx, cy, lx, ly = gx // CHUNK_SIZE, gy // CHUNK_SIZE, gx % CHUNK_SIZE, gy % CHUNK_SIZE
            chunk = "%d_%d.chunk" % (cx, cy)
            at = 16 + TILE_BYTES * (CHUNK_SIZE * lx + ly) + IS_TREE_AT
            holding = [w for w in self.writes if w[3] == chunk and len(w[4]) == CHUNK_BYTES and w[4][at] == 0]
            durable = min((self.durable_at(w) for w in holding), default=float("inf"))
            saves.append((collected, chunk, at, durable))
        return saves

    def versions(self):
        found = {}
        for _, _, _, chunk, data in self.writes:
            found.setdefault(chunk, set()).add(data)
        return found


# --- one file system -------------------------------------------------------


class Tally:
    def __init__(self, name):
        self.name = name
        self.states = self.empty = self.torn = self.lost = self.unclean = self.unmountable = 0
        self.examples = {}

    def note(self, kind, text):
        """The first few findings of each kind, to show what failed."""
        found = self.examples.setdefault(kind, [])
        if len(found) < EXAMPLES:
            found.append(text)

    def failures(self):
        return self.empty + self.torn + self.lost + self.unclean + self.unmountable


def serve_image(args, image, log, fuse_dir):
    """disk_log serving the image as fuse_dir/disk, until the cleanup stops it."""
    server = None

    def stop_server():
        # The loop device may let go of the file a moment after it is detached.
        for _ in range(20):
            if run(["fusermount3", "-u", fuse_dir], check=False).returncode == 0:
                break
            time.sleep(0.1)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            run(["fusermount3", "-u", "-z", fuse_dir], check=False)

    with CLEANUP.held():
        # A session of its own, so that a ^C reaches it only through the
        # cleanup, once the file system on top of it is gone.
        server = subprocess.Popen(
            [args.disk_log, image, log, fuse_dir],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        served = CLEANUP.push("disk_log", stop_server)
    disk = os.path.join(fuse_dir, "disk")
    for _ in range(100):
        if os.path.exists(disk) or server.poll() is not None:
            break
        time.sleep(0.05)
    if not os.path.exists(disk):
        raise RuntimeError("disk_log did not serve %s: %s" % (disk, server.stderr.read().decode().strip()))
    return disk, served


def play(args, recording, world, trace):
    """The recording replayed into a new world, its file calls traced."""
    calls = "write,pwrite64,close,fsync,fdatasync,io_submit,io_getevents,io_pgetevents,rename,renameat,renameat2"
    traced = ["strace", "-f", "-ttt", "-T", "-y", "-s", "65536", "-o", trace, "-e", "trace=" + calls]
    game = run(traced + [args.kestrel, "--replay", recording, "--headless", "--into", world],
               timeout=GAME_TIMEOUT, check=False)
    if game.returncode != 0:
        raise RuntimeError("the replay failed (%d): %s" % (game.returncode, game.stderr.strip()[-400:]))


def record_session(args, name, work, base, recording):
    """Plays the recording on a logged device; returns the log and the trace."""
    _, options, kind = FILE_SYSTEMS[name]
    image = os.path.join(work, "device.img")
    shutil.copyfile(base, image)
    fuse_dir, top = os.path.join(work, "fuse"), os.path.join(work, "top")
    os.makedirs(fuse_dir)
    os.makedirs(top)
    log = os.path.join(work, "disk.log")
    disk, served = serve_image(args, image, log, fuse_dir)
    device, attached = attach_loop(disk)
    mounted, why = mount(device, top, kind, options)
    if mounted is None:
        raise RuntimeError("cannot mount %s on %s: %s" % (name, device, why))
    world = os.path.join(top, "world")
    trace = os.path.join(work, "game.trace")
    play(args, recording, world, trace)
    CLEANUP.pop(mounted)
    CLEANUP.pop(attached)
    CLEANUP.pop(served)
    return read_disk_log(log), GameTrace(trace, os.path.join(world, "chunks"))


def pick_states(records, count, rng):
    """(flush index, writes after it kept or None) for `count` states: two in
    three at a flush, the rest with a random part of the writes up to the next."""
    flushes = [i for i, r in enumerate(records) if r[0] == "F"]
    at_flush = max(1, (2 * count) // 3)
    chosen = sorted(set(flushes[round(k * (len(flushes) - 1) / max(1, at_flush - 1))] for k in range(at_flush)))
    states = [(i, None) for i in chosen]
    gaps = [(a, b) for a, b in zip(flushes, flushes[1:]) if b - a > 2]
    for _ in range(count - len(states)):
        if not gaps:
            break
        first, following = rng.choice(gaps)
        between = list(range(first + 1, following))
        states.append((first, sorted(rng.sample(between, rng.randint(1, len(between) - 1)))))
    return sorted(states, key=lambda s: s[0])


def chunk_files(chunks):
    """{name: bytes} of the chunk files in a folder."""
    return {
        entry: open(os.path.join(chunks, entry), "rb").read()
        for entry in sorted(os.listdir(chunks))
        if CHUNK_NAME.match(entry)
    }


def damage(name, data, versions):
    """What is wrong with a chunk file's bytes: (kind, how), or None."""
    if not data.strip(b"\0"):
        return "empty", "empty" if not data else "%d bytes of zeros" % len(data)
    if len(data) != CHUNK_BYTES:
        return "torn", "%d bytes" % len(data)
    stored = struct.unpack_from("<qq", data)
    if "%d_%d.chunk" % stored != name:
        return "torn", "holds chunk %d_%d" % stored
    if data not in versions.get(name, ()):
        return "torn", "none of the versions the game wrote"
    return None


def recovered(args, world):
    """Runs the fix as after a restart; the check's complaint after it, if any."""
    run(after_reboot([args.check, "--world", world, "--fix"]), check=False)
    clean = run(after_reboot([args.check, "--world", world]), check=False)
    if clean.returncode == 0:
        return None
    said = clean.stdout.splitlines() + clean.stderr.splitlines()
    problems = [line for line in said if "problem:" in line or "cannot" in line]
    return "; ".join(problems[:2]) or clean.stdout.strip()[-200:]


def after_reboot(command):
    """The command as after a restart: with a boot id of its own."""
    script = 'mount --bind "$0" /proc/sys/kernel/random/boot_id && exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, BOOT_ID_FILE] + command


def check_world(args, tally, world, cut_time, saves, versions, label):
    chunks = os.path.join(world, "chunks")
    as_cut = chunk_files(chunks)
    for name, data in as_cut.items():
        found = damage(name, data, versions)
        if found:
            setattr(tally, found[0], getattr(tally, found[0]) + 1)
            tally.note(found[0], "%s: %s: %s" % (label, name, found[1]))
    complaint = recovered(args, world)
    if complaint:
        tally.unclean += 1
        tally.note("unclean", "%s: kestrel-check: %s" % (label, complaint))
    fixed = chunk_files(chunks)
    for collected, chunk, at, durable in saves:
        data = fixed.get(chunk, b"")
        if durable > cut_time or (len(data) == CHUNK_BYTES and data[at] == 0):
            continue
        tally.lost += 1
        found = damage(chunk, as_cut[chunk], versions) if chunk in as_cut else ("", "missing")
        tally.note(
            "lost",
            "%s: the tree of %s collected at +%.3f s, flushed %.1f ms before the cut; its file as cut: %s"
            % (label, chunk, collected - saves[0][0], 1000 * (cut_time - durable), found[1] if found else "older"),
        )


def state_options(kind, options):
    """Every state holds the one file system's UUID, and XFS refuses a UUID
    that is still mounted: a mount namespace made meanwhile by anything on the
    machine (another harness's kestrel-check, say) keeps a copy of the last
    state's mount, and so its superblock, alive after our umount."""
    if kind != "xfs":
        return options
    return ",".join(o for o in (options, "nouuid") if o)


def kernel_says(device):
    """The kernel's last words about a device, as a failed mount's only detail."""
    named = re.compile(r"\b%s\b" % os.path.basename(device))
    lines = [l for l in run(["dmesg"], check=False).stdout.splitlines() if named.search(l) and "capacity" not in l]
    return "; ".join(line.split("] ", 1)[-1] for line in lines[-2:])


def mount_state(state_image, kind, options, top):
    """The state mounted on a loop device of its own: (mount, loop) handles, or
    None and why not."""
    device, attached = attach_loop(state_image)
    mounted, why = mount(device, top, kind, state_options(kind, options))
    if mounted is not None:
        return (mounted, attached), ""
    found = run(["blkid", "-p", "-o", "value", "-s", "TYPE", device], check=False).stdout.strip()
    why = "%s (blkid finds %s; the kernel: %s)" % (
        why.splitlines()[0] if why else "", found or "nothing", kernel_says(device) or "nothing")
    CLEANUP.pop(attached)
    return None, why


def check_state(args, tally, name, state_image, cut_time, saves, versions, label):
    _, options, kind = FILE_SYSTEMS[name]
    top = state_image + ".mnt"
    os.makedirs(top)
    handles, why = mount_state(state_image, kind, options, top)
    tally.states += 1
    if handles is None:
        tally.unmountable += 1
        tally.note("unmountable", "%s: cannot mount: %s" % (label, why))
        return
    if os.path.isdir(os.path.join(top, "world", "chunks")):
        check_world(args, tally, os.path.join(top, "world"), cut_time, saves, versions, label)
    for handle in handles:
        CLEANUP.pop(handle)


def test_file_system(args, name, recording, rng):
    mkfs = FILE_SYSTEMS[name][0]
    tally = Tally(name)
    work, removed = work_folder("power-cut-%s-" % name, args.work, args.keep)
    base = os.path.join(work, "start.img")
    with open(base, "wb") as image:
        image.truncate(max(args.size, SMALLEST_MB.get(name, 0)) << 20)
    run(mkfs + [base])
    records, trace = record_session(args, name, work, base, recording)
    saves, versions = trace.tree_saves(), trace.versions()
    seen = sum(save[3] != float("inf") for save in saves)
    writes, flushes = sum(r[0] != "F" for r in records), sum(r[0] == "F" for r in records)
    print("%s: %d trees (%d saves seen flushed), %d chunk files, %d device writes, %d flushes"
          % (name, len(saves), seen, len(versions), writes, flushes))
    prefix = os.path.join(work, "prefix.img")
    shutil.copyfile(base, prefix)
    ordinal = {i: n + 1 for n, i in enumerate(i for i, r in enumerate(records) if r[0] == "F")}
    applied = 0
    for number, (flush, kept) in enumerate(pick_states(records, args.states, rng)):
        apply_writes(prefix, [r for r in records[applied:flush] if r[0] != "F"])
        applied = flush
        state = os.path.join(work, "state%d.img" % number)
        run(["cp", "--sparse=always", prefix, state])
        if kept:
            apply_writes(state, [records[i] for i in kept if records[i][0] != "F"])
        label = "flush %d%s" % (ordinal[flush], "" if kept is None else " + %d of the writes after it" % len(kept))
        failures = tally.failures()
        check_state(args, tally, name, state, records[flush][3], saves, versions, label)
        if args.keep and tally.failures() != failures:
            print("%s: %s: kept as %s" % (name, label, state))
        else:
            os.remove(state)
    CLEANUP.pop(removed)
    return tally


# --- the run ---------------------------------------------------------------


def missing_needs():
    if os.geteuid() != 0:
        return "not root"
    for device in ("/dev/loop-control", "/dev/fuse"):
        if not os.path.exists(device):
            return "no " + device
    for tool in ("losetup", "mount", "umount", "unshare", "strace", "fusermount3"):
        if not shutil.which(tool):
            return "no " + tool
    return None


def kernel_has(kind):
    with open("/proc/filesystems") as known:
        return any(line.split()[-1] == kind for line in known if line.strip())


BOOT_ID_FILE = None


def main():
    global BOOT_ID_FILE
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestrel", default=os.path.join(root, "build/release/kestrel"))
    parser.add_argument("--check", default=os.path.join(root, "build/release/tools/kestrel-check"))
    parser.add_argument("--disk-log", default=os.path.join(root, "build/release/tests/blockcut/disk_log"))
    parser.add_argument("--recording", default=os.path.join(root, "bench/walk.krec"))
    parser.add_argument("--frames", type=int, default=1200, help="how much of the recording to play")
    parser.add_argument("--states", type=int, default=300, help="crash states checked per file system")
    parser.add_argument("--size", type=int, default=128, help="image size in MB")
    parser.add_argument("--seed", type=int, default=23, help="for the random parts of the writes")
    parser.add_argument("--file-systems", default=",".join(FILE_SYSTEMS))
    parser.add_argument("--keep", action="store_true", help="keep the log, the trace and each failing state's image")
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()
    for number in STOP_SIGNALS:
        signal.signal(number, on_signal)

    names = [n for n in args.file_systems.split(",") if n]
    unknown = [n for n in names if n not in FILE_SYSTEMS]
    if unknown:
        parser.error("unknown file system %s (known: %s)" % (", ".join(unknown), ", ".join(FILE_SYSTEMS)))
    for path in (args.kestrel, args.check, args.recording):
        if not os.access(path, os.R_OK):
            parser.error("no %s" % path)
    why = missing_needs()
    if not why and not os.access(args.disk_log, os.X_OK):
        why = "no %s (it needs libfuse3-dev)" % args.disk_log
    skipped = {}
    if why:
        skipped = {n: why for n in names}
    for name in names:
        if name not in skipped and not kernel_has(FILE_SYSTEMS[name][2]):
            skipped[name] = "the kernel has no %s" % FILE_SYSTEMS[name][2]
        elif name not in skipped and not shutil.which(FILE_SYSTEMS[name][0][0]):
            skipped[name] = "no %s" % FILE_SYSTEMS[name][0][0]

    tallies = []
    began = time.monotonic()
    try:
        common, _ = work_folder("power-cut-", args.work, False)
        BOOT_ID_FILE = os.path.join(common, "boot_id")
        with open(BOOT_ID_FILE, "w") as boot:
            boot.write(str(uuid.uuid4()) + "\n")
        recording = os.path.join(common, "walk.krec")
        played = cut_recording(args.recording, args.frames, recording)
        rng = random.Random(args.seed)
        for name in names:
            if name in skipped:
                continue
            tallies.append(test_file_system(args, name, recording, rng))
    finally:
        CLEANUP.all()

    print()
    print("power cut, %d frames of %s, %.0f s" % (played, os.path.basename(args.recording), time.monotonic() - began))
    print("%-16s %7s %7s %7s %7s %8s" % ("file system", "states", "empty", "torn", "lost", "unclean"))
    for t in tallies:
        extra = " (%d unmountable)" % t.unmountable if t.unmountable else ""
        print("%-16s %7d %7d %7d %7d %8d%s" % (t.name, t.states, t.empty, t.torn, t.lost, t.unclean, extra))
    for name, why in skipped.items():
        print("%-16s skipped: %s" % (name, why))
    for t in tallies:
        for kind, examples in t.examples.items():
            for example in examples:
                print("%s: %s: %s" % (t.name, kind, example))
    failed = [t.name for t in tallies if t.failures()]
    held = [t.name for t in tallies if not t.failures()]
    verdict = ["FAILED on " + ", ".join(failed)] if failed else []
    verdict += ["held on " + ", ".join(held)] if held else []
    verdict += ["skipped " + ", ".join(skipped)] if skipped else []
    print("power-cut: " + "; ".join(verdict))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
