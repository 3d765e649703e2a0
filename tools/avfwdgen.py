#!/usr/bin/env python3
"""Turns the table of the agent views' forwards into C++.

    tools/avfwdgen.py            write qv/agentview/avcharfwdgen.{h,cpp}
    tools/avfwdgen.py --check    compare a fresh run with the committed files;
                                 1 on a difference

The table (qv/agentview/avcharfwd.txt) describes its own format: one line
per operation, `name | parameters | result | with a view | without a view |
caller`.
"""
import re
import sys
from pathlib import Path

from genfresh import generator_main

ROOT = Path(__file__).resolve().parent.parent
SOURCE = "qv/agentview/avcharfwd.txt"
OUT_H = "qv/agentview/avcharfwdgen.h"
OUT_CPP = "qv/agentview/avcharfwdgen.cpp"
SERVER_CALLER = re.compile(r"\b(update|message|messages)\b|character client|gadget client")


class SourceError(Exception):
    pass


class Row:
    def __init__(self, line_no, fields, view_class, finder):
        self.view_class, self.finder = view_class, finder
        if len(fields) != 6:
            raise SourceError("line %d: 6 fields expected, %d found" % (line_no, len(fields)))
        self.name, params, self.result, view, without, self.caller = fields
        if not re.fullmatch(r"Av\w+", self.name):
            raise SourceError("line %d: bad name %r" % (line_no, self.name))
        self.params = [p.strip() for p in split_params(params)] if params else []
        self.view = None if view == "-" else view
        self.server = bool(SERVER_CALLER.search(self.caller))
        self.kind, self.text, self.expr = parse_without(line_no, without)
        if self.kind != "nolookup":
            self.params.insert(0, "uint32_t agent")
        self.args = [param_name(line_no, p) for p in self.params]

    def declaration(self):
        return "%s %s(%s)" % (self.result, self.name, ", ".join(self.params))


