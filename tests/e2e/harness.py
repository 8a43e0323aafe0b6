"""Shared helpers for the end-to-end tests: run the built program and the clip generator."""
import argparse
import contextlib
import os
import queue
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

PROMPT = "\n按 Enter 键退出...\n"
DONE = "\n所有操作已完成！\n"


def parse_args():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--clipgen", required=True)
    p.add_argument("--samples", required=True)
    # The shim that fails one allocation of a run (fail_alloc.cpp); absent where none is built.
    p.add_argument("--fail-alloc")
    # The shim that refuses to rename or remove the temporary files (refuse_removal.cpp).
    p.add_argument("--refuse-removal")
    # The shim that fails one call to the system of a run (fail_io.cpp).
    p.add_argument("--fail-io")
    # The shim that answers a link with a taken name, or notes writes (watch_calls.cpp).
    p.add_argument("--watch-calls")
    ARGS, rest = p.parse_known_args()
    return [sys.argv[0]] + rest


def is_asan(program):
    """Whether the program was built with AddressSanitizer (which needs its own address space)."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def run(args, cwd, stdin=b"", timeout=60):
    """Runs the program with `args`; returns (returncode, stdout text, stderr text)."""
    r = subprocess.run([ARGS.program] + list(args), cwd=cwd, input=stdin,
                       capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def clipgen(out, *options):
    clipgen_args([out] + list(options))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def preloaded_run(shim, folder, video, count_variable, env):
    """Runs the program on `video` in `folder` with the shim `shim` preloaded, which writes its
    count to the file that `count_variable` names; `env` adds to the environment, a value of
    None taking a variable out. Returns (status, stdout, stderr, the count's text or None)."""
    count = folder + ".count"
    full = dict(os.environ, LD_PRELOAD=os.path.abspath(shim), **{count_variable: count})
    for name, value in env.items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    r = subprocess.run([ARGS.program, video], cwd=folder, env=full, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    counted = None
    if os.path.exists(count):
        with open(count) as f:
            counted = f.read()
        os.remove(count)
    return (r.returncode, r.stdout.decode("utf-8", "replace"),
            r.stderr.decode("utf-8", "replace"), counted)


def cut_recording(test, name):
    """Makes `name` in the test's folder: a 20 s recording laid out as a camera does, cut off
    two thirds into its media data, before its index."""
    whole = test.path("whole.mp4")
    clipgen(whole, "--seconds", "20", "--filler", "4096")
    moov = read(whole).rindex(b"moov") - 4
    os.remove(whole)
    clipgen(test.path(name), "--seconds", "20", "--filler", "4096", "--cut", str(moov * 2 // 3))


def clipgen_args(args):
    subprocess.run([ARGS.clipgen] + list(args), check=True, timeout=120)


@contextlib.contextmanager
def at_prompt(command, cwd, timeout=60, stderr=subprocess.DEVNULL):
    """Runs `command` with its standard input held open and enters the block once the Enter
    prompt is out; then presses Enter, and the run must end with exit status 0."""
    p = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=stderr)
    try:
        out = b""
        while not out.endswith(PROMPT.encode()):
            more = b""
            if select.select([p.stdout], [], [], timeout)[0]:
                more = os.read(p.stdout.fileno(), 4096)
            if not more:
                raise AssertionError(f"no Enter prompt; output so far: {out.decode()!r}")
            out += more
        yield p
        p.stdin.write(b"\n")
        p.stdin.flush()
        if p.wait(timeout=timeout) != 0:
            raise AssertionError(f"exit status {p.returncode}")
    finally:
        p.kill()
        p.wait()
        p.stdin.close()
        p.stdout.close()


# A tmpfs folder, where a sparse file may be far larger than any disk.
SHM = "/dev/shm"


def unholdable_clip(path):
    """Writes a clip whose telemetry track claims 2^16 samples of 4 GiB each, in a sparse file
    that takes no room: its 256 TiB of samples fit no address space, so extraction runs out of
    memory on any machine, under any emulator. The file system must take files of that size
    (tmpfs does, ext4 does not)."""
    def box(kind, payload):
        return struct.pack(">I", 8 + len(payload)) + kind + payload

    def full_box(kind, payload):
        return box(kind, bytes(4) + payload)

    size, count = 0xFFFFFFFF, 1 << 16
    table = (full_box(b"stts", struct.pack(">III", 1, count, 1000))
             + full_box(b"stsc", struct.pack(">IIII", 1, 1, count, 1))
             + full_box(b"stsz", struct.pack(">II", size, count))
             + full_box(b"co64", struct.pack(">IQ", 1, 4096)))
    mdhd = full_box(b"mdhd", struct.pack(">IIIII", 0, 0, 1000, 0, 0x55C40000))
    hdlr = full_box(b"hdlr", bytes(4) + b"meta" + bytes(12) + b"GoPro MET\0")
    trak = box(b"trak", box(b"mdia", mdhd + hdlr + box(b"minf", box(b"stbl", table))))
    head = box(b"ftyp", b"isom" + bytes(4) + b"isom") + box(b"moov", trak)
    with open(path, "wb") as f:
        # The samples lie in an mdat that runs to the end of the file (size 0).
        f.write(head + bytes(4096 - len(head) - 8) + bytes(4) + b"mdat")
        f.truncate(4096 + size * count)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tw-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def copy_sample(self, name, as_name=None):
        dst = self.path(as_name or name)
        shutil.copyfile(os.path.join(ARGS.samples, name), dst)
        return dst

    def files(self):
        return sorted(os.listdir(self.dir))

    def run_folders(self, video):
        """Folders for runs at once, one a core, each with a link to `video` of the test's
        folder: a queue to take one from and give it back."""
        folders = queue.Queue()
        for w in range(os.cpu_count() or 2):
            folder = self.path("run%d" % w)
            os.mkdir(folder)
            os.symlink(self.path(video), os.path.join(folder, video))
            folders.put(folder)
        return folders


def main():
    argv = parse_args()
    unittest.main(argv=argv, verbosity=2)


def emulated_main(options):
    """Runs the tests of a script for a program run under an emulator: the command line holds
    each of `options` (all required), then "--" and the emulator's command. Returns the parsed
    options and the emulator command; the rest goes to unittest."""
    argv = sys.argv[1:]
    emulator = []
    if "--" in argv:
        emulator = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    p = argparse.ArgumentParser()
    for name in options:
        p.add_argument(name, required=True)
    args, rest = p.parse_known_args(argv)
    return args, emulator, [sys.argv[0]] + rest

