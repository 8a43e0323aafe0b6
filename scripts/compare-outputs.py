#!/usr/bin/env python3
"""Runs two builds of trackwright on the same inputs and compares everything they leave: exit
status, standard output, standard error and every file written, byte for byte.

The inputs: the bench clips (one and four hours, as bench/run.sh makes them, and the hours of
karma.mp4's and hero11.raw's payloads on a camera's timeline), karma.mp4 and
a copy of it without its index, clips made from each raw recording in the samples folder, a few
generated clips of every GPS form and two cut short, and the 600 damaged variants of two
generated clips (clipgen --damage). All inputs come
from one clip generator, so both builds read the same bytes.

    python3 scripts/compare-outputs.py --before OLD/trackwright --after NEW/trackwright \\
        --clipgen build/clipgen --samples ../shared/samples [--work DIR] [--no-bench]

Prints one line per input that differs and a summary; exits with status 1 when any differs.
"""
import argparse
import concurrent.futures
import difflib
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

DAMAGED = [
    ("damaged-gps5", ["--seconds", "3"]),
    ("damaged-gps9", ["--seconds", "4", "--gps9", "--co64", "--video", "--chunk", "2", "--mdat64"]),
]
GENERATED = [
    ("gps5", ["--seconds", "30"]),
    ("gps9", ["--seconds", "30", "--gps9"]),
    ("gps9-fixed", ["--seconds", "30", "--gps9-fixed", "--no-gps5"]),
    ("float-accl", ["--seconds", "10", "--float-accl"]),
    ("jitter", ["--seconds", "60", "--gpsu-jitter", "--lock-lost", "5"]),
    ("no-lock", ["--seconds", "10", "--no-lock", "--gps9"]),
    ("timelapse", ["--seconds", "30", "--duration", "100"]),
    ("corrupt", ["--seconds", "5", "--corrupt", "1", "--corrupt", "3"]),
    ("timescale-0", ["--seconds", "3", "--timescale", "0"]),
    # Recordings cut short, laid out as cameras write them: no index, payloads among video.
    ("cut-in-media", ["--seconds", "20", "--duration", "1001", "--filler", "50000",
                      "--cut", "600000"]),
    ("cut-in-index", ["--seconds", "20", "--duration", "1001", "--gps9", "--filler", "50000",
                      "--cut", "1119700"]),
]


def make_inputs(args, folder):
    """Writes the input clips into `folder`; returns their paths."""
    def clipgen(*options):
        subprocess.run([args.clipgen, *options], check=True, stdout=subprocess.DEVNULL)

    inputs = []
    if not args.no_bench:
        for name, seconds in (("one-hour", 3600), ("four-hours", 4 * 3600)):
            clipgen(os.path.join(folder, name + ".mp4"), "--seconds", str(seconds), "--seed", "1")
            inputs.append(os.path.join(folder, name + ".mp4"))
        # The bench's hours of real payloads on a camera's timeline.
        for name, source in (("karma-hour", ["--track", "karma.mp4"]),
                             ("hero11-hour", ["--raw", "hero11.raw"])):
            clipgen(os.path.join(folder, name + ".mp4"), source[0],
                    os.path.join(args.samples, source[1]), "--tile", "3600", "--duration", "1001")
            inputs.append(os.path.join(folder, name + ".mp4"))
    shutil.copyfile(os.path.join(args.samples, "karma.mp4"), os.path.join(folder, "karma.mp4"))
    inputs.append(os.path.join(folder, "karma.mp4"))
    with open(os.path.join(args.samples, "karma.mp4"), "rb") as f:
        karma = f.read()
    with open(os.path.join(folder, "karma-cut.mp4"), "wb") as f:
        f.write(karma[:karma.rindex(b"moov") - 4])  # its index cut off
    inputs.append(os.path.join(folder, "karma-cut.mp4"))
    for raw in sorted(f for f in os.listdir(args.samples) if f.endswith(".raw")):
        variants = [[]]
        if raw == "hero11.raw":
            variants += [["--drop", "GPS5"], ["--drop", "GPS9"]]
        for drop in variants:
            name = "raw-" + raw[:-4] + "".join("-no-" + d for d in drop[1::2]) + ".mp4"
            clipgen(os.path.join(folder, name), "--raw", os.path.join(args.samples, raw), *drop)
            inputs.append(os.path.join(folder, name))
    for name, options in GENERATED:
        clipgen(os.path.join(folder, name + ".mp4"), *options)
        inputs.append(os.path.join(folder, name + ".mp4"))
    for name, options in DAMAGED:
        out = os.path.join(folder, name)
        clipgen(*options, "--damage", out, "--variants", "300")
        inputs += [os.path.join(out, f) for f in sorted(os.listdir(out))]
    return inputs


def run(program, clip, folder):
    """Runs `program` on a link to `clip` in an empty `folder`; returns what it left."""
    os.makedirs(folder)
    name = os.path.basename(clip)
    os.symlink(clip, os.path.join(folder, name))
    r = subprocess.run([program, name], cwd=folder, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=600)
    files = sorted(f for f in os.listdir(folder) if f != name)
    return r.returncode, r.stdout, r.stderr, files


def compare(args, work, clip):
    """The differences of the two builds on one clip, as texts."""
    key = os.path.relpath(clip, os.path.join(work, "inputs")).replace(os.sep, "_")
    a_dir, b_dir = os.path.join(work, "before", key), os.path.join(work, "after", key)
    a, b = run(args.before, clip, a_dir), run(args.after, clip, b_dir)
    diffs = []
    for what, x, y in (("status", a[0], b[0]), ("files", a[3], b[3])):
        if x != y:
            diffs.append(f"{what}: {x!r} -> {y!r}")
    for what, x, y in (("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
        if x != y:
            lines = difflib.unified_diff(x.decode(errors="replace").splitlines(),
                                         y.decode(errors="replace").splitlines(), lineterm="", n=0)
            changed = [line for line in lines if line[:1] in "+-" and line[:3] not in "+++---"]
            diffs.append(f"{what}: " + " | ".join(changed[:6]))
    for f in set(a[3]) & set(b[3]):
        if not filecmp.cmp(os.path.join(a_dir, f), os.path.join(b_dir, f), shallow=False):
            diffs.append(f"{f} differs")
    shutil.rmtree(a_dir)
    shutil.rmtree(b_dir)
    return key, diffs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--clipgen", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--work", help="work folder (default: a new temporary one, removed)")
    ap.add_argument("--no-bench", action="store_true", help="leave out the two bench clips")
    args = ap.parse_args()
    for name in ("before", "after", "clipgen", "samples"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    work = args.work or tempfile.mkdtemp(prefix="tw-compare-")
    try:
        os.makedirs(os.path.join(work, "inputs"), exist_ok=True)
        inputs = make_inputs(args, os.path.join(work, "inputs"))
        # The long clips alone, the rest two at a time.
        long = [c for c in inputs if os.path.basename(c) in ("one-hour.mp4", "four-hours.mp4")]
        results = [compare(args, work, c) for c in long]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results += list(pool.map(lambda c: compare(args, work, c),
                                     [c for c in inputs if c not in long]))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    differing = [(k, d) for k, d in results if d]
    for key, diffs in differing:
        print(f"{key}: " + "; ".join(diffs))
    print(f"{len(results)} inputs, {len(results) - len(differing)} the same, "
          f"{len(differing)} differ")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
