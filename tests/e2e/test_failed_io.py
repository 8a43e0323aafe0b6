"""A failing card, disk or connection at each call of a run to the system: a preloaded shim
(fail_io.cpp) makes one read, seek, stat, write, flush, close, rename, link or removal fail, a
run for each call of each kind, writes also with a full disk and cut short. Older output files
are in place. Every run ends as a run without the failure does, or in the report naming the
failure with the older files byte for byte; either way with status 0 and the Enter prompt and
no temporary file. A file whose success the run announces holds exactly a clean run's bytes.
Nothing the failure causes is read as a property of the video: no note of a file cut short, no
other track, no "no GPMF track"."""
import concurrent.futures
import os

import harness
from harness import PROMPT, clipgen, read

OLDER = b"an older file"
KINDS = ("read", "seek", "stat", "write", "sync", "close", "rename", "link", "unlink")
# What a failing call's report ends with: the system's reason for EIO, or for ENOSPC.
REASONS = {"EIO": ": Input/output error\n", "ENOSPC": ": No space left on device\n"}


def shim_run(folder, video, fail=None):
    """Runs the program on `video` in `folder` under the shim, failing `fail` ("KIND:N[:HOW]",
    none if None). Returns (status, stdout, stderr, {kind: calls made})."""
    rc, out, err, counted = harness.preloaded_run(harness.ARGS.fail_io, folder, video,
                                                  "TW_IO_COUNT", {"TW_FAIL_IO": fail})
    calls = {k: int(n) for k, n in (line.split() for line in (counted or "").splitlines())}
    return rc, out, err, calls


class FailedIo(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        if not harness.ARGS.fail_io:
            self.skipTest("no shim to fail calls in this build (Linux without sanitizers)")

    def check_each_call(self, video):
        """Converts `video` (in the test's folder) once under the shim, then once for each call
        of that run with that call failing, each time over older output files."""
        name = os.path.splitext(video)[0]
        outputs = [name + ".json", name + ".gpx"]
        workers = self.run_folders(video)

        def put_older(folder):
            for o in outputs:
                with open(os.path.join(folder, o), "wb") as f:
                    f.write(OLDER)

        folder = workers.get()
        put_older(folder)
        rc, whole_out, whole_err, calls = shim_run(folder, video)
        self.assertEqual((rc, whole_err), (0, ""))
        self.assertTrue(whole_out.endswith(PROMPT), whole_out)
        whole = {o: read(os.path.join(folder, o)) for o in outputs}
        workers.put(folder)
        self.assertEqual(sorted(calls), sorted(KINDS))

        def check(fail):
            """What is wrong with the run that fails `fail` (None if nothing), and whether it
            ended as a clean run does."""
            folder = workers.get()
            try:
                put_older(folder)
                rc, out, err, _ = shim_run(folder, video, fail)
                if rc != 0 or not out.endswith(PROMPT):
                    return "status %d, %r, %r" % (rc, out[-60:], err[-120:]), False
                left = sorted(os.listdir(folder))
                if left != sorted([video] + outputs):
                    return "files left: %s" % left, False
                found = {o: read(os.path.join(folder, o)) for o in outputs}
                if (out, err) == (whole_out, whole_err):
                    if found != whole:
                        return "ended as a clean run, but its files differ", True
                    return None, True
                if fail.endswith(":short"):
                    return "a write cut short changed the run: %r" % err[-200:], False
                reason = REASONS["ENOSPC" if fail.endswith(":ENOSPC") else "EIO"]
                if not err.endswith(reason) or "\n错误: " not in err:
                    return "not reported as itself: %r" % err[-200:], False
                report = err.rindex("\n错误: ")
                if not whole_out.startswith(out[:-len(PROMPT)]) or \
                        not whole_err.startswith(err[:report]):
                    return "said what a clean run does not say: %r, %r" % (out, err), False
                for o in outputs:
                    announced = ("已将完整的 GPMF 数据保存到: " + o + "\n" in out
                                 or "已将 GPS 轨迹数据保存到: " + o + "\n" in out)
                    if found[o] != (whole[o] if announced else OLDER):
                        return "%s is not what the run said it is" % o, False
                return None, False
            finally:
                workers.put(folder)

        failures = []
        for kind in KINDS:
            for n in range(1, calls[kind] + 1):
                hows = ("", ":ENOSPC", ":short") if kind == "write" else ("",)
                failures += ["%s:%d%s" % (kind, n, how) for how in hows]
        with concurrent.futures.ThreadPoolExecutor(workers.qsize()) as pool:
            results = list(zip(failures, pool.map(check, failures)))
        found = [(f, fault) for f, (fault, _) in results if fault]
        same = sum(1 for _, (_, ended) in results if ended)
        print("%s: %s; %d runs: %d faulty, %d as a clean run" % (
            video, ", ".join("%s %d" % (k, calls[k]) for k in KINDS), len(failures), len(found),
            same))
        self.assertEqual(found[:5], [], "%d of %d runs" % (len(found), len(failures)))
        # Each file the run writes is flushed to the disk before it is put in place, and a
        # flush that fails is reported (a folder that cannot be flushed is not).
        written = sum(1 for o in outputs if whole[o] != OLDER)
        refused = [f for f, (_, ended) in results if f.startswith("sync:") and not ended]
        self.assertEqual(len(refused), written, refused)

    def test_camera_recording_with_two_meta_tracks(self):
        self.copy_sample("karma.mp4")
        self.check_each_call("karma.mp4")

    def test_gps_clip_with_a_second_meta_track(self):
        clipgen(self.path("gps.mp4"), "--seconds", "10", "--second-meta")
        self.check_each_call("gps.mp4")

    def test_recording_cut_short_inside_its_media_data(self):
        harness.cut_recording(self, "cut.mp4")
        self.check_each_call("cut.mp4")

    def test_long_clip_written_in_parts(self):
        # More than 32 MiB of JSON, written part by part by two threads.
        clipgen(self.path("long.mp4"), "--seconds", "600")
        self.check_each_call("long.mp4")


if __name__ == "__main__":
    harness.main()
