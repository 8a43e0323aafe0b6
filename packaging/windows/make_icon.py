"""Draws the program's icon: a GPS track that leaves a camera lens and ends at a position mark,
on a dark blue tile. Writes the Windows icon (16, 32, 48 and 256 pixels) and PNG pictures of it.

Standard library only: every shape is a signed distance in pixels, its coverage of a pixel
0.5 minus that distance (clamped), which anti-aliases edges the way an exact area would for
shapes larger than a pixel. Small sizes are drawn for their size, not scaled down: at 16 pixels
the track is a two-pixel step along pixel edges and lens and mark sit on pixel corners (a curve
that small only blurs); at 32 the curve keeps whole-pixel ends and widths; the faint map grid
and the lens's glint appear only at 256. The same input gives the same bytes.

Usage: make_icon.py [--ico OUT.ico] [--png SIZE OUT.png]... [--sheet OUT.png]
  --sheet draws the four sizes side by side at their own size, for looking at them.
"""
import argparse
import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)

NAVY_TOP = (0x1F, 0x4F, 0x7C)
NAVY_BOTTOM = (0x12, 0x2F, 0x4C)
GRID = (0x2A, 0x5E, 0x8E)
TRACK = (0xFF, 0xB3, 0x1A)
WHITE = (0xFF, 0xFF, 0xFF)
LENS = (0x0E, 0x24, 0x3B)
GLINT = (0x5A, 0x7D, 0xA0)


# Signed distances (negative inside), in pixels, of shapes given in pixels.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_square(x0, y0, x1, y1, r):
    def d(x, y):
        qx = max(x0 + r - x, x - (x1 - r), 0.0)
        qy = max(y0 + r - y, y - (y1 - r), 0.0)
        inside = min(max(x0 + r - x, x - (x1 - r), y0 + r - y, y - (y1 - r)), 0.0)
        return math.hypot(qx, qy) + inside - r
    return d


def bezier(p0, p1, p2, p3, steps):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        pts.append(tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * e
                         for a, b, c, e in zip(p0, p1, p2, p3)))
    return pts


class Canvas:
    """Premultiplied RGBA in floats, 0 to 1; pixel (i, j) has its centre at (i + 0.5, j + 0.5)."""

    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def paint(self, cover, color):
        """Lays `color` (RGB, or a function of the height from 0 to 1 giving RGB) over the
        pixels, each as much as cover(x, y) says (0 to 1)."""
        n = self.size
        for j in range(n):
            y = j + 0.5
            rgb = color(y / n) if callable(color) else color
            for i in range(n):
                a = cover(i + 0.5, y)
                if a <= 0:
                    continue
                a = min(a, 1.0)
                p = self.px[j * n + i]
                for k in range(3):
                    p[k] = rgb[k] / 255 * a + p[k] * (1 - a)
                p[3] = a + p[3] * (1 - a)

    def fill(self, dist, color):
        self.paint(lambda x, y: 0.5 - dist(x, y), color)

    def stroke(self, points, width, color):
        """A polyline of `width` with round joins and ends."""
        n = self.size
        near = [math.inf] * (n * n)
        h = width / 2 + 1
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy or 1e-12
            for j in range(max(0, int(min(ay, by) - h)), min(n, int(max(ay, by) + h) + 1)):
                y = j + 0.5
                for i in range(max(0, int(min(ax, bx) - h)), min(n, int(max(ax, bx) + h) + 1)):
                    x = i + 0.5
                    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
                    d = math.hypot(x - ax - t * dx, y - ay - t * dy)
                    if d < near[j * n + i]:
                        near[j * n + i] = d
        self.paint(lambda x, y: 0.5 - (near[int(y) * n + int(x)] - width / 2), color)

    def rgba(self):
        """Straight (not premultiplied) RGBA bytes, row by row from the top."""
        out = bytearray()
        for r, g, b, a in self.px:
            if a <= 0:
                out += b"\0\0\0\0"
                continue
            out += bytes(min(255, round(c / a * 255)) for c in (r, g, b))
            out.append(round(a * 255))
        return bytes(out)


def gradient(t):
    return tuple(round(a + (b - a) * t) for a, b in zip(NAVY_TOP, NAVY_BOTTOM))


