"""The Windows build under Wine against the native build: same messages, same files.

Each case runs both programs on identical copies of a clip named "我的 视频 (1).mp4" and
compares exit status, standard output and standard error byte for byte (with the Windows
form of an absolute path put back to the native form) and every file left in the folder.

It also checks, through Windows calls under the emulator, that the video is free to be moved
and deleted while the program waits for Enter, and that names which Win32 would change (a
trailing dot or blank) and long paths convert.

Usage: windows_compare.py --program trackwright.exe --reference trackwright
           --clipgen clipgen --samples DIR --file-op file_op.exe -- EMULATOR...
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

import harness
from harness import at_prompt

ARGS = None
EMULATOR = []
NAME = "我的 视频 (1).mp4"
NOT_MP4 = b"\x00\x00\x00\x10ftypisom\x00\x00\x02\x00" + b"x" * 40


def run(command, cwd):
    r = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    return r.returncode, r.stdout, r.stderr


def windows_path(path):
    """The name Wine gives a native absolute path (its Z: drive is the root)."""
    return "Z:" + path.replace("/", "\\")


def without_reasons(text):
    """The system's reason after "open PATH: " differs between the systems; the rest may not."""
    return re.sub(rb"(open [^\n]*?\.(mp4|json|gpx)): [^\n]*", rb"\1: REASON", text)


