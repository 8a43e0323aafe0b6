#!/usr/bin/env python3
"""Times trackwright on long clips against the floor of its file work (our generator's, and
hours of the real recordings' payloads on a camera's timeline), and on the real recording
against the usage text. Prints a Markdown table and the targets.

The floor of a clip is what any program that writes the same files has to do: `cat` writes the
same JSON and GPX bytes into the clip's folder, `sync -d` flushes each to the disk as the program
does before "成功", and `cat` reads the whole clip once (the clips hold nothing but the telemetry
track, so that is the sample bytes plus a few kilobytes of boxes).
Both are timed in a tmpfs folder, where only the programs' own work counts (the disk's writeback
of a gigabyte swings both figures by up to twice from run to run), and in the work folder on
disk; the targets hold on tmpfs.

Every timed command starts from the same state: its output files removed and the disk synced.
The program and the floor alternate, so that load from elsewhere falls on both alike; each
figure is the median of the runs. Peak memory is the largest resident set that GNU time reports.
"""

import argparse
import atexit
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def timed(cmd, cwd, remove=(), sync=True):
    """Wall seconds and peak resident kilobytes of one run, stdin from /dev/null."""
    for p in remove:
        Path(cwd, p).unlink(missing_ok=True)
    if sync:
        os.sync()
    rss_file = Path(cwd, ".rss")
    full = ["/usr/bin/time", "-f", "%M", "-o", str(rss_file)] + cmd
    start = time.perf_counter()
    r = subprocess.run(full, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr.decode()}")
    return wall, int(rss_file.read_text().split()[-1])


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def count_records(json_path):
    """The records of a JSON file: one "cts" member each. Read a block at a time, so that this
    process stays small (a child's peak memory as the system reports it includes what the
    process it was forked from held)."""
    key, n, tail = b'"cts"', 0, b""
    with open(json_path, "rb") as f:
        while block := f.read(16 << 20):
            # A key cut at a block's end is counted with the next block; the tail kept is
            # shorter than the key, so no key is counted twice.
            data = tail + block
            n += data.count(key)
            tail = data[-(len(key) - 1):]
    return n


def clips(args):
    """The clips timed against their floor, by name: our generator's hour and four hours (one
    sample of 1000 units a second, so most record times are whole milliseconds), and an hour of
    each real recording's payloads in turn, on a camera's timeline (1001 units a sample at a
    timescale of 1000, as cameras write them, so that no record time is a whole number):
    karma.mp4's accelerometer and gyroscope of two devices a sample, and hero11.raw's GPS5 and
    GPS9 at the newest cameras' rates."""
    real = ["--tile", "3600", "--duration", "1001"]
    return {
        "one hour": ["--seconds", "3600", "--seed", "1"],
        "four hours": ["--seconds", str(4 * 3600), "--seed", "1"],
        "karma.mp4, an hour": ["--track", str(Path(args.samples, "karma.mp4"))] + real,
        "hero11.raw, an hour": ["--raw", str(Path(args.samples, "hero11.raw"))] + real,
    }


def clip_row(args, name, root):
    folder = Path(root, name)
    folder.mkdir(parents=True, exist_ok=True)
    clip = folder / "clip.mp4"
    subprocess.run([args.clipgen, str(clip)] + clips(args)[name], check=True)

    program = [args.program, "clip.mp4"]
    outputs = ("clip.json", "clip.gpx")
    # One untimed run makes the bytes that the floor writes.
    timed(program, folder, outputs)
    shutil.copyfile(folder / "clip.json", folder / "source.json")
    if not (folder / "clip.gpx").exists():
        (folder / "clip.gpx").write_bytes(b"")  # no GPS: the floor writes an empty file
    shutil.copyfile(folder / "clip.gpx", folder / "source.gpx")
    records = count_records(folder / "source.json")
    # The program flushes each file to the disk before it takes its name; so does the floor.
    floor = ["sh", "-c", "cat source.json > floor.json && sync -d floor.json && "
             "cat source.gpx > floor.gpx && sync -d floor.gpx && cat clip.mp4 > /dev/null"]
    floor_outputs = ("floor.json", "floor.gpx")

    ours, theirs, peaks = [], [], []
    for i in range(args.runs):
        order = [0, 1] if i % 2 == 0 else [1, 0]
        for which in order:
            if which == 0:
                wall, rss = timed(program, folder, outputs)
                ours.append(wall)
                peaks.append(rss)
            else:
                theirs.append(timed(floor, folder, floor_outputs)[0])
    if (folder / "source.gpx").stat().st_size == 0:
        (folder / "clip.gpx").write_bytes(b"")
    if not (same_bytes(folder / "clip.json", folder / "source.json") and
            same_bytes(folder / "clip.gpx", folder / "source.gpx")):
        sys.exit(f"{name}: the output files changed between runs")
    json_bytes = (folder / "source.json").stat().st_size
    row = {
        "name": name,
        "records": records,
        "json_bytes": json_bytes,
        "ours": statistics.median(ours),
        "floor": statistics.median(theirs),
        "peak_kb": max(peaks),
    }
    if not args.keep:
        shutil.rmtree(folder)
    return row


