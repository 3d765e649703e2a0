#!/usr/bin/env python3
"""Checks a chat dump as another program would read it, for the tests.

    chatdump_ref.py IN OUT

IN holds the dump's path (UTF-8). OUT gets "ok" and a line feed when the
file is UTF-16LE without a byte-order mark, every line feed is preceded by
a carriage return, and the text ends in exactly one zero character;
otherwise what is wrong. Decoded with Python's own codec, independent of
the client's writer.
"""
import codecs
import sys
from pathlib import Path


def check(data):
    if data.startswith(codecs.BOM_UTF16_LE):
        return "a byte-order mark"
    if len(data) % 2:
        return "an odd number of bytes"
    text = data.decode("utf-16-le")
    if not text.endswith("\0") or text.endswith("\0\0"):
        return "not one trailing zero"
    text = text[:-1]
    if "\0" in text:
        return "a zero inside"
    if not text:
        return "no text"
    if text.replace("\r\n", "").count("\n") or text.replace("\r\n", "").count("\r"):
        return "a line end without its pair"
    if "\r\n" not in text:
        return "no line end"
    return "ok"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path = Path(sys.argv[1]).read_text(encoding="utf-8").strip()
    Path(sys.argv[2]).write_text(check(Path(path).read_bytes()) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
