#!/usr/bin/env python3
"""Turns the constant tables' sources into C++.

    tools/constgen.py [--data DIR] [--out DIR]   write DIR/<name>.inc per source
    tools/constgen.py --check                    compare a fresh run with the
                                                 committed output; 1 on a difference

Every qv/const/data/<name>.txt is one table and becomes
qv/const/tool/<name>.inc: C++ definitions (constexpr, internal to the file
that includes them, inside its anonymous namespace). Adding a table is
adding a source file; nothing here changes unless it needs a new type.

A source is lines; '#' starts a comment outside strings. Directives first:
    table NAME          the C++ array's name (s_font)
    record TYPE         rows are records of the C++ struct TYPE, with one
    field NAME FTYPE    line per member, in the struct's order (the output
                        uses designated initialisers, so the compiler checks
                        names and order against the struct)
    element FTYPE       rows are plain values of FTYPE (no record)
    bits COUNT          a bit set over ids 0 .. COUNT-1 in 32-bit words; its
                        one row is the list of the set ids
    rows N              the number of rows (checked)
Then the rows. A record row, or a row of array elements, is one line; for
scalar elements every value on any line is one row.

Field types: u8 u16 u32 i32 f32; text (a text id, at most 100298, which
means no text); file (a data file: the file id becomes an 8-byte archive
pseudo path; null or 0 is a null pointer); str (8-bit UTF-8 text) and wstr
(UTF-16 text), each a string or null. TYPE[N] is an array of N, written as
{ ... }.

Values: numbers (decimal, 0x hex); "strings" (escapes \\n \\t \\\\ \\" \\uXXXX;
the file itself is UTF-8); null; A..B (the numbers A to B) and A..B:S (step
S); =N (the same value as element N of the enclosing list); X*N (X repeated
N times). A trailing ? marks the value (all of its expansion) as a
placeholder of our own rather than a value the game gives: "OK"?,
100298*168?, 0x70001..0x70621:16?, {}?. The output names the placeholder
fields of every row.
"""
import argparse
import re
import sys
from pathlib import Path

from genfresh import stale_files

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "qv" / "const" / "data"
OUT = ROOT / "qv" / "const" / "tool"
TEXT_NONE = 100298

CTYPES = {
    "u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t", "i32": "int32_t", "f32": "float",
    "text": "uint32_t", "file": "const char16_t*", "str": "const char*", "wstr": "const char16_t*",
}
RANGES = {"u8": (0, 0xFF), "u16": (0, 0xFFFF), "u32": (0, 0xFFFFFFFF),
          "i32": (-0x80000000, 0x7FFFFFFF), "text": (0, TEXT_NONE), "file": (0, 0xFFFFFFFF)}


class SourceError(Exception):
    pass


class Value:
    """One expanded value: a number, a str, None (null) or a list."""

    def __init__(self, data, placeholder, hex_=False):
        self.data = data
        self.placeholder = placeholder
        self.hex = hex_  # written in hex in the source, and so in the output


# Tokens: a string or a braced list or a bare word, each with an optional
# repetition and placeholder mark.
TOKEN = re.compile(r'\s*(?:(")|(\{)|(\})|([^\s{}"#]+))')
SUFFIX = re.compile(r'(\*(\d+))?(\?)?')


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = text[i + 1:i + 2]
        if n in ("n", "t", "\\", '"'):
            out.append({"n": "\n", "t": "\t"}.get(n, n))
            i += 2
        elif n == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", text[i + 2:i + 6]):
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        else:
            raise SourceError("%s: bad escape in string" % where)
    return "".join(out)


def number(word, where):
    try:
        return int(word, 0)
    except ValueError:
        try:
            return float(word)
        except ValueError:
            raise SourceError("%s: not a value: %r" % (where, word)) from None


