"""Whole runs of the built program: real and generated clips, read back by real consumers."""
import hashlib
import json
import os
import resource
import shutil
import subprocess

import harness
from harness import DONE, PROMPT, clipgen, run

NO_GPS = "注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n"


def read_gpx_points(path):
    """The track points as gpsbabel reads them: [(lat, lon), ...]."""
    if shutil.which("gpsbabel") is None:
        raise RuntimeError("gpsbabel is missing (scripts/setup.sh installs it)")
    out = subprocess.run(["gpsbabel", "-t", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"],
                         check=True, capture_output=True, text=True).stdout
    lines = out.strip().splitlines()
    header = lines[0].split(",")
    lat, lon = header.index("Latitude"), header.index("Longitude")
    return [(float(r.split(",")[lat]), float(r.split(",")[lon])) for r in lines[1:]]


class WholeRun(harness.TempDirTest):
    def test_karma_recording(self):
        self.copy_sample("karma.mp4")
        rc, out, err = run(["karma.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "")
        self.assertEqual(out, "正在处理文件: karma.mp4\n"
                              "提取了 13 个 GPMF 数据样本，时间单位 (timescale): 1000\n"
                              "所有样本解析完成，正在写入文件...\n"
                              "成功！已将完整的 GPMF 数据保存到: karma.json\n"
                              + NO_GPS + DONE + PROMPT)
        self.assertEqual(self.files(), ["karma.json", "karma.mp4"])
        with open(self.path("karma.json"), "rb") as f:
            raw = f.read()
        self.assertFalse(raw.endswith(b"\n"))
        data = json.loads(raw)
        self.assertEqual(list(data), ["ACCL", "GYRO"])
        self.assertEqual(data["ACCL"][0]["cts"], 0)
        self.assertEqual(data["ACCL"][0]["time"], "0001-01-01T00:00:00Z")
        # Records follow the timeline: the last payload starts at 12 x 1001 ms.
        self.assertGreaterEqual(data["ACCL"][-1]["cts"], 12 * 1001 * 1000 / 1000)
        self.assertEqual(sorted(data["ACCL"], key=lambda r: r["cts"]), data["ACCL"])

    def test_generated_gps5_clip(self):
        clip = self.path("ride.mp4")
        clipgen(clip, "--seconds", "20", "--video", "--summary", self.path("summary.json"))
        with open(self.path("summary.json")) as f:
            want = json.load(f)
        rc, out, err = run(["ride.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "")
        self.assertEqual(out, "正在处理文件: ride.mp4\n"
                              "提取了 20 个 GPMF 数据样本，时间单位 (timescale): 1000\n"
                              "成功找到GPS起始UTC时间: " + want["gps_base_time"] + "\n"
                              "所有样本解析完成，正在写入文件...\n"
                              "成功！已将完整的 GPMF 数据保存到: ride.json\n"
                              "成功！已将 GPS 轨迹数据保存到: ride.gpx\n" + DONE + PROMPT)
        with open(self.path("ride.json")) as f:
            data = json.load(f)
        for kind, count in want["counts"].items():
            self.assertEqual(len(data.get(kind, [])), count, kind)
        gps = data["GPS5"]
        for end, rec in (("gps5_first", gps[0]), ("gps5_last", gps[-1])):
            for key in ("latitude", "longitude", "altitude"):
                self.assertEqual(rec[key], want[end][key], (end, key))
        points = read_gpx_points(self.path("ride.gpx"))
        self.assertEqual(len(points), want["counts"]["GPS5"])
        for (lat, lon), end in ((points[0], "gps5_first"), (points[-1], "gps5_last")):
            self.assertAlmostEqual(lat, want[end]["latitude"], places=6)
            self.assertAlmostEqual(lon, want[end]["longitude"], places=6)

    def test_junk_after_the_last_box_still_converts(self):
        self.copy_sample("karma.mp4")
        clipgen(self.path("ride.mp4"), "--seconds", "3")
        for name in ("karma", "ride"):
            with open(self.path(name + ".mp4"), "rb") as f:
                clip = f.read()
            with open(self.path(name + "-junk.mp4"), "wb") as f:
                f.write(clip + b"\0\0\0\x07free")
            rc, out, err = run([name + ".mp4"], self.dir)
            self.assertEqual((rc, err), (0, ""))
            rc, junk_out, err = run([name + "-junk.mp4"], self.dir)
            self.assertEqual((rc, err), (0, ""), name)
            self.assertEqual(junk_out, out.replace(name + ".", name + "-junk."))
            for ext in (".json", ".gpx"):
                if os.path.exists(self.path(name + ext)):
                    with open(self.path(name + ext), "rb") as a, \
                            open(self.path(name + "-junk" + ext), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name + ext)

    def test_no_gps_leaves_an_older_gpx_untouched(self):
        clipgen(self.path("dive.mp4"), "--seconds", "2", "--no-gps")
        with open(self.path("dive.gpx"), "w") as f:
            f.write("older track")
        rc, out, err = run(["dive.mp4"], self.dir)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(NO_GPS + DONE + PROMPT))
        with open(self.path("dive.gpx")) as f:
            self.assertEqual(f.read(), "older track")

    def test_json_failure_ends_the_run_before_the_gpx(self):
        clipgen(self.path("a.mp4"), "--seconds", "2")
        os.mkdir(self.path("a.json"))
        rc, out, err = run(["a.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "\n错误: 写入 JSON 文件失败: open a.json: Is a directory\n")
        self.assertTrue(out.endswith("所有样本解析完成，正在写入文件...\n" + PROMPT))
        self.assertEqual(self.files(), ["a.json", "a.mp4"])

    def test_gpx_failure_keeps_the_json(self):
        clipgen(self.path("b.mp4"), "--seconds", "2")
        os.mkdir(self.path("b.gpx"))
        rc, out, err = run(["b.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "\n错误: 写入 GPX 文件失败: open b.gpx: Is a directory\n")
        self.assertTrue(out.endswith("成功！已将完整的 GPMF 数据保存到: b.json\n" + PROMPT))
        with open(self.path("b.json")) as f:
            self.assertIn("GPS5", json.load(f))

    def test_failed_payloads_are_warnings_and_keep_the_timeline(self):
        clipgen(self.path("c.mp4"), "--seconds", "5", "--duration", "1001",
                "--corrupt", "1", "--corrupt", "3")
        rc, out, err = run(["c.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "警告: 解析样本时出错 (CTS: 1001.00ms): unexpected EOF\n"
                              "警告: 解析样本时出错 (CTS: 3003.00ms): unexpected EOF\n")
        self.assertTrue(out.endswith(DONE + PROMPT))
        with open(self.path("c.json")) as f:
            data = json.load(f)
        starts = sorted({r["cts"] for r in data["ACCL"] if r["cts"] in
                         (0, 1000.9999999999999, 2001.9999999999998, 3003, 4003.9999999999995)})
        self.assertEqual(starts, [0, 2001.9999999999998, 4003.9999999999995])
        self.assertEqual(len(data["ACCL"]), 3 * 200)

    def test_running_out_of_memory_anywhere_is_reported_and_leaves_no_partial_file(self):
        # The limit on the address space steps up by 1 MiB, from the lowest at which the
        # program starts at all to the first at which the hour converts: each run ends in the
        # report and the Enter prompt, or in success, with status 0. A file is there only when
        # it was written whole, and no temporary file is ever left.
        if harness.is_asan(harness.ARGS.program):
            self.skipTest("the address sanitizer reserves more address space than the limit")
        clipgen(self.path("long.mp4"), "--seconds", "3600")
        rc, _, err = run(["long.mp4"], self.dir, timeout=120)
        self.assertEqual((rc, err), (0, ""))
        whole = {}
        for name in ("long.json", "long.gpx"):
            with open(self.path(name), "rb") as f:
                whole[name] = hashlib.sha256(f.read()).hexdigest()
            os.remove(self.path(name))

        def limited_run(mib):
            limit = mib << 20
            return subprocess.run([harness.ARGS.program, "long.mp4"], cwd=self.dir,
                                  capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                        (limit, limit)))

        mib = 1
        while "正在处理文件" not in limited_run(mib).stdout.decode():
            mib += 1
            self.assertLess(mib, 64, "the program does not start within 64 MiB")
        first = mib
        for mib in range(first, 1025):
            r = limited_run(mib)
            out, err = r.stdout.decode(), r.stderr.decode()
            self.assertEqual(r.returncode, 0, mib)
            self.assertTrue(out.endswith(PROMPT), (mib, out))
            left = self.files()
            for name in left:
                self.assertIn(name, ["long.mp4"] + list(whole), mib)
                if name in whole:
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(hashlib.sha256(f.read()).hexdigest(), whole[name], mib)
                    os.remove(self.path(name))
            if err == "":
                self.assertTrue(out.endswith(DONE + PROMPT), mib)
                self.assertEqual(len(left), 3, mib)
                print(f"from {first} MiB to {mib} MiB: reported, then converted")
                return
            self.assertEqual(err, "\n错误: 内存不足，无法完成处理\n", mib)
        self.fail("no limit up to 1 GiB lets the hour convert")

    def test_timescale_zero_keeps_values_at_cts_zero(self):
        clipgen(self.path("z.mp4"), "--seconds", "3", "--timescale", "0")
        rc, out, err = run(["z.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(
            err, "警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n")
        self.assertIn("提取了 3 个 GPMF 数据样本，时间单位 (timescale): 0\n", out)
        self.assertTrue(out.endswith(DONE + PROMPT))
        with open(self.path("z.json")) as f:
            data = json.load(f)
        self.assertEqual({r["cts"] for r in data["ACCL"]}, {0})
        self.assertEqual(len(data["ACCL"]), 600)
        self.assertEqual(len(read_gpx_points(self.path("z.gpx"))), 54)


if __name__ == "__main__":
    harness.main()