def draw(size):
    """The icon at `size` pixels, as straight RGBA bytes."""
    c = Canvas(size)
    s = size
    if size == 16:
        # The tile fills the square; lens and mark are six pixels across.
        c.fill(rounded_square(0, 0, 16, 16, 3), NAVY_TOP)
        c.stroke([(4, 12), (8, 12), (8, 4), (12, 4)], 2, TRACK)
        c.fill(circle(4, 12, 3), WHITE)
        c.fill(circle(4, 12, 1.2), LENS)
        c.fill(circle(12, 4, 3), WHITE)
        c.fill(circle(12, 4, 1.2), TRACK)
        return c.rgba()
    if size == 32:
        c.fill(rounded_square(0, 0, 32, 32, 6), gradient)
        c.stroke([(8, 24)] + bezier((12, 24), (23, 24), (9, 8), (20, 8), 24) + [(24, 8)],
                 4, TRACK)
        c.fill(circle(8, 24, 5), WHITE)
        c.fill(circle(8, 24, 2.5), LENS)
        c.fill(circle(24, 8, 5), WHITE)
        c.fill(circle(24, 8, 2.5), TRACK)
        return c.rgba()
    # 48 and 256: the full drawing, in units of the square.
    u = s / 256
    inset = 0 if size < 64 else 8 * u
    c.fill(rounded_square(inset, inset, s - inset, s - inset, 48 * u), gradient)
    if size >= 64:
        # A faint map grid inside the tile; its lines stop two units short of the edge.
        tile = rounded_square(inset, inset, s - inset, s - inset, 48 * u)
        for k in range(1, 4):
            at = inset + (s - 2 * inset) * k / 4
            line = lambda x, y, at=at: max(min(abs(x - at), abs(y - at)) - 1.5 * u,
                                           tile(x, y) + 2 * u)
            c.fill(line, GRID)
    start, end = (72 * u, 184 * u), (184 * u, 72 * u)
    track = bezier((100 * u, 184 * u), (196 * u, 184 * u), (60 * u, 72 * u),
                   (156 * u, 72 * u), 64)
    c.stroke([start] + track + [end], 26 * u, TRACK)
    c.fill(circle(*start, 40 * u), WHITE)
    c.fill(circle(*start, 19 * u), LENS)
    if size >= 64:
        c.fill(circle(start[0] - 5 * u, start[1] - 5 * u, 4 * u), GLINT)
    c.fill(circle(*end, 38 * u), WHITE)
    c.fill(circle(*end, 20 * u), TRACK)
    return c.rgba()


def png(width, height, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(size, rgba):
    """An icon image as Windows keeps the small ones: a bitmap header (its height counts the
    mask too), BGRA rows from the bottom, then the 1-bit transparency mask, rows of 4 bytes."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """The .ico container of (size, image bytes); the directory writes 256 as 0."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob),
                               offset + len(data))
        data += blob
    return head + entries + data


def sheet(drawn):
    """The sizes side by side on white, each at its own size, 8 pixels apart."""
    gap = 8
    width = sum(SIZES) + gap * (len(SIZES) + 1)
    height = max(SIZES) + 2 * gap
    out = bytearray(b"\xff\xff\xff\xff" * width * height)
    left = gap
    for size in SIZES:
        top = gap + (max(SIZES) - size) // 2
        rgba = drawn[size]
        for y in range(size):
            for x in range(size):
                r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                at = ((top + y) * width + left + x) * 4
                out[at:at + 3] = bytes(round(v * a / 255 + 255 * (1 - a / 255)) for v in (r, g, b))
        left += size + gap
    return width, height, bytes(out)


def write(path, data):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ico")
    p.add_argument("--png", nargs=2, action="append", default=[], metavar=("SIZE", "OUT"))
    p.add_argument("--sheet")
    args = p.parse_args()
    if not (args.ico or args.png or args.sheet):
        p.error("nothing to write")
    wanted = set(SIZES) if (args.ico or args.sheet) else set()
    for size, _ in args.png:
        if int(size) not in SIZES:
            sys.exit(f"no icon of {size} pixels: sizes are {SIZES}")
        wanted.add(int(size))
    drawn = {size: draw(size) for size in sorted(wanted)}
    if args.ico:
        write(args.ico, ico([(s, png(s, s, drawn[s]) if s >= 256 else dib(s, drawn[s]))
                             for s in SIZES]))
    for size, out in args.png:
        write(out, png(int(size), int(size), drawn[int(size)]))
    if args.sheet:
        width, height, rgba = sheet(drawn)
        write(args.sheet, png(width, height, rgba))


if __name__ == "__main__":
    main()