def top_level_offset(path, kind):
    """The offset of the first top-level box of `kind`."""
    size = path.stat().st_size
    with open(path, "rb") as f:
        pos = 0
        while pos + 8 <= size:
            f.seek(pos)
            head = f.read(16)
            length, found = struct.unpack(">I4s", head[:8])
            if length == 1:
                length = struct.unpack(">Q", head[8:16])[0]
            if found == kind:
                return pos
            pos += length
    sys.exit(f"{path}: no {kind!r} box")


def scan_rows(args):
    # The hour alone (its payloads back to back), and the hour among 4.3 GB of video; then
    # regions crafted against a search that reads nested units again, against random bytes.
    rows = [scan_row(args, "one hour, payloads only", lambda clip: cut_hour(args, clip, 0)),
            scan_row(args, "one hour in 4.3 GB of video",
                     lambda clip: cut_hour(args, clip, 1_200_000))]
    for name, media in CRAFTED:
        rows.append(scan_row(args, name, lambda clip: write_unindexed(clip, media())))
    return rows


def cut_hour(args, clip, filler):
    """A generated hour, laid out as a camera writes it, whose index was cut off."""
    subprocess.run([args.clipgen, str(clip), "--seconds", "3600", "--seed", "1",
                    "--duration", "1001", "--filler", str(filler)], check=True)
    os.truncate(clip, top_level_offset(clip, b"moov"))


