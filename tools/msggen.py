#!/usr/bin/env python3
"""Turns the game modules' message sources into C++.

    tools/msggen.py            write every module's generated files
    tools/msggen.py --check    compare a fresh run with the committed files;
                               1 on a difference

Each source (SOURCES below) is one module's messages on the game channel
(protocol 0). Lines; '#' starts a comment. The first directive:

    module NAME PREFIX STYLE [handlers DIR/STEM]

NAME names the generated files (DIR/NAMEmsggen.h, DIR/NAMEmsggen.cpp and
DIR/NAMEcligen.cpp beside the source); PREFIX starts the sender names
(PREFIXMsgSend<id>) and the registration (PREFIXMsgRegister). STYLE says how
received messages reach the module's client:
    args     a dispatch procedure unpacks the record into the arguments of
             the handler, which returns nothing;
    record   the handler is the receive entry itself: (record, user) -> 1.
`handlers DIR/STEM` puts the handler declarations (STEMgen.h) and their
least forms (STEMrec.cpp) in another folder (the agent world's, which may
not include the network layer); otherwise they go to NAMEmsggen.h and
NAMEcligen.cpp.

Then one line per message, in table order:

    send ID FIELDS [; custom | ; none]
    recv ID FIELDS ; HANDLER [(PARAMS)] [custom] [own] [extern]
    recv ID FIELDS ; ignore

FIELDS is a comma-separated list: u8 u16 u32 (u32 (float) is a u32 whose
bits are a float), word[:tag], float[:tag], vec2[:tag], vec3[:tag], wstr[N],
bytes[N], u8[<=N] u16[<=N] u32[<=N] (a count and its elements), and one
struct array {FIELDS}[<=N], last. Empty: the id alone.

A send is written as PREFIXMsgSend<id> taking the fields in order (a count
and a pointer for arrays, a pointer to items of one word per field for a
struct array, a GamePosition for a vec2:1 with a u32 after it when the
module asks with `option position`); `custom` senders are written by hand,
`none` has no sender. A recv's handler takes the fields in order (integers
and words as u32, float fields as float, a vec2 or vec3 as its floats,
strings and byte fields by pointer, a count then its elements, a struct
count then its items); PARAMS gives another argument list, with a dispatch
procedure written by hand (`custom` without PARAMS: the same list, hand
written). Parameter kinds: u f s n a1 a2 a4 bN wN FN pos stN swN kn k1
r126 (see PARAM_TYPES). `own`: the handler's least form is written by hand;
`extern`: the handler belongs to another module. `ignore`: the message is
accepted and dropped.
"""
import re
import sys
from pathlib import Path

from genfresh import generator_main

ROOT = Path(__file__).resolve().parent.parent
SOURCES = [
    "qv/char/charmsg.txt",
    "qv/item/itemmsg.txt",
    "qv/trade/trademsg.txt",
    "qv/mission/missionmsg.txt",
    "qv/party/partymsg.txt",
    "qv/guild/guildmsg.txt",
    "qv/account/accountmsg.txt",
    "qv/cinematic/cinematicmsg.txt",
    "qv/gadget/gadgetmsg.txt",
    "qv/agent/agentmsg.txt",
    "qv/comm/commmsg.txt",
]
MAX_FIELD_BYTES = 4096
MAX_RECORD = 8192

# Parameter kinds: C++ type, and how the least form logs the argument.
PARAM_TYPES = {
    "u": "uint32_t", "f": "float", "s": "const char16_t*", "n": "uint32_t",
    "a1": "const uint8_t*", "a2": "const uint16_t*", "a4": "const uint32_t*",
    "pos": "const GamePositionRecord*", "kn": "const GameKnot*", "k1": "const GameKnot*",
    "r126": "const CharMsg126Record*",
}


class SourceError(Exception):
    pass


