"""The Debian package as a user gets it: its files, what Debian's tools say of it, and the
package unpacked into a fresh root (as dpkg would install it) and run from there.

The package must hold exactly the installation, each file as the sources make it today (else
it is stale). Unpacked, its program must convert a recording to the same bytes as this build's
program, GLib must offer its entry for the videos GoPro cameras write, and GLib's launcher must
run the entry's Exec line, in a terminal, on a path with spaces and Chinese characters.

Usage: linux_package.py --dist DIR --version V --program trackwright --clipgen clipgen
           --samples DIR
"""
import gzip
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import harness

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINUX = os.path.join(ROOT, "packaging", "linux")
WINDOWS = os.path.join(ROOT, "packaging", "windows")
ARGS = None
DOC = "usr/share/doc/trackwright"
ENTRY = "usr/share/applications/trackwright.desktop"
GUIDE = f"{DOC}/使用说明.txt"
MANUAL = "usr/share/man/man1/trackwright.1.gz"
SIZES = (16, 32, 48, 256)
ICONS = [f"usr/share/icons/hicolor/{s}x{s}/apps/trackwright.png" for s in SIZES]
# Debian's policy asks every package for its copyright and changelog; nothing else is there.
FILES = ["usr/bin/trackwright", ENTRY, MANUAL, GUIDE, f"{DOC}/copyright",
         f"{DOC}/changelog.gz"] + ICONS


def deb_path():
    arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()
    return os.path.join(ARGS.dist, f"trackwright_{ARGS.version}_{arch}.deb")


def unpacked(root):
    """The package's path, its files unpacked under `root` as dpkg would install them."""
    deb = deb_path()
    if not os.path.isfile(deb):
        raise AssertionError(f"no {deb}: run scripts/package-linux.sh first")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
    return deb


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def entry_keys(text):
    lines = text.splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if line and not line.startswith("#"))


