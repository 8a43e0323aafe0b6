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
    root = ET.parse(path).getroot()
    points = []
    for p in root.iterfind("g:trk/g:trkseg/g:trkpt", GPX_NS):
        t = p.find("g:time", GPX_NS)
        points.append((float(p.get("lat")), float(p.get("lon")), None if t is None else t.text))
    return points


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
        self.assertEqual(gpx_points(self.path("both.gpx"))[0][2], "2022-09-20T13:29:38.000Z")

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


if __name__ == "__main__":
    harness.main()
