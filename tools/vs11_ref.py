#!/usr/bin/env python3
"""Reference outputs of vs_1_1 and vs_2_0 programs, for the device's
interpreter test (vs_2_0's arithmetic, mova and a0 as a vector; not its flow
control).

Reads a case file and writes, per case, the outputs of running its token
stream on its inputs, computed here in numpy single precision from the
published instruction definitions (its own decoder; nothing is shared with
the C++ interpreter).

Case file, one item per line, numbers in hexadecimal (floats as their bits):
  case
  tokens <t0> <t1> ...
  consts <n> <4n words>
  v <64 words: v0.xyzw .. v15.xyzw>
Output, one line per case: oPos (4), oFog, oD0 (4), oD1 (4), oT0..oT7 (32).

  python3 tools/vs11_ref.py cases.txt out.txt
"""

import math
import struct
import sys

import numpy as np

F = np.float32


def f32(bits):
    return np.frombuffer(struct.pack("<I", bits), dtype=np.float32)[0]


def bits(x):
    return struct.unpack("<I", np.float32(x).tobytes())[0]


def reg_type(t):
    return ((t >> 28) & 7) | ((t >> 8) & 0x18)


PARAMS = {0: 0, 1: 2, 2: 3, 3: 3, 4: 4, 5: 3, 6: 2, 7: 2, 8: 3, 9: 3, 10: 3, 11: 3, 12: 3,
          13: 3, 14: 2, 15: 2, 16: 2, 17: 3, 19: 2, 20: 3, 21: 3, 22: 3, 23: 3, 24: 3, 31: 2,
          78: 2, 79: 2, 81: 5}
FLOW = {25, 26, 27, 28, 29, 30, 38, 39, 40, 41, 42, 43, 44, 45}
MATRIX = {20: (4, 4), 21: (4, 3), 22: (3, 4), 23: (3, 3), 24: (3, 2)}  # (dot size, rows)


