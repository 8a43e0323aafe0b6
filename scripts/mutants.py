#!/usr/bin/env python3
"""A mutation probe: do the tests catch what the code of a change does?

Takes the lines of src/ changed since BASE (the working tree's tracked files against BASE; the
Windows-only files are left out, the native build never compiles them), makes one-line mutants
of them by fixed rules, samples them evenly over the changed lines with a fixed seed, builds each
in a scratch copy of the tree and runs the native suite (ctest) on it under a time limit:

    python3 scripts/mutants.py BASE [--count N] [--seed S] [--workers W] [--jobs J]
        [--filter REGEX] [--exclude REGEX] [--timeout SECONDS] [--work DIR] [--list]
        [--pick ID,...]

The rules: < and <=, > and >= swapped; == and != swapped; && and || swapped; an integer constant
plus or minus one; one condition of a chain of && or || dropped; a call statement dropped;
`while` made `if`; `break` and `continue` swapped; `true` and `false` swapped.

Each mutant is reported as caught (a test failed), survived, timed out, did not build, or same
code: its build is byte for byte the unmutated one (the program, the tests, the generator, the
bench and the shims), so it cannot change anything the native suite could see (code for another
system, a constant the compiler folds the same way). The score is the share caught or timed out
of the mutants that built into other code.

The source tree is never written: each worker copies it into a folder of its own under the
scratch folder (a new one under /tmp, removed at the end; --work DIR keeps one to reuse, so that
later runs build incrementally), builds it once, then for each mutant changes one file there,
builds incrementally, runs the suite and writes the file back. A probe that is killed leaves at
most its scratch folder. Exits with status 1 when a mutant survived.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

# What a mutant build produces that the suite runs: compared with the unmutated build's.
OUTPUTS = ["trackwright", "clipgen", "scan_bench", "tests/trackwright_tests"]


def outputs(build):
    """The programs of a build that the suite runs, and the shims it preloads into them."""
    return OUTPUTS + sorted(str(p.relative_to(build)) for p in (build / "tests").glob("*.so"))


@dataclass
class Mutant:
    path: str  # relative to the tree
    line: int  # 1-based
    rule: str
    text: str  # the mutated line, without its newline
    index: int = 0  # among the line's mutants
    outcome: str = ""
    detail: str = ""
    seconds: float = 0.0

    @property
    def ident(self):
        return f"{self.path}:{self.line}#{self.index}"


# --- the rules ---------------------------------------------------------------------------------

def code_mask(line):
    """The line with string and character literals and the // comment blanked (same length), so
    that the rules see code only."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c == "/" and line.startswith("//", i):
            out.append(" " * (n - i))
            break
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < n and line[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)[:n]


