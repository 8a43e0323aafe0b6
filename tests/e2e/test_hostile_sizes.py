"""Hostile sizes: files whose boxes, tables or payloads claim far more than they hold are answered
quickly, within a small multiple of the file's size plus the output's size in memory."""
import gc
import json
import os
import resource
import struct
import subprocess
import threading

import harness
from harness import PROMPT

TIMEOUT = 60  # seconds; each run takes well under one, also under ASan
MIB = 1 << 20
MAX32 = 0xFFFFFFFF


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, payload, version=0):
    return box(kind, bytes([version, 0, 0, 0]) + payload)


def u32s(*values):
    return struct.pack(">%dI" % len(values), *values)


def clip(mdat, stsz, stsc, stts, offsets, wide=False, extra_moov=b""):
    """ftyp, mdat (its payload at offset 28), then a moov with one GPMF track."""
    ftyp = box(b"ftyp", b"isom" + u32s(0) + b"isom")
    count = len(offsets)
    table = (full_box(b"stts", u32s(len(stts), *[v for e in stts for v in e]))
             + full_box(b"stsc", u32s(len(stsc), *[v for e in stsc for v in (e[0], e[1], 1)]))
             + full_box(b"stsz", u32s(*stsz))
             + full_box(b"co64" if wide else b"stco",
                        struct.pack(">I%d%s" % (count, "Q" if wide else "I"), count, *offsets)))
    mdhd = full_box(b"mdhd", u32s(0, 0, 1000, 0, 0x55C40000))
    hdlr = full_box(b"hdlr", u32s(0) + b"meta" + bytes(12) + b"GoPro MET\0")
    trak = box(b"trak", box(b"mdia", mdhd + hdlr + box(b"minf", box(b"stbl", table))))
    return ftyp + box(b"mdat", mdat) + box(b"moov", extra_moov + trak)


def gpmf_header(key, kind, size, count):
    return key + struct.pack(">BBH", kind, size, count)


