"""The clip generator's own refusals: an option it would leave unused, or a recording it cannot
take the payloads of, ends it with status 2 and the reason, and no clip."""
import os
import subprocess

import harness


class ClipGenerator(harness.TempDirTest):
    def test_refusals(self):
        harness.clipgen(self.path("whole.mp4"), "--seconds", "3")
        with open(self.path("whole.mp4"), "rb") as f:
            whole = f.read()
        with open(self.path("noindex.mp4"), "wb") as f:
            f.write(whole[:whole.rindex(b"moov") - 4])
        karma = os.path.join(harness.ARGS.samples, "karma.mp4")
        cases = [
            (["--tile", "5"], "--tile and --drop need --raw or --track"),
            (["--drop", "GPS5"], "--tile and --drop need --raw or --track"),
            (["--raw", self.path("whole.mp4"), "--track", karma],
             "--raw and --track: one source only"),
            (["--track", self.path("noindex.mp4")], self.path("noindex.mp4") + ": no complete index"),
            (["--track", self.path("none.mp4")],
             "open %s: No such file or directory" % self.path("none.mp4")),
            (["--track", self.dir], "open %s: Is a directory" % self.dir),
        ]
        for options, reason in cases:
            with self.subTest(options=options):
                r = subprocess.run([harness.ARGS.clipgen, self.path("out.mp4")] + options,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (2, "clipgen: " + reason + "\n"))
                self.assertFalse(os.path.exists(self.path("out.mp4")))


if __name__ == "__main__":
    harness.main()
