"""Recordings cut short: a file without its index (moov), or with the index cut off, still gives
its telemetry, found in the media data; files that are no recording keep their messages."""
import json
import os
import pty
import select
import struct
import subprocess

import harness
from harness import DONE, PROMPT, clipgen, run

NOTE = ("注意: 文件不完整（找不到完整的 moov box，可能是录制时断电或复制中断），"
        "已直接从媒体数据中找回 GPMF 数据，每个样本按 1001 毫秒计时。\n")
NOTHING_FOUND = ("\n错误: 提取 GPMF 样本失败: 文件不完整（找不到完整的 moov box），"
                 "媒体数据中也没有找到 GPMF 数据\n")
NO_TRACK = "\n错误: 提取 GPMF 样本失败: 未在此文件中找到 GPMF 数据轨道\n"


def boxes(data, start, end):
    """(type, offset, header size, size) of the boxes in data[start:end]."""
    pos = start
    while end - pos >= 8:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16
        elif size == 0:
            size = end - pos
        yield kind, pos, header, size
        pos += size


def child(data, parent, kind):
    _, offset, header, size = parent
    return next((b for b in boxes(data, offset + header, offset + size) if b[0] == kind), None)


def sample_places(data):
    """(offset, size) of every sample of the first "meta" track, by its sample table."""
    moov = next(b for b in boxes(data, 0, len(data)) if b[0] == b"moov")
    for trak in boxes(data, moov[1] + moov[2], moov[1] + moov[3]):
        if trak[0] != b"trak":
            continue
        mdia = child(data, trak, b"mdia")
        hdlr = child(data, mdia, b"hdlr")
        if data[hdlr[1] + 16:hdlr[1] + 20] != b"meta":
            continue
        stbl = child(data, child(data, mdia, b"minf"), b"stbl")

        def payload(kind):
            b = child(data, stbl, kind)
            return None if b is None else data[b[1] + b[2] + 4:b[1] + b[3]]

        stsz, stsc = payload(b"stsz"), payload(b"stsc")
        common, count = struct.unpack(">II", stsz[:8])
        sizes = [common] * count if common else list(struct.unpack(">%dI" % count, stsz[8:]))
        runs = [struct.unpack(">III", stsc[4 + 12 * i:16 + 12 * i])[:2]
                for i in range(struct.unpack(">I", stsc[:4])[0])]
        if payload(b"stco") is not None:
            table, form = payload(b"stco"), ">%dI"
        else:
            table, form = payload(b"co64"), ">%dQ"
        n = struct.unpack(">I", table[:4])[0]
        chunks = struct.unpack(form % n, table[4:])
        places, run, index = [], 0, 0
        for i, pos in enumerate(chunks):
            if run + 1 < len(runs) and i + 1 >= runs[run + 1][0]:
                run += 1
            for _ in range(runs[run][1]):
                if index == len(sizes):
                    break
                places.append((pos, sizes[index]))
                pos += sizes[index]
                index += 1
        return places
    raise AssertionError("no meta track")


def records_before(data, cts):
    """Every list's records that start before `cts`."""
    return {k: [r for r in v if r["cts"] < cts] for k, v in data.items()}