def nested_payload(total):
    """`total` bytes of chains of containers, each as deep as a value's 65535 elements of 8 bytes
    allow (a container holding only the next one down); the last chain ends in a stream with
    two ACCL elements. Every unit is a multiple of 8 bytes long, so no padding comes in."""
    header = struct.Struct(">4sBBH").pack
    stream = (header(b"STRM", 0, 8, 4) + header(b"SCAL", ord("s"), 2, 1) + b"\x00\x02\x00\x00"
              + header(b"ACCL", ord("s"), 6, 2) + bytes(range(12)))

    def chain(top, bottom):
        # The container with count c holds the 8c bytes below it.
        counts = range(top, len(bottom) // 8 - 1, -1)
        return b"".join(header(b"DEVC", 0, 8, c) for c in counts) + bottom

    full = chain(65535, header(b"DEVC", 0, 8, 0))  # 512 KiB
    chains, rest = divmod(total, len(full))
    return full * (chains - 1) + chain(65535, stream) + chain(rest // 8 - 1, b"")[:rest - rest % 8]


class HostileSizes(harness.TempDirTest):
    def run_measured(self, name):
        """Runs the program on the file `name`; returns (stdout, stderr, peak RSS in bytes, bytes
        of output: both streams and the files written). The peak is the child's, which starts as
        a copy of this process: keep this process small when calling."""
        program = os.path.abspath(harness.ARGS.program)
        env = dict(os.environ)
        # If a bound is ever broken, fail the run instead of the machine.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=4096"
        limit = None if harness.is_asan(program) else (
            lambda: resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30)))
        with open(self.path("out.txt"), "wb") as out, open(self.path("err.txt"), "wb") as err:
            p = subprocess.Popen([program, name], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=err, env=env, preexec_fn=limit)
            timer = threading.Timer(TIMEOUT, p.kill)
            timer.start()
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            timer.cancel()
        self.assertEqual(p.returncode, 0, name)
        with open(self.path("out.txt"), "rb") as f:
            stdout = f.read().decode("utf-8")
        with open(self.path("err.txt"), "rb") as f:
            stderr = f.read().decode("utf-8")
        base = self.path(name[:-len(".mp4")])
        written = sum(os.path.getsize(base + ext) for ext in (".json", ".gpx")
                      if os.path.exists(base + ext))
        return stdout, stderr, usage.ru_maxrss * 1024, len(stdout) + len(stderr) + written

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_claims_are_answered_within_bounded_memory(self):
        mdat = bytes(range(256)) * (MIB // 256)  # 1 MiB of sample bytes at offset 28

        def nested():
            payload = nested_payload(16 * MIB)
            return clip(payload, (len(payload), 1), [(1, 1)], [(1, 1000)], [28])

        # Each file is made only when its turn comes, so that this process stays small.
        cases = [
            ("a table claiming 2^32-1 entries",
             lambda: clip(b"", (0, MAX32), [(1, 1)], [(1, 1)], [28]),
             "无法提取 stbl boxes: failed to read array completely: fieldName=\"EntrySize\""),
            ("a 4 GB sample in a 1 MB file",
             lambda: clip(mdat, (MAX32, 1), [(1, 1)], [(1, 1)], [28]),
             "read sample 0 failed: unexpected EOF"),
            ("chunk offsets near 2^64",
             lambda: clip(mdat, (16, 3), [(1, 1)], [(3, 1)], [28, (1 << 64) - 17, (1 << 64) - 1],
                          wide=True),
             "seek to sample 1 failed: seek hostile.mp4: Invalid argument"),
            ("a box smaller than its header",
             lambda: clip(mdat, (16, 1), [(1, 1)], [(1, 1)], [28], extra_moov=u32s(4) + b"udta"),
             "无法提取 moov/trak boxes: invalid size"),
            ("2^32-1 one-byte samples in one chunk",
             lambda: clip(mdat, (1, MAX32), [(1, MAX32)], [(MAX32, 1)], [28]),
             lambda size: "read sample %d failed: EOF" % (size - 28)),
            ("100000 chunks on the same bytes",
             lambda: clip(mdat, (MIB // 2, 100000), [(1, 1)], [(100000, 1)], [28] * 100000),
             lambda size: "样本表无效: 到样本 2 为止样本共 1572864 字节，超过文件大小 %d 字节，"
                          "样本相互重叠" % size),
            ("16 MB of nested GPMF containers", nested, None),
        ]
        # A run on a tiny file gives the footprint of the program and of this process.
        self.write("tiny.mp4", clip(b"", (0, 0), [], [], []))
        gc.collect()
        _, _, baseline, _ = self.run_measured("tiny.mp4")
        # A payload of 8-byte units becomes a tree of 56-byte records, so 16 times the input is
        # what the worst payload needs; ASan's shadow and quarantine add to every allocation.
        factor = 24 if harness.is_asan(harness.ARGS.program) else 16
        for name, make, want in cases:
            with self.subTest(name):
                data = make()
                size = len(data)
                self.write("hostile.mp4", data)
                del data
                gc.collect()
                out, err, peak, output = self.run_measured("hostile.mp4")
                if want is None:
                    self.assertEqual(err, "")
                    with open(self.path("hostile.json")) as f:
                        self.assertEqual(len(json.load(f)["ACCL"]), 2)
                else:
                    self.assertEqual(err, "\n错误: 提取 GPMF 样本失败: %s\n" % (
                        want(size) if callable(want) else want))
                self.assertTrue(out.endswith(PROMPT))
                bound = baseline + 8 * MIB + factor * (size + output)
                print("%s: peak %.1f MiB, file %.1f MiB, output %.1f MiB, baseline %.1f MiB" % (
                    name, peak / MIB, size / MIB, output / MIB, baseline / MIB))
                self.assertLessEqual(peak, bound, "peak %.1f MiB, bound %.1f MiB" % (
                    peak / MIB, bound / MIB))

    def test_millions_of_empty_samples_convert_in_little_memory(self):
        # A 10 MB file whose table lists 2.5 million empty samples: what the run keeps follows
        # what the payloads hold, not how many there are.
        if harness.is_asan(harness.ARGS.program):
            self.skipTest("the address sanitizer reserves more address space than the limit")
        count = 2_500_000
        self.write("many.mp4", clip(b"", (0, count) + (0,) * count, [(1, count)], [(count, 1001)],
                                    [28]))
        self.assertGreater(os.path.getsize(self.path("many.mp4")), 10_000_000)
        limit = 400 * MIB
        r = subprocess.run([os.path.abspath(harness.ARGS.program), "many.mp4"], cwd=self.dir,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                 (limit, limit)))
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))
        self.assertIn("提取了 2500000 个 GPMF 数据样本", r.stdout.decode())
        with open(self.path("many.json")) as f:
            self.assertEqual(f.read(), "{}")

if __name__ == "__main__":
    harness.main()
