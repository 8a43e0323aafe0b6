"""Shared helpers for the end-to-end tests: run the built program and the clip generator."""
import argparse
import contextlib
import os
import select
import shutil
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


def clipgen_args(args):
    subprocess.run([ARGS.clipgen] + list(args), check=True, timeout=120)


@contextlib.contextmanager
def at_prompt(command, cwd, timeout=60):
    """Runs `command` with its standard input held open and enters the block once the Enter
    prompt is out; then presses Enter, and the run must end with exit status 0."""
    p = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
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