class CutRecordings(harness.TempDirTest):
    def convert(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return run([name], self.dir)

    def check_cuts(self, name, whole, cuts):
        """Converts the whole recording, then each cut copy: the note, the samples wholly
        before the cut, the same records for every payload but the last one found, a GPX when
        the whole recording has one."""
        rc, out, err = self.convert(name + ".mp4", whole)
        self.assertEqual((rc, err), (0, ""))
        self.assertNotIn(NOTE, out)
        with open(self.path(name + ".json")) as f:
            intact = json.load(f)
        gpx = os.path.exists(self.path(name + ".gpx"))
        places = sample_places(whole)
        for cut in cuts:
            with self.subTest(name=name, cut=cut):
                for ext in (".json", ".gpx"):
                    if os.path.exists(self.path("cut" + ext)):
                        os.remove(self.path("cut" + ext))
                rc, out, err = self.convert("cut.mp4", whole[:cut])
                self.assertEqual((rc, err), (0, ""))
                found = sum(1 for pos, size in places if pos + size <= cut)
                self.assertTrue(out.startswith(
                    "正在处理文件: cut.mp4\n" + NOTE +
                    "提取了 %d 个 GPMF 数据样本，时间单位 (timescale): 1000\n" % found), out)
                self.assertTrue(out.endswith(DONE + PROMPT))
                with open(self.path("cut.json")) as f:
                    got = json.load(f)
                last = float((found - 1) * 1001) / 1000 * 1000
                self.assertEqual(records_before(got, last), records_before(intact, last))
                self.assertEqual(os.path.exists(self.path("cut.gpx")), gpx)

    def test_a_camera_recording(self):
        # Two units a payload (the drone's and the camera's). Cut at the index, inside it,
        # inside the first unit of the sixth payload, and in the video between payloads.
        with open(os.path.join(harness.ARGS.samples, "karma.mp4"), "rb") as f:
            whole = f.read()
        places = sample_places(whole)
        moov = whole.rindex(b"moov") - 4
        self.check_cuts("karma", whole, [moov, moov + 5000, places[5][0] + 100,
                                         (places[8][0] + places[8][1] + places[9][0]) // 2])

    def test_generated_recordings(self):
        # Laid out as a camera writes them, with video between the payloads or none.
        for filler in ("100000", "0"):
            clipgen(self.path("gen.mp4"), "--seconds", "20", "--duration", "1001",
                    "--gps9", "--filler", filler)
            with open(self.path("gen.mp4"), "rb") as f:
                whole = f.read()
            os.remove(self.path("gen.mp4"))
            places = sample_places(whole)
            moov = places[-1][0] + places[-1][1]
            self.check_cuts("gen", whole, [moov, moov + 300, places[12][0] + places[12][1] // 2,
                                           places[4][0] - 1])

    def test_video_bytes_alone_give_no_payload(self):
        # Several hundred megabytes of video-like bytes in an mdat without index: no payload is
        # taken from them. A console shows how far the search has come, then clears the line;
        # redirected output never shows it.
        with open(self.path("video.mp4"), "wb") as f:
            f.write(struct.pack(">I4s4sI", 16, b"ftyp", b"mp41", 0) + struct.pack(">I4s", 0, b"mdat"))
            for _ in range(40):
                f.write(os.urandom(8 << 20))
        rc, out, err = run(["video.mp4"], self.dir)
        self.assertEqual((rc, err), (0, NOTHING_FOUND))
        self.assertEqual(out, "正在处理文件: video.mp4\n" + PROMPT)

        leader, follower = pty.openpty()
        p = subprocess.Popen([harness.ARGS.program, "video.mp4"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.PIPE)
        os.close(follower)
        shown = b""
        while select.select([leader], [], [], 60)[0]:
            try:
                more = os.read(leader, 4096)
            except OSError:  # the program has closed its side
                break
            if not more:
                break
            shown += more
        os.close(leader)
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(p.stderr.read().decode(), NOTHING_FOUND)
        p.stderr.close()
        text = shown.decode()
        self.assertIn("\r正在扫描媒体数据: 0%\r正在扫描媒体数据: ", text)
        self.assertIn("%\r" + " " * 24 + "\r", text)

    def test_files_that_are_no_recording_keep_their_messages(self):
        # Only a file without a complete index is searched: one whose index is whole but has
        # no GPMF track is not, even with a payload in its media data.
        payload = (b"DEVC\x00\x04\x00\x06" + b"STRM\x00\x04\x00\x03" + b"ACCL" + b"s\x06\x00\x01"
                   + b"\x00\x01\x00\x02\x00\x03\x00\x00")
        video_trak = struct.pack(">I4s", 8 + 8 + 33, b"trak") + struct.pack(">I4s", 8 + 33, b"mdia") \
            + struct.pack(">I4sI4s4s12s", 33, b"hdlr", 0, b"\0\0\0\0", b"vide", b"\0" * 12) + b"\0"
        mp4 = (struct.pack(">I4s4sI", 16, b"ftyp", b"mp41", 0)
               + struct.pack(">I4s", 8 + len(payload), b"mdat") + payload
               + struct.pack(">I4s", 8 + len(video_trak), b"moov") + video_trak)
        jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(200)
        for name, data in (("empty.mp4", b""), ("photo.mp4", jpeg), ("finished.mp4", mp4)):
            with self.subTest(name):
                rc, out, err = self.convert(name, data)
                self.assertEqual((rc, err), (0, NO_TRACK))
                self.assertEqual(out, "正在处理文件: %s\n" % name + PROMPT)


if __name__ == "__main__":
    harness.main()
