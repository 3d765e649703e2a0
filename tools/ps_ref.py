#!/usr/bin/env python3
"""Reference outputs of pixel shader programs (ps_1_1 to ps_2_0), for the
device's interpreter test.

Reads a case file and writes, per case, the colour, depth and discard of
one pixel running the case's token stream, computed here in numpy single
precision from the published instruction definitions (its own decoder;
nothing is shared with the C++ interpreter). Textures are read with point
filtering and wrapping at their level 0, which is what a pixel whose
coordinates do not change across its quad reads; a cube texture by the
face of the major axis of (u, v, w), in the faces' standard layout.

Case file, one item per line, numbers in hexadecimal (floats as their bits):
  case
  tokens <t0> <t1> ...
  consts <32 x 4 words>
  bump <8 x 6 words: BUMPENVMAT00, 01, 10, 11, LSCALE, LOFFSET of each stage>
  project <8 words: per stage, 0 or the coordinate (1-4) that ps_1_1-1_3's tex divides by>
  tex <stage> <width> <height> <kind: 0 ARGB words, 1 V8U8 words, 2 cube> <texels>
      (a cube: its six faces' ARGB words, +x, -x, +y, -y, +z, -z)
  in <v0 4> <v1 4> <t0 .. t7 32> <z>
Output, one line per case: r g b a depth (float bits) and kill (0 or 1).

  python3 tools/ps_ref.py cases.txt out.txt
"""

import math
import sys

import numpy as np

from vs11_ref import F, bits, f32, reg_type

# Parameters (destination included) before 2.0, where the opcode decides.
PARAMS = {0: 0, 1: 2, 2: 3, 3: 3, 4: 4, 5: 3, 8: 3, 9: 3, 18: 4, 64: 1, 65: 1, 66: 1, 67: 2,
          68: 2, 69: 2, 70: 2, 71: 2, 72: 2, 73: 2, 74: 2, 76: 3, 77: 2, 80: 4, 81: 5, 82: 2,
          83: 2, 84: 2, 85: 2, 86: 2, 87: 1, 88: 4, 89: 3}


class Pixel:
    def __init__(self, ver, consts, bump, project, texs, inp):
        self.ver = ver
        self.consts = consts
        self.bump = bump
        self.project = project
        self.texs = texs
        self.v = [np.array(inp[0:4], F), np.array(inp[4:8], F)]
        self.tc = [np.array(inp[8 + 4 * i:12 + 4 * i], F) for i in range(8)]
        self.z = F(inp[40])
        self.r = [np.zeros(4, F) for _ in range(12)]
        self.t = [x.copy() for x in self.tc]
        self.oc = [np.zeros(4, F) for _ in range(4)]
        self.depth = self.z
        self.kill = False
        self.rng = F(8) if ver == 0x104 else F(1)

    def hold(self, x):
        return np.clip(np.nan_to_num(x, nan=0.0), -self.rng, self.rng).astype(F)

    def reg(self, kind, num):
        if kind == 0:
            return self.r[num]
        if kind == 1:
            return self.v[num]
        if kind == 2:
            return self.consts[num]
        if kind == 3:
            return self.t[num]
        raise ValueError("register kind %d" % kind)

    def read(self, tok, row=0):
        val = self.reg(reg_type(tok), (tok & 0x7FF) + row)
        val = np.array([val[(tok >> (16 + 2 * k)) & 3] for k in range(4)], F)
        mod = (tok >> 24) & 0xF
        one, half, two = F(1), F(0.5), F(2)
        return {0: val, 1: -val, 2: val - half, 3: half - val, 4: two * val - one,
                5: one - two * val, 6: one - val, 7: two * val, 8: -two * val, 9: val, 10: val,
                11: np.abs(val), 12: -np.abs(val)}[mod].astype(F)

    def write(self, tok, val, hold=True):
        kind, num, mask = reg_type(tok), tok & 0x7FF, (tok >> 16) & 0xF
        shift = (tok >> 24) & 0xF
        shift = shift - 16 if shift >= 8 else shift
        val = (np.asarray(val, F) * F(2.0 ** shift)).astype(F)
        if (tok >> 20) & 1:
            val = np.clip(np.nan_to_num(val, nan=0.0), 0, 1).astype(F)
        if self.ver < 0x200 and hold:
            val = self.hold(val)
        if kind == 9:
            if mask & 1:
                self.depth = F(min(max(float(val[0]), 0.0), 1.0))
            return
        dst = {0: self.r, 3: self.t, 8: self.oc}[kind][num]
        for k in range(4):
            if mask & (1 << k):
                dst[k] = val[k]

    def sample(self, stage, u, v, r=0):
        tex = self.texs.get(stage)
        if tex is None:
            return np.array([0, 0, 0, 1], F)
        w, h, kind, texels = tex
        if kind == 2:
            face, u, v = cube_face(u, v, r)
            if face is None:
                return np.array([0, 0, 0, 1], F)
            texels = texels[face * w * h:(face + 1) * w * h]
            kind = 0
        x = int(math.floor(float(u) * w)) % w
        y = int(math.floor(float(v) * h)) % h
        word = texels[y * w + x]
        if kind == 1:
            def s8(b):
                b = b - 256 if b >= 128 else b
                return max(F(b) / F(127), F(-1))
            return np.array([s8(word & 0xFF), s8((word >> 8) & 0xFF), 1, 1], F)
        return np.array([F((word >> 16) & 0xFF), F((word >> 8) & 0xFF), F(word & 0xFF),
                         F(word >> 24)], F) * F(1.0 / 255.0)


