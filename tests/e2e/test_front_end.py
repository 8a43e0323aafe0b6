"""The console front end, checked byte for byte on the built program."""
import os
import subprocess

import harness
from harness import DONE, PROMPT, run


class FrontEnd(harness.TempDirTest):
    def test_no_argument_shows_usage(self):
        rc, out, err = run([], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(out, PROMPT)
        self.assertEqual(err, "\n错误: 使用方法: 将一个 GoPro MP4 文件拖拽到此程序的 exe 文件上。\n")
        self.assertEqual(self.files(), [])

    def test_missing_file_with_percent_sign(self):
        rc, out, err = run(["nope%d %s.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "正在处理文件: nope%d %s.mp4\n" + PROMPT)
        self.assertEqual(
            err, "\n错误: 无法打开文件: open nope%d %s.mp4: No such file or directory\n")
        self.assertEqual(self.files(), [])

    def test_file_without_gpmf_track(self):
        with open(self.path("notes.mp4"), "wb") as f:
            f.write(b"hello, this is no video at all")
        rc, out, err = run(["notes.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "正在处理文件: notes.mp4\n" + PROMPT)
        self.assertEqual(err, "\n错误: 提取 GPMF 样本失败: 未在此文件中找到 GPMF 数据轨道\n")
        self.assertEqual(self.files(), ["notes.mp4"])

    def test_extra_arguments_are_ignored(self):
        rc, out, err = run(["missing.mp4", "other.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith("正在处理文件: missing.mp4\n"))
        self.assertNotIn("other.mp4", out + err)

    def test_typed_text_before_enter_ends_the_wait(self):
        rc, out, _ = run([], self.dir, stdin=b"  some text\nnext line\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out, PROMPT)

    def test_console_that_refuses_writes_does_not_stop_the_conversion(self):
        # A console that has gone away (here a full device) must not end the run early.
        harness.clipgen(self.path("clip.mp4"), "--seconds", "2")
        rc, _, _ = run(["clip.mp4"], self.dir)
        self.assertEqual(rc, 0)
        written = {}
        for n in ("clip.json", "clip.gpx"):
            with open(self.path(n), "rb") as f:
                written[n] = f.read()
            os.remove(self.path(n))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([harness.ARGS.program, "clip.mp4"], cwd=self.dir, input=b"",
                               stdout=full, stderr=full, timeout=60)
        self.assertEqual(r.returncode, 0)
        for n, data in written.items():
            with open(self.path(n), "rb") as f:
                self.assertEqual(f.read(), data, n)

    def test_video_is_closed_while_the_prompt_waits(self):
        harness.clipgen(self.path("clip.mp4"), "--seconds", "2")
        with open(self.path("notes.mp4"), "wb") as f:
            f.write(b"no video")
        for name in ("clip.mp4", "notes.mp4"):
            with self.subTest(name):
                with harness.at_prompt([harness.ARGS.program, name], self.dir) as p:
                    fds = f"/proc/{p.pid}/fd"
                    held = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
                    self.assertNotIn(self.path(name), held)


if __name__ == "__main__":
    harness.main()