def parse_values(line, where):
    """The line's values as a list of (atom, count, placeholder) items, where
    an atom is ('str', s), ('list', items), ('word', w)."""
    stack, pos = [[]], 0
    while True:
        m = TOKEN.match(line, pos)
        if not m or (m.end() == len(line) and not any(m.groups())):
            break
        pos = m.end()
        if m.group(1):
            end = pos
            while end < len(line) and line[end] != '"':
                end += 2 if line[end] == "\\" else 1
            if end >= len(line):
                raise SourceError("%s: unterminated string" % where)
            atom = ("str", unescape(line[pos:end], where))
            pos = end + 1
        elif m.group(2):
            stack.append([])
            continue
        elif m.group(3):
            if len(stack) == 1:
                raise SourceError("%s: unbalanced }" % where)
            atom = ("list", stack.pop())
        else:
            word = m.group(4)
            s = re.fullmatch(r'(.*?)(\*(\d+))?(\?)?', word)
            stack[-1].append((("word", s.group(1)), int(s.group(3) or 1), bool(s.group(4))))
            continue
        s = SUFFIX.match(line, pos)
        pos = s.end()
        stack[-1].append((atom, int(s.group(2) or 1), bool(s.group(3))))
    rest = line[pos:].strip()
    if rest and not rest.startswith("#"):
        raise SourceError("%s: cannot read %r" % (where, rest))
    if len(stack) != 1:
        raise SourceError("%s: unbalanced {" % where)
    return stack[0]


def expand(items, where, inherited=False):
    """Expands items into a list of Values."""
    out = []
    for atom, count, mark in items:
        mark = mark or inherited
        kind, data = atom
        if kind == "str":
            values = [Value(data, mark)]
        elif kind == "list":
            values = [Value(expand(data, where, mark), mark)]
        elif data == "null":
            values = [Value(None, mark)]
        elif data.startswith("="):
            index = int(data[1:])
            if index >= len(out):
                raise SourceError("%s: =%d names no earlier element" % (where, index))
            values = [Value(out[index].data, mark)]
        elif ".." in data:
            r = re.fullmatch(r"(-?\w+)\.\.(-?\w+)(?::(\w+))?", data)
            if not r:
                raise SourceError("%s: bad range %r" % (where, data))
            first, last = number(r.group(1), where), number(r.group(2), where)
            step = number(r.group(3), where) if r.group(3) else 1
            if step <= 0 or last < first or (last - first) % step:
                raise SourceError("%s: range %r does not end on its step" % (where, data))
            hex_ = r.group(1).lower().startswith("0x")
            values = [Value(v, mark, hex_) for v in range(first, last + 1, step)]
        else:
            values = [Value(number(data, where), mark, data.lower().startswith("0x"))]
        out.extend(values * count)
    return out


def split_type(ftype):
    m = re.fullmatch(r"(\w+)(?:\[(\d+)\])?", ftype)
    if not m or m.group(1) not in CTYPES:
        raise SourceError("unknown type %r" % ftype)
    return m.group(1), int(m.group(2)) if m.group(2) else None