def split_params(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return out


def param_name(line_no, param):
    m = re.search(r"\(\*(\w+)\)", param) or re.search(r"(\w+)$", param)
    if not m:
        raise SourceError("line %d: parameter without a name: %r" % (line_no, param))
    return m.group(1)


def param_type(param, name):
    return param[: param.rfind(name)].strip() if "(*" not in param else "fn"


def parse_without(line_no, text):
    if text == "skip":
        return "skip", None, None
    if text == "nolookup":
        return "nolookup", None, None
    if text == "least":
        return "least", None, None
    m = re.fullmatch(r'assert "([^"]+)"', text)
    if m:
        return "assert", m.group(1), None
    m = re.fullmatch(r"(agent0 )?record (.+)", text)
    if m:
        return ("agent0" if m.group(1) else "record"), "agent", m.group(2)
    m = re.fullmatch(r"return (.+)", text)
    if m:
        return "return", None, m.group(1)
    raise SourceError("line %d: unknown without-view form %r" % (line_no, text))


def read_rows(root):
    rows = []
    view_class, finder = "CAvChar", "AvCharFind"
    for n, raw in enumerate((root / SOURCE).read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip() if raw.lstrip().startswith("#") else raw.strip()
        if not line:
            continue
        m = re.fullmatch(r"view (C\w+) (\w+)", line)
        if m:
            view_class, finder = m.group(1), m.group(2)
            continue
        rows.append(Row(n, [f.strip() for f in line.split("|")], view_class, finder))
    names = [r.name for r in rows]
    if len(set(names)) != len(names):
        raise SourceError("an operation is listed twice")
    return rows


def default_return(row):
    if row.result == "void":
        return "return;"
    return "return {};"


def body(row):
    lines = []
    floats = [a for p, a in zip(row.params, row.args) if param_type(p, a) == "float"]
    name = '"%s"' % row.name
    dflt = default_return(row)
    if "agent" in row.args:
        lines.append("if (!AvFwdAgentOk(%s, agent))" % name)
        lines.append("    " + dflt)
    if "stat" in row.args:
        lines.append("if (!AvFwdStatOk(%s, stat))" % name)
        lines.append("    " + dflt)
    if floats:
        lines.append("if (!AvFwdFinite(%s, {%s}))" % (name, ", ".join(floats)))
        lines.append("    " + dflt)
    if row.kind == "least":
        lines.append("if (!CallLogIsOn())")
        lines.append("    " + dflt)
        lines.append('CallLogBegin(%s, 0);' % name)
        for p, a in zip(row.params, row.args):
            t = param_type(p, a)
            lines.append(("CallLogFloat(%s);" if t == "float" else "CallLogWord(uint32_t(%s));") % a)
        return lines
    if row.kind == "nolookup":
        lines += recording(row)
        if row.view:
            lines.append("return %s;" % row.view)
        else:
            lines += unused(row)
        return lines
    if row.kind == "agent0":
        if row.server:
            lines.append("if (!agent) {")
            lines.append('    AvFwdDrop(%s, agent, "agent");' % name)
            lines.append("    " + dflt)
            lines.append("}")
        else:
            lines.append('ASSERT_TEXT(agent, "agent");')
    lines += recording(row)
    if row.view:
        uses_view = re.search(r"\bview\b", row.view)
        find = "%s(agent)" % row.finder
        lines.append("if (%s)" % ("%s* view = %s" % (row.view_class, find) if uses_view else find))
        lines.append("    return %s;" % row.view)
    else:
        lines.append("// The view's own operation joins here once it is built.")
    lines += unused(row, skip_agent=True)
    if row.kind == "skip":
        lines.append(dflt)
    elif row.kind == "return":
        lines.append("return %s;" % row.expr)
    elif row.kind in ("record", "agent0"):
        lines.append("return %s;" % row.expr)
    elif row.kind == "assert":
        # With the operation wired, a view has returned already.
        test = "false" if row.view else "%s(agent)" % row.finder
        if row.server:
            if not row.view:
                lines.append("if (!%s)" % test)
            lines.append('%sAvFwdDrop(%s, agent, "%s");' % ("" if row.view else "    ", name, row.text))
        else:
            lines.append('ASSERT_TEXT(%s, "%s");' % (test, row.text))
        lines.append(dflt)
    return lines


SCALAR = re.compile(r"(u?int(8|16|32)_t|unsigned|bool|float)")


def recorded(row):
    """Whether tests can hear the row's calls: what the server drove, in
    words and floats only."""
    if row.kind == "least" or not row.server:
        return False
    return all(SCALAR.fullmatch(param_type(p, a)) for p, a in zip(row.params, row.args))


def recording(row):
    if not recorded(row):
        return []
    lines = ["if (s_avFwdRecording) {", '    CallLogBegin("%s", 0);' % row.name]
    for p, a in zip(row.params, row.args):
        t = param_type(p, a)
        lines.append(("    CallLogFloat(%s);" if t == "float" else "    CallLogWord(uint32_t(%s));") % a)
    lines.append("}")
    return lines


def unused(row, skip_agent=False):
    used = " ".join(filter(None, [row.view, row.expr]))
    names = [a for a in row.args if not (skip_agent and a == "agent")]
    return ["(void)%s;" % a for a in names if not re.search(r"\b%s\b" % re.escape(a), used)]


HEADER = """// Generated by tools/avfwdgen.py from avcharfwd.txt: do not edit.
//
// The character, gadget and item forwards: each finds the agent's view and
// hands it the call; without a view it does what the table says (nothing, a
// default, the character data record, or a check that fails; a call the
// server drove is logged and dropped instead). Ids, stat numbers and floats
// are checked first. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct AvCharStatInfo;

// While on, every forward the server drives (those of words and floats)
// writes its call to the call log after its checks, under its own name and
// with its arguments, whether or not a view takes it: the tests' view of
// what the clients hand the views. Off unless a test turns it on.
void AvFwdSetRecording(bool on);

"""

SOURCE_HEAD = """// Generated by tools/avfwdgen.py from avcharfwd.txt: do not edit.
#include "qv/agentview/avcharfwdgen.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"

namespace {
bool s_avFwdRecording = false;
}  // namespace

void AvFwdSetRecording(bool on) {
    s_avFwdRecording = on;
}

"""


def generate(out_root):
    rows = read_rows(ROOT)
    h = [HEADER]
    for r in rows:
        h.append("// %s\n%s;\n" % (r.caller, r.declaration()))
    cpp = [SOURCE_HEAD]
    for r in rows:
        cpp.append("%s {\n" % r.declaration())
        for line in body(r):
            cpp.append("    %s\n" % line if line else "\n")
        cpp.append("}\n\n")
    text_h = "".join(h)
    text_cpp = "".join(cpp).rstrip("\n") + "\n"
    for name, text in ((OUT_H, text_h), (OUT_CPP, text_cpp)):
        path = Path(out_root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return [OUT_H, OUT_CPP]


def main():
    return generator_main("avfwdgen", __doc__.split("\n")[0], generate, ROOT, SourceError)


if __name__ == "__main__":
    sys.exit(main())