def cube_face(x, y, z):
    """The face a direction reads and its (s, t) there: the major axis
    picks the face (x before y before z on ties); s and t run across it
    as the faces are laid out (+x: -z, -y; -x: z, -y; +y: x, z; -y: x, -z;
    +z: x, -y; -z: -x, -y)."""
    x, y, z = (F(0) if math.isnan(c) else F(c) for c in (x, y, z))
    ax, ay, az = abs(x), abs(y), abs(z)
    if ax >= ay and ax >= az:
        face, ma, sc, tc = (0, ax, -z, -y) if x >= 0 else (1, ax, z, -y)
    elif ay >= az:
        face, ma, sc, tc = (2, ay, x, z) if y >= 0 else (3, ay, x, -z)
    else:
        face, ma, sc, tc = (4, az, x, -y) if z >= 0 else (5, az, -x, -y)
    if not (ma > 0 and math.isfinite(ma)):
        return None, 0, 0
    return face, F(F(0.5) * F(F(sc / ma) + F(1))), F(F(0.5) * F(F(tc / ma) + F(1)))


def dot(x, y, n):
    s = F(x[0] * y[0])
    for k in range(1, n):
        s = F(s + F(x[k] * y[k]))
    return s


def run(tokens, consts, bump, project, texs, inp):
    ver = tokens[0] & 0xFFFF
    consts = [np.array(consts[i * 4:i * 4 + 4], F) for i in range(32)]
    i = 1
    prog = []
    while tokens[i] != 0xFFFF:
        op = tokens[i] & 0xFFFF
        if op == 0xFFFD:
            i += 1
            continue
        if ver >= 0x200:
            n = (tokens[i] >> 24) & 0xF
        elif op in (64, 66) and ver == 0x104:
            n = 2
        else:
            n = PARAMS[op]
        p = tokens[i + 1:i + 1 + n]
        ctrl = (tokens[i] >> 16) & 0xFF
        co = bool(tokens[i] & 0x40000000)
        i += 1 + n
        if op == 81:
            consts[p[0] & 0x7FF] = np.array([f32(x) for x in p[1:5]], F)
        elif op not in (0, 31):
            prog.append((op, p, ctrl, co))
    if ver < 0x200:
        consts = [np.clip(c, -1, 1).astype(F) for c in consts]
    px = Pixel(ver, consts, bump, project, texs, inp)
    pads = []
    pending = None
    with np.errstate(all="ignore"):
        for op, p, ctrl, co in prog:
            # An arithmetic result is written when the next instruction is
            # not co-issued with it: a pair reads its sources before either writes.
            if not co and pending is not None:
                px.write(*pending)
                pending = None
            res = step(px, ver, op, p, ctrl, pads)
            if res is None:
                continue
            if co:
                px.write(*pending)
                px.write(p[0], res)
                pending = None
            else:
                pending = (p[0], res)
        if pending is not None:
            px.write(*pending)
    col = px.oc[0] if ver >= 0x200 else px.r[0]
    return [bits(x) for x in col] + [bits(px.depth), 1 if px.kill else 0]