class Table:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.record = None
        self.fields = []       # (name, base type, array length or None)
        self.element = None    # (base type, array length or None)
        self.bits = None
        self.count = None
        self.rows = []         # lists of Values, one per field (or one value)
        self.strings = {}      # (type, text) -> pool name
        self.paths = {}        # file id -> index into the path pool
        self.read()

    def where(self, number):
        return "%s:%d" % (self.path.relative_to(ROOT) if self.path.is_relative_to(ROOT) else self.path, number)

    def read(self):
        scalar_rows = []
        for number, raw in enumerate(self.path.read_text(encoding="utf-8").splitlines(), 1):
            where = self.where(number)
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            rest = rest.split("#", 1)[0].strip()
            if word == "table":
                self.name = rest
            elif word == "record":
                self.record = rest
            elif word == "field":
                name, ftype = rest.split()
                self.fields.append((name,) + split_type(ftype))
            elif word == "element":
                self.element = split_type(rest)
            elif word == "bits":
                self.bits = int(rest, 0)
            elif word == "rows":
                self.count = int(rest, 0)
            else:
                values = expand(parse_values(line, where), where)
                if self.element and self.element[1] is None:
                    scalar_rows.extend((v, where) for v in values)
                else:
                    self.rows.append((values, where))
        if scalar_rows:
            self.rows = [([v], where) for v, where in scalar_rows]
        if not self.name or sum(x is not None and x != [] for x in (self.record, self.element, self.bits)) != 1:
            raise SourceError("%s: needs a table name and one of record, element or bits" % self.path)
        if self.record and not self.fields:
            raise SourceError("%s: a record without fields" % self.path)
        if self.count is not None and len(self.rows) != self.count:
            raise SourceError("%s: %d rows, %d expected" % (self.path, len(self.rows), self.count))
        for values, where in self.rows:
            self.check_row(values, where)

    def columns(self):
        if self.record:
            return self.fields
        if self.element:
            return [(None,) + self.element]
        return [(None, "u32", None)]

    def check_row(self, values, where):
        if self.bits is not None:
            if len(values) != 1 or not isinstance(values[0].data, list):
                raise SourceError("%s: a bit set's row is one list of ids" % where)
            for v in values[0].data:
                if not isinstance(v.data, int) or not 0 <= v.data < self.bits:
                    raise SourceError("%s: id %r outside the set" % (where, v.data))
            return
        columns = self.columns()
        if len(values) != len(columns):
            raise SourceError("%s: %d values for %d fields" % (where, len(values), len(columns)))
        for value, (name, base, length) in zip(values, columns):
            label = "%s %s" % (where, name or "")
            if length is None:
                self.check_value(value, base, label)
            elif not isinstance(value.data, list) or len(value.data) != length:
                raise SourceError("%s: needs a list of %d" % (label, length))
            else:
                for item in value.data:
                    self.check_value(item, base, label)

    @staticmethod
    def check_value(value, base, label):
        data = value.data
        if base in ("str", "wstr"):
            ok = data is None or isinstance(data, str)
        elif base == "file":
            ok = data is None or (isinstance(data, int) and 0 <= data <= 0xFFFFFFFF)
        elif base == "f32":
            ok = isinstance(data, (int, float))
        else:
            lo, hi = RANGES[base]
            ok = isinstance(data, int) and lo <= data <= hi
        if not ok:
            raise SourceError("%s: %r is no %s" % (label, data, base))

    # Output.
    def scalar(self, value, base):
        data = value.data
        if base == "file":
            if not data:
                return "nullptr"
            index = self.paths.setdefault(data, len(self.paths))
            return "%s_path[%d]" % (self.name, index)
        if base in ("str", "wstr"):
            if data is None:
                return "nullptr"
            key = (base, data)
            if key not in self.strings:
                self.strings[key] = "%s_str%d" % (self.name, len(self.strings))
            return self.strings[key]
        if base == "f32":
            return repr(float(data)) + "f"
        if base == "i32" and data == -0x80000000:
            return "(-2147483647 - 1)"
        text = "0x%X" % data if value.hex and data >= 0 else str(data)
        return text + ("u" if base != "i32" and data > 0x7FFFFFFF else "")

    def cell(self, value, base, length):
        if length is None:
            return self.scalar(value, base)
        return "{" + ", ".join(self.scalar(v, base) for v in value.data) + "}"

    @staticmethod
    def placeholder_in(value):
        if value.placeholder:
            return True
        return isinstance(value.data, list) and any(Table.placeholder_in(v) for v in value.data)

    def body(self):
        lines = []
        if self.bits is not None:
            words = [0] * ((self.bits + 31) // 32)
            for v in self.rows[0][0][0].data:
                words[v.data // 32] |= 1 << (v.data % 32)
            while words and not words[-1]:
                words.pop()
            mark = "  // placeholder" if self.placeholder_in(self.rows[0][0][0]) else ""
            lines.append("constexpr uint32_t %s[%d] = {%s};%s" % (
                self.name, (self.bits + 31) // 32, ", ".join("0x%08Xu" % w for w in words), mark))
            return lines
        columns = self.columns()
        if self.record:
            lines.append("constexpr %s %s[%d] = {" % (self.record, self.name, len(self.rows)))
            for index, (values, _) in enumerate(self.rows):
                cells = ", ".join(".%s = %s" % (name, self.cell(v, base, length))
                                  for v, (name, base, length) in zip(values, columns))
                marked = [name for v, (name, _, _) in zip(values, columns) if self.placeholder_in(v)]
                note = "  // %d%s" % (index, "; placeholder: " + ", ".join(marked) if marked else "")
                lines.append("    {%s},%s" % (cells, note))
        else:
            base, length = self.element
            dims = "[%d]" % len(self.rows) + ("[%d]" % length if length else "")
            lines.append("constexpr %s %s%s = {" % (CTYPES[base], self.name, dims))
            step = 1 if length else 8
            for first in range(0, len(self.rows), step):
                chunk = [values[0] for values, _ in self.rows[first:first + step]]
                cells = ", ".join(self.cell(v, base, length) for v in chunk)
                last = first + len(chunk) - 1
                note = "%d" % first if first == last else "%d-%d" % (first, last)
                if any(self.placeholder_in(v) for v in chunk):
                    note += "; placeholder"
                lines.append("    %s,  // %s" % (cells, note))
        lines.append("};")
        return lines

    def pools(self):
        lines = []
        for (base, text), name in self.strings.items():
            if base == "str":
                lines.append("constexpr char %s[] = %s;" % (name, c_narrow(text)))
            else:
                lines.append("constexpr char16_t %s[] = %s;" % (name, c_wide(text)))
        if self.paths:
            # Archive pseudo paths: two characters of at least 0x100, a
            # terminating zero and one zero of padding (8 bytes).
            lines.append("constexpr char16_t %s_path[%d][4] = {" % (self.name, len(self.paths)))
            for file_id in self.paths:
                c0 = (file_id - 1) % 0xFF00 + 0x100
                c1 = (file_id - 1) // 0xFF00 + 0x100
                lines.append("    {0x%04X, 0x%04X, 0, 0},  // file %#x" % (c0, c1, file_id))
            lines.append("};")
        return lines

    def generate(self):
        body = self.body()  # fills the pools
        rel = self.path.relative_to(ROOT) if self.path.is_relative_to(ROOT) else self.path.name
        placeholders = total = 0
        for values, _ in self.rows:
            for v in values:
                for leaf in leaves(v):
                    total += 1
                    placeholders += leaf.placeholder
        if self.bits is not None:
            count = "The set is %s." % ("a placeholder of our own" if placeholders or
                                        self.rows[0][0][0].placeholder else "given")
        else:
            count = "%d of %d values are placeholders of our own." % (placeholders, total)
        head = ["// Generated by tools/constgen.py from %s: edit the source, not this file." % rel,
                "// " + count]
        pools = self.pools()
        return "\n".join(head + pools + body) + "\n"


def leaves(value):
    if isinstance(value.data, list):
        for v in value.data:
            yield from leaves(v)
    else:
        yield value


def c_narrow(text):
    out, pending_hex = ['"'], False
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if pending_hex and ch in "0123456789abcdefABCDEF":
            out.append('" "')
        pending_hex = False
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\x%02X" % byte)
            pending_hex = True
    return "".join(out) + '"'


def c_wide(text):
    out = ['u"']
    for unit in (text.encode("utf-16-le")[i:i + 2] for i in range(0, len(text.encode("utf-16-le")), 2)):
        code = int.from_bytes(unit, "little")
        ch = chr(code) if code < 0xD800 or code > 0xDFFF else None
        if ch and ch in '"\\':
            out.append("\\" + ch)
        elif ch and 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            out.append("\\u%04X" % code if ch else "\\x%04X" % code)
    return "".join(out) + '"'


def generate_all(data, out):
    out.mkdir(parents=True, exist_ok=True)
    written = []
    for path in sorted(data.glob("*.txt")):
        table = Table(path)
        target = out / (path.stem + ".inc")
        target.write_text(table.generate(), encoding="utf-8")
        written.append(target.name)
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", type=Path, default=DATA)
    parser.add_argument("--out", type=Path, default=OUT)
    parser.add_argument("--check", action="store_true",
                        help="generate into a temporary folder and compare with --out")
    args = parser.parse_args()
    try:
        if not args.check:
            generate_all(args.data, args.out)
            return 0
        committed = [p.name for p in args.out.glob("*.inc")]
        bad = stale_files(lambda fresh: generate_all(args.data, fresh), args.out, committed)
        for name in bad:
            print("constgen: %s differs from a fresh run (run tools/constgen.py)" % name,
                  file=sys.stderr)
        return 1 if bad else 0
    except SourceError as error:
        print("constgen: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