class Compare(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tw-wincmp-")
        self.win = os.path.join(self.root, "windows")
        self.ref = os.path.join(self.root, "native")
        os.mkdir(self.win)
        os.mkdir(self.ref)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def put(self, source, name=NAME):
        for d in (self.win, self.ref):
            shutil.copyfile(source, os.path.join(d, name))

    def generated(self, *options):
        clip = os.path.join(self.root, "clip.mp4")
        subprocess.run([ARGS.clipgen, clip] + list(options), check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        self.put(clip)

    def folder(self, d):
        """Every file and folder below `d`, by relative path."""
        files = {}
        for top, dirs, names in os.walk(d):
            for name in dirs + names:
                p = os.path.join(top, name)
                if os.path.isdir(p):
                    files[os.path.relpath(p, d)] = "<dir>"
                    continue
                with open(p, "rb") as f:
                    files[os.path.relpath(p, d)] = f.read()
        return dict(sorted(files.items()))

    def compare(self, args=(NAME,), absolute=False, reasons=False, native_args=None):
        """Runs both programs, the native one with `native_args` when the path is written
        otherwise there; returns the native run's standard output for further checks."""
        win_args, ref_args = list(args), list(native_args or args)
        if absolute:
            ref_args = [os.path.join(self.ref, a) for a in args]
            win_args = [windows_path(os.path.join(self.win, a)) for a in args]
        win = run(EMULATOR + [ARGS.program] + win_args, self.win)
        ref = run([ARGS.reference] + ref_args, self.ref)
        win_out, win_err = win[1], win[2]
        if absolute or native_args:
            for w, r in zip(win_args, ref_args):
                w_base, r_base = os.path.splitext(w)[0], os.path.splitext(r)[0]
                win_out = win_out.replace(w_base.encode(), r_base.encode())
                win_err = win_err.replace(w_base.encode(), r_base.encode())
        ref_err = ref[2]
        if reasons:
            win_err, ref_err = without_reasons(win_err), without_reasons(ref_err)
        self.assertEqual(ref[0], 0)
        self.assertEqual(win[0], 0)
        self.assertEqual(win_out.decode(), ref[1].decode())
        self.assertEqual(win_err.decode(), ref_err.decode())
        self.assertNotIn(b"\r", win[1] + win[2])
        self.assertEqual(self.folder(self.win), self.folder(self.ref))
        return ref[1].decode()

    def test_generated_gps5_clip(self):
        self.generated("--seconds", "12")
        self.assertIn("我的 视频 (1).gpx", self.compare())

    def test_generated_gps9_clip_by_absolute_path(self):
        self.generated("--seconds", "5", "--gps9", "--co64", "--chunk", "2")
        self.assertIn("我的 视频 (1).gpx", self.compare(absolute=True))

    def test_camera_clip(self):
        self.put(os.path.join(ARGS.samples, "karma.mp4"))
        self.compare(absolute=True)
        self.assertIn("我的 视频 (1).json", os.listdir(self.win))

    def test_cut_recording(self):
        # A recording whose index was cut off: its payloads are found in the media data.
        with open(os.path.join(ARGS.samples, "karma.mp4"), "rb") as f:
            whole = f.read()
        cut = os.path.join(self.root, "cut.mp4")
        with open(cut, "wb") as f:
            f.write(whole[:whole.rindex(b"moov") - 4])
        self.put(cut)
        self.assertIn("已直接从媒体数据中找回 GPMF 数据", self.compare())

    def test_no_argument(self):
        self.compare(args=())

    def test_only_first_argument_counts(self):
        self.generated("--seconds", "2", "--no-gps")
        self.compare(args=(NAME, "other 100%.mp4"))

    def test_line_feed_ends_the_wait_while_input_stays_open(self):
        p = subprocess.Popen(EMULATOR + [ARGS.program], cwd=self.win, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            p.stdin.write(" \t\r\n".encode())
            p.stdin.flush()
            self.assertEqual(p.wait(timeout=60), 0)
            self.assertEqual(p.stdout.read().decode(), "\n按 Enter 键退出...\n")
        finally:
            p.kill()
            p.stdin.close()
            p.stdout.close()

    def test_video_is_free_while_the_prompt_waits(self):
        # Windows lets go of a deleted file's name only when its last handle closes, so the
        # name is gone at once only if the program no longer holds the video: after a good
        # run, after a failed extraction, and after running out of memory in extraction.
        cases = (("clip", ["我的 视频 (1).gpx", "我的 视频 (1).json"], ""),
                 ("not an MP4", [], "提取 GPMF 样本失败"),
                 ("out of memory", [], "内存不足，无法完成处理"))
        for case, outputs, error in cases:
            with self.subTest(case):
                folder = self.win
                for name in os.listdir(folder):
                    os.remove(os.path.join(folder, name))
                if case == "clip":
                    self.generated("--seconds", "3")
                elif case == "not an MP4":
                    with open(os.path.join(folder, NAME), "wb") as f:
                        f.write(NOT_MP4)
                else:
                    if not os.path.isdir(harness.SHM):
                        self.skipTest(f"no {harness.SHM} for a sparse file of 256 TiB")
                    folder = tempfile.mkdtemp(prefix="tw-wincmp-", dir=harness.SHM)
                    self.addCleanup(shutil.rmtree, folder, True)
                    harness.unholdable_clip(os.path.join(folder, NAME))
                with tempfile.TemporaryFile() as stderr:
                    with at_prompt(EMULATOR + [ARGS.program, NAME], folder, stderr=stderr):
                        moved = "已移走.mp4"
                        for op in (["move", NAME, moved], ["delete", moved]):
                            rc, _, err = run(EMULATOR + [ARGS.file_op] + op, folder)
                            self.assertEqual(rc, 0, f"{op}: {err.decode()}")
                        self.assertEqual(sorted(os.listdir(folder)), outputs)
                    stderr.seek(0)
                    self.assertIn(error, stderr.read().decode())

    def test_names_win32_would_change_and_long_paths(self):
        # Win32's full path strips trailing dots and blanks, so such names were "not found";
        # the names of the outputs follow the usual rule.
        self.generated("--seconds", "2")
        clip = os.path.join(self.root, "clip.mp4")
        long_folder = "长路径 " + "x" * 150
        long_name = "视频 " + "y" * 140 + ".mp4"
        cases = (("视频.mp4.", "视频.mp4.", "视频.mp4.json"),
                 ("视频2.mp4 ", "视频2.mp4 ", "视频2.json"),
                 ("目录.\\b.mp4", "目录./b.mp4", "目录.\\b.json"),
                 (long_folder + "\\" + long_name, os.path.join(long_folder, long_name), None))
        for win_arg, native_arg, json_name in cases:
            with self.subTest(win_arg):
                if json_name is None:
                    self.assertGreaterEqual(len(win_arg), 300)
                for d in (self.win, self.ref):
                    os.makedirs(os.path.dirname(os.path.join(d, native_arg)), exist_ok=True)
                    shutil.copyfile(clip, os.path.join(d, native_arg))
                out = self.compare((win_arg,), native_args=(native_arg,))
                if json_name:
                    self.assertIn("成功！已将完整的 GPMF 数据保存到: " + json_name.replace("\\", "/"),
                                  out)
                self.assertIn("成功！已将 GPS 轨迹数据保存到", out)

    def start_file_op(self, *op):
        """Starts file_op under the emulator in the Windows folder; returns it once it has said
        its first line (a hold is then in place)."""
        p = subprocess.Popen(EMULATOR + [ARGS.file_op] + list(op), cwd=self.win,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        self.addCleanup(p.stdout.close)
        self.addCleanup(p.stderr.close)
        return p

    def outputs(self, folder):
        """The JSON and GPX files of a run in `folder`, and any temporary file left there."""
        found = self.folder(folder)
        found.pop(NAME, None)
        return found

    def test_old_files_held_by_a_viewer(self):
        # A viewer holds the old file open for reading, sharing reading and writing but not
        # deleting: the file cannot be replaced, so it is written in place, at once; an old
        # file longer than the new one ends where the new text does. A viewer that does not
        # share writing refuses the run before anything is written.
        self.generated("--seconds", "30")
        self.compare()
        new = self.outputs(self.ref)
        json_name, gpx_name = sorted(new)[1], sorted(new)[0]
        short = {json_name: b"older json", gpx_name: b"older gpx"}
        longer = {name: text + b"\n(older and longer)" * 1000 for name, text in new.items()}
        for held, seconds, sharing, old in ((json_name, "2", "rw", short),
                                            (gpx_name, "60", "rw", short),
                                            (json_name, "60", "r", short),
                                            (json_name, "60", "rw", longer),
                                            (gpx_name, "60", "rw", longer)):
            with self.subTest(held=held, seconds=seconds, sharing=sharing,
                              longer=old is longer):
                for name, data in old.items():
                    with open(os.path.join(self.win, name), "wb") as f:
                        f.write(data)
                holder = self.start_file_op("hold", held, seconds, sharing)
                self.assertEqual(holder.stdout.readline().strip(), b"held")
                started = time.monotonic()
                rc, out, err = run(EMULATOR + [ARGS.program, NAME], self.win)
                elapsed = time.monotonic() - started
                self.assertEqual(rc, 0)
                if sharing == "rw":
                    self.assertEqual(err, b"")
                    self.assertLess(elapsed, 20)
                    self.assertEqual(self.outputs(self.win), new)
                else:
                    step = "JSON" if held == json_name else "GPX"
                    self.assertTrue(err.decode().startswith(
                        f"\n错误: 写入 {step} 文件失败: open {held}: "), err.decode())
                    self.assertEqual(self.outputs(self.win), old)
                holder.kill()
                holder.wait()

    def test_old_file_read_by_a_scanner(self):
        # A virus scanner or an indexer reads the old file, sharing everything; but a file that
        # is open cannot be replaced. The replacement is tried again until it passes, and after
        # 5 seconds the target is written in place, which keeps the file (the same file, new
        # text). Either way the run succeeds. (The new file itself cannot be held by such a
        # program: it stays open, with its deletion, until it is in place.)
        self.generated("--seconds", "60")
        self.compare()
        new = self.outputs(self.ref)
        json_name = sorted(new)[1]
        for seconds in ("1", "7"):
            with self.subTest(seconds=seconds):
                for name in new:
                    with open(os.path.join(self.win, name), "wb") as f:
                        f.write(b"older")
                old_json = os.stat(os.path.join(self.win, json_name)).st_ino
                scanner = self.start_file_op("hold", json_name, seconds, "rwd")
                self.assertEqual(scanner.stdout.readline().strip(), b"held")
                started = time.monotonic()
                rc, out, err = run(EMULATOR + [ARGS.program, NAME], self.win)
                elapsed = time.monotonic() - started
                self.assertEqual((rc, err), (0, b""))
                self.assertEqual(scanner.wait(timeout=60), 0, scanner.stderr.read().decode())
                self.assertEqual(self.outputs(self.win), new)
                in_place = os.stat(os.path.join(self.win, json_name)).st_ino == old_json
                # The run waited out the scan, which began just before it, or the tries of up
                # to 5 seconds (which end before a pause would pass them) before it.
                if seconds == "1":
                    self.assertTrue(0.9 <= elapsed < 4.5, elapsed)
                    self.assertFalse(in_place)
                else:
                    self.assertTrue(4.5 <= elapsed < 20, elapsed)
                    self.assertTrue(in_place)

    def test_a_folder_that_keeps_files_names_each_temporary_file_left(self):
        # A folder that lets files be made and written but neither renamed nor deleted (an
        # append-only folder, which binds root too): no replacement passes, so after the tries
        # each target is written in place, the old JSON and the GPX that was not there; each
        # temporary file stays, marked for deletion or not, and a warning names it.
        self.generated("--seconds", "5")
        self.compare()
        new = self.outputs(self.ref)
        json_name, gpx_name = sorted(new)[1], sorted(new)[0]
        os.remove(os.path.join(self.win, gpx_name))
        with open(os.path.join(self.win, json_name), "wb") as f:
            f.write(b"older json")
        r = subprocess.run(["chattr", "+a", self.win], capture_output=True)
        if r.returncode != 0:
            self.skipTest("no append-only folder here: " + r.stderr.decode().strip())
        try:
            rc, out, err = run(EMULATOR + [ARGS.program, NAME], self.win)
        finally:
            subprocess.run(["chattr", "-a", self.win], check=True)
        self.assertEqual(rc, 0)
        left = sorted(f for f in os.listdir(self.win) if f.startswith(".trackwright-"))
        self.assertEqual(len(left), 2, os.listdir(self.win))
        warned = re.findall(r"警告: 无法删除临时文件 (.*)，可以手动删除。\n", err.decode())
        self.assertEqual(sorted(w.rsplit("\\", 1)[-1] for w in warned), left, err.decode())
        self.assertIn(f"成功！已将 GPS 轨迹数据保存到: {gpx_name}", out.decode())
        # Each file left holds a complete new text.
        kept = self.outputs(self.win)
        self.assertEqual(sorted(kept.pop(n) for n in left), sorted(new.values()))
        self.assertEqual(kept, new)

    def digests(self, folder):
        """(size, CRC-32) of every file in `folder` but the video."""
        found = {}
        for name in sorted(os.listdir(folder)):
            if name != NAME:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                found[name] = (len(data), zlib.crc32(data))
        return found

    def test_a_killed_run_leaves_no_temporary_file(self):
        # The console closed (Wine's process killed) or the process ended by TerminateProcess
        # while an hour's files are written: the temporary file, marked for deletion from the
        # start, goes with the process's handles. Each file is then the old one or the complete
        # new one, and there is no other file beside them.
        if not os.path.isdir(harness.SHM):
            self.skipTest(f"no {harness.SHM} for an hour's files")
        folder = tempfile.mkdtemp(prefix="tw-wincmp-", dir=harness.SHM)
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run([ARGS.clipgen, os.path.join(folder, NAME), "--seconds", "3600"],
                       check=True, timeout=120, stdout=subprocess.DEVNULL)
        rc, _, _ = run([ARGS.reference, NAME], folder)
        self.assertEqual(rc, 0)
        new = self.digests(folder)
        json_name, gpx_name = sorted(new)[1], sorted(new)[0]
        old_texts = {json_name: b"older json", gpx_name: b"older gpx"}
        old = {name: (len(data), zlib.crc32(data)) for name, data in old_texts.items()}
        json_path = os.path.join(folder, json_name)
        # Killed once the first bytes are written: the file is marked a moment after it is
        # made, and under Wine each of those steps takes a call to its server.
        for how, name, share in (("kill", json_name, 0), ("kill", json_name, 0.5),
                                 ("kill", gpx_name, 0), ("TerminateProcess", json_name, 0.5)):
            with self.subTest(how=how, name=name, share=share):
                for file in os.listdir(folder):
                    if file != NAME:
                        os.remove(os.path.join(folder, file))
                for file, data in old_texts.items():
                    with open(os.path.join(folder, file), "wb") as f:
                        f.write(data)
                json_before = os.stat(json_path).st_ino
                size = max(1, int(new[name][0] * share))
                if how == "kill":
                    p = subprocess.Popen(EMULATOR + [ARGS.program, NAME], cwd=folder,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                    try:
                        self.kill_while_writing(p, folder, size, lambda: (
                            name == json_name or os.stat(json_path).st_ino != json_before))
                    finally:
                        p.kill()
                        p.wait()
                else:
                    rc, out, err = run(EMULATOR + [ARGS.file_op, "terminate", ".", str(size),
                                                   windows_path(ARGS.program), NAME], folder)
                    self.assertEqual(rc, 0, err.decode())
                    seen = re.findall(rb"terminated at (\d+) bytes", out)
                    self.assertLess(int(seen[-1]), new[name][0])
                # Wine's server closes a killed process's handles a moment later.
                deadline = time.monotonic() + 10
                while (time.monotonic() < deadline
                       and any(f.endswith(".tmp") for f in os.listdir(folder))):
                    time.sleep(0.05)
                found = self.digests(folder)
                self.assertEqual(sorted(found), sorted(new))
                for file, digest in found.items():
                    self.assertIn(digest, (old[file], new[file]), file)
                if name == gpx_name:
                    self.assertEqual(found[json_name], new[json_name])

    def kill_while_writing(self, p, folder, size, ready):
        """Kills `p` once, after `ready()`, its temporary file in `folder` holds at least
        `size` bytes."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.001)  # a part of 4 MiB takes longer to write; other tests run meanwhile
            if not ready():
                continue
            for name in os.listdir(folder):
                try:
                    if (name.startswith(".trackwright-")
                            and os.path.getsize(os.path.join(folder, name)) >= size):
                        p.send_signal(signal.SIGKILL)
                        return
                except FileNotFoundError:
                    pass  # put in place while we looked
        self.fail(f"no temporary file of {size} bytes or more was seen")

    def test_no_room_to_write_in_place_keeps_the_new_text(self):
        # A target held by a viewer is written in place. On a drive with room for the new file
        # but not for a second copy of it, the copy into the target fails: the new text stays
        # complete in the temporary file, which the error names. (Windows makes the target as
        # long as the new text before it writes, so that the old text stays too; Wine's files
        # take no room until they are written, so here the target may be cut short.)
        self.generated("--seconds", "60")
        self.compare()
        new = self.outputs(self.ref)
        json_name = sorted(new)[1]
        video = os.path.getsize(os.path.join(self.ref, NAME))
        drive_folder = tempfile.mkdtemp(dir=self.root)
        room = video + len(new[json_name]) * 3 // 2 + (64 << 10)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room}", "tmpfs", drive_folder],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("no tmpfs may be mounted here: " + r.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", drive_folder], check=True)
        letter = self.map_drive(drive_folder)
        shutil.copyfile(os.path.join(self.ref, NAME), os.path.join(drive_folder, NAME))
        with open(os.path.join(drive_folder, json_name), "wb") as f:
            f.write(b"older json")
        holder = self.start_file_op("hold", f"{letter}\\{json_name}", "60", "rw")
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        rc, out, err = run(EMULATOR + [ARGS.program, f"{letter}\\{NAME}"], self.win)
        self.assertEqual(rc, 0)
        left = [f for f in os.listdir(drive_folder) if f.startswith(".trackwright-")]
        self.assertEqual(len(left), 1, left)
        with open(os.path.join(drive_folder, left[0]), "rb") as f:
            self.assertTrue(f.read() == new[json_name])
        # The system's words for a full disk ("Disk full." under Wine in English), then where
        # the new text is.
        self.assertRegex(err.decode(), re.escape(
            f"\n错误: 写入 JSON 文件失败: write {letter}\\{json_name}: ") + r"[^\n]*(?i:full|space)"
            + r"[^\n]*" + re.escape(f"（新内容已完整保存在: {letter}\\{left[0]}）\n") + "$")
        holder.kill()

    def map_drive(self, folder):
        """Gives `folder` a free drive letter in Wine's prefix, for this test; returns "X:"."""
        prefix = next((a.split("=", 1)[1] for a in EMULATOR if a.startswith("WINEPREFIX=")),
                      os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")))
        devices = os.path.join(prefix, "dosdevices")
        for letter in "tuvwxy":
            link = os.path.join(devices, letter + ":")
            if not os.path.lexists(link):
                os.symlink(folder, link)
                self.addCleanup(os.remove, link)
                return letter.upper() + ":"
        self.skipTest("no free drive letter in " + devices)

    def test_not_an_mp4(self):
        for d in (self.win, self.ref):
            with open(os.path.join(d, NAME), "wb") as f:
                f.write(NOT_MP4)
        self.compare()

    def test_missing_file(self):
        self.compare(args=("不存在 %s.mp4",), absolute=True, reasons=True)

    def test_json_path_taken_by_a_folder(self):
        self.generated("--seconds", "2")
        for d in (self.win, self.ref):
            os.mkdir(os.path.join(d, "我的 视频 (1).json"))
        self.compare(reasons=True)


def main():
    global ARGS, EMULATOR
    ARGS, EMULATOR, argv = harness.emulated_main(
        ("--program", "--reference", "--clipgen", "--samples", "--file-op"))
    for name in ("program", "reference", "clipgen", "samples", "file_op"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
