"""The console front end, checked byte for byte on the built program."""
import os
import shutil
import subprocess
import tempfile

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

    def test_an_error_line_one_write_while_it_fits_its_buffer(self):
        # The report is written from a line of 1024 bytes on the stack, as one write where
        # "\n错误: ", the text and its newline fit (a text of up to 1014 bytes), else in three;
        # a missing path of 962 to 964 bytes makes texts of 1014 to 1016.
        head = "\n错误: "
        for size in (1014, 1015, 1016):
            with self.subTest(size=size):
                path = "/".join(["d" * 199] * 4) + "/" + "e" * (size - 52 - 4 * 200)
                text = f"无法打开文件: open {path}: No such file or directory"
                self.assertEqual(len(text.encode()), size)
                log = self.path(f"writes-{size}")
                env = dict(os.environ, TW_WRITES_LOG=log)
                if harness.ARGS.watch_calls:
                    env["LD_PRELOAD"] = os.path.abspath(harness.ARGS.watch_calls)
                r = subprocess.run([harness.ARGS.program, path], cwd=self.dir, env=env,
                                   input=b"", capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr.decode(), head + text + "\n")
                if harness.ARGS.watch_calls:
                    with open(log) as f:
                        writes = [int(n) for n in f.read().split()]
                    head_bytes = len(head.encode())
                    self.assertEqual(writes, [head_bytes + size + 1] if size <= 1014
                                     else [head_bytes, size, 1])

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

    def test_console_that_refuses_writes_or_went_away_does_not_stop_the_conversion(self):
        # A full device, or a pipe whose reader has gone (`trackwright clip.mp4 | head -c 1`),
        # must not end the run early. A damaged payload makes a warning on standard error too.
        harness.clipgen(self.path("clip.mp4"), "--seconds", "3", "--corrupt", "1")
        rc, _, err = run(["clip.mp4"], self.dir)
        self.assertEqual(rc, 0)
        self.assertIn("警告", err)
        written = {}
        for n in ("clip.json", "clip.gpx"):
            with open(self.path(n), "rb") as f:
                written[n] = f.read()

        def closed_pipe():
            r, w = os.pipe()
            os.close(r)
            return w

        program = harness.ARGS.program
        cases = {
            "both on a full device": lambda: (open("/dev/full", "wb"), open("/dev/full", "wb")),
            "output to a closed pipe": lambda: (closed_pipe(), subprocess.DEVNULL),
            "errors to a closed pipe": lambda: (subprocess.DEVNULL, closed_pipe()),
            "| head -c 1": None,
        }
        for case, streams in cases.items():
            with self.subTest(case):
                for n in written:
                    if os.path.exists(self.path(n)):
                        os.remove(self.path(n))
                if streams is None:
                    # The status of the pipeline is the program's.
                    r = subprocess.run(
                        ["bash", "-c", 'set -o pipefail; "$0" clip.mp4 | head -c 1', program],
                        cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertEqual(len(r.stdout), 1)
                else:
                    out, err = streams()
                    try:
                        r = subprocess.run([program, "clip.mp4"], cwd=self.dir, input=b"",
                                           stdout=out, stderr=err, timeout=60)
                    finally:
                        for s in (out, err):
                            if isinstance(s, int) and s > 0:
                                os.close(s)
                            elif hasattr(s, "close"):
                                s.close()
                self.assertEqual(r.returncode, 0)
                for n, data in written.items():
                    with open(self.path(n), "rb") as f:
                        self.assertEqual(f.read(), data, n)

    def test_video_is_closed_while_the_prompt_waits(self):
        # After a good run, a failed extraction, and running out of memory in extraction.
        harness.clipgen(self.path("clip.mp4"), "--seconds", "2")
        with open(self.path("notes.mp4"), "wb") as f:
            f.write(b"no video")
        cases = [(self.dir, "clip.mp4", ""),
                 (self.dir, "notes.mp4", "提取 GPMF 样本失败"),
                 (harness.SHM, "huge.mp4", "内存不足，无法完成处理")]
        for folder, name, error in cases:
            with self.subTest(name):
                if name == "huge.mp4":
                    if not os.path.isdir(folder):
                        self.skipTest(f"no {folder} for a sparse file of 256 TiB")
                    folder = tempfile.mkdtemp(prefix="tw-e2e-", dir=folder)
                    self.addCleanup(shutil.rmtree, folder, True)
                    harness.unholdable_clip(os.path.join(folder, name))
                with tempfile.TemporaryFile() as stderr:
                    with harness.at_prompt([harness.ARGS.program, name], folder,
                                           stderr=stderr) as p:
                        fds = f"/proc/{p.pid}/fd"
                        held = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
                        self.assertNotIn(os.path.join(folder, name), held)
                    stderr.seek(0)
                    self.assertIn(error, stderr.read().decode())


if __name__ == "__main__":
    harness.main()