def step(px, ver, op, p, ctrl, pads):
    """Runs a texture instruction (None) or gives an arithmetic result."""
    m = p[0] & 0x7FF
    b = px.bump[m] if m < 8 else [F(0)] * 6
    tc = px.tc[m] if m < 8 else None

    def tex_coords3(src):
        return F(tc[0] * src[0] + tc[1] * src[1] + tc[2] * src[2])

    if op == 65:  # texkill
        kind = reg_type(p[0])
        val = px.tc[m] if (ver < 0x200 and kind == 3) else px.reg(kind, m)
        comps = 4 if ver >= 0x200 else 3
        if any(val[k] < 0 for k in range(comps)):
            px.kill = True
        return None
    if op == 64:  # texcoord / texcrd
        if ver == 0x104:
            s = px.tc[p[1] & 0x7FF].copy()
            mod = (p[1] >> 24) & 0xF
            if mod in (9, 10):
                d = s[2 if mod == 9 else 3]
                s[0], s[1] = F(s[0] / d), F(s[1] / d)
            s[3] = 1
            px.write(p[0], s, hold=False)
        else:
            s = np.clip(tc, 0, 1).astype(F)
            s[3] = 1
            px.write(p[0], s)
        return None
    if op == 66:  # tex / texld
        if ver >= 0x200:
            s = px.read(p[1])
            if ctrl == 1:
                s = (s / s[3]).astype(F)
            stage = p[2] & 0x7FF
            px.write(p[0], px.sample(stage, s[0], s[1], s[2]))
        elif ver == 0x104:
            kind, num = reg_type(p[1]), p[1] & 0x7FF
            s = (px.tc[num] if kind == 3 else px.r[num]).copy()
            mod = (p[1] >> 24) & 0xF
            if mod in (9, 10):
                d = s[2 if mod == 9 else 3]
                s[0], s[1] = F(s[0] / d), F(s[1] / d)
            px.write(p[0], px.sample(m, s[0], s[1], s[2]))
        else:
            s = tc.copy()
            if px.project[m]:
                d = s[px.project[m] - 1]
                s[:3] = (s[:3] * (F(0) if d == 0 else F(1) / d)).astype(F)
            px.write(p[0], px.sample(m, s[0], s[1], s[2]))
        return None
    if op in (67, 68):  # texbem, texbeml
        s = px.read(p[1])
        u = F(F(tc[0] + F(b[0] * s[0])) + F(b[2] * s[1]))
        v = F(F(tc[1] + F(b[1] * s[0])) + F(b[3] * s[1]))
        res = px.sample(m, u, v)
        if op == 68:
            lum = F(min(max(float(F(s[2] * b[4]) + b[5]), 0.0), 1.0))
            res[:3] = res[:3] * lum
        px.write(p[0], res)
        return None
    if op in (69, 70, 82):  # texreg2ar, texreg2gb, texreg2rgb
        s = px.read(p[1])
        u, v = {69: (s[3], s[0]), 70: (s[1], s[2]), 82: (s[0], s[1])}[op]
        px.write(p[0], px.sample(m, u, v))
        return None
    if op in (71, 73):  # pads
        pads.append((m, tex_coords3(px.read(p[1]))))
        return None
    if op in (72, 84, 74, 86, 76, 77, 83, 85):
        d = tex_coords3(px.read(p[1]))
        if op == 85:  # texdp3
            px.write(p[0], np.full(4, d, F))
        elif op == 83:  # texdp3tex
            px.write(p[0], px.sample(m, d, 0))
        elif op == 72:
            px.write(p[0], px.sample(m, pads[0][1], d))
        elif op == 84:  # texm3x2depth: z / w
            px.depth = F(1) if d == 0 else F(min(max(float(pads[0][1] / d), 0.0), 1.0))
        elif op == 86:  # texm3x3
            px.write(p[0], np.array([pads[0][1], pads[1][1], d, 1], F))
        else:
            n = np.array([pads[0][1], pads[1][1], d], F)
            if op == 74:
                px.write(p[0], px.sample(m, n[0], n[1], n[2]))
            else:
                if op == 76:
                    e = px.read(p[2])[:3]
                else:
                    e = np.array([px.tc[pads[0][0]][3], px.tc[pads[1][0]][3], tc[3]], F)
                ne = dot(n, e, 3)
                nn = dot(n, n, 3)
                f = F(F(2) * ne / nn)
                rr = (f * n - e).astype(F)
                px.write(p[0], px.sample(m, rr[0], rr[1], rr[2]))
        if op != 71 and op != 73:
            pads.clear()
        return None
    if op == 87:  # texdepth
        g = px.r[5][1]
        px.depth = F(1) if g == 0 else F(min(max(float(px.r[5][0] / g), 0.0), 1.0))
        return None
    s = [px.read(x) for x in p[1:]] if op < 20 or op > 24 else [px.read(p[1])]
    if op == 1:
        return s[0]
    if op == 2:
        return s[0] + s[1]
    if op == 3:
        return s[0] - s[1]
    if op == 4:
        return (s[0] * s[1]).astype(F) + s[2]
    if op == 5:
        return s[0] * s[1]
    if op in (8, 9):
        return np.full(4, dot(s[0], s[1], 3 if op == 8 else 4), F)
    if op == 10:
        return np.where(s[0] < s[1], s[0], s[1]).astype(F)
    if op == 11:
        return np.where(s[0] >= s[1], s[0], s[1]).astype(F)
    if op == 18:  # lrp
        return (s[0] * (s[1] - s[2]).astype(F)).astype(F) + s[2]
    if op == 80:  # cnd
        return np.where(s[0] > F(0.5), s[1], s[2]).astype(F)
    if op == 88:  # cmp
        return np.where(s[0] >= 0, s[1], s[2]).astype(F)
    if op == 19:
        return s[0] - np.floor(s[0])
    if op == 35:
        return np.abs(s[0])
    if op in (6, 7, 14, 15, 32):
        x = s[0][3]
        if op == 6:
            y = F(np.inf) if x == 0 else F(1) / x
        elif op == 7:
            y = F(np.inf) if x == 0 else F(1) / np.sqrt(abs(x))
        elif op == 14:
            y = np.exp2(x)
        elif op == 15:
            y = -np.finfo(F).max if x == 0 else np.log2(abs(x))
        else:
            y = np.power(abs(x), s[1][3])
        return np.full(4, y, F)
    if op == 36:  # nrm
        return (s[0] * (F(1) / np.sqrt(dot(s[0], s[0], 3)))).astype(F)
    if op == 33:  # crs
        a, c = s[0], s[1]
        return np.array([a[1] * c[2] - a[2] * c[1], a[2] * c[0] - a[0] * c[2],
                         a[0] * c[1] - a[1] * c[0], 0], F)
    if op == 37:  # sincos: x = cos, y = sin
        return np.array([np.cos(s[0][3]), np.sin(s[0][3]), 0, 0], F)
    if op == 90:  # dp2add
        return np.full(4, F(F(s[0][0] * s[1][0]) + F(s[0][1] * s[1][1])) + s[2][3], F)
    if op in (20, 21, 22, 23, 24):
        n, rows = {20: (4, 4), 21: (4, 3), 22: (3, 4), 23: (3, 3), 24: (3, 2)}[op]
        res = np.zeros(4, F)
        for row in range(rows):
            res[row] = dot(s[0], px.read(p[2], row), n)
        return res
    if op == 89:  # bem
        a, c = s[0], s[1]
        return np.array([F(a[0] + F(b[0] * c[0])) + F(b[2] * c[1]),
                         F(a[1] + F(b[1] * c[0])) + F(b[3] * c[1]), 0, 0], F)
    raise ValueError("opcode %d" % op)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    results = []
    tokens = consts = bump = None
    project = [0] * 8
    texs = {}
    with open(src) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "case":
                texs = {}
                project = [0] * 8
            elif w[0] == "tokens":
                tokens = [int(x, 16) for x in w[1:]]
            elif w[0] == "consts":
                consts = [f32(int(x, 16)) for x in w[1:]]
            elif w[0] == "bump":
                vals = [f32(int(x, 16)) for x in w[1:]]
                bump = [vals[k * 6:k * 6 + 6] for k in range(8)]
            elif w[0] == "project":
                project = [int(x, 16) for x in w[1:9]]
            elif w[0] == "tex":
                stage, width, height, kind = (int(x, 16) for x in w[1:5])
                texs[stage] = (width, height, kind, [int(x, 16) for x in w[5:]])
            elif w[0] == "in":
                inp = [f32(int(x, 16)) for x in w[1:]]
                results.append(run(tokens, consts, bump, project, texs, inp))
    with open(dst, "w") as f:
        for res in results:
            f.write(" ".join("%08x" % x for x in res) + "\n")


if __name__ == "__main__":
    main()
