"""GPS layouts of real cameras and GPS times, read back from both files with Python's own
json and XML readers."""
import json
import math
import os
import re
import xml.etree.ElementTree as ET
from datetime import datetime, timezone

import harness
from harness import clipgen, run

GPX_NS = {"g": "http://www.topografix.com/GPX/1/1"}
EPOCH = datetime(1, 1, 1, tzinfo=timezone.utc)
TIME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?Z$")


def nanos(text):
    """An RFC 3339 UTC time as whole nanoseconds since year 1."""
    m = TIME.match(text)
    whole = datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(tzinfo=timezone.utc)
    fraction = (m.group(2) or "").ljust(9, "0")
    return int((whole - EPOCH).total_seconds()) * 10**9 + int(fraction)


def gpx_points(path):
    """[(lat, lon, time text or None), ...] of the track."""
    return [(lat, lon, t) for lat, lon, t, _ in gpx_points_with_fix(path)]


def gpx_points_with_fix(path):
    """[(lat, lon, time text or None, fix), ...] of the track."""
    root = ET.parse(path).getroot()
    points = []
    for p in root.iterfind("g:trk/g:trkseg/g:trkpt", GPX_NS):
        t = p.find("g:time", GPX_NS)
        points.append((float(p.get("lat")), float(p.get("lon")), None if t is None else t.text,
                       int(p.find("g:fix", GPX_NS).text)))
    return points


def gpsu_nanos(text):
    """A GPSU text "yymmddhhmmss.sss" as nanoseconds since year 1."""
    whole = datetime.strptime("20" + text[:12], "%Y%m%d%H%M%S").replace(tzinfo=timezone.utc)
    return int((whole - EPOCH).total_seconds()) * 10**9 + int(text[13:].ljust(9, "0"))


