"""The user guide of the Windows download explains every message that the program can print.

Each message is found in the sources as its string literals: every literal with Chinese text,
and every literal inside a call that prints or makes an error. Each line of such a literal,
without its surrounding blanks, must appear in the guide. It also answers what users met, and
the reason the program gives for a copy cut short is the one the guide names for its size.
"""
import os
import re
import unittest

import harness
from harness import PROMPT, TempDirTest, run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "packaging", "windows", "使用说明.txt")
MESSAGE_CALLS = re.compile(r"\b(writeStdout|writeStderr|handleError|Error::make|Error::wrap)\(")
DIGIT_SEPARATOR = re.compile(r"[0-9a-fA-F]'[0-9a-fA-F]")  # as in 1'000'000
CHINESE = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")
# Texts of the sources that no run of the program prints.
NOT_PRINTED = {
    "seek memory: invalid argument",  # in-memory files serve only tests and fuzzing
    "json: unsupported value: ",  # the loop drops such values before the writer meets them
}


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
                "日志是 UTF-8 编码的文本",
                "退出码总是 0",
                # converting from the context menu instead of dragging
                "输入 shell:sendto 后按 Enter 键",
                "选择“发送到” → “trackwright”",
                "同时选中多个视频再发送时，也只转换第一个",
                # the size of the JSON file
                "每小时视频约 300 MB",
                "四小时的视频超过 1 GB",
                # a video that another program holds open without read sharing
                "“另一个程序正在使用此文件，进程无法访问。”（共享冲突）：另一个程序正占用着视频",
                "是共享冲突时，关闭占用视频的程序",
                # a read-only old file
                "取消勾选“只读”",
                # an old file open in a viewer, or read by a virus scanner
                "程序等待片刻，然后直接把新内容写进旧文件",
                # a killed run leaves nothing; a failed write in place keeps the new text
                "临时文件随程序一起消失，不会留下",
                "新内容完整地保存在括号中的临时文件里",
                # an empty file, which is not a video that lost its telemetry
                "大小为 0 字节或只有几个字节：文件是空的",
                # a device whose position is stored in a form the program does not read
                "用本程序\n  不读取的格式保存位置",
                # what box names and EOF mean
                "moov 是视频的“目录”",
                "EOF 的意思是“文件在这里提前结束了”",
                # a cut recording: what it gives, how it is timed, what to do
                "每一段数据（一个样本）按 1001 毫秒视频时长计算",
                "把存储卡放回相机并开机"):
            self.assertIn(sentence, guide)


class IncompleteCopies(TempDirTest):
    def test_guide_names_the_reason_each_size_gives(self):
        # A copy of a camera recording stopped early: its first bytes alone. The guide's table
        # gives each size's reason; the batch log without 2>&1 (standard output alone) holds
        # no error.
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        with open(os.path.join(harness.ARGS.samples, "karma.mp4"), "rb") as f:
            head = f.read(4096)
        larger = "更大一些（几十个字节以上）：\n      “{}”"
        for size, row in ((0, "0 字节或只有几个字节：“{}”"), (12, "十几个字节：“{}”"),
                          (64, larger), (4096, larger)):
            with self.subTest(size=size):
                with open(self.path("copy.mp4"), "wb") as f:
                    f.write(head[:size])
                rc, out, err = run(["copy.mp4"], cwd=self.dir)
                self.assertEqual((rc, out), (0, "正在处理文件: copy.mp4\n" + PROMPT))
                prefix = "\n错误: 提取 GPMF 样本失败: "
                self.assertTrue(err.startswith(prefix), err)
                reason = err[len(prefix):].rstrip("\n")
                self.assertIn(row.format(reason), guide)


if __name__ == "__main__":
    harness.main()
