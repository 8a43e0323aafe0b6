"""Output files are replaced whole or not at all: whatever stops a run, a file already at the
target stays byte for byte, and no temporary file is left beside it."""
import contextlib
import itertools
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

import harness
from harness import DONE, PROMPT, clipgen

OLD = {"a.json": b"older json", "a.gpx": b"older gpx"}
NOBODY = 65534
OTHER = 65533  # a user who is neither root nor the one the program runs as
USERS = 100  # a group of Debian's, which the user running the program is made a member of
PROTECTED_REGULAR = "/proc/sys/fs/protected_regular"


@contextlib.contextmanager
def protected_regular_files():
    """Sets fs.protected_regular where the machine lets us (as distributions do by default),
    and restores it afterwards."""
    try:
        with open(PROTECTED_REGULAR) as f:
            before = f.read()
        with open(PROTECTED_REGULAR, "w") as f:
            f.write("1")
    except OSError:
        yield
        return
    try:
        yield
    finally:
        with open(PROTECTED_REGULAR, "w") as f:
            f.write(before)


class ReplacedFiles(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        self.program = harness.ARGS.program
        self.profiles = None  # (where a coverage build's profiles are made, where they go)
        clipgen(self.path("a.mp4"), "--seconds", "3")
        # What a run without trouble writes.
        rc, out, err = harness.run(["a.mp4"], self.dir)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(DONE + PROMPT))
        self.new = {}
        for name in OLD:
            with open(self.path(name), "rb") as f:
                self.new[name] = f.read()

    def tearDown(self):
        if self.profiles:
            made, wanted = self.profiles
            for name in os.listdir(made):
                shutil.move(os.path.join(made, name), wanted)
        super().tearDown()

    def put_old(self, folder, old=OLD):
        for name, data in old.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

    def contents(self, folder):
        """Every file in `folder` but the video, by name."""
        found = {}
        for name in sorted(os.listdir(folder)):
            if name != "a.mp4":
                with open(os.path.join(folder, name), "rb") as f:
                    found[name] = f.read()
        return found

    def run_in(self, folder, **options):
        r = subprocess.run([self.program, "a.mp4"], cwd=folder, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60, **options)
        self.assertEqual(r.returncode, 0)
        # A coverage build cannot write its profile past a file size limit either; it says so
        # on standard error after the run's own last word.
        err = "".join(line for line in r.stderr.decode().splitlines(keepends=True)
                      if not line.startswith("LLVM Profile Error: "))
        return r.stdout.decode(), err

    def as_user(self):
        """Options that run the program as a user whom file permissions bind: root ignores
        them. The user must reach the test's folder, and the program: a build in a private
        folder (a checkout made with mktemp -d) is out of its reach, so a copy in the test's
        folder runs."""
        os.chmod(self.dir, 0o755)
        if os.geteuid() != 0:
            return {}
        self.program = shutil.copy(harness.ARGS.program, self.path("trackwright"))
        options = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
        # A coverage build writes its profile where that user may write, and the profiles come
        # back to the coverage run's folder afterwards.
        wanted = os.environ.get("LLVM_PROFILE_FILE")
        if wanted:
            profiles = self.path("profiles")
            os.mkdir(profiles)
            os.chmod(profiles, 0o777)
            self.profiles = (profiles, os.path.dirname(wanted) or ".")
            options["env"] = dict(os.environ, LLVM_PROFILE_FILE=os.path.join(
                profiles, os.path.basename(wanted)))
        return options

    def test_no_room_keeps_the_old_files(self):
        def size_limit(folder):
            return {"preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                             (64 << 10, 64 << 10))}

        def full_disk(folder):
            # A small file system: the video and the old files fit, the new JSON does not.
            room = os.path.getsize(self.path("a.mp4")) + (64 << 10)
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room}", "tmpfs", folder],
                               capture_output=True)
            if r.returncode != 0:
                self.skipTest("no tmpfs may be mounted here: " + r.stderr.decode().strip())
            return {}

        for case, limit, reason in (("file size limit", size_limit, "File too large"),
                                    ("full disk", full_disk, "No space left on device")):
            with self.subTest(case):
                folder = tempfile.mkdtemp(dir=self.dir)
                options = limit(folder)
                try:
                    shutil.copyfile(self.path("a.mp4"), os.path.join(folder, "a.mp4"))
                    self.put_old(folder)
                    out, err = self.run_in(folder, **options)
                    self.assertEqual(err, f"\n错误: 写入 JSON 文件失败: write a.json: {reason}\n")
                    self.assertTrue(out.endswith("所有样本解析完成，正在写入文件...\n" + PROMPT))
                    self.assertEqual(self.contents(folder), OLD)
                finally:
                    if os.path.ismount(folder):
                        subprocess.run(["umount", folder], check=True)

    def test_read_only_old_files_are_refused(self):
        options = self.as_user()
        json_error = "\n错误: 写入 JSON 文件失败: open a.json: Permission denied\n"
        gpx_error = "\n错误: 写入 GPX 文件失败: open a.gpx: Permission denied\n"
        for read_only, error, after in (
                ("a.json", json_error, OLD),
                ("a.gpx", gpx_error, {"a.gpx": OLD["a.gpx"], "a.json": self.new["a.json"]})):
            with self.subTest(read_only):
                folder = tempfile.mkdtemp(dir=self.dir)
                shutil.copyfile(self.path("a.mp4"), os.path.join(folder, "a.mp4"))
                self.put_old(folder)
                os.chmod(os.path.join(folder, read_only), 0o444)
                # The folder is the user's own, so a rename could replace the file.
                for name in [""] + os.listdir(folder):
                    os.chown(os.path.join(folder, name), NOBODY, NOBODY)
                _, err = self.run_in(folder, **options)
                self.assertEqual(err, error)
                self.assertEqual(self.contents(folder), after)
                self.assertEqual(os.stat(os.path.join(folder, read_only)).st_mode & 0o777, 0o444)

    def test_old_files_that_may_be_written_but_not_replaced_are_written_in_place(self):
        options = self.as_user()
        user = os.getuid() if os.geteuid() != 0 else NOBODY
        # A folder that refuses new files to the user, and a sticky one (as /tmp) where only a
        # file's owner may replace it: the user's own old files, or another's that the user
        # may write.
        # In a sticky folder the old file's owner is the folder's, or a third user's: then
        # fs.protected_regular refuses an open that may create the file, so the file is
        # opened as it is. Old files longer than the new ones are cut where the new text ends.
        longer = {name: self.new[name] + b"\n(older and longer)" * 1000 for name in OLD}
        for (case, mode, owner, file_mode), old in itertools.product(
                (("no new files", 0o555, user, 0o644),
                 ("sticky folder", 0o1777, 0, 0o666),
                 ("sticky folder, another's file", 0o1777, OTHER, 0o666)),
                (OLD, longer)):
            with self.subTest(case, longer=old is longer), protected_regular_files():
                folder = tempfile.mkdtemp(dir=self.dir)
                shutil.copyfile(self.path("a.mp4"), os.path.join(folder, "a.mp4"))
                self.put_old(folder, old)
                for name in OLD:
                    os.chmod(os.path.join(folder, name), file_mode)
                    if os.geteuid() == 0:
                        os.chown(os.path.join(folder, name), owner, owner)
                os.chmod(folder, mode)
                try:
                    _, err = self.run_in(folder, **options)
                finally:
                    os.chmod(folder, 0o755)
                self.assertEqual(err, "")
                self.assertEqual(self.contents(folder), self.new)
        # Without an old file there is nothing to write in place.
        folder = tempfile.mkdtemp(dir=self.dir)
        shutil.copyfile(self.path("a.mp4"), os.path.join(folder, "a.mp4"))
        os.chmod(folder, 0o555)
        try:
            _, err = self.run_in(folder, **options)
        finally:
            os.chmod(folder, 0o755)
        self.assertEqual(err, "\n错误: 写入 JSON 文件失败: open a.json: Permission denied\n")
        self.assertEqual(self.contents(folder), {})

    def test_a_replaced_file_keeps_its_group(self):
        # A user who may not give the new file to the old file's owner may still give it to
        # the old file's group, when the user is in it.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user in another group")
        options = self.as_user()
        options["extra_groups"] = [USERS]
        folder = tempfile.mkdtemp(dir=self.dir)
        shutil.copyfile(self.path("a.mp4"), os.path.join(folder, "a.mp4"))
        self.put_old(folder)
        for name in OLD:
            os.chown(os.path.join(folder, name), 0, USERS)
            os.chmod(os.path.join(folder, name), 0o664)
        os.chown(folder, NOBODY, NOBODY)
        _, err = self.run_in(folder, **options)
        self.assertEqual(err, "")
        self.assertEqual(self.contents(folder), self.new)
        for name in OLD:
            st = os.stat(os.path.join(folder, name))
            self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777), (NOBODY, USERS, 0o664))

    def test_a_killed_run_leaves_no_temporary_file(self):
        # The process killed (kill -9) at each step of writing an hour's files, on tmpfs and
        # on the disk (whose file system, ext4 say, may flush a file as it is renamed into
        # place): while the JSON is written, once it has all its bytes (while it is flushed),
        # the moment a temporary name is seen, once it is in place, and so for the GPX. Each
        # file is then the old one or the complete new one, and there is no other file beside
        # them.
        if not os.path.isdir(harness.SHM):
            self.skipTest(f"no {harness.SHM} for an hour's files")
        # A sanitizer build writes slowly enough that five minutes' files take as long.
        seconds = "300" if harness.is_asan(harness.ARGS.program) else os.environ.get(
            "TW_KILL_SECONDS", "3600")
        disk = os.path.dirname(os.path.abspath(harness.ARGS.program))
        for where in (harness.SHM, disk):
            with self.subTest(where=where):
                folder = tempfile.mkdtemp(prefix="tw-killed-", dir=where)
                self.addCleanup(shutil.rmtree, folder, True)
                self.kill_at_each_step(folder, seconds)

    def kill_at_each_step(self, folder, seconds):
        clipgen(os.path.join(folder, "a.mp4"), "--seconds", seconds)

        def digests():
            found = {}
            for name in sorted(os.listdir(folder)):
                if name != "a.mp4":
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                    found[name] = (len(data), zlib.crc32(data))
            return found

        self.run_in(folder)
        new = digests()
        sizes = {name: size for name, (size, _) in new.items()}
        old = {name: (len(data), zlib.crc32(data)) for name, data in OLD.items()}
        # A file grows by parts of up to 4 MiB: a point is seen only with a part still to come.
        part = 4 << 20
        steps = [(name, "written", share) for name, shares in (("a.json", (0, 0.5, 0.9)),
                                                                 ("a.gpx", (0, 0.5)))
                 for share in shares if not share or sizes[name] * (1 - share) >= part]
        steps += [(name, step, 1) for name in ("a.json", "a.gpx")
                  for step in ("flushed", "named", "in place")]
        killed = 0
        for name, step, share in steps:
            with self.subTest(name=name, step=step, share=share):
                self.put_old(folder)
                json_path = os.path.join(folder, "a.json")
                inodes = {n: os.stat(os.path.join(folder, n)).st_ino for n in OLD}
                p = subprocess.Popen([self.program, "a.mp4"], cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                gpx_phase = lambda: os.stat(json_path).st_ino != inodes["a.json"]
                ready = (lambda: True) if name == "a.json" else gpx_phase
                # The files already in place, which the program may still hold open.
                done = [] if name == "a.json" else [json_path]
                try:
                    if step == "written":
                        # A GPX of a few megabytes may be written and put in place between two
                        # looks of a loaded machine: only the JSON must be caught.
                        written = self.kill_while_writing(
                            p, folder, sizes[name] * share, ready, done,
                            must=name == "a.json")
                        self.assertLess(written or 0, sizes[name])
                    elif step == "flushed":
                        # Seen only if the flush takes longer than a look.
                        self.kill_when(p, lambda: ready() and self.largest_written(
                            p, folder, done) >= sizes[name])
                    elif step == "named":
                        # Seen only if the name stays for longer than a look takes.
                        self.kill_when(p, lambda: ready() and any(
                            n.startswith(".trackwright-") for n in os.listdir(folder)))
                    else:
                        self.kill_when(p, lambda: os.stat(os.path.join(
                            folder, name)).st_ino != inodes[name])
                finally:
                    p.kill()
                    p.wait()
                killed += p.returncode == -signal.SIGKILL
                # A file named when the run was killed is put in place by the child that names
                # it, a moment later.
                deadline = time.monotonic() + 2
                while time.monotonic() < deadline and any(
                        n.startswith(".trackwright-") for n in os.listdir(folder)):
                    time.sleep(0.01)
                found = digests()
                self.assertEqual(sorted(found), ["a.gpx", "a.json"])
                for file, digest in found.items():
                    self.assertIn(digest, (old[file], new[file]), file)
                if name == "a.gpx":
                    self.assertEqual(found["a.json"], new["a.json"])
        print(f"{folder}: {killed} of {len(steps)} runs killed")

    def kill_while_writing(self, p, folder, size, ready, done=(), must=True):
        """Kills `p` once, after `ready()`, a file it writes in `folder` (but the files `done`)
        has at least `size` bytes; returns the size seen, or None when `p` ended first and
        that need not be seen."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.001)  # a part of 4 MiB takes longer to write; other tests run meanwhile
            if not ready():
                continue
            try:
                written = self.largest_written(p, folder, done)
            except FileNotFoundError:
                continue  # a file closed while we looked
            if written >= size:
                p.send_signal(signal.SIGKILL)
                return written
        if must or p.poll() is None:
            self.fail(f"no file of {size:.0f} bytes or more was seen written")
        return None

    def largest_written(self, p, folder, done=()):
        """The size of the largest file in `folder` that `p` has open, but the video and the
        files `done`."""
        largest = -1
        fds = f"/proc/{p.pid}/fd"
        placed = {os.stat(d).st_ino for d in done}
        for fd in os.listdir(fds):
            path = os.path.join(fds, fd)
            target = os.readlink(path)
            if target.startswith(folder + "/") and target != os.path.join(folder, "a.mp4"):
                st = os.stat(path)
                if st.st_ino not in placed:
                    largest = max(largest, st.st_size)
        return largest

    def kill_when(self, p, seen):
        """Kills `p` as soon as `seen()`; lets it run to its end if that never comes."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            try:
                if seen():
                    p.send_signal(signal.SIGKILL)
                    return
            except FileNotFoundError:
                continue  # a file put in place while we looked
        p.wait(timeout=60)

    def test_a_temporary_name_already_taken_is_passed_over(self):
        # Another process took the name the complete file was to be linked under, once or a few
        # times: the file is linked under another, and put in place as usual.
        if not harness.ARGS.watch_calls:
            self.skipTest("no shim to answer links in this build")
        for taken in (1, 3):
            with self.subTest(taken=taken):
                self.put_old(self.dir)
                out, err = self.run_in(self.dir, env=dict(
                    os.environ, LD_PRELOAD=os.path.abspath(harness.ARGS.watch_calls),
                    TW_TAKEN_NAMES=str(taken)))
                self.assertEqual(err, "")
                self.assertTrue(out.endswith(DONE + PROMPT))
                self.assertEqual(self.contents(self.dir), self.new)

    def test_ctrl_c_while_a_file_is_named_ends_the_run_once_it_is_in_place(self):
        # Ctrl+C reaches the whole process group, the process that names and renames the file
        # too, right after the name is given: the file is put in place first, then the run ends
        # by the signal, and no temporary file is left.
        if not harness.ARGS.watch_calls:
            self.skipTest("no shim to answer links in this build")
        self.put_old(self.dir)
        r = subprocess.run([self.program, "a.mp4"], cwd=self.dir, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60, start_new_session=True,
                           env=dict(os.environ,
                                    LD_PRELOAD=os.path.abspath(harness.ARGS.watch_calls),
                                    TW_INTERRUPT_NAMED="1"))
        self.assertEqual(r.returncode, -signal.SIGINT, r.stderr.decode())
        self.assertEqual(self.contents(self.dir),
                         {"a.gpx": OLD["a.gpx"], "a.json": self.new["a.json"]})

    def test_a_file_whose_namer_is_killed_is_put_in_place_all_the_same(self):
        # The process that names and renames a file is killed on its own (as the system may
        # pick it), before it names the file, between naming and renaming, or once it has
        # renamed it: the run does what it did not, so the run's word and the files agree, and
        # no temporary file is left.
        if not harness.ARGS.watch_calls:
            self.skipTest("no shim to answer links in this build")
        for when in ("before", "after", "renamed"):
            with self.subTest(when=when):
                self.put_old(self.dir)
                out, err = self.run_in(self.dir, env=dict(
                    os.environ, LD_PRELOAD=os.path.abspath(harness.ARGS.watch_calls),
                    TW_KILL_NAMER=when))
                self.assertEqual(err, "")
                self.assertTrue(out.endswith(DONE + PROMPT))
                self.assertEqual(self.contents(self.dir), self.new)

    def test_a_run_whose_children_are_reaped_for_it_ends(self):
        # Started with SIGCHLD ignored (a launcher may leave it so), the process that names and
        # renames a file is reaped by the system, and the wait for it ends all the same.
        self.put_old(self.dir)
        out, err = self.run_in(self.dir, preexec_fn=lambda: signal.signal(signal.SIGCHLD,
                                                                          signal.SIG_IGN))
        self.assertEqual(err, "")
        self.assertTrue(out.endswith(DONE + PROMPT))
        self.assertEqual(self.contents(self.dir), self.new)

    def test_a_temporary_file_that_cannot_be_removed_is_named(self):
        # The folder refuses both the replacement and the removal of the complete new file (its
        # permissions changed while the run wrote): the run fails with the refusal, the old
        # file stays, and the file left beside it is named, so the user may delete it.
        if not harness.ARGS.refuse_removal:
            self.skipTest("no shim to refuse removals in this build")
        self.put_old(self.dir)
        out, err = self.run_in(self.dir, env=dict(
            os.environ, LD_PRELOAD=os.path.abspath(harness.ARGS.refuse_removal)))
        left = [n for n in os.listdir(self.dir) if n.startswith(".trackwright-")]
        self.assertEqual(len(left), 1, os.listdir(self.dir))
        with open(self.path(left[0]), "rb") as f:
            self.assertEqual(f.read(), self.new["a.json"])
        os.unlink(self.path(left[0]))
        self.assertEqual(err, f"警告: 无法删除临时文件 {left[0]}，可以手动删除。\n"
                              "\n错误: 写入 JSON 文件失败: write a.json: Permission denied\n")
        self.assertTrue(out.endswith("所有样本解析完成，正在写入文件...\n" + PROMPT))
        self.assertEqual(self.contents(self.dir), OLD)

    def test_out_of_memory_in_the_gpx_keeps_the_old_gpx(self):
        if harness.is_asan(harness.ARGS.program):
            self.skipTest("the address sanitizer reserves more address space than the limit")
        # A clip of GPS alone: its JSON is small and written by one thread, its GPX (whose
        # points take far more room than its records) by two, with a buffer each, which takes
        # megabytes more: below that much room, the JSON is written and the GPX runs out of
        # memory. The lowest limit at which the JSON is written is found by trying; every run
        # below it must keep both old files.
        clipgen(self.path("long.mp4"), "--seconds", "200", "--gps-only")
        rc, _, err = harness.run(["long.mp4"], self.dir)
        self.assertEqual((rc, err), (0, ""))
        with open(self.path("long.json"), "rb") as f:
            new_json = f.read()
        for mib in range(16, 257, 2):
            folder = tempfile.mkdtemp(dir=self.dir)
            shutil.copyfile(self.path("long.mp4"), os.path.join(folder, "a.mp4"))
            self.put_old(folder)
            limit = mib << 20
            out, err = self.run_in(folder, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_AS, (limit, limit)))
            if "成功！已将完整的 GPMF 数据保存到: a.json\n" not in out:
                self.assertEqual(err, "\n错误: 内存不足，无法完成处理\n", mib)
                self.assertEqual(self.contents(folder), OLD, mib)
                shutil.rmtree(folder)
                continue
            self.assertEqual(err, "\n错误: 内存不足，无法完成处理\n", mib)
            self.assertTrue(out.endswith("成功！已将完整的 GPMF 数据保存到: a.json\n" + PROMPT))
            found = self.contents(folder)
            self.assertEqual(found, {"a.gpx": OLD["a.gpx"], "a.json": new_json})
            return
        self.fail("no limit up to 256 MiB lets the JSON be written")


if __name__ == "__main__":
    harness.main()
