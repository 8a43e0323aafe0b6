"""Three-axis values of every scale come out exactly: a long gravity track (its JSON text is
long enough for the values' texts to come from the index of each scale's texts) under the
scales whose quotients have the longest texts, in elements of three values and of four (the
fourth not read), read back as the doubles the camera's raw numbers give."""
import json
import os
import random
import struct
import subprocess
import unittest

import harness
from harness import ARGS


def klv(key, kind, size, count, value):
    pad = (4 - len(value) % 4) % 4
    return key + struct.pack(">cBH", kind, size, count) + value + bytes(pad)


def container(key, body):
    return klv(key, b"\0", 4, len(body) // 4, body)


# 16385 to 32767 over -1 and 1 give the longest texts (-0.000061031431187061336).
SCALES = [16385, 24577, 32767, 20000, -16385]
PAYLOADS = 1000
PER_PAYLOAD = 200


class ScaledValues(harness.TempDirTest):
    def test_every_value_reads_back_exactly(self):
        rng = random.Random(7)
        raws, payloads = [], []
        for i in range(PAYLOADS):
            scale, values = SCALES[i % len(SCALES)], 3 + i % 2
            elements = [(-1, 1, rng.randint(-32768, 32767)) for _ in range(PER_PAYLOAD)]
            raws.append((scale, elements))
            body = b"".join(struct.pack(">%dh" % values, *e, *[12345] * (values - 3))
                            for e in elements)
            strm = container(b"STRM", klv(b"SCAL", b"s", 2, 1, struct.pack(">h", scale))
                             + klv(b"GRAV", b"s", 2 * values, PER_PAYLOAD, body))
            payloads.append(container(b"DEVC", strm))
        raw = self.path("grav.raw")
        with open(raw, "wb") as f:
            f.write(b"".join(payloads))
        clip = self.path("grav.mp4")
        harness.clipgen(clip, "--raw", raw)

        code, out, err = harness.run([clip], self.dir)
        self.assertEqual(code, 0)
        self.assertEqual(err, "")
        self.assertIn("成功！已将完整的 GPMF 数据保存到", out)
        with open(self.path("grav.json"), encoding="utf-8") as f:
            records = json.load(f)["GRAV"]
        self.assertGreater(os.path.getsize(self.path("grav.json")), 16 << 20)
        self.assertEqual(len(records), PAYLOADS * PER_PAYLOAD)
        want = [e for scale, elements in raws for e in
                [(x / scale, y / scale, z / scale) for x, y, z in elements]]
        got = [(r["x"], r["y"], r["z"]) for r in records]
        self.assertEqual(got, want)


if __name__ == "__main__":
    harness.main()
