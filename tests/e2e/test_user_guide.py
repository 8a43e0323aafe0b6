"""The user guide of the Windows download explains every message that the program can print.

Each message is found in the sources as its string literals: every literal with Chinese text,
and every literal inside a call that prints or makes an error. Each line of such a literal,
without its surrounding blanks, must appear in the guide. The other way round, every message
the guide quotes or lists is made of the program's own texts, where it is not Windows' text. It
also answers what users met; the reason the program gives for a copy cut short at each size is
the one the guide names for that size, and the names it gives the files are the guide's.
"""
import os
import re
import shutil
import struct
import unittest

import harness
from harness import PROMPT, TempDirTest, run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "packaging", "windows", "使用说明.txt")
MESSAGE_CALLS = re.compile(
    r"\b(writeStdout|writeStderr|handleError|Error::make|Error::wrap|Error::system)\(")
DIGIT_SEPARATOR = re.compile(r"[0-9a-fA-F]'[0-9a-fA-F]")  # as in 1'000'000
CHINESE = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")
# Texts of the sources that no run of the program prints.
NOT_PRINTED = {
    "seek memory: invalid argument",  # in-memory files serve only tests and fuzzing
}
# The guide's quotes in Windows' own words, which the program passes on or which Windows shows.
WINDOWS_TEXTS = (
    "系统找不到指定的文件。",
    "拒绝访问。",
    "设备未就绪。",
    "另一个程序正在使用此文件，进程无法访问。",
    "磁盘空间不足。",
    "Windows 已保护你的电脑",  # SmartScreen
    "不是内部或外部命令",  # cmd, for a program it does not find
)
# The guide's quotes that are no message: Windows' menus and buttons, the batch line's parts,
# and the guide's own words. File names ("X"生成"Y") are checked by a run.
NOT_MESSAGES = {
    "更多信息", "仍要运行", "发送到", "复制", "运行", "SendTo", "粘贴快捷方式", "trackwright",
    "显示更多选项", "命令提示符", "另存为", "编码", "ANSI", "属性", "常规", "只读", "确定",
    "查看", "显示", "隐藏的项目",
    "< nul", ">> 日志.txt 2>&1", "2>&1",
    "标准错误", "目录", "box", "复制不完整的文件", "文件在这里提前结束了",
    "文件在一项数据的中间结束了", "GoPro Track", "2dSpeed: 5.123; 3dSpeed: 5.130",
}
QUOTE = re.compile(r"“([^“”]*)”")
NAMED = re.compile(r"“([^“”]+)”生成“([^“”]+)”")
PLACEHOLDER = re.compile(r"<[^<>\n]*>|…")
NAMED_NUMBER = re.compile(r"\bconstexpr\s+[\w:]+\s+k\w+\s*=\s*(\d+)\s*;")


def code_and_literals(source):
    """The source with comments and literals blanked out, and its string literals by offset."""
    code, literals, i = [], {}, 0
    while i < len(source):
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = len(source) if i < 0 else i
        elif source.startswith("/*", i):
            i = source.index("*/", i) + 2
        elif c == '"' or (c == "'" and not DIGIT_SEPARATOR.match(source, i - 1)):
            j = i + 1
            while source[j] != c:
                j += 2 if source[j] == "\\" else 1
            if c == '"':
                literals[len(code)] = source[i + 1:j]
            code.append(" ")
            i = j + 1
        else:
            code.append(c)
            i += 1
    return "".join(code), literals


def unescape(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)),
                  literal)


def message_literals(path):
    with open(path, encoding="utf-8") as f:
        code, literals = code_and_literals(f.read())
    found = {at for at, text in literals.items() if CHINESE.search(text)}
    for m in MESSAGE_CALLS.finditer(code):
        depth, end = 1, m.end()
        while depth:
            depth += {"(": 1, ")": -1}.get(code[end], 0)
            end += 1
        found.update(at for at in literals if m.end() <= at < end)
    return [unescape(literals[at]) for at in sorted(found)]


