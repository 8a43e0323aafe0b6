"""Running out of memory at each allocation of a run: a preloaded shim (fail_alloc.cpp) fails one
allocation of the program, a run for each. Every run ends in the report or in success, with
status 0 and the Enter prompt; what it said before the report is what a whole run says up to
there, in the same order; no temporary file is left, and each output file is either the older
one or the whole new one."""
import concurrent.futures
import os

import harness
from harness import PROMPT, clipgen, read

REPORT = "\n错误: 内存不足，无法完成处理\n"
OLDER = b"an older file"


def shim_run(folder, video, fail_at=None):
    """Runs the program on `video` in `folder` under the shim, failing allocation `fail_at`
    (none if None). Returns (status, stdout, stderr, allocations made)."""
    rc, out, err, counted = harness.preloaded_run(
        harness.ARGS.fail_alloc, folder, video, "TW_ALLOC_COUNT",
        {"TW_FAIL_ALLOC": None if fail_at is None else str(fail_at)})
    return rc, out, err, None if counted is None else int(counted)


def sampled(first, every, last):
    """The first and last allocations of a run, and every so many between them."""
    def points(total):
        return sorted(set(range(1, min(first, total) + 1)) | set(range(first, total, every))
                      | set(range(max(1, total - last + 1), total + 1)))
    return points


class FailedAllocations(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        if not harness.ARGS.fail_alloc:
            self.skipTest("no shim to fail allocations in this build (Linux without sanitizers)")
        if harness.is_asan(harness.ARGS.program):
            self.skipTest("the address sanitizer owns the allocator")

    def check_each_allocation(self, video, points=None):
        """Converts `video` (in the test's folder) once whole, then once for each allocation of
        that run (or those `points` picks from the count) with that allocation failing. Half the
        runs find older output files in place."""
        name = os.path.splitext(video)[0]
        outputs = [name + ".json", name + ".gpx"]
        workers = self.run_folders(video)

        folder = workers.get()
        rc, whole_out, whole_err, total = shim_run(folder, video)
        self.assertEqual(rc, 0)
        self.assertTrue(whole_out.endswith(PROMPT), whole_out)
        whole = {}
        for o in outputs:
            if os.path.exists(os.path.join(folder, o)):
                whole[o] = read(os.path.join(folder, o))
                os.remove(os.path.join(folder, o))
        workers.put(folder)

        def check(n):
            """What is wrong with the run whose allocation `n` fails (None if nothing), and
            whether it ended as the whole run does."""
            folder = workers.get()
            try:
                older = n % 2 == 1
                for o in outputs:
                    path = os.path.join(folder, o)
                    if older:
                        with open(path, "wb") as f:
                            f.write(OLDER)
                    elif os.path.exists(path):
                        os.remove(path)
                rc, out, err, _ = shim_run(folder, video, n)
                if rc != 0 or not out.endswith(PROMPT):
                    return "status %d, %r, %r" % (rc, out[-60:], err[-120:]), False
                left = sorted(os.listdir(folder))
                kept = [o for o in outputs if o in left]
                if left != sorted([video] + kept):
                    return "files left: %s" % left, False
                if older and kept != outputs:
                    return "an older file is gone", False
                for o in kept:
                    if read(os.path.join(folder, o)) not in [whole.get(o)] + [OLDER] * older:
                        return "%s is neither the older file nor the whole new one" % o, False
                if (out, err) == (whole_out, whole_err):
                    if any(read(os.path.join(folder, o)) != whole[o] for o in whole):
                        return "ended as a whole run, but not all its files are there", True
                    return None, True
                if not err.endswith(REPORT):
                    return "no report: %r" % err[-200:], False
                if not whole_out.startswith(out[:-len(PROMPT)]) or \
                        not whole_err.startswith(err[:-len(REPORT)]):
                    return "said what a whole run does not say: %r, %r" % (out, err), False
                return None, False
            finally:
                workers.put(folder)

        chosen = points(total) if points else range(1, total + 1)
        with concurrent.futures.ThreadPoolExecutor(workers.qsize()) as pool:
            results = list(zip(chosen, pool.map(check, chosen)))
        found = [(n, fault) for n, (fault, _) in results if fault]
        same = sum(1 for _, (_, ended) in results if ended)
        # A failure the program meets without running out of memory (a second thread that
        # cannot start) ends as a whole run does.
        print("%s: %d allocations, %d runs: %d faulty, %d as a whole run" %
              (video, total, len(chosen), len(found), same))
        self.assertEqual(found[:5], [], "%d of %d runs" % (len(found), len(chosen)))
        self.assertLess(same, len(chosen) // 10)

    def test_camera_recording(self):
        self.copy_sample("karma.mp4")
        self.check_each_allocation("karma.mp4")

    def test_gps_clip_with_a_damaged_payload(self):
        clipgen(self.path("gps.mp4"), "--seconds", "10", "--corrupt", "3")
        self.check_each_allocation("gps.mp4")

    def test_recording_cut_short_inside_its_media_data(self):
        harness.cut_recording(self, "cut.mp4")
        self.check_each_allocation("cut.mp4")

    def test_recording_tiled_into_a_longer_one(self):
        # A camera's payloads in turn for 40 samples: two devices in each, as the store and the
        # JSON writer take them reading by reading.
        clipgen(self.path("tiled.mp4"), "--track", os.path.join(harness.ARGS.samples, "karma.mp4"),
                "--tile", "40", "--duration", "1001")
        self.check_each_allocation("tiled.mp4")

    def test_file_without_index(self):
        # Cut before its index: acquisition falls back to searching the media data.
        clipgen(self.path("whole.mp4"), "--seconds", "20")
        moov = read(self.path("whole.mp4")).rindex(b"moov") - 4
        os.remove(self.path("whole.mp4"))
        clipgen(self.path("noindex.mp4"), "--seconds", "20", "--cut", str(moov))
        self.check_each_allocation("noindex.mp4")

    def test_gps_only_clip(self):
        # The GPX file is the longer part of the run.
        clipgen(self.path("gps.mp4"), "--seconds", "30", "--gps-only")
        self.check_each_allocation("gps.mp4")

    def test_file_without_telemetry(self):
        # A run that ends in another report.
        with open(self.path("notes.mp4"), "wb") as f:
            f.write(b"hello, this is no video at all")
        self.check_each_allocation("notes.mp4")

    def test_long_clip_written_by_two_threads(self):
        # More than 32 MiB of JSON, and payloads decoded on two threads in several batches,
        # two of them damaged. Its allocations are sampled.
        clipgen(self.path("long.mp4"), "--seconds", "600", "--corrupt", "100",
                "--corrupt", "400")
        self.check_each_allocation("long.mp4", sampled(100, 151, 150))


if __name__ == "__main__":
    harness.main()