class Field:
    def __init__(self, kind, count=0, index=0, flt=False, items=None, text=""):
        self.kind, self.count, self.index, self.flt = kind, count, index, flt
        self.items = items or []
        self.text = text

    def cmds(self):
        word = "MSG_FIELD_MAKE(%d, %d, %d)"
        if self.kind == 11:
            return [word % (11, self.count, self.index), word % (6, 0, 0)]
        out = [word % (self.kind, self.count, self.index)]
        for it in self.items:
            out += it.cmds()
        return out

    def record_bytes(self):
        k = self.kind
        if k in (0, 1, 4):
            return 4
        if k == 2:
            return 8
        if k == 3:
            return 12
        if k == 5:
            return self.count
        if k == 7:
            return 2 * self.count
        if k == 11:
            return 4 + (self.count << self.index)
        raise SourceError("no record size for kind %d" % k)


def parse_fields(text, where):
    fields = []
    text = text.strip()
    if not text:
        return fields
    m = re.match(r"^(.*?)\{(.*)\}\[<=(\d+)\]$", text)
    struct = None
    if m:
        head, inner, n = m.group(1).strip().rstrip(","), m.group(2), int(m.group(3))
        items = parse_fields(inner, where)
        if not items or any(i.kind == 12 for i in items):
            raise SourceError("%s: a bad struct array" % where)
        struct = Field(12, n, 0, items=items, text="{%s}[<=%d]" % (inner, n))
        text = head
    for tok in [t.strip() for t in text.split(",") if t.strip()]:
        fields.append(parse_token(tok, where))
    if struct:
        fields.append(struct)
    return fields