def run(tokens, consts, v):
    v20 = tokens[0] == 0xFFFE0200
    r = [np.zeros(4, F) for _ in range(12)]
    a0 = [0, 0, 0, 0]
    out = {"pos": np.zeros(4, F), "fog": F(1), "d0": np.ones(4, F), "d1": np.zeros(4, F),
           "t": [np.array([0, 0, 0, 1], F) for _ in range(8)]}
    c = [np.array(consts[i * 4:i * 4 + 4], F) for i in range(len(consts) // 4)]
    defs = {}
    i = 1
    prog = []
    while tokens[i] != 0xFFFF:
        op = tokens[i] & 0xFFFF
        n = (tokens[i] >> 24) & 0xF if v20 else PARAMS[op]
        p = tokens[i + 1:i + 1 + n]
        i += 1 + n
        if op == 81:
            defs[p[0] & 0x7FF] = np.array([f32(x) for x in p[1:5]], F)
        elif op in FLOW:
            raise ValueError("flow control is not modelled here: opcode %d" % op)
        elif op not in (0, 31, 47, 48):
            # vs_2_0: a relative source carries its address register in the
            # next token; pair them.
            params = []
            k = 0
            while k < len(p):
                t = p[k]
                if v20 and k > 0 and t & 0x2000:
                    params.append((t, p[k + 1]))
                    k += 2
                else:
                    params.append((t, None))
                    k += 1
            prog.append((op, params))

    def const(idx):
        if idx < 0 or idx >= len(c):
            return np.zeros(4, F)
        return defs.get(idx, c[idx])

    def read(param, row=0):
        t, rel = param
        kind, num = reg_type(t), t & 0x7FF
        if kind == 0:
            val = r[num + row]
        elif kind == 1:
            val = v[num + row]
        elif kind == 2:
            comp = 0
            if rel is not None:
                if reg_type(rel) != 3:
                    raise ValueError("only a0 as the relative address here")
                comp = (rel >> 16) & 3
            idx = num + row + (a0[comp] if t & 0x2000 else 0)
            val = const(idx)
        else:
            val = np.array(a0, F)
        sw = [(t >> (16 + 2 * k)) & 3 for k in range(4)]
        val = np.array([val[s] for s in sw], F)
        mod = (t >> 24) & 0xF
        if mod in (0xB, 0xC):
            val = np.abs(val)
        if mod in (1, 0xC):
            val = -val
        return val

    def write(param, val):
        t = param[0]
        kind, num, mask = reg_type(t), t & 0x7FF, (t >> 16) & 0xF
        if kind == 3:
            for k in range(4):
                if mask & (1 << k):
                    a0[k] = int(math.floor(float(val[k]) + 0.5))
            return
        if kind == 4 and num == 1:
            if mask & 1:
                out["fog"] = val[0]
            return
        if kind == 4 and num == 2:
            return
        dst = {0: lambda: r[num], 4: lambda: out["pos"], 5: lambda: out["d0" if num == 0 else "d1"],
               6: lambda: out["t"][num]}[kind]()
        for k in range(4):
            if mask & (1 << k):
                dst[k] = val[k]

    def dot(x, y, n):
        s = F(x[0] * y[0])
        for k in range(1, n):
            s = F(s + F(x[k] * y[k]))
        return s

    with np.errstate(all="ignore"):
        for op, p in prog:
            if op in MATRIX:
                n, rows = MATRIX[op]
                x = read(p[1])
                res = np.zeros(4, F)
                for row in range(rows):
                    res[row] = dot(x, read(p[2], row), n)
                mask = ((p[0][0] >> 16) & 0xF) & ((1 << rows) - 1)
                write(((p[0][0] & ~0xF0000) | mask << 16, None), res)
                continue
            s = [read(t) for t in p[1:]]
            if op in (1, 46):  # mov, mova
                res = s[0]
            elif op == 18:  # lrp
                res = F(1) * (s[0] * (s[1] - s[2])) + s[2]
            elif op == 32:  # pow
                res = np.full(4, np.power(abs(s[0][3]), s[1][3]), F)
            elif op == 33:  # crs
                x, y = s[0], s[1]
                res = np.array([x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                x[0] * y[1] - x[1] * y[0], 0], F)
                write(((p[0][0] & ~0x80000), None), res)
                continue
            elif op == 34:  # sgn
                res = np.sign(s[0]).astype(F)
            elif op == 35:  # abs
                res = np.abs(s[0])
            elif op == 36:  # nrm
                n2 = dot(s[0], s[0], 3)
                an = abs(n2)
                f = F(1) if an == 1 else (F(np.inf) if an == 0 else F(1) / np.sqrt(an))
                res = s[0] * f
            elif op == 37:  # sincos: x cos, y sin; z and w keep their values
                x = float(s[0][3])
                res = np.array([math.cos(x), math.sin(x), 0, 0], F)
                write(((p[0][0] & ~0xC0000), None), res)
                continue
            elif op == 2:
                res = s[0] + s[1]
            elif op == 3:
                res = s[0] - s[1]
            elif op == 4:
                res = F(1) * (s[0] * s[1]) + s[2]
            elif op == 5:
                res = s[0] * s[1]
            elif op in (8, 9):
                res = np.full(4, dot(s[0], s[1], 3 if op == 8 else 4), F)
            elif op == 10:
                res = np.array([s[0][k] if s[0][k] < s[1][k] else s[1][k] for k in range(4)], F)
            elif op == 11:
                res = np.array([s[0][k] if s[0][k] >= s[1][k] else s[1][k] for k in range(4)], F)
            elif op == 12:
                res = (s[0] < s[1]).astype(F)
            elif op == 13:
                res = (s[0] >= s[1]).astype(F)
            elif op in (6, 7, 14, 15):
                x = s[0][3]
                if op == 6:
                    y = F(1) if x == 1 else (F(np.inf) if x == 0 else F(1) / x)
                elif op == 7:
                    ax = abs(x)
                    y = F(1) if ax == 1 else (F(np.inf) if ax == 0 else F(1) / np.sqrt(ax))
                elif op == 14:
                    y = np.exp2(x)
                else:
                    y = np.log2(abs(x)) if x != 0 else -np.finfo(F).max
                res = np.full(4, y, F)
            elif op == 78:  # expp
                w = s[0][3]
                fl = np.floor(w)
                z = bits(np.exp2(w)) & 0xFFFFFF00
                res = np.array([np.exp2(fl), w - fl, f32(z), 1], F)
            elif op == 79:  # logp
                w = abs(s[0][3])
                if w != 0:
                    b = bits(w)
                    res = np.array([F((b >> 23) - 127), f32((b & 0x7FFFFF) | 0x3F800000),
                                    np.log2(w), 1], F)
                else:
                    m = -np.finfo(F).max
                    res = np.array([m, 1, m, 1], F)
            elif op == 16:  # lit
                x = s[0]
                res = np.array([1, 0, 0, 1], F)
                power = min(max(x[3], F(-127.9961)), F(127.9961))
                if x[0] > 0:
                    res[1] = x[0]
                    if x[1] > 0:
                        res[2] = np.power(x[1], power)
            elif op == 17:  # dst
                res = np.array([1, s[0][1] * s[1][1], s[0][2], s[1][3]], F)
            elif op == 19:
                res = s[0] - np.floor(s[0])
            else:
                raise ValueError("opcode %d" % op)
            write(p[0], res.astype(F))
    clamp = lambda x: np.clip(np.nan_to_num(x, nan=0.0), 0, 1).astype(F)
    vals = list(out["pos"]) + [clamp(np.array([out["fog"]], F))[0]] + list(clamp(out["d0"])) + \
        list(clamp(out["d1"]))
    for t in out["t"]:
        vals += list(t)
    return vals


def main():
    src, dst = sys.argv[1], sys.argv[2]
    results = []
    tokens = consts = None
    with open(src) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "tokens":
                tokens = [int(x, 16) for x in w[1:]]
            elif w[0] == "consts":
                n = int(w[1], 16)
                consts = [f32(int(x, 16)) for x in w[2:2 + 4 * n]]
            elif w[0] == "v":
                vals = [f32(int(x, 16)) for x in w[1:]]
                v = [np.array(vals[k * 4:k * 4 + 4], F) for k in range(16)]
                results.append(run(tokens, consts, v))
    with open(dst, "w") as f:
        for res in results:
            f.write(" ".join("%08x" % bits(x) for x in res) + "\n")


if __name__ == "__main__":
    main()