def metres(a, b):
    """Distance of two (lat, lon) points on a sphere of the earth's mean radius."""
    la1, lo1, la2, lo2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = (math.sin((la2 - la1) / 2) ** 2
         + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2 * 6371000 * math.asin(math.sqrt(h))


class GpsTimes(harness.TempDirTest):
    def convert(self, name, *clip_options, warnings=""):
        clipgen(self.path(name + ".mp4"), *clip_options)
        rc, out, err = run([name + ".mp4"], self.dir)
        self.assertEqual((rc, err), (0, warnings))
        with open(self.path(name + ".json")) as f:
            data = json.load(f)
        return out, data

    def raw_clip(self, name, raw, *options):
        return self.convert(name, "--raw", os.path.join(harness.ARGS.samples, raw), *options)

    def test_gps9_only_camera_recording(self):
        out, data = self.raw_clip("hero11", "hero11.raw", "--drop", "GPS5")
        self.assertNotIn("成功找到GPS起始UTC时间", out)
        with open(self.path("hero11.gpx")) as f:
            text = f.read()
        self.assertIn("    <trkseg>\n"
                      "      <trkpt lat=\"42.4261529\" lon=\"-8.6499795\">\n"
                      "        <ele>34.098</ele>\n"
                      "        <time>2022-09-20T13:29:36.899Z</time>\n"
                      "        <fix>3</fix>\n"
                      "        <hdop>1.79</hdop>\n"
                      "        <cmt>2dSpeed: 0.018; 3dSpeed: 0.010</cmt>\n"
                      "      </trkpt>\n", text)
        points = gpx_points(self.path("hero11.gpx"))
        self.assertEqual(len(points), 110)
        self.assertLess(max(metres(points[0], p) for p in points), 5)
        times = [nanos(t) for _, _, t in points]
        steps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(0.05e9 < s < 0.15e9 for s in steps), steps)
        # The JSON records carry the same times, to the nanosecond.
        self.assertEqual(data["GPS9"][0]["time"], "2022-09-20T13:29:36.899Z")
        self.assertEqual(data["GPS9"][1]["time"], "2022-09-20T13:29:37Z")
        for rec, (_, _, t) in zip(data["GPS9"], points):
            self.assertEqual(nanos(rec["time"]) // 10**6, nanos(t) // 10**6)

    def test_camera_recording_with_both_gps_kinds(self):
        out, data = self.raw_clip("both", "hero11.raw")
        self.assertIn("成功找到GPS起始UTC时间: 2022-09-20T13:29:38Z\n", out)
        first = data["GPS9"][0]
        self.assertEqual(
            {k: first[k] for k in ("latitude", "longitude", "altitude", "speed_2d", "speed_3d",
                                   "days", "seconds", "dop", "fix", "time")},
            {"latitude": 42.4261529, "longitude": -8.6499795, "altitude": 34.098,
             "speed_2d": 0.018, "speed_3d": 0.01, "days": 8298, "seconds": 48576.899,
             "dop": 1.79, "fix": 3, "time": "2022-09-20T13:29:36.899Z"})
        self.assertEqual(len(data["GPS9"]), len(data["GPS5"]))
        for a, b in zip(data["GPS9"], data["GPS5"]):
            self.assertEqual((a["latitude"], a["longitude"]), (b["latitude"], b["longitude"]))
        # The GPX track is the GPS5 one, timed from its base time.
        self.assertEqual(gpx_points(self.path("both.gpx"))[0][2], "2022-09-20T13:29:38.299Z")

    def test_float_accelerometer(self):
        _, data = self.raw_clip("fusion", "Fusion.raw")
        accl = data["ACCL"]
        self.assertEqual(len(accl), 197)
        self.assertEqual((accl[0]["x"], accl[0]["y"], accl[0]["z"]),
                         (-2.3875598907470703, -4.028707981109619, 6.715311050415039))
        self.assertEqual(data["GYRO"][0]["x"], -249 / 939)

    def test_generated_minutes_agree_in_both_files(self):
        # The generator's GPSU follows the track's timeline, so for every record the two files
        # agree up to the GPX's milliseconds, also when the base time comes from a later
        # payload than the first.
        late = "警告: 解析样本时出错 (CTS: 0.00ms): unexpected EOF\n" \
               "警告: 解析样本时出错 (CTS: 1000.00ms): unexpected EOF\n"
        for name, options, kind, warnings in (
                ("gps5", [], "GPS5", ""),
                ("gps9", ["--gps9-fixed", "--no-gps5"], "GPS9", ""),
                ("late", ["--gps9-fixed", "--no-gps5", "--corrupt", "0", "--corrupt", "1"],
                 "GPS9", late)):
            with self.subTest(name):
                out, data = self.convert(name, "--seconds", "300", *options, warnings=warnings)
                self.assertIn("成功找到GPS起始UTC时间", out)
                records, points = data[kind], gpx_points(self.path(name + ".gpx"))
                self.assertEqual(len(points), len(records))
                worst = max(abs(nanos(r["time"]) - nanos(t)) for r, (_, _, t) in
                            zip(records, points))
                self.assertLess(worst, 10**6)
                times = [nanos(r["time"]) for r in records]
                self.assertEqual(times, sorted(times))
                payloads = 298 if name == "late" else 300
                self.assertAlmostEqual((times[-1] - times[0]) / 1e9, payloads - 1 / 18,
                                       delta=0.001)

    def test_generated_camera_gps9_is_timed_by_its_own_fixes(self):
        _, data = self.convert("own", "--seconds", "30", "--gps9")
        self.assertEqual(len(data["GPS9"]), len(data["GPS5"]))
        for a, b in zip(data["GPS9"], data["GPS5"]):
            self.assertLess(abs(nanos(a["time"]) - nanos(b["time"])), 10**6)



NO_FIX = "注意: 视频中的 GPS 数据都没有定位（相机未收到卫星信号），无法生成 GPX 文件。\n"


def missing_note(n):
    return f"注意: GPX 文件未包含 {n} 个未定位的 GPS 点（fix 小于 2），这些点仍保存在 JSON 文件中。\n"


class GpsTrust(harness.TempDirTest):
    """Only places with a fix reach the GPX, each at its JSON record's time."""

    def convert(self, name, clip_options, warnings=""):
        clip = self.path(name + ".mp4")
        if clip_options and clip_options[0] == "--raw":
            clip_options = ["--raw", os.path.join(harness.ARGS.samples, clip_options[1])] + \
                clip_options[2:]
        clipgen(clip, *clip_options, "--summary", self.path(name + ".summary"))
        rc, out, err = run([name + ".mp4"], self.dir)
        self.assertEqual((rc, err), (0, warnings))
        with open(self.path(name + ".json")) as f:
            data = json.load(f)
        with open(self.path(name + ".summary")) as f:
            summary = json.load(f)
        return out, data, summary

    def check_track(self, name, data):
        """The GPX holds the records with a fix of the track's list, each at its record's time
        to the millisecond, in strictly increasing order; returns the points."""
        kind = "GPS5" if data.get("GPS5") else "GPS9"
        fixed = [r for r in data[kind] if r["fix"] >= 2]
        points = gpx_points_with_fix(self.path(name + ".gpx"))
        self.assertEqual(len(points), len(fixed), name)
        for r, (lat, lon, t, fix) in zip(fixed, points):
            self.assertEqual((lat, lon), (r["latitude"], r["longitude"]), name)
            self.assertGreaterEqual(fix, 2, name)
            self.assertEqual(nanos(t), nanos(r["time"]) // 10**6 * 10**6, name)
        times = [nanos(t) for _, _, t, _ in points]
        self.assertTrue(all(a < b for a, b in zip(times, times[1:])), name)
        return points

    def test_lock_lost_and_regained(self):
        out, data, _ = self.convert("lost", ["--seconds", "3", "--lock-lost", "1"])
        self.assertIn("成功！已将 GPS 轨迹数据保存到: lost.gpx\n" + missing_note(18), out)
        points = self.check_track("lost", data)
        gps = data["GPS5"]
        self.assertEqual(len(gps), 54)
        # The points of the first and the third payload, none of the second.
        self.assertEqual([(p[0], p[1]) for p in points],
                         [(r["latitude"], r["longitude"]) for r in gps[:18] + gps[36:]])
        self.assertEqual({r["fix"] for r in gps[18:36]}, {0})

    def test_gps9_fixes_lost_within_a_payload(self):
        out, data, _ = self.convert("lost9", ["--seconds", "3", "--gps9", "--no-gps5",
                                              "--lock-lost", "1"])
        self.assertIn(missing_note(9), out)
        self.assertEqual(len(self.check_track("lost9", data)), 45)

    def test_no_lock_writes_no_gpx_and_keeps_an_older_one(self):
        for name, options in (("gps5", []), ("gps9", ["--gps9", "--no-gps5"])):
            with self.subTest(name):
                with open(self.path(name + ".gpx"), "w") as f:
                    f.write("older track")
                out, data, _ = self.convert(name, ["--seconds", "3", "--no-lock"] + options)
                self.assertIn("成功！已将完整的 GPMF 数据保存到: " + name + ".json\n" + NO_FIX +
                              harness.DONE, out)
                self.assertNotIn("成功！已将 GPS 轨迹数据保存到", out)
                self.assertEqual(len(data[name.upper()]), 54)
                with open(self.path(name + ".gpx")) as f:
                    self.assertEqual(f.read(), "older track")

    def test_timelapse_follows_the_gps_clock(self):
        # Payloads of 0.1 s on the video, a second apart on the GPS clock. The last payload has
        # no next GPSU and stays on the video's timeline: 17/18 of its 100 ms after its GPSU.
        for name, options in (("steady", []), ("jitter", ["--gpsu-jitter"])):
            with self.subTest(name):
                out, data, summary = self.convert(
                    name, ["--seconds", "30", "--duration", "100"] + options)
                points = self.check_track(name, data)
                span = nanos(points[-1][2]) - nanos(points[0][2])
                gpsu = summary["gpsu"]
                want = gpsu_nanos(gpsu[-1]) - gpsu_nanos(gpsu[0]) + 100 * 10**6 * 17 // 18
                self.assertEqual(span, want // 10**6 * 10**6)
                self.assertGreater(span, 28 * 10**9)  # the video lasts 3 s

    def test_jittering_gpsu_and_recordings_give_increasing_agreeing_times(self):
        clips = [
            ("gps5", ["--seconds", "120", "--gpsu-jitter"]),
            ("fixed9", ["--seconds", "60", "--gpsu-jitter", "--gps9-fixed", "--no-gps5"]),
            ("camera9", ["--seconds", "60", "--gpsu-jitter", "--gps9", "--no-gps5",
                         "--lock-lost", "7"]),
            ("hero11", ["--raw", "hero11.raw"]),
            ("hero11gps9", ["--raw", "hero11.raw", "--drop", "GPS5"]),
            ("hero5", ["--raw", "hero5.raw"]),
            ("fusion", ["--raw", "Fusion.raw"]),
        ]
        for name, options in clips:
            with self.subTest(name):
                _, data, _ = self.convert(name, options)
                self.assertGreater(len(self.check_track(name, data)), 0)
        # A recording without a lock (GPSF 0, GPSP 9999) gives no track.
        for raw in ("hero6.raw", "hero6+ble.raw"):
            with self.subTest(raw):
                out, data, _ = self.convert("nolock", ["--raw", raw])
                self.assertIn(NO_FIX, out)
                self.assertFalse(os.path.exists(self.path("nolock.gpx")))


if __name__ == "__main__":
    harness.main()