def parse_token(tok, where):
    m = re.fullmatch(r"(word|float|vec2|vec3)(?::(\d+))?", tok)
    if m:
        return Field({"word": 0, "float": 1, "vec2": 2, "vec3": 3}[m.group(1)], 0,
                     int(m.group(2) or 0), text=tok)
    m = re.fullmatch(r"u(8|16|32)( \(float\))?", tok)
    if m:
        return Field(4, int(m.group(1)) // 8, 0, flt=bool(m.group(2)), text=tok)
    m = re.fullmatch(r"wstr\[(\d+)\]", tok)
    if m:
        return Field(7, int(m.group(1)), 1, text=tok)
    m = re.fullmatch(r"bytes\[(\d+)\]", tok)
    if m:
        return Field(5, int(m.group(1)), 0, text=tok)
    m = re.fullmatch(r"u(8|16|32)\[<=(\d+)\]", tok)
    if m:
        return Field(11, int(m.group(2)), {"8": 0, "16": 1, "32": 2}[m.group(1)], text=tok)
    raise SourceError("%s: unknown field %r" % (where, tok))


def validate(fields, where):
    """The record size, checked by the rules the channel asserts."""
    size = 4
    struct_start = None
    for f in fields:
        if f.kind == 12:
            if not 1 <= f.count <= 128:
                raise SourceError("%s: struct count" % where)
            size += 4
            struct_start = size
            for it in f.items:
                size += it.record_bytes()
            size += f.count * (size - struct_start)
            continue
        if f.kind == 4 and not 1 <= f.count <= 4:
            raise SourceError("%s: int size" % where)
        if f.kind == 7 and (f.count % 2 or f.count > MAX_FIELD_BYTES // 2 or not f.count):
            raise SourceError("%s: string room" % where)
        if f.kind == 11 and not 0 < (f.count << f.index) <= MAX_FIELD_BYTES:
            raise SourceError("%s: array room" % where)
        size += f.record_bytes()
    if size > MAX_RECORD:
        raise SourceError("%s: record of %d bytes" % (where, size))
    return size


def default_params(fields, position=False):
    """The handler's parameters by the default rule, each (kind, field index)."""
    out = []
    for i, f in enumerate(fields):
        if f.kind in (0, 4):
            out.append("f" if f.flt else "u")
        elif f.kind == 1:
            out.append("f")
        elif f.kind == 2:
            out += ["f", "f"]
        elif f.kind == 3:
            out += ["f", "f", "f"]
        elif f.kind == 5:
            out.append("b%d" % f.count)
        elif f.kind == 7:
            out.append("s")
        elif f.kind == 11:
            out += ["n", "a%d" % (1 << f.index)]
        elif f.kind == 12:
            out += ["n", "st%d" % sum(it.record_bytes() for it in f.items)]
    return out


def ctype(kind):
    if kind in PARAM_TYPES:
        return PARAM_TYPES[kind]
    m = re.fullmatch(r"(b|w|F|st|sw)(\d+)", kind)
    if not m:
        raise SourceError("unknown parameter kind %r" % kind)
    return {"b": "const uint8_t*", "w": "const uint32_t*", "F": "const float*",
            "st": "const uint8_t*", "sw": "const uint32_t*"}[m.group(1)]


def log_lines(params, names):
    """The least form's logging of each argument; runs of numbers go in one
    call."""
    out = []
    count = None
    run = []

    def flush():
        if len(run) == 1:
            out.append("CallLogWord(%s);" % run[0])
        elif run:
            out.append("CallLogWords({%s});" % ", ".join(run))
        run.clear()

    for kind, name in zip(params, names):
        if kind in ("u", "n", "f"):
            run.append("CallLogBits(%s)" % name if kind == "f" else name)
            if kind == "n":
                count = name
            continue
        flush()
        if kind == "s":
            out.append("CallLogText(%s);" % name)
        elif kind in ("a1", "a2", "a4"):
            out.append("CallLogBytes(%s, %s * %s);" % (name, count, kind[1]))
        elif kind == "pos":
            out.append("CallLogBytes(%s, 16);" % name)
        elif kind == "kn":
            out.append("CallLogBytes(%s, %s * 8);" % (name, count))
        elif kind == "k1":
            out.append("CallLogBytes(%s, 8);" % name)
        elif kind == "r126":
            out += ["CallLogWord(%s->kind);" % name, "CallLogText(%s->text);" % name,
                    "CallLogWord(%s->a);" % name, "CallLogWord(%s->b);" % name]
        else:
            m = re.fullmatch(r"(b|w|F|st|sw)(\d+)", kind)
            n = int(m.group(2))
            unit = {"b": 1, "w": 4, "F": 4, "st": 1, "sw": 4}[m.group(1)]
            if m.group(1) in ("st", "sw"):
                out.append("CallLogBytes(%s, %s * %d);" % (name, count, n * unit))
            else:
                out.append("CallLogBytes(%s, %d);" % (name, n * unit))
    flush()
    return out


class Msg:
    pass


class Module:
    def __init__(self, path):
        self.path = path
        self.sends, self.recvs = [], []
        self.options = set()
        self.handlers_at = None
        rel = path.relative_to(ROOT)
        self.folder = rel.parent
        for no, raw in enumerate(path.read_text().split("\n"), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = "%s:%d" % (rel, no)
            head = line.split()
            if head[0] == "module":
                self.name, self.prefix, self.style = head[1], head[2], head[3]
                if self.style not in ("args", "record"):
                    raise SourceError("%s: style %s" % (where, self.style))
                if len(head) > 4:
                    if head[4] != "handlers":
                        raise SourceError("%s: %s" % (where, head[4]))
                    self.handlers_at = Path(head[5])
                continue
            if head[0] == "option":
                self.options.add(head[1])
                continue
            m = re.fullmatch(r"(send|recv) (\d+)\s*(.*)", line)
            if not m:
                raise SourceError("%s: cannot read %r" % (where, line))
            parts = [p.strip() for p in m.group(3).split(";")]
            msg = Msg()
            msg.id = int(m.group(2))
            msg.where = where
            msg.fields = parse_fields(parts[0], where)
            msg.size = validate(msg.fields, where)
            msg.mark = parts[1] if len(parts) > 1 else ""
            if m.group(1) == "send":
                if msg.mark not in ("", "custom", "none"):
                    raise SourceError("%s: send mark %r" % (where, msg.mark))
                self.sends.append(msg)
            else:
                self.parse_recv(msg, where)
                self.recvs.append(msg)
        for table in (self.sends, self.recvs):
            ids = [m.id for m in table]
            if len(set(ids)) != len(ids):
                raise SourceError("%s: an id twice" % rel)

    def parse_recv(self, msg, where):
        mark = msg.mark
        msg.handler, msg.params, msg.custom, msg.own, msg.extern = None, None, False, False, False
        if mark == "ignore":
            return
        if mark == "- custom":
            msg.custom = True
            return
        m = re.fullmatch(r"(\w+)\s*(?:\(([^)]*)\))?\s*(.*)", mark)
        if not m:
            raise SourceError("%s: handler %r" % (where, mark))
        msg.handler = m.group(1)
        flags = m.group(3).split()
        for fl in flags:
            if fl not in ("custom", "own", "extern"):
                raise SourceError("%s: flag %s" % (where, fl))
        msg.custom = "custom" in flags or m.group(2) is not None
        msg.explicit = m.group(2) is not None
        msg.own = "own" in flags
        msg.extern = "extern" in flags
        if self.style == "args":
            if m.group(2) is not None:
                msg.params = [p.strip() for p in m.group(2).split(",") if p.strip()]
            else:
                msg.params = default_params(msg.fields)
            for p in msg.params:
                ctype(p)

    # ---- output

    def stem(self, what):
        return "%s%s" % (self.name, what)

    def handler_header(self):
        if self.handlers_at:
            return "%sgen.h" % self.handlers_at
        return "%s/%s" % (self.folder, self.stem("msggen.h"))

    def handlers(self):
        """Each handler declared by this module once, with its parameters."""
        seen = {}
        for r in self.recvs:
            if not r.handler or r.extern:
                continue
            if r.handler in seen:
                if r.custom and not r.explicit:
                    r.params = seen[r.handler].params
                if self.style == "args" and seen[r.handler].params != r.params:
                    raise SourceError("%s: %s with other parameters" % (r.where, r.handler))
                continue
            seen[r.handler] = r
        return list(seen.values())

    def decl(self, r, with_names=True):
        if self.style == "record":
            return "int %s(const uint8_t* record, void* user)" % r.handler
        args = ", ".join("%s a%d" % (ctype(p), i + 1) if with_names else ctype(p)
                         for i, p in enumerate(r.params))
        return "void %s(%s)" % (r.handler, args)

    def sender_params(self, s):
        """(C++ parameter list, code that writes the record)."""
        params, code = [], []
        fields = s.fields
        i = 0
        k = 0
        while i < len(fields):
            f = fields[i]
            k += 1
            a = "a%d" % k
            if (f.kind == 2 and f.index == 1 and "position" in self.options
                    and i + 1 < len(fields) and fields[i + 1].kind == 4 and fields[i + 1].count == 4):
                params.append("const GamePosition* %s" % a)
                code.append("GameMsgPutPosition(&w, %s);" % a)
                i += 2
                continue
            if f.kind in (0, 4):
                params.append("uint32_t %s" % a)
                code.append("w.U32(%s);" % a)
            elif f.kind == 1:
                params.append("float %s" % a)
                code.append("w.F32(%s);" % a)
            elif f.kind in (2, 3):
                n = f.kind
                params.append("const float* %s" % a)
                code.append("GameMsgPutFloats(&w, %s, %d);" % (a, n))
            elif f.kind == 5:
                params.append("const uint8_t* %s" % a)
                code.append("GameMsgPutBytes(&w, %s, %d);" % (a, f.count))
            elif f.kind == 7:
                params.append("const char16_t* %s" % a)
                code.append("GameMsgPutString(&w, %s, %d);" % (a, f.count))
            elif f.kind == 11:
                etype = {0: "uint8_t", 1: "uint16_t", 2: "uint32_t"}[f.index]
                params += ["uint32_t %sCount" % a, "const %s* %s" % (etype, a)]
                code.append("GameMsgPutArray(&w, %sCount, %s, %d, %d);" % (a, a, 1 << f.index, f.count))
            elif f.kind == 12:
                if any(it.kind not in (0, 4) for it in f.items):
                    raise SourceError("%s: a struct array to send holds only numbers" % s.where)
                params += ["uint32_t %sCount" % a, "const uint32_t* %s" % a]
                code.append("GameMsgPutItems(&w, %sCount, %s, %d, %d);"
                            % (a, a, len(f.items), f.count))
            i += 1
        return params, code

    def send_size(self, s):
        size = 4
        for f in s.fields:
            if f.kind == 12:
                size += 4 + f.count * 4 * len(f.items)
            else:
                size += f.record_bytes()
        return size

    def arg_exprs(self, r):
        """The default dispatch's arguments read from the record."""
        out = []
        off = 4
        for f in r.fields:
            if f.kind in (0, 4):
                out.append(("GameMsgFloat(rec + %d)" if f.flt else "ByteLoadLe32(rec + %d)") % off)
            elif f.kind == 1:
                out.append("GameMsgFloat(rec + %d)" % off)
            elif f.kind in (2, 3):
                for k in range(f.kind):
                    out.append("GameMsgFloat(rec + %d)" % (off + 4 * k))
            elif f.kind == 5:
                out.append("rec + %d" % off)
            elif f.kind == 7:
                out.append("GameMsgText(rec + %d)" % off)
            elif f.kind == 11:
                etype = {0: "uint8_t", 1: "uint16_t", 2: "uint32_t"}[f.index]
                out.append("ByteLoadLe32(rec + %d)" % off)
                out.append("reinterpret_cast<const %s*>(rec + %d)" % (etype, off + 4))
            elif f.kind == 12:
                out.append("ByteLoadLe32(rec + %d)" % off)
                out.append("rec + %d" % (off + 4))
                break
            off += f.record_bytes()
        return out

    def generate(self, out_root):
        files = {}
        P = self.prefix
        guard = "// Generated by tools/msggen.py from %s; do not edit.\n" % self.path.relative_to(ROOT)
        mh = self.stem("msggen.h")
        # ---- header: senders, handlers (unless elsewhere), registration
        h = [guard, "#pragma once\n", "#include <cstdint>\n"]
        if self.style == "args":
            h.append('#include "qv/net/gamemsg.h"\n')
        if self.handlers_at:
            h.append('#include "%sgen.h"\n' % self.handlers_at)
        h.append("\n// Registers the module's tables into the game channel.\nvoid %sMsgRegister();\n" % P)
        h.append("inline constexpr unsigned %s_MSG_SENDS = %d;\n" % (P.upper(), len(self.sends)))
        h.append("inline constexpr unsigned %s_MSG_RECVS = %d;\n" % (P.upper(), len(self.recvs)))
        if any(s.mark == "" for s in self.sends):
            h.append("\nstruct GamePosition;\n\n// Senders: the fields in definition order.\n")
        for s in self.sends:
            if s.mark:
                continue
            params, _ = self.sender_params(s)
            h.append("void %sMsgSend%d(%s);\n" % (P, s.id, ", ".join(params)))
        customs = [r for r in self.recvs if r.custom]
        if customs:
            h.append("\n// Dispatch procedures written by hand.\n")
            for r in customs:
                h.append("int %sMsgRecv%d(const uint8_t* record, void* user);\n" % (P, r.id))
        hd = []
        if self.handlers():
            hd.append("\n// The client's operations for the module's messages; their least forms\n"
                      "// log their calls (base/rtl/calllog.h) until the real client is built.\n")
            for r in self.handlers():
                hd.append("%s;\n" % self.decl(r, with_names=False))
        if self.style == "record" and self.handlers():
            hd.append("// The largest record of a message the handlers take (4 for others).\n"
                      "uint32_t %sMsgRecordBytes(uint32_t id);\n" % P)
        if self.handlers_at:
            hh = [guard, "#pragma once\n", "#include <cstdint>\n"] + hd
            files["%sgen.h" % self.handlers_at] = "".join(hh)
        else:
            h += hd
        files["%s/%s" % (self.folder, mh)] = "".join(h)

        # ---- tables, senders, dispatch
        c = [guard, '#include "%s/%s"\n\n' % (self.folder, mh),
             "#include <iterator>\n\n",
             '#include "base/rtl/bytes.h"\n', '#include "net/msg/msgdef.h"\n',
             '#include "qv/net/gamemsg.h"\n']
        if self.handlers_at:
            c.append('#include "%sgen.h"\n' % self.handlers_at)
        for inc in sorted(self.extra_includes):
            c.append('#include "%s"\n' % inc)
        c.append("\nnamespace {\n\n")
        for s in self.sends:
            c.append("const MsgDef S%d[] = {%s};\n" % (s.id, ", ".join(["%d" % s.id] + sum((f.cmds() for f in s.fields), []))))
        for r in self.recvs:
            c.append("const MsgDef R%d[] = {%s};\n" % (r.id, ", ".join(["%d" % r.id] + sum((f.cmds() for f in r.fields), []))))
        c.append("\n")
        for r in self.recvs:
            if r.handler is None and not r.custom:
                c.append("int Ignore%d(const uint8_t*, void*) {\n    return 1;\n}\n\n" % r.id)
            elif self.style == "args" and not r.custom:
                args = self.arg_exprs(r)
                used = any("rec" in a for a in args)
                c.append("int On%d(const uint8_t*%s, void*) {\n" % (r.id, " rec" if used else ""))
                c.append("    %s(%s);\n    return 1;\n}\n\n" % (r.handler, ", ".join(args)))
        c.append("const MsgSendEntry SENDS[] = {\n")
        for s in self.sends:
            c.append("    {S%d, uint32_t(std::size(S%d))},\n" % (s.id, s.id))
        if not self.sends:
            c.append("    {nullptr, 0},\n")
        c.append("};\n\nconst MsgRecvEntry RECVS[] = {\n")
        for r in self.recvs:
            if r.custom:
                proc = "%sMsgRecv%d" % (P, r.id)
            elif r.handler is None:
                proc = "Ignore%d" % r.id
            elif r.custom:
                proc = "%sMsgRecv%d" % (P, r.id)
            elif self.style == "args":
                proc = "On%d" % r.id
            else:
                proc = r.handler
            c.append("    {R%d, uint32_t(std::size(R%d)), %s},\n" % (r.id, r.id, proc))
        c.append("};\n\n}  // namespace\n\n")
        c.append("void %sMsgRegister() {\n    MsgChannelRegister(GAME_MSG_PROTOCOL, 0, SENDS, %d, RECVS, %d);\n}\n"
                 % (P, len(self.sends), len(self.recvs)))
        for s in self.sends:
            if s.mark:
                continue
            params, code = self.sender_params(s)
            size = self.send_size(s)
            c.append("\nvoid %sMsgSend%d(%s) {\n" % (P, s.id, ", ".join(params)))
            c.append("    uint8_t rec[%d] = {};\n    CByteWriter w(rec, sizeof rec);\n    w.U32(%d);\n" % (size, s.id))
            for line in code:
                c.append("    %s\n" % line)
            c.append("    GameMsgSend(&w, rec);\n}\n")
        files["%s/%s" % (self.folder, self.stem("msggen.cpp"))] = "".join(c)

        # ---- for the tests: each generated sender called with words
        t = [guard, "// Calls a generated sender with one word per parameter (a float's bits, a\n"
             "// pointer's value), so the tests can send every message from a table.\n",
             '#include "%s/%s"\n\n' % (self.folder, mh), "#include <cstring>\n\n",
             '#include "qv/net/gamemsg.h"\n\n',
             "bool %sMsgSendTestInvoke(uint32_t id, const uintptr_t* w) {\n" % P]
        t.append("    (void)w;\n    switch (id) {\n")
        for s_ in self.sends:
            if s_.mark:
                continue
            params, _ = self.sender_params(s_)
            args = []
            for k, prm in enumerate(params):
                typ = prm.rsplit(" ", 1)[0]
                if typ == "uint32_t":
                    args.append("uint32_t(w[%d])" % k)
                elif typ == "float":
                    args.append("GameMsgFloatFromBits(uint32_t(w[%d]))" % k)
                else:
                    args.append("reinterpret_cast<%s>(w[%d])" % (typ, k))
            t.append("    case %d:\n        %sMsgSend%d(%s);\n        return true;\n"
                     % (s_.id, P, s_.id, ", ".join(args)))
        t.append("    default:\n        return false;\n    }\n}\n")
        files["%s/%s" % (self.folder, self.stem("msgsend_test.cpp"))] = "".join(t)

        # ---- least forms of the handlers
        own = [r for r in self.handlers() if not r.own]
        if self.handlers_at:
            rpath = "%srec.cpp" % self.handlers_at
            hinc = "%sgen.h" % self.handlers_at
        else:
            rpath = "%s/%s" % (self.folder, self.stem("cligen.cpp"))
            hinc = "%s/%s" % (self.folder, mh)
        q = [guard, "// The least forms of the module's client: each logs its call.\n",
             '#include "%s"\n\n' % hinc]
        if self.style == "record":
            q.append('#include "base/rtl/bytes.h"\n')
        q.append('#include "base/rtl/calllog.h"\n')
        if self.style == "record" and self.handlers():
            q.append("\nuint32_t %sMsgRecordBytes(uint32_t id) {\n    switch (id) {\n" % P)
            sizes = {}
            for r in self.recvs:
                if r.handler and not r.extern:
                    sizes.setdefault(r.size, []).append(r.id)
            for i, size in self.foreign_sizes:
                sizes.setdefault(size, []).append(i)
            for size, ids in sorted(sizes.items()):
                for i in ids:
                    q.append("    case %d:\n" % i)
                q.append("        return %d;\n" % size)
            q.append("    default:\n        return 4;\n    }\n}\n")
        for r in own:
            q.append("\n%s {\n" % self.decl(r))
            if self.style == "record":
                q.append("    if (!CallLogIsOn())\n        return 1;\n"
                         "    const uint32_t id = ByteLoadLe32(record);\n"
                         "    CallLogBegin(\"%s\", id);\n    CallLogBytes(record, %sMsgRecordBytes(id));\n"
                         "    (void)user;\n    return 1;\n}\n" % (r.handler, P))
            else:
                q.append("    if (!CallLogIsOn())\n        return;\n")
                q.append("    CallLogBegin(\"%s\", %d);\n" % (r.handler, r.id))
                for line in log_lines(r.params, ["a%d" % (i + 1) for i in range(len(r.params))]):
                    q.append("    %s\n" % line)
                q.append("}\n")
        files[rpath] = "".join(q)
        for name, text in files.items():
            p = out_root / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        return list(files)


def generate_all(out_root):
    modules = [Module(ROOT / src) for src in SOURCES]
    # A handler of another module logs that module's message too.
    for m in modules:
        m.foreign_sizes = []
        m.extra_includes = set()
    for m in modules:
        for r in m.recvs:
            if r.extern:
                owner = [o for o in modules if any(x.handler == r.handler and not x.extern
                                                     for x in o.recvs)]
                if len(owner) != 1:
                    raise SourceError("%s: no module declares %s" % (r.where, r.handler))
                owner[0].foreign_sizes.append((r.id, r.size))
                m.extra_includes.add(owner[0].handler_header())
    written = []
    for m in modules:
        written += m.generate(out_root)
    return written


def main():
    return generator_main("msggen", __doc__.split("\n")[0], generate_all, ROOT, SourceError)


if __name__ == "__main__":
    sys.exit(main())