class Package(unittest.TestCase):
    """The package as a file: its members, its control data and Debian's checks."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tw-deb-")
        cls.deb = unpacked(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def test_holds_exactly_the_installation_owned_by_root(self):
        listing = run(["dpkg-deb", "-c", self.deb], check=True).stdout.splitlines()
        members = {}
        for line in listing:
            mode, owner, _, _, _, name = line.split(None, 5)
            members[name.removeprefix("./").rstrip("/")] = (mode, owner)
        files = {n: m for n, m in members.items() if not m[0].startswith("d")}
        self.assertEqual(sorted(files), sorted(FILES))
        # The folders are those that lead to our files, none more.
        folders = {"/".join(f.split("/")[:i]) for f in FILES for i in range(1, f.count("/") + 1)}
        self.assertEqual(sorted(set(members) - set(files)), sorted(folders))
        for name, (mode, owner) in members.items():
            with self.subTest(name=name):
                self.assertEqual(owner, "root/root")
                want = "-rwxr-xr-x" if name == "usr/bin/trackwright" else "-rw-r--r--"
                self.assertEqual(mode, "drwxr-xr-x" if name in folders else want)

    def test_control_data_comes_from_the_project_and_the_program(self):
        self.assertEqual(self.field("Package"), "trackwright")
        self.assertEqual(self.field("Version"), ARGS.version)
        self.assertIn("@", self.field("Maintainer"))
        self.assertTrue(self.field("Description"))
        # Taken from the program's own dynamic links, with versions.
        depends = [d.split(" ")[0] for d in self.field("Depends").split(", ")]
        self.assertIn("libc6", depends)
        self.assertIn("libstdc++6", depends)
        # No maintainer scripts and no conffiles: removing the package leaves nothing behind.
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.deb], check=True,
                                 capture_output=True).stdout
        names = subprocess.run(["tar", "-t"], input=control, capture_output=True,
                               check=True).stdout.decode().split()
        self.assertEqual(sorted(n.removeprefix("./") for n in names if n != "./"),
                         ["control", "md5sums"])

    def test_each_file_is_what_the_sources_make(self):
        def at(name):
            return os.path.join(self.root, name)

        with open(at("usr/bin/trackwright"), "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        self.assertEqual(read(at(ENTRY)), read(os.path.join(LINUX, "trackwright.desktop")))
        guide = read(os.path.join(WINDOWS, "使用说明.txt"), "r").replace("@VERSION@", ARGS.version)
        self.assertEqual(read(at(GUIDE), "r"), guide)
        # The manual names this version and the folder the guide is in.
        manual = read(os.path.join(LINUX, "trackwright.1.in"), "r")
        manual = manual.replace("@PROJECT_VERSION@", ARGS.version)
        manual = manual.replace("@CMAKE_INSTALL_FULL_DOCDIR@", "/" + DOC)
        self.assertEqual(gzip.decompress(read(at(MANUAL))).decode(), manual)
        changelog = gzip.decompress(read(at(f"{DOC}/changelog.gz"))).decode()
        self.assertTrue(changelog.startswith(f"trackwright ({ARGS.version}) "), changelog)
        # The icons are the Windows icon's drawing, each at the size its folder names.
        with tempfile.TemporaryDirectory() as tmp:
            drawn = []
            for size in SIZES:
                drawn += ["--png", str(size), os.path.join(tmp, f"{size}.png")]
            subprocess.run([sys.executable, os.path.join(WINDOWS, "make_icon.py")] + drawn,
                           check=True, timeout=120)
            for size, icon in zip(SIZES, ICONS):
                with self.subTest(size=size):
                    self.assertEqual(read(at(icon)), read(os.path.join(tmp, f"{size}.png")))

    def test_lintian_finds_no_error_and_no_warning(self):
        r = run(["lintian", "--fail-on", "error,warning", self.deb])
        found = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(found, [], r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_desktop_entry_is_valid(self):
        r = run(["desktop-file-validate", os.path.join(self.root, ENTRY)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Only hints may remain: AudioVideo and Utility are two main categories.
        for line in (r.stdout + r.stderr).splitlines():
            self.assertIn(": hint: ", line)

    def test_manual_renders_without_warnings(self):
        page = os.path.join(self.root, MANUAL)
        text = gzip.decompress(read(page))
        r = run(["mandoc", "-Tlint"], input=text.decode())
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # In the C locale groff's ASCII device warns for every character it lacks.
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                env = dict(os.environ, LC_ALL=locale, MANWIDTH="80")
                r = run(["man", "--warnings", "-l", page], env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("trackwright VIDEO", r.stdout)
                self.assertIn("/" + DOC + "/", r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.root, GUIDE)))


class Unpacked(unittest.TestCase):
    """The package unpacked into a root of its own, as a desktop finds and runs it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tw-deb-")
        cls.root = os.path.join(cls.tmp, "root")
        unpacked(cls.root)
        cls.bin = os.path.join(cls.root, "usr", "bin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def converted(self, program, folder, video):
        """Runs `program` on `video` in `folder`: its status, output and the files it wrote."""
        r = subprocess.run([program, video], cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        written = {n: read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}
        return r.returncode, r.stdout, r.stderr, written

    def test_program_converts_a_recording_like_this_build(self):
        results = []
        for name, program in (("packaged", os.path.join(self.bin, "trackwright")),
                              ("built", ARGS.program)):
            folder = self.folder(name)
            shutil.copyfile(os.path.join(ARGS.samples, "karma.mp4"),
                            os.path.join(folder, "karma.mp4"))
            results.append(self.converted(program, folder, "karma.mp4"))
        self.assertIn("karma.json", results[0][3])
        self.assertTrue(results[0][1].decode().endswith(harness.PROMPT))
        self.assertEqual(results[0], results[1])

    def test_entry_is_offered_for_the_videos_a_gopro_writes(self):
        # As installed: Debian's trigger indexes the entries' MIME types, and GLib reads that.
        # The system lends its MIME database, but none of its entries.
        share = os.path.join(self.root, "usr", "share")
        apps = os.path.join(share, "applications")
        subprocess.run(["update-desktop-database", apps], check=True, timeout=60)
        system = self.folder("system")
        os.symlink("/usr/share/mime", os.path.join(system, "mime"))
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"], "LC_ALL": "C.UTF-8",
               "HOME": self.folder("home"), "XDG_DATA_DIRS": share + os.pathsep + system,
               "XDG_DATA_HOME": os.path.join(self.tmp, "home", "data"),
               "XDG_CONFIG_HOME": os.path.join(self.tmp, "home", "config")}
        mime = entry_keys(read(os.path.join(self.root, ENTRY), "r"))["MimeType"]
        videos = self.folder("videos")
        for name in ("GX010042.MP4", "GL010042.LRV", "GS010042.360"):
            with self.subTest(name=name):
                path = os.path.join(videos, name)
                shutil.copyfile(os.path.join(ARGS.samples, "karma.mp4"), path)
                r = run(["gio", "info", "-a", "standard::content-type", path], env=env,
                        check=True)
                kind = r.stdout.split("standard::content-type: ")[1].split()[0]
                self.assertIn(kind, mime.split(";"))
                r = run(["gio", "mime", kind], env=env, check=True)
                self.assertIn("Registered applications:\n\ttrackwright.desktop\n", r.stdout)
        # The entry's icon is the one the package puts in the theme, at every size.
        icon = entry_keys(read(os.path.join(self.root, ENTRY), "r"))["Icon"]
        for size in SIZES:
            self.assertTrue(os.path.isfile(os.path.join(
                share, "icons", "hicolor", f"{size}x{size}", "apps", icon + ".png")))

    def test_launcher_runs_the_entry_in_a_terminal_on_a_path_with_spaces_and_chinese(self):
        # GLib's launcher (as in Files or Thunar) expands %f and, for Terminal=true, runs the
        # line in the first terminal it finds: ours answers the Enter prompt and keeps what the
        # program printed.
        terminal = self.folder("terminal")
        log = os.path.join(terminal, "log")
        with open(os.path.join(terminal, "xterm"), "w") as f:
            f.write(f"""#!/bin/sh
[ "$1" = -e ] || exit 1
shift
printf '%s\\0' "$@" >"{log}.argv"
printf '\\n' | "$@" >"{log}.out" 2>"{log}.err"
echo $? >"{log}.part" && {shutil.which("mv")} "{log}.part" "{log}.status"
""")
        os.chmod(os.path.join(terminal, "xterm"), stat.S_IRWXU)
        videos = self.folder("我的 视频")
        clip = os.path.join(videos, "GX010042 骑行 第1段.MP4")
        harness.ARGS = ARGS
        harness.clipgen(clip, "--seconds", "5")
        reference = self.folder("reference")
        shutil.copyfile(clip, os.path.join(reference, "clip.MP4"))
        self.converted(ARGS.program, reference, "clip.MP4")

        # GLib hands over a path for %u too; other launchers give a file:// URI there, which
        # the program cannot open.
        keys = entry_keys(read(os.path.join(self.root, ENTRY), "r"))
        self.assertEqual(keys["Exec"], "trackwright %f")
        env = {"PATH": terminal + os.pathsep + self.bin, "LC_ALL": "C.UTF-8",
               "HOME": self.folder("launcher-home")}
        r = run([shutil.which("gio"), "launch", os.path.join(self.root, ENTRY), clip], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        deadline = time.monotonic() + 60
        while not os.path.exists(log + ".status"):
            self.assertLess(time.monotonic(), deadline, "the terminal never ran the entry")
            time.sleep(0.05)
        self.assertEqual(read(log + ".argv").split(b"\0")[:-1],
                         [b"trackwright", clip.encode()])
        self.assertEqual(read(log + ".status", "r"), "0\n")
        self.assertEqual(read(log + ".err", "r"), "")
        out = read(log + ".out", "r")
        self.assertTrue(out.startswith(f"正在处理文件: {clip}\n"), out)
        self.assertTrue(out.endswith(harness.DONE + harness.PROMPT), out)
        stem = os.path.splitext(clip)[0]
        for ext in (".json", ".gpx"):
            self.assertEqual(read(stem + ext), read(os.path.join(reference, "clip" + ext)), ext)


def main():
    global ARGS
    ARGS, _, argv = harness.emulated_main(
        ("--dist", "--version", "--program", "--clipgen", "--samples"))
    for name in ("dist", "program", "clipgen", "samples"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