def header(key, kind, length):
    """A GPMF unit's header for a value of `length` bytes (structure size x repeat)."""
    for size in range(1, 256):
        if length % size == 0 and length // size <= 65535:
            return key + bytes([kind, size]) + struct.pack(">H", length // size)
    raise ValueError(length)


def nested(size, inner):
    """DEVC units about `size` bytes in all, each the only unit of the one around it, the
    innermost holding `inner`."""
    n = (size - len(inner)) // 8
    return b"".join(header(b"DEVC", 0, 8 * (n - 1 - k) + len(inner)) for k in range(n)) + inner


def hidden(size, tail, less):
    """A DEVC of raw units about `size` bytes in all, then `tail`: each raw unit hides a DEVC
    header whose value runs from an empty unit right behind it (so onto the units after) to the
    end of the list or, with `less`, each a little shorter than the one before."""
    n = (size - 8 - len(tail)) // 24
    end = 24 * n + len(tail)
    body = bytearray()
    for i in range(n):
        claim = max(end - (24 * i + 16) - (24 * (i // 2) if less else 0), 0)
        body += header(b"RAWB", ord("B"), 16) + header(b"DEVC", 0, claim)
        body += header(b"NONE", ord("b"), 0)
    return header(b"DEVC", 0, len(body) + len(tail)) + bytes(body) + tail


CUT_SHORT = header(b"XTRA", ord("b"), 100)  # a unit whose value is cut off
KB512 = 512 * 1024
CRAFTED = [
    ("512 KB of random bytes", lambda: random.Random(1).randbytes(KB512)),
    ("512 KB of nested DEVC units", lambda: nested(KB512, b"")),
    ("512 KB of nested DEVC units, the innermost cut short", lambda: nested(KB512, CUT_SHORT)),
    ("512 KB of DEVC headers hidden in values, each claiming the rest of a list cut short",
     lambda: hidden(KB512, CUT_SHORT, False)),
    ("512 KB of DEVC headers hidden in values, each claiming less of the list",
     lambda: hidden(KB512, b"", True)),
]


def write_unindexed(clip, media):
    """A file of "ftyp" and an "mdat" running to its end that holds `media`, then one small
    payload, so that the search finds one."""
    stream = header(b"SCAL", ord("s"), 2) + bytes([0, 1, 0, 0])
    stream += header(b"ACCL", ord("s"), 6) + bytes(8)
    stream = header(b"STRM", 0, len(stream)) + stream
    payload = header(b"DEVC", 0, len(stream)) + stream
    clip.write_bytes(struct.pack(">I", 16) + b"ftypmp41" + bytes(4) + struct.pack(">I", 0) +
                     b"mdat" + media + payload)


def scan_row(args, name, make):
    """The search of media data in a file that `make` writes, whose index is missing or cut
    off, against a plain read of the same file (dd with the same block size, so the bytes cross
    into the process as they do for the search), both from the page cache."""
    folder = Path(args.work, name)
    folder.mkdir(parents=True, exist_ok=True)
    clip = folder / "cut.mp4"
    make(clip)
    read = ["dd", f"if={clip}", "of=/dev/null", "bs=24M"]
    timed(read, folder, sync=False)  # into the page cache
    reads = [timed(read, folder, sync=False)[0] for _ in range(args.runs)]
    r = subprocess.run([args.scan_bench, str(clip), str(args.runs)], check=True,
                       capture_output=True)
    scan = json.loads(r.stdout)
    row = {"name": name, "bytes": scan["region"], "samples": scan["samples"],
           "sample_bytes": scan["sample_bytes"], "scan": scan["seconds"],
           "read": statistics.median(reads), "peak_kb": scan["peak_kb"]}
    if not args.keep:
        shutil.rmtree(folder)
    return row


def seconds(t):
    return f"{t * 1000:.2f} ms" if t < 0.1 else f"{t:.3f} s"


def print_scan_rows(rows):
    print("| media data without index | bytes | payloads found | search | plain read "
          "| search speed | peak RSS |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r['name']} | {r['bytes']:,} | {r['samples']:,} | {seconds(r['scan'])} "
              f"| {seconds(r['read'])} | {r['bytes'] / r['scan'] / 1e9:.2f} GB/s "
              f"| {r['peak_kb'] / 1024:.0f} MiB |")


def scan_checks(rows):
    hours, crafted = rows[:2], rows[2:]
    random_bytes = crafted[0]["scan"]
    nested = [r for r in crafted if "nested" in r["name"]]
    hidden = [r for r in crafted if "hidden" in r["name"]]
    return [
        ("the search reads at least 1 GB/s from the page cache",
         all(r["bytes"] / r["scan"] >= 1e9 for r in hours)),
        ("the search's peak memory within 64 MiB and the payloads' bytes",
         all(r["peak_kb"] * 1024 <= (64 << 20) + r["sample_bytes"] for r in rows)),
        ("nested DEVC units are searched within 15x the time of random bytes",
         all(r["scan"] <= 15 * random_bytes for r in nested)),
        ("hidden DEVC headers are searched within 100x the time of random bytes",
         all(r["scan"] <= 100 * random_bytes for r in hidden)),
    ]


# Room the long clips take in a folder: the four hours' JSON three times over (the program's,
# the floor's source and its copy), and a margin.
ROOM = 5 << 30


def folders(args):
    """Where the clips are timed: a tmpfs folder when there is one with room (memory: what is
    measured is the programs' own work, not the disk's writeback), then the work folder (disk).
    Says which were used."""
    places = []
    shm = Path(args.tmpfs)
    if shm.is_dir() and shutil.disk_usage(shm).free >= ROOM:
        root = Path(tempfile.mkdtemp(prefix="trackwright-bench.", dir=shm))
        atexit.register(shutil.rmtree, root, True)
        places.append(("tmpfs", root))
    else:
        print(f"(no tmpfs folder with {ROOM >> 30} GiB free at {shm}: on disk only)")
    places.append(("disk", Path(args.work)))
    print("timed in: " + ", ".join(f"{p} ({r})" for p, r in places))
    return places


def karma_row(args):
    folder = Path(args.work, "karma")
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(Path(args.samples, "karma.mp4"), folder / "karma.mp4")
    run = [args.program, "karma.mp4"]
    usage = [args.program]
    for _ in range(3):  # warm the file cache and the program's pages
        timed(run, folder, ("karma.json", "karma.gpx"), sync=False)
        timed(usage, folder, sync=False)
    whole, bare = [], []
    for i in range(args.karma_runs):
        pair = [(run, whole, ("karma.json", "karma.gpx")), (usage, bare, ())]
        for cmd, into, outputs in (pair if i % 2 == 0 else pair[::-1]):
            into.append(timed(cmd, folder, outputs, sync=False)[0])
    return {"whole": statistics.median(whole), "usage": statistics.median(bare)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--clipgen", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--karma-runs", type=int, default=41)
    ap.add_argument("--scan-bench", required=True)
    ap.add_argument("--tmpfs", default="/dev/shm", help="a tmpfs folder (default /dev/shm)")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--check", action="store_true",
                    help="exit with status 1 when a row breaks its rule")
    ap.add_argument("--only", choices=["one-hour", "four-hours", "karma-hour", "hero11-hour",
                                       "karma", "scan"],
                    help="run one part alone")
    args = ap.parse_args()

    if args.only == "scan":
        rows = scan_rows(args)
        print_scan_rows(rows)
        print()
        report(args, scan_checks(rows))
        return

    if args.only == "karma":
        k = karma_row(args)
        print(f"karma.mp4: whole run {k['whole'] * 1000:.1f} ms, usage text "
              f"{k['usage'] * 1000:.1f} ms, difference {(k['whole'] - k['usage']) * 1000:.1f} ms")
        return
    roots = folders(args)
    names = list(clips(args))
    if args.only:
        name = names[["one-hour", "four-hours", "karma-hour", "hero11-hour"].index(args.only)]
        for place, root in roots:
            r = clip_row(args, name, root)
            print(f"{r['name']} ({place}): {r['ours']:.3f} s, floor {r['floor']:.3f} s, ratio "
                  f"{r['ours'] / r['floor']:.2f}, {r['ours'] / r['records'] * 1e9:.0f} ns per "
                  f"record, peak RSS / JSON {r['peak_kb'] * 1024 / r['json_bytes']:.2f}")
        return

    tables = [(place, [clip_row(args, name, root) for name in names]) for place, root in roots]
    karma = karma_row(args)
    scans = scan_rows(args)

    print("| clip | folder | records | JSON bytes | trackwright | floor | ratio | ns per record "
          "| peak RSS / JSON |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for place, rows in tables:
        for r in rows:
            print(f"| {r['name']} | {place} | {r['records']:,} | {r['json_bytes']:,} "
                  f"| {r['ours']:.3f} s | {r['floor']:.3f} s | {r['ours'] / r['floor']:.2f} "
                  f"| {r['ours'] / r['records'] * 1e9:.0f} "
                  f"| {r['peak_kb'] * 1024 / r['json_bytes']:.2f} |")
    # The targets hold in memory, where the disk's writeback cannot swing the figures.
    rows = tables[0][1]
    diff = (karma["whole"] - karma["usage"]) * 1000
    print()
    print(f"karma.mp4 (12 s recording): whole run {karma['whole'] * 1000:.1f} ms, "
          f"usage text {karma['usage'] * 1000:.1f} ms, difference {diff:.1f} ms")
    print()
    print_scan_rows(scans)
    print()

    hour, four, *real = rows
    place = tables[0][0]
    checks = [
        (f"one hour within 1.1x the floor ({place})", hour["ours"] / hour["floor"] <= 1.1),
        (f"four hours within 1.2x the floor ({place})", four["ours"] / four["floor"] <= 1.2),
        ("four hours within 15% of one hour's time per record",
         four["ours"] / four["records"] <= 1.15 * hour["ours"] / hour["records"]),
    ] + [(f"{r['name']} within 1.1x the floor ({place})", r["ours"] / r["floor"] <= 1.1)
         for r in real] + [
        ("peak memory within 0.15x the JSON size",
         all(r["peak_kb"] * 1024 <= 0.15 * r["json_bytes"] for r in rows)),
        ("karma.mp4 within 5 ms of the usage text", diff <= 5),
    ] + scan_checks(scans)
    report(args, checks)


def report(args, checks):
    """Prints each rule, met or not; with --check, a rule not met fails the run."""
    for text, ok in checks:
        print(f"- {'met' if ok else 'NOT met'}: {text}")
    broken = [text for text, ok in checks if not ok]
    if args.check and broken:
        sys.exit(f"{len(broken)} of {len(checks)} rules not met")


if __name__ == "__main__":
    main()