SWAPS = [
    (re.compile(r"(?<= )(<=|>=|<|>)(?= )"), {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}),
    (re.compile(r"(?<= )(==|!=)(?= )"), {"==": "!=", "!=": "=="}),
    (re.compile(r"(?<= )(&&|\|\|)(?= )"), {"&&": "||", "||": "&&"}),
    (re.compile(r"\b(break|continue)(?=;)"), {"break": "continue", "continue": "break"}),
    (re.compile(r"\b(true|false)\b"), {"true": "false", "false": "true"}),
]
NUMBER = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlLzZ]*)(?![\w.'])")
CALL = re.compile(r"^(?:[A-Za-z_]\w*(?:::|\.|->))*[A-Za-z_]\w*(?:<[^;]*>)?\(.*\);$")
KEYWORDS = {"return", "if", "while", "for", "switch", "delete", "throw", "case", "co_return",
            "static_assert", "else", "do", "goto", "using", "typedef", "template"}


def number_mutants(line, code):
    for m in NUMBER.finditer(code):
        lit = m.group(1)
        digits = lit.replace("'", "")
        hexa = digits[:2].lower() == "0x"
        octal = not hexa and len(digits) > 1 and digits[0] == "0"
        value = int(digits, 16 if hexa else 8 if octal else 10)
        for step in (1, -1):
            v = value + step
            if v < 0:
                continue
            if hexa:
                digits = f"{v:x}" if re.search("[a-f]", lit[2:]) else f"{v:X}"
                new = lit[:2] + digits
            elif octal:
                new = f"0{v:o}"
            else:
                new = str(v)
            yield f"{lit} -> {new}", line[:m.start(1)] + new + line[m.end(1):]


def groups(code):
    """The (start, end) of each parenthesised group on the line, contents only, and of a return
    statement's expression."""
    stack, found = [], []
    for i, c in enumerate(code):
        if c == "(":
            stack.append(i)
        elif c == ")" and stack:
            found.append((stack.pop() + 1, i))
    m = re.search(r"\breturn (.*);\s*$", code)
    if m:
        found.append((m.start(1), m.end(1)))
    return found


def split_top(code, start, end):
    """The operands of a chain of one of && and || at the top level of code[start:end], as
    (start, end) spans, and the operator; None when the group is no such chain."""
    depth, cuts, ops = 0, [], set()
    i = start
    while i < end:
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0:
            if c in "?,;":
                return None
            if code.startswith(" && ", i) or code.startswith(" || ", i):
                ops.add(code[i + 1:i + 3])
                cuts.append(i)
                i += 4
                continue
        i += 1
    if depth != 0 or len(ops) != 1:
        return None
    spans, at = [], start
    for cut in cuts:
        spans.append((at, cut))
        at = cut + 4
    spans.append((at, end))
    return spans, ops.pop()


def chain_mutants(line, code):
    for start, end in groups(code):
        found = split_top(code, start, end)
        if not found:
            continue
        spans, op = found
        for k, (a, b) in enumerate(spans):
            kept = [line[x:y] for j, (x, y) in enumerate(spans) if j != k]
            yield (f"drop `{line[a:b].strip()}` from a chain of {op}",
                   line[:start] + f" {op} ".join(kept) + line[end:])


def mutants_of_line(line):
    code = code_mask(line)
    stripped = code.strip()
    if not stripped or stripped.startswith(("#", "/*", "*")) or "static_assert" in code:
        return []
    found = []
    for pattern, table in SWAPS:
        for m in pattern.finditer(code):
            new = table[m.group(1)]
            found.append((f"{m.group(1)} -> {new}", line[:m.start(1)] + new + line[m.end(1):]))
    found.extend(number_mutants(line, code))
    found.extend(chain_mutants(line, code))
    first = re.match(r"[A-Za-z_]\w*", stripped)
    if CALL.match(stripped) and first and first.group(0) not in KEYWORDS:
        if stripped.count("(") == stripped.count(")"):
            indent = line[:len(line) - len(line.lstrip())]
            found.append(("drop the call", indent + "{}"))
    if re.match(r"while \(", stripped) and not stripped.endswith(");"):
        i = line.index("while (")
        found.append(("while -> if", line[:i] + "if" + line[i + 5:]))
    return found


# --- the changed lines -------------------------------------------------------------------------

def changed_lines(root, base):
    """{path: [line numbers]} of the lines of src/ added or changed since `base`."""
    diff = subprocess.run(["git", "-C", str(root), "diff", "-U0", "--no-color", base, "--",
                           "src/"], check=True, capture_output=True, text=True).stdout
    lines, path = {}, None
    for row in diff.splitlines():
        if row.startswith("+++ "):
            path = row[6:] if row.startswith("+++ b/") else None
        elif row.startswith("@@") and path:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", row)
            first, count = int(m.group(1)), int(m.group(2) or "1")
            lines.setdefault(path, []).extend(range(first, first + count))
    return {p: ls for p, ls in lines.items() if native(p) and re.search(r"\.(cpp|hpp)$", p)}


def native(path):
    return "_windows" not in Path(path).name


def all_mutants(root, base):
    by_line = []
    for path, numbers in sorted(changed_lines(root, base).items()):
        text = (root / path).read_text(encoding="utf-8").split("\n")
        for n in numbers:
            made = mutants_of_line(text[n - 1])
            if made:
                by_line.append([Mutant(path, n, rule, new, k)
                                for k, (rule, new) in enumerate(made)])
    return by_line


def sample(by_line, count, seed):
    """`count` mutants spread evenly over the changed lines: each round takes lines at even
    steps from a random start, and one of each line's mutants not yet taken."""
    rng = random.Random(seed)
    left = [list(ms) for ms in by_line]
    chosen = []
    while len(chosen) < count and any(left):
        open_lines = [ms for ms in left if ms]
        k = min(count - len(chosen), len(open_lines))
        step = len(open_lines) / k
        start = rng.uniform(0, step)
        for i in range(k):
            ms = open_lines[int(start + i * step)]
            chosen.append(ms.pop(rng.randrange(len(ms))))
    return sorted(chosen, key=lambda m: (m.path, m.line, m.index))


# --- building and running ----------------------------------------------------------------------

def samples_dir(root):
    """The recordings' folder as cmake/samples.cmake finds it for the tree."""
    beside = (root / ".." / "shared" / "samples").resolve()
    if beside.is_dir():
        return beside
    r = subprocess.run(["git", "-C", str(root), "remote", "get-url", "origin"],
                       capture_output=True, text=True)
    origin = re.sub(r"^file://", "", r.stdout.strip())
    if r.returncode == 0 and origin and Path(origin, "..", "shared", "samples").is_dir():
        return Path(origin, "..", "shared", "samples").resolve()
    return beside


_children = set()
_children_lock = threading.Lock()


def run(cmd, timeout=None, **kw):
    """Runs cmd in a process group of its own (killed whole on a timeout); returns
    (returncode or None on timeout, output)."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors="replace", start_new_session=True, **kw)
    with _children_lock:
        _children.add(p)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        return None, out
    finally:
        with _children_lock:
            _children.discard(p)


def copy_tree(root, dest):
    """Copies the tree's tracked and untracked (not ignored) files into dest, writing only those
    whose bytes differ, so that a reused copy builds incrementally."""
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for rel in sorted(set(listed.decode().split("\0")) - {""}):
        src, dst = root / rel, dest / rel
        if not src.is_file():
            continue
        data = src.read_bytes()
        if dst.is_file() and dst.read_bytes() == data:
            continue
        dst.parent.mkdir(parents=True, exist_ok=True)
        dst.write_bytes(data)
        shutil.copymode(src, dst)


class Worker:
    def __init__(self, number, root, scratch, jobs, samples):
        self.src = scratch / f"w{number}" / "src"
        self.build = scratch / f"w{number}" / "build"
        self.root, self.jobs, self.samples = root, jobs, samples
        self.baseline = {}

    def prepare(self):
        copy_tree(self.root, self.src)
        if not (self.build / "build.ninja").is_file():
            rc, out = run(["cmake", "-S", str(self.src), "-B", str(self.build), "-G", "Ninja",
                           "-DCMAKE_BUILD_TYPE=Release", "-DTW_TESTS=ON",
                           f"-DTW_SAMPLES_DIR={self.samples}"])
            if rc != 0:
                raise SystemExit(f"cmake failed in {self.build}:\n{out}")
        rc, out = self.ninja()
        if rc != 0:
            raise SystemExit(f"the unmutated tree does not build:\n{out[-4000:]}")
        self.baseline = self.fingerprint()

    def ninja(self):
        return run(["ninja", "-C", str(self.build), f"-j{self.jobs}"], timeout=1800)

    def fingerprint(self):
        prints = {}
        for rel in outputs(self.build):
            f = self.build / rel
            prints[rel] = hashlib.sha256(f.read_bytes()).hexdigest() if f.is_file() else None
        return prints

    def suite(self, args, timeout):
        cmd = ["ctest", "--test-dir", str(self.build), f"-j{self.jobs}", "--timeout",
               str(int(timeout)), "--output-on-failure"]
        if args.filter:
            cmd += ["-R", args.filter]
        if args.exclude:
            cmd += ["-E", args.exclude]
        if not args.all_tests:
            cmd.append("--stop-on-failure")
        # One limit for the whole run as well, for a test that outlives its own.
        return run(cmd, timeout=timeout * 2 + 60, cwd=self.build)

    def probe(self, m, args, timeout):
        path = self.src / m.path
        original = path.read_bytes()
        lines = original.decode("utf-8").split("\n")
        lines[m.line - 1] = m.text
        start = time.monotonic()
        try:
            path.write_bytes("\n".join(lines).encode("utf-8"))
            rc, out = self.ninja()
            if rc != 0:
                m.outcome, m.detail = "did not build", first_error(out)
            elif self.fingerprint() == self.baseline:
                m.outcome = "same code"
            else:
                rc, out = self.suite(args, timeout)
                failed = re.findall(r"^\s*\d+ - (\S+) \((\w[^)]*)\)", out, re.M)
                if rc is None or (failed and all(how == "Timeout" for _, how in failed)):
                    m.outcome = "timed out"
                elif rc != 0:
                    m.outcome = "caught"
                    m.detail = ", ".join(name for name, _ in failed[:3]) or last_line(out)
                else:
                    m.outcome = "survived"
        finally:
            path.write_bytes(original)
        m.seconds = time.monotonic() - start
        return m


def first_error(out):
    for row in out.splitlines():
        if "error:" in row:
            return row.split("error:", 1)[1].strip()[:100]
    return last_line(out)


def last_line(out):
    rows = [r for r in out.splitlines() if r.strip()]
    return rows[-1][:100] if rows else ""


# --- the report --------------------------------------------------------------------------------

def show(m, original):
    print(f"{m.outcome:13} {m.ident:40} {m.rule}", flush=True)
    print(f"{'':13}   - {original.strip()}")
    print(f"{'':13}   + {m.text.strip()}")
    if m.detail:
        print(f"{'':13}   ({m.detail})")


def summary(done):
    counts = {k: sum(1 for m in done if m.outcome == k)
              for k in ("caught", "timed out", "survived", "did not build", "same code")}
    print()
    print(", ".join(f"{k}: {v}" for k, v in counts.items()))
    judged = counts["caught"] + counts["timed out"] + counts["survived"]
    built = judged + counts["same code"]
    if judged:
        score = 100.0 * (counts["caught"] + counts["timed out"]) / judged
        print(f"score: {score:.1f} % of the {judged} mutants that built into other code "
              f"caught or timed out")
    if built:
        print(f"       {100.0 * (counts['caught'] + counts['timed out']) / built:.1f} % of all "
              f"{built} that built")
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("base", help="the commit the change starts from")
    ap.add_argument("--count", type=int, default=60, help="mutants to run (default 60)")
    ap.add_argument("--seed", type=int, default=39, help="the sample's seed (default 39)")
    cores = os.cpu_count() or 2
    ap.add_argument("--workers", type=int, default=max(1, min(4, cores // 4)),
                    help="mutants built and run at once, each in its own copy")
    ap.add_argument("--jobs", type=int, default=0,
                    help="ninja and ctest jobs of each worker (default: cores / workers)")
    ap.add_argument("--filter", default="", help="run only the tests matching (ctest -R)")
    ap.add_argument("--exclude", default=r"^e2e\.linux_package$",
                    help="leave out the tests matching (ctest -E; default: the Debian package's "
                         "test, which needs the package made first)")
    ap.add_argument("--timeout", type=float, default=0,
                    help="seconds a suite run may take (default: 4 times the unmutated run's, "
                         "at least 60)")
    ap.add_argument("--all-tests", action="store_true",
                    help="run the whole suite for each mutant, not to its first failure")
    ap.add_argument("--work", type=Path, help="scratch folder to keep and reuse")
    ap.add_argument("--list", action="store_true",
                    help="print every mutant of the changed lines, sampled or not, and stop")
    ap.add_argument("--pick", default="", help="run these mutants (IDs as --list shows them)")
    args = ap.parse_args()

    root = Path(subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                               capture_output=True, text=True).stdout.strip())
    by_line = all_mutants(root, args.base)
    originals = {}
    for ms in by_line:
        for m in ms:
            originals[m.ident] = (root / m.path).read_text(encoding="utf-8").split("\n")[m.line - 1]
    if args.list:
        for ms in by_line:
            for m in ms:
                print(f"{m.ident:40} {m.rule:40} {m.text.strip()}")
        print(f"{sum(map(len, by_line))} mutants on {len(by_line)} lines")
        return 0
    if args.pick:
        wanted = set(args.pick.split(","))
        chosen = [m for ms in by_line for m in ms if m.ident in wanted]
        missing = wanted - {m.ident for m in chosen}
        if missing:
            sys.exit(f"no such mutant: {', '.join(sorted(missing))}")
    else:
        chosen = sample(by_line, args.count, args.seed)
    print(f"{len(chosen)} of {sum(map(len, by_line))} mutants on {len(by_line)} changed lines "
          f"of src/ since {args.base} (seed {args.seed})", flush=True)

    scratch = args.work or Path(tempfile.mkdtemp(prefix="tw-mutants."))
    scratch.mkdir(parents=True, exist_ok=True)

    def stop(signum, frame):
        with _children_lock:
            for p in list(_children):
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if not args.work:
            shutil.rmtree(scratch, ignore_errors=True)
        sys.exit(128 + signum)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    workers_n = max(1, min(args.workers, len(chosen)))
    jobs = args.jobs or max(1, cores // workers_n)
    samples = samples_dir(root)
    workers = [Worker(i, root, scratch, jobs, samples) for i in range(workers_n)]
    try:
        print(f"building {workers_n} copies in {scratch} (-j{jobs} each)", flush=True)
        with concurrent.futures.ThreadPoolExecutor(workers_n) as pool:
            list(pool.map(Worker.prepare, workers))
        start = time.monotonic()
        rc, out = workers[0].suite(args, 3600)
        took = time.monotonic() - start
        if rc != 0:
            sys.exit(f"the unmutated suite fails:\n{out[-4000:]}")
        timeout = args.timeout or max(60.0, 4 * took)
        print(f"unmutated suite: {took:.0f} s; limit {timeout:.0f} s a mutant", flush=True)

        done, queue, lock = [], list(chosen), threading.Lock()

        def work(w):
            while True:
                with lock:
                    if not queue:
                        return
                    m = queue.pop(0)
                w.probe(m, args, timeout)
                with lock:
                    done.append(m)
                    show(m, originals[m.ident])

        with concurrent.futures.ThreadPoolExecutor(workers_n) as pool:
            for f in [pool.submit(work, w) for w in workers]:
                f.result()
    finally:
        if not args.work:
            shutil.rmtree(scratch, ignore_errors=True)

    counts = summary(done)
    survivors = [m for m in done if m.outcome == "survived"]
    if survivors:
        print("survived: " + ",".join(m.ident for m in survivors))
    return 1 if counts["survived"] else 0


if __name__ == "__main__":
    sys.exit(main())
