"""The program's icon as Windows reads it, and the README's picture of it.

The .ico is read back as an icon reader does: its directory, the PNG of the 256-pixel image and
the bitmaps of the small ones (BGRA rows from the bottom, a height that counts the mask, the
1-bit mask of transparent pixels). Each must give the pixels the script draws. The picture in
docs/ must be the script's current drawing, so that it is redrawn with the icon.
"""
import functools
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "packaging", "windows", "make_icon.py")
PICTURE = os.path.join(ROOT, "docs", "icon.png")

sys.dont_write_bytecode = True  # no cache beside the script in the source tree
sys.path.insert(0, os.path.dirname(SCRIPT))
import make_icon  # noqa: E402  (the drawing script itself, from its folder)
drawn_at = functools.lru_cache(maxsize=None)(make_icon.draw)


def decode_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG, any row filters."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f"CRC of {kind!r}"
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, row = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        for x in range(stride):
            a = row[x - 4] if x >= 4 else 0
            b, c = prev[x], (prev[x - 4] if x >= 4 else 0)
            p = a + b - c
            paeth = a if abs(p - a) <= min(abs(p - b), abs(p - c)) else (
                b if abs(p - b) <= abs(p - c) else c)
            row[x] = (row[x] + (0, a, b, (a + b) // 2, paeth)[kind]) & 255
        out += row
        prev = row
    return width, height, bytes(out)


def decode_dib(data, size):
    """RGBA bytes, from the top, of a 32-bit icon bitmap of `size` pixels."""
    header, width, height, planes, bits = struct.unpack("<IiiHH", data[:16])
    assert (header, width, height, planes, bits) == (40, size, 2 * size, 1, 32)
    pixels = data[40:40 + size * size * 4]
    stride = (size + 31) // 32 * 4
    mask = data[40 + size * size * 4:]
    assert len(mask) == stride * size, "mask size"
    out = bytearray()
    for y in range(size):
        bottom_up = size - 1 - y
        for x in range(size):
            b, g, r, a = pixels[(bottom_up * size + x) * 4:(bottom_up * size + x) * 4 + 4]
            clear = mask[bottom_up * stride + x // 8] & (0x80 >> (x % 8))
            assert bool(clear) == (a == 0), f"mask at {x},{y}"
            out += bytes((r, g, b, a))
    return bytes(out)


class Icon(unittest.TestCase):
    def assertSamePixels(self, got, drawn, what):
        # Transparent pixels have no colour; one step of rounding is left to the maths library.
        self.assertEqual(len(got), len(drawn), what)
        for k in range(0, len(got), 4):
            if got[k + 3] == drawn[k + 3] == 0:
                continue
            if any(abs(g - d) > 1 for g, d in zip(got[k:k + 4], drawn[k:k + 4])):
                self.fail(f"{what}: pixel {k // 4} is {tuple(got[k:k + 4])}, "
                          f"drawn {tuple(drawn[k:k + 4])}")

    def test_icon_file_reads_back_as_the_drawing_at_each_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "trackwright.ico")
            subprocess.run([sys.executable, SCRIPT, "--ico", path], check=True, timeout=120)
            with open(path, "rb") as f:
                data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 4))
        seen, end = [], 6 + 16 * count
        for i in range(count):
            w, h, colours, _, planes, bits, length, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            size = w or 256
            with self.subTest(size=size):
                self.assertEqual((h or 256, colours, planes, bits), (size, 0, 1, 32))
                self.assertEqual(offset, end, "images back to back after the directory")
                end = offset + length
                blob = data[offset:end]
                drawn = drawn_at(size)
                if size == 256:
                    width, height, rgba = decode_png(blob)
                    self.assertEqual((width, height), (256, 256))
                    self.assertSamePixels(rgba, drawn, "256")
                else:
                    self.assertSamePixels(decode_dib(blob, size), drawn, str(size))
            seen.append(size)
        self.assertEqual(end, len(data))
        self.assertEqual(seen, [16, 32, 48, 256])

    def test_readme_picture_is_the_current_drawing(self):
        with open(PICTURE, "rb") as f:
            width, height, rgba = decode_png(f.read())
        self.assertEqual((width, height), (256, 256))
        self.assertSamePixels(rgba, drawn_at(256),
                              f"{PICTURE}: redraw it with make_icon.py --png 256")


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
