#!/usr/bin/env python3
"""Writes a profile file as the program reads them, for the tests.

    profile_utf16.py IN OUT

IN is UTF-8 text, lines ended by LF; OUT is the same text as UTF-16LE
behind its byte-order mark, lines ended by CR LF, encoded by Python's own
codec (independent of the client's profile writer).
"""
import codecs
import sys
from pathlib import Path


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    text = Path(sys.argv[1]).read_text(encoding="utf-8")
    data = codecs.BOM_UTF16_LE + text.replace("\n", "\r\n").encode("utf-16-le")
    Path(sys.argv[2]).write_bytes(data)


if __name__ == "__main__":
    main()
