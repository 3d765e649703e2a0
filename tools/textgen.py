#!/usr/bin/env python3
"""Writes string files and chat word lists of our own for the text tests.

The real string files and word list are game data that this tree does not
have; these are written from a small text source with an implementation of
the formats that shares no code with the client.

String files:
    textgen.py strings SOURCE OUTDIR [--per-file S] [--files N]
                       [--prefix NAME] [--files-txt FIRST] [--id-texts COUNT]

SOURCE is UTF-8, one string a line: `ID [form=plain|packed] [key=HEX]`, a
tab, then the text (escapes \\n, \\t, \\\\ and \\uXXXX). Blank lines and
lines starting with '#' are skipped. File f of the output (NAME<f>.bin,
f = 0 .. N-1) holds exactly S records, those of text ids f*S .. f*S+S-1;
ids without a line get an empty record, or, with --id-texts, the text
"#ID" when they are below COUNT (so a placeholder shows which text it
stands for). A record is its size (u16, header
included), the first code point of its range (u16), bits per character
(u8), a reserved 0 byte and the data: plain UTF-16LE (range 0, 16 bits), or
packed little-endian bit fields, index 0 the terminator, 1-31 the fixed
characters below, 32 and up the code point base + index - 32. With key=HEX
the data is RC4-enciphered under the key bytes that the client derives from
the 64-bit key (tools/gen_crypt_vectors.py, base/crypt/cryptsettings.h).
The default form is packed whenever the text fits fewer than 16 bits.
--files-txt writes OUTDIR/files.txt for qv-fileserver: file f gets the
base id FIRST + 16 f and is stored under the file id one above it.

Chat word list:
    textgen.py words SOURCE OUT

SOURCE lines: `word<TAB>L1 L2 L3` (the actions 0-4 at filter levels 1-3).
OUT is the trie: 10-byte nodes (character u16, first child u16, child count
u16, three action bytes, a reserved 0), the root's children first, every
node's children consecutive and sorted by character. The number of root
children is printed.
"""
import argparse
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gen_crypt_vectors  # noqa: E402  (key-byte derivation and the constants)

FIXED = "0123456strnum()[]<>%#/:-'\" ,.!\n"
assert len(FIXED) == 31


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "n":
                out.append("\n")
            elif n == "t":
                out.append("\t")
            elif n == "u":
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 4
            else:
                out.append(n)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out, i, j = bytearray(), 0, 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def units(text):
    data = text.encode("utf-16-le")
    return list(struct.unpack("<%dH" % (len(data) // 2), data))


def packed(text):
    codes = units(text)
    others = [c for c in codes if chr(c) not in FIXED]
    base = min(others) if others else 0
    indexes = []
    for c in codes:
        k = FIXED.find(chr(c))
        indexes.append(k + 1 if k >= 0 else c - base + 32)
    bits = max(1, max(indexes, default=0).bit_length())
    if bits > 16:
        return None
    acc, nbits = 0, 0
    for index in indexes:
        acc |= index << nbits
        nbits += bits
    data = acc.to_bytes((nbits + 7) // 8, "little")
    return base, bits, data


def record(text, form, key):
    if not text:
        return struct.pack("<HHBB", 6, 0, 16, 0)
    pack = packed(text) if form != "plain" else None
    if pack and (form == "packed" or pack[1] < 16):
        base, bits, data = pack
    else:
        base, bits, data = 0, 16, text.encode("utf-16-le")
    if key is not None:
        consts = gen_crypt_vectors.settings()
        data = rc4(gen_crypt_vectors.make_key_bytes(struct.pack("<Q", key), consts), data)
    return struct.pack("<HHBB", 6 + len(data), base, bits, 0) + data


def read_strings(path):
    strings = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        head, _, text = line.partition("\t")
        fields = head.split()
        options = dict(f.split("=", 1) for f in fields[1:])
        key = int(options["key"], 16) if "key" in options else None
        strings[int(fields[0])] = (unescape(text), options.get("form", "auto"), key)
    return strings


def string_files(strings, per, files, id_texts=0):
    """The bytes of each string file: file f holds the records of the ids
    f*per .. f*per+per-1 (see the header)."""
    def text(i):
        if i in strings:
            return strings[i]
        return ("#%d" % i if i < id_texts else "", "auto", None)
    return [b"".join(record(*text(i)) for i in range(f * per, f * per + per))
            for f in range(files)]


def write_strings(args):
    strings = read_strings(args.source)
    out = Path(args.outdir)
    out.mkdir(parents=True, exist_ok=True)
    per = args.per_file
    last = max(max(strings, default=0), args.id_texts - 1)
    files = args.files or (last // per + 1)
    lines = []
    for f, blob in enumerate(string_files(strings, per, files, args.id_texts)):
        name = "%s%d.bin" % (args.prefix, f)
        (out / name).write_bytes(blob)
        if args.files_txt is not None:
            base = args.files_txt + 0x10 * f
            lines.append("%d %d %s" % (base + 1, base, name))
    if args.files_txt is not None:
        (out / "files.txt").write_text("\n".join(lines) + "\n")


def write_words(args):
    words = {}
    for line in Path(args.source).read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        word, _, actions = line.partition("\t")
        words[word] = [int(a) for a in actions.split()]
    class Node:
        def __init__(self):
            self.children, self.actions, self.index = {}, [0, 0, 0], 0

    root = Node()
    for word, actions in words.items():
        node = root
        for c in word:
            node = node.children.setdefault(c, Node())
        node.actions = actions
    # Breadth first: the root's children, then each node's children in turn.
    out, queue = [], [root]
    while queue:
        parent = queue.pop(0)
        first = len(out)
        if parent is not root:
            out[parent.index][1:3] = [first if parent.children else 0, len(parent.children)]
        for c in sorted(parent.children):
            child = parent.children[c]
            child.index = len(out)
            out.append([ord(c), 0, 0] + child.actions)
            queue.append(child)
    blob = b"".join(struct.pack("<HHHBBBB", n[0], n[1], n[2], n[3], n[4], n[5], 0) for n in out)
    Path(args.out).write_bytes(blob)
    print(len(root.children))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("strings")
    s.add_argument("source")
    s.add_argument("outdir")
    s.add_argument("--per-file", type=int, default=1024)
    s.add_argument("--files", type=int, default=0)
    s.add_argument("--prefix", default="strings")
    s.add_argument("--files-txt", type=int, default=None)
    s.add_argument("--id-texts", type=int, default=0)
    w = sub.add_parser("words")
    w.add_argument("source")
    w.add_argument("out")
    args = parser.parse_args()
    if args.command == "strings":
        write_strings(args)
    else:
        write_words(args)


if __name__ == "__main__":
    main()