def source_texts():
    """Every string literal of the program's sources, and the value of each integer constant
    they name, which a message may say (as the note for samples found in the media data says
    their duration)."""
    texts = set()
    for folder, _, names in os.walk(os.path.join(ROOT, "src")):
        for name in names:
            if name.endswith((".cpp", ".hpp")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    code, literals = code_and_literals(f.read())
                texts.update(unescape(s) for s in literals.values())
                texts.update(NAMED_NUMBER.findall(code))
    texts.discard("")
    return texts


def made_of(piece, texts):
    """Whether `piece` is a part of one text, or the end of one, whole ones and the start of one,
    as a message is put together from its literals."""
    if any(piece in t for t in texts):
        return True
    reach = [i for i in range(1, len(piece)) if any(t.endswith(piece[:i]) for t in texts)]
    seen = set(reach)
    while reach:
        i = reach.pop()
        rest = piece[i:]
        if any(t.startswith(rest) for t in texts):
            return True
        for t in texts:
            if rest.startswith(t) and i + len(t) not in seen:
                seen.add(i + len(t))
                reach.append(i + len(t))
    return False


def listed_messages(guide):
    """The messages the guide's list of messages names: each item's first line ("- " or "· "),
    and each line of the lists that follow "下列之一：" and "技术说明之一："."""
    section = guide[guide.index("五、程序显示的所有信息"):]
    found, list_indent = [], None
    for line in section.split("\n"):
        indent = len(line) - len(line.lstrip(" "))
        if list_indent is not None and line.strip() and indent > list_indent:
            found.append(line.strip())
            continue
        list_indent = None
        if re.match(r"- |  · ", line):
            found.append(line.lstrip(" -·"))
        if line.endswith(("下列之一：", "技术说明之一：")):
            list_indent = indent
    return found


class UserGuide(unittest.TestCase):
    def test_guide_explains_every_message(self):
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        checked = 0
        for folder, _, names in os.walk(os.path.join(ROOT, "src")):
            for name in sorted(n for n in names if n.endswith(".cpp")):
                path = os.path.join(folder, name)
                for literal in message_literals(path):
                    if literal in NOT_PRINTED:
                        continue
                    for piece in filter(None, (s.strip() for s in literal.split("\n"))):
                        checked += 1
                        self.assertTrue(piece in guide, f"{os.path.relpath(path, ROOT)}: "
                                        f"{literal!r} is not explained in {GUIDE}")
        self.assertGreater(checked, 40)  # the scan found the messages at all

    def test_every_message_the_guide_gives_is_the_programs(self):
        # A message the guide quotes or lists, less its placeholders ("<路径>", "…") and
        # Windows' texts, is made of the program's own texts: a mistyped or stale message
        # shows.
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        texts = source_texts()
        named = {name for pair in NAMED.findall(guide) for name in pair}
        quotes = QUOTE.findall(guide)
        self.assertEqual(NOT_MESSAGES.union(WINDOWS_TEXTS) - set(quotes), set())  # none stale
        quoted = [q for q in quotes
                  if q not in NOT_MESSAGES and q not in named and q not in WINDOWS_TEXTS]
        listed = listed_messages(guide)
        self.assertGreater(len(listed), 40)  # the list was found at all
        for message in quoted + listed:
            with self.subTest(message):
                ours = message
                for text in WINDOWS_TEXTS:
                    ours = ours.replace(text, "<>")
                pieces = [p.strip() for p in PLACEHOLDER.split(ours)]
                self.assertTrue(any(pieces), message)
                for piece in filter(None, pieces):
                    self.assertTrue(made_of(piece, texts), f"{piece!r} of {message!r} is none "
                                    "of the program's texts")

    def test_guide_answers_what_users_met(self):
        # From trials of the download by new users: what they met that no message explains.
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        for sentence in (
                # a batch file with Chinese names, and the 360 camera's videos
                "for %f in (*.MP4 *.360) do trackwright.exe \"%f\" < nul",
                "必须用系统的 ANSI 编码保存",
                # a batch log without the errors, which go to standard error, and its encoding
                "trackwright.exe \"%f\" < nul >> 日志.txt 2>&1",
                "错误和警告写在“标准错误”中",
                "不写“2>&1”时，日志中只有“正在处理文件”\n  和“按 Enter 键退出...”等文字，没有错误信息",
                "本程序写进日志的文字是 UTF-8 编码",
                "cmd 自己的提示（例如找不到 trackwright.exe 时的“不是内部或外部命令”）",
                "退出码总是 0",
                # converting from the context menu instead of dragging
                "输入 shell:sendto 后按 Enter 键",
                "选择“发送到” → “trackwright”",
                "同时选中多个视频再发送时，也只转换其中一个",
                # which of several dropped files is converted
                "转换哪一个由资源管理器决定，不一定是最先选中的",
                # the size of the JSON file
                "每小时视频约 300 MB",
                "四小时的视频超过 1 GB",
                # a video that another program holds open without read sharing
                "“另一个程序正在使用此文件，进程无法访问。”（共享冲突）：另一个程序正占用着视频",
                "是共享冲突时，关闭占用视频的程序",
                # a read-only old file
                "取消勾选“只读”",
                # a hidden or system old file, which Explorer does not show
                "attrib -r -h -s",
                # an old file open in another program: written in place or refused, by its
                # sharing; the silent waits for a virus scanner and a folder that keeps files
                "取决于那个程序打开文件时是否允许别的程序写入这个文件",
                "程序直接把新内容写进旧文件，照常显示“成功！”",
                "这不是死机",
                # a killed run leaves nothing, but for the new text of an in-place write; a
                # failed write in place keeps the new text
                "临时文件一般随程序一起消失，不会留下",
                "完整的新内容留在视频所在文件夹的临时文件",
                "把临时文件改名为 视频名.json",
                "新内容完整地保存在括号中的临时文件里",
                # an empty file, which is not a video that lost its telemetry
                "大小为 0 字节或只有几十个字节：文件是空的",
                # a device whose position is stored in a form the program does not read
                "用本程序\n  不读取的格式保存位置",
                # what box names and EOF mean
                "moov 是视频的“目录”",
                "EOF 的意思是“文件在这里提前结束了”",
                # a cut recording: what it gives, how it is timed, what to do
                "每一段数据（一个样本）按 1001 毫秒视频时长计算",
                "把存储卡放回相机并开机"):
            self.assertTrue(sentence in guide, sentence)


def sizes_text(sizes, last):
    """Sizes in the guide's words: "0 到 7 个字节，或 20 到 28 个字节", a run that reaches `last`
    as "29 个字节以上"."""
    runs = []
    for size in sorted(sizes):
        if runs and runs[-1][1] == size - 1:
            runs[-1][1] = size
        else:
            runs.append([size, size])
    words = [f"{a} 个字节以上" if b == last else f"{a} 个字节" if a == b else f"{a} 到 {b} 个字节"
             for a, b in runs]
    return "，或 ".join(words)


class IncompleteCopies(TempDirTest):
    def cut_run(self, data, size):
        """The reason a copy of `data` cut to `size` bytes fails with, or None when it converts;
        the batch log without 2>&1 (standard output alone) holds no error."""
        with open(self.path("copy.mp4"), "wb") as f:
            f.write(data[:size])
        rc, out, err = run(["copy.mp4"], cwd=self.dir)
        self.assertEqual(rc, 0)
        prefix = "\n错误: 提取 GPMF 样本失败: "
        if not err.startswith(prefix):
            return None, out
        self.assertEqual(out, "正在处理文件: copy.mp4\n" + PROMPT)
        return err[len(prefix):].rstrip("\n"), out

    def test_guide_gives_the_reason_of_each_size(self):
        # A copy of a camera recording stopped early: its first 0 to 64 bytes, each size. The
        # guide's list of sizes, one line a reason, is what the runs give, and the last reason
        # lasts until the first payload is whole, when the media data gives it back.
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        with open(os.path.join(harness.ARGS.samples, "karma.mp4"), "rb") as f:
            data = f.read()
        last = 64
        sizes = {}
        for size in range(last + 1):
            with self.subTest(size=size):
                reason, _ = self.cut_run(data, size)
                self.assertIsNotNone(reason)
                sizes.setdefault(reason, set()).add(size)
        lines = {f"    {sizes_text(s, last)}：“{reason}”" for reason, s in sizes.items()}
        listed = {line for line in guide.split("\n") if re.match(r"    \d.* 个字节.*：“", line)}
        self.assertEqual(listed, lines)
        longest = max(sizes, key=lambda reason: max(sizes[reason]))
        self.assertIn(last, sizes[longest])
        first = data.index(b"DEVC")
        length, count = struct.unpack(">BH", data[first + 5:first + 8])
        whole = first + 8 + length * count
        for size in (4096, whole - 1):
            with self.subTest(size=size):
                self.assertEqual(self.cut_run(data, size)[0], longest)
        reason, out = self.cut_run(data, whole)
        self.assertIsNone(reason)
        self.assertIn("注意: 文件不完整", out)
        self.assertIn("提取了 1 个 GPMF 数据样本", out)


class OutputNames(TempDirTest):
    def test_names_the_guide_gives(self):
        # The guide's examples of names that end in a dot or a blank, or have no dot.
        with open(GUIDE, encoding="utf-8") as f:
            named = NAMED.findall(f.read())
        self.assertGreaterEqual(len(named), 3)
        for video, json_name in named:
            with self.subTest(video):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.copy_sample("karma.mp4", video)
                rc, out, err = run([video], cwd=self.dir)
                self.assertIn(f"成功！已将完整的 GPMF 数据保存到: {json_name}\n", out)
                self.assertEqual(self.files(), sorted([video, json_name]))


if __name__ == "__main__":
    harness.main()
