"""Writes the Windows download: trackwright.exe and the Chinese guide in one zip file.

The guide is kept as UTF-8 with line feeds. In the zip it starts with a byte order mark and
has CRLF line ends, so that Notepad shows it right, and "@VERSION@" is the version. The guide's
name is flagged as UTF-8 in the zip, so that Windows' own unzip shows it right.

Usage: make_zip.py --exe trackwright.exe --guide GUIDE.txt --version 0.9.0 --out X.zip
"""
import argparse
import os
import stat
import sys
import time
import zipfile

GUIDE_NAME = "使用说明.txt"


def guide_bytes(path, version):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "@VERSION@" not in text or "\r" in text:
        sys.exit(f"{path}: expected a \"@VERSION@\" and line feeds only")
    text = text.replace("@VERSION@", version).replace("\n", "\r\n")
    return "\ufeff".encode("utf-8") + text.encode("utf-8")


def entry(name, stamp, mode):
    info = zipfile.ZipInfo(name, date_time=time.localtime(stamp)[:6])
    # Unix attributes: with MS-DOS ones Info-ZIP's unzip misreads the UTF-8 name.
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    p = argparse.ArgumentParser()
    for name in ("--exe", "--guide", "--version", "--out"):
        p.add_argument(name, required=True)
    args = p.parse_args()
    with open(args.exe, "rb") as f:
        exe = f.read()
    stamp = os.stat(args.exe).st_mtime
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    part = args.out + ".part"
    with zipfile.ZipFile(part, "w", compresslevel=9) as z:
        z.writestr(entry("trackwright.exe", stamp, 0o755), exe)
        z.writestr(entry(GUIDE_NAME, stamp, 0o644), guide_bytes(args.guide, args.version))
    os.replace(part, args.out)
    print(f"wrote {args.out} ({os.path.getsize(args.out)} bytes)")


if __name__ == "__main__":
    main()
