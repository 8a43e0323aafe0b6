"""Damaged files: every broken copy of a generated clip ends in a clean report, never in a crash,
a hang or a stray file."""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess

import harness
from harness import PROMPT

OUTPUT_STAGE = "所有样本解析完成，正在写入文件...\n"
JSON_WRITTEN = "成功！已将完整的 GPMF 数据保存到: "
GPX_WRITTEN = "成功！已将 GPS 轨迹数据保存到: "
COMPLETED = "\n所有操作已完成！\n"
REPORT = "\n错误: "
# The error reports that a file can lead to once it has been opened.
REPORT_STARTS = ("提取 GPMF 样本失败: ", "写入 JSON 文件失败: ", "写入 GPX 文件失败: ")
TIMEOUT = 20  # seconds per run; a healthy run takes a small fraction of it, even under ASan

# Generator options of each clip, and how many damaged copies of it to check.
CLIPS = [
    (["--seconds", "3"], 200),
    (["--seconds", "4", "--gps9", "--co64", "--video", "--chunk", "2", "--mdat64"], 100),
]


def check_run(name, rc, out, err, files):
    """What is wrong with one run, as a list of texts."""
    problems = []
    base = name[:-len(".mp4")]
    if rc != 0:
        problems.append("exit status %d" % rc)
    if not out.endswith(PROMPT):
        problems.append("no Enter prompt at the end")
    warnings, report_sep, report = err.partition(REPORT)
    if report_sep:
        if not report.startswith(REPORT_STARTS) or not report.endswith("\n"):
            problems.append("unexpected error report %r" % report)
        if COMPLETED in out:
            problems.append("completion message after an error report")
    elif COMPLETED not in out:
        problems.append("neither an error report nor the completion message")
    for line in re.split(r"(?m)^(?=警告: )", warnings):
        if line and not (line.startswith("警告: ") and line.endswith("\n")):
            problems.append("stray text on standard error %r" % line[:200])
    want = {name}
    if JSON_WRITTEN in out:
        want.add(base + ".json")
    if GPX_WRITTEN in out:
        want.add(base + ".gpx")
    if len(want) > 1 and OUTPUT_STAGE not in out:
        problems.append("files written before the output stage")
    if set(files) != want:
        problems.append("files %s, expected %s" % (sorted(files), sorted(want)))
    return problems


class DamagedFiles(harness.TempDirTest):
    def run_copy(self, path):
        """Runs the program on its own copy of `path`; returns (name, outcome, problems)."""
        name = os.path.basename(path)
        work = path[:-len(".mp4")]
        os.mkdir(work)
        shutil.move(path, work)
        try:
            r = subprocess.run([os.path.abspath(harness.ARGS.program), name], cwd=work,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return name, "hang", ["did not end within %d s" % TIMEOUT]
        out = r.stdout.decode("utf-8", errors="replace")
        err = r.stderr.decode("utf-8", errors="replace")
        files = os.listdir(work)
        problems = check_run(name, r.returncode, out, err, files)
        base = os.path.join(work, name[:-len(".mp4")])
        if os.path.exists(base + ".json"):
            try:
                with open(base + ".json", "rb") as f:
                    json.load(f)
            except ValueError as e:
                problems.append("JSON file does not parse: %s" % e)
        if os.path.exists(base + ".gpx"):
            with open(base + ".gpx", "rb") as f:
                if not f.read().endswith(b"</gpx>\n"):
                    problems.append("GPX file is not whole")
        outcome = ("error report" if REPORT in err else
                   "warnings" if err else "clean")
        shutil.rmtree(work)
        return name, outcome, problems

    def test_every_damaged_copy_ends_cleanly(self):
        copies = []
        for i, (options, count) in enumerate(CLIPS):
            folder = self.path("clip%d" % i)
            harness.clipgen_args(options + ["--damage", folder, "--variants", str(count)])
            names = sorted(os.listdir(folder))
            self.assertEqual(len(names), count, options)
            copies += [os.path.join(folder, n) for n in names]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(self.run_copy, copies))
        failures = ["%s: %s" % (name, "; ".join(p)) for name, _, p in results if p]
        self.assertEqual(failures[:20], [], "%d of %d runs went wrong" % (len(failures),
                                                                          len(results)))
        # The damage reaches every stage: fatal errors, failing payloads and clean runs.
        outcomes = {o for _, o, _ in results}
        self.assertEqual(outcomes, {"error report", "warnings", "clean"})


if __name__ == "__main__":
    harness.main()
