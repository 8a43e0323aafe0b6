"""The Windows download as a user gets it: unpacked into a fresh folder and run from there.

The zip must hold exactly this build's trackwright.exe and the guide, the guide in the form
that Notepad shows right (byte order mark, CRLF) and under a name that Windows' own unzip
reads as UTF-8. The unpacked program, run under the emulator on a generated clip in another
folder, must write the same files as the native build.

Usage: windows_package.py --zip X.zip --program trackwright.exe --guide GUIDE.txt
           --version V --reference trackwright --clipgen clipgen -- EMULATOR...
"""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness

ARGS = None
EMULATOR = []
GUIDE = "使用说明.txt"
CLIP = "GX010042 骑行.MP4"


class Package(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tw-winpkg-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def unpacked(self):
        folder = os.path.join(self.root, "解压")
        subprocess.run(["unzip", "-q", ARGS.zip, "-d", folder], check=True, timeout=60)
        return folder

    def test_zip_holds_this_program_and_the_guide(self):
        self.assertTrue(os.path.isfile(ARGS.zip), "run scripts/package-windows.sh first")
        with zipfile.ZipFile(ARGS.zip) as z:
            self.assertIsNone(z.testzip())
            entries = {i.filename: i for i in z.infolist()}
        self.assertEqual(sorted(entries), sorted(["trackwright.exe", GUIDE]))
        self.assertTrue(entries[GUIDE].flag_bits & 0x800, "name not flagged as UTF-8")
        self.assertEqual(os.path.basename(ARGS.zip), f"trackwright-{ARGS.version}-win64.zip")

        folder = self.unpacked()
        self.assertEqual(sorted(os.listdir(folder)), sorted(entries))
        with open(os.path.join(folder, "trackwright.exe"), "rb") as f, \
                open(ARGS.program, "rb") as built:
            self.assertEqual(f.read(), built.read(), "stale zip: run scripts/package-windows.sh")
        with open(os.path.join(folder, GUIDE), "rb") as f:
            guide = f.read()
        self.assertTrue(guide.startswith(b"\xef\xbb\xbf"))
        self.assertEqual(guide.count(b"\n"), guide.count(b"\r\n"))
        self.assertEqual(guide.count(b"\r"), guide.count(b"\r\n"))
        with open(ARGS.guide, encoding="utf-8") as f:
            source = f.read().replace("@VERSION@", ARGS.version)
        self.assertEqual(guide[3:].decode("utf-8").replace("\r\n", "\n"), source)
        self.assertIn(f"Trackwright {ARGS.version} ", source.splitlines()[0])

    def test_unpacked_program_converts_a_clip(self):
        folder = self.unpacked()
        videos = os.path.join(self.root, "我的视频")
        reference = os.path.join(self.root, "native")
        os.mkdir(videos)
        os.mkdir(reference)
        clip = os.path.join(videos, CLIP)
        subprocess.run([ARGS.clipgen, clip, "--seconds", "5"], check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        shutil.copyfile(clip, os.path.join(reference, CLIP))

        # As after a drop: the full path of the video, the program's folder as the current one.
        win = subprocess.run(EMULATOR + [os.path.join(folder, "trackwright.exe"),
                                         "Z:" + clip.replace("/", "\\")],
                             cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        ref = subprocess.run([ARGS.reference, CLIP], cwd=reference, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        out = win.stdout.decode()
        self.assertEqual(win.returncode, 0)
        self.assertEqual(win.stderr, b"")
        self.assertIn("成功！已将 GPS 轨迹数据保存到: ", out)
        self.assertTrue(out.endswith("\n所有操作已完成！\n\n按 Enter 键退出...\n"), out)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["trackwright.exe", GUIDE]))
        for ext in (".json", ".gpx"):
            name = os.path.splitext(CLIP)[0] + ext
            with open(os.path.join(videos, name), "rb") as w, \
                    open(os.path.join(reference, name), "rb") as r:
                self.assertEqual(w.read(), r.read(), name)


def main():
    global ARGS, EMULATOR
    ARGS, EMULATOR, argv = harness.emulated_main(
        ("--zip", "--program", "--guide", "--version", "--reference", "--clipgen"))
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
