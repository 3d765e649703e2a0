#!/usr/bin/env python3
"""Closed forms of generated vertex shaders, for the back end's generator test.

The test runs each generated shader in the device's vs_1_1 interpreter and
writes what it ran and what came out; this script computes, in numpy double
precision and from the lighting, haze and texture-coordinate formulas alone
(no instruction is interpreted here), what each output must be, and
compares within 1e-5 (relative above 1). It prints every mismatch and
exits with status 1 when there is one.

Case file, one item per line, numbers as decimal floats:
  case <name> <bits> <fvf> <word count> <words...>
  const <name> <register count> <4 x count values>
  vertex <v0 4> <v2 4> <v7 4> <v8 4>
  out <oPos 4> <oFog> <oD0 4> <oD1 4> <oT0 4> ... <oT7 4>

  python3 tools/dx9shader_ref.py cases.txt
"""

import sys

import numpy as np

TOLERANCE = 1e-5

DIFFUSE, DUAL, EYE, WRAP, HALVE = 0x100, 0x200, 0x400, 0x800, 0x1000


def normalize(v):
    return v / np.linalg.norm(v)


class Case:
    def __init__(self, words):
        self.name = words[1]
        self.bits = int(words[2])
        self.fvf = int(words[3])
        n = int(words[4])
        self.texgen = [int(w) for w in words[5:5 + n]]
        self.consts = {}
        self.rows = []  # (vertex, out)


def parse(path):
    cases = []
    vertex = None
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "case":
            cases.append(Case(w))
        elif w[0] == "const":
            count = int(w[2])
            cases[-1].consts[w[1]] = np.array([float(x) for x in w[3:3 + 4 * count]]).reshape(
                count, 4)
        elif w[0] == "vertex":
            vertex = np.array([float(x) for x in w[1:]]).reshape(4, 4)
        elif w[0] == "out":
            cases[-1].rows.append((vertex, np.array([float(x) for x in w[1:]])))
    return cases


class Vertex:
    """The derived vectors of one vertex, from the constants."""

    def __init__(self, case, v):
        c = case.consts
        self.c = c
        self.pos = v[0]
        self.normal = v[1][:3]
        self.sets = [v[2], v[3]]
        world = np.vstack([c["grWorld"], [0, 0, 0, 1]]) if "grWorld" in c else None
        self.world = world
        view = c.get("grView")
        self.view = np.vstack([view, [0, 0, 0, 1]]) if view is not None else None
        if world is not None:
            self.pos_world = (world @ self.pos)[:3]
            self.normal_world = normalize(world[:3, :3] @ self.normal)
        if world is not None and self.view is not None:
            wv = self.view @ world
            self.pos_view = (wv @ self.pos)[:3]
            self.normal_view = normalize(wv[:3, :3] @ self.normal)
        elif "grWorldView" in c:
            wv = c["grWorldView"]
            self.pos_view = wv @ self.pos
            self.normal_view = normalize(wv[:, :3] @ self.normal)

    def eye_world(self):
        return normalize(self.c["grCameraPosition"][0][:3] - self.pos_world)

    def eye_view(self):
        return -self.pos_view / np.linalg.norm(self.pos_view)


def lighting(case, vx):
    """oD0 and oD1 (None where not written)."""
    bits, c = case.bits, vx.c
    diffuse, dual = bits & DIFFUSE, bits & DUAL
    dirs, points = bits & 7, (bits >> 3) & 7
    n = vx.normal_world
    dot_eye = vx.eye_world() @ n if bits & EYE else None
    ambient = c["grLightAmbient"][0]
    acc = np.zeros(4) if dual else ambient.copy()
    acc_dual = ambient.copy() if dual else None
    for i in range(0 if diffuse else 1, dirs):
        t = n @ -c["grLightDirDir%d" % i][0][:3]
        if bits & WRAP:
            t = (t * 0.5 + 0.5) ** 2
        t = t * dot_eye if dot_eye is not None else max(t, 0.0)
        target = acc_dual if dual and i != 0 else acc
        target += t * c["grLightDirDiffuse%d" % i][0]
    for j in range(points):
        p, k = c["grLightPtPos%d" % j][0], c["grLightPtDiffuse%d" % j][0]
        d = p[:3] - vx.pos_world
        dist = np.linalg.norm(d)
        a = n @ (d / dist)
        a = a * dot_eye if dot_eye is not None else max(a, 0.0)
        a = a / dist * p[3] * (1.0 if dist < k[3] else 0.0)
        target = acc_dual if dual else acc
        target += a * k
    half = 0.5 if bits & HALVE else 1.0
    d0 = d1 = None
    if not dual:
        d0 = np.append(acc[:3] * half, 1.0)
    else:
        if diffuse:
            d0 = acc * half if dirs + points == 1 else (acc + np.minimum(acc_dual, 0.0)) * half
        d1 = np.append(acc_dual[:3] * half, 1.0)
    return d0, d1


def fog(case, vx):
    mode = (case.bits >> 6) & 3
    if mode == 2:
        return None
    p = vx.c["grHazeParams"][0]
    depth = vx.pos_view[2]
    f = p[3] - depth * p[2]
    if mode == 1:
        h = vx.c["grHazeHeight"][0]
        f = max(min(f, h[3] - vx.pos_world[2] * h[2]), 1.0 - depth * h[1])
    return f


def source(vx, kind, space):
    """The vector of a texture word and whether it is written with three components."""
    if kind < 8:
        return vx.sets[kind], False
    table = {
        (8, 2): (lambda: vx.eye_view(), False),
        (8, 3): (lambda: vx.eye_world(), False),
        (11, 2): (lambda: vx.normal_view, False),
        (11, 3): (lambda: vx.normal_world, False),
        (12, 2): (lambda: np.append(vx.pos_view, 1.0), False),
        (12, 3): (lambda: np.append(vx.pos_world, 1.0), False),
    }
    make, three = table[(kind, space)]
    return make(), three


def texgen(case, vx):
    """{output name: (components, values)} of the texture words."""
    out = {}
    n = m = 0
    for i, w in enumerate(case.texgen):
        kind, space = w & 0xF, (w >> 4) & 0xF
        v, three = source(vx, kind, space)
        v = np.resize(np.append(v, [0.0] * (4 - len(v))), 4) if len(v) < 4 else v.copy()
        three = three or bool(w & 0x200)
        if w & 0x2000:
            nrm = getattr(vx, {0: "normal", 2: "normal_view", 3: "normal_world"}[space])
            r = 2 * (v[:3] @ nrm) * nrm - v[:3]
            v = np.append(r, -2 * (v[:3] @ nrm))
        if w & 0x400:
            v = np.array([v[0] * 0.5 + 0.5, -v[1] * 0.5 + 0.5, 0.0, 0.0])
            three = False
        if w & (0x8000 | 0x10000):
            mtx = vx.c["grTexTrans%d" % i]
            if w & 0x8000:
                a = np.array([v[0], v[1], 1.0, 1.0])
                three = False
                rows3 = bool(w & 0x100)
            else:
                a = np.array([v[0], v[1], v[2], 1.0])
                rows3 = bool(w & 0x100) or three
            r = np.array([a @ mtx[0], a @ mtx[1], 0.0, 0.0])
            if rows3:
                r[2] = r[3] = a @ mtx[2]
            v = r
        if not w & 0x20000:
            comps = 4 if w & 0x100 else 3 if three else 2
            out["t%d" % n] = (comps, v[:comps])
            n += 1
        else:
            if w & 0x40000:
                v = v[[3, 1, 2, 0]]
            out["d%d" % m] = (4, np.clip(v * 0.5 + 0.5, 0.0, 1.0))
            m += 1
    return out


def main(path):
    failures = 0
    for case in parse(path):
        for index, (v, got) in enumerate(case.rows):
            vx = Vertex(case, v)
            got_d = {"d0": got[5:9], "d1": got[9:13]}
            want = {}
            if case.bits & (DIFFUSE | DUAL):
                d0, d1 = lighting(case, vx)
                if d0 is not None:
                    want["d0"] = (4, np.clip(d0, 0.0, 1.0))
                if d1 is not None:
                    want["d1"] = (4, np.clip(d1, 0.0, 1.0))
            f = fog(case, vx)
            if f is not None:
                want["fog"] = (1, np.array([min(max(f, 0.0), 1.0)]))
            want.update(texgen(case, vx))
            if not want:
                print("%s: nothing to check" % case.name)
                failures += 1
            for name, (comps, values) in sorted(want.items()):
                if name == "fog":
                    have = got[4:5]
                elif name[0] == "d":
                    have = got_d[name][:comps]
                else:
                    k = int(name[1:])
                    have = got[13 + 4 * k:13 + 4 * k + comps]
                for c in range(comps):
                    limit = TOLERANCE * max(1.0, abs(values[c]))
                    if not abs(have[c] - values[c]) <= limit:
                        print("%s vertex %d %s[%d]: shader %.9g, closed form %.9g" %
                              (case.name, index, name, c, have[c], values[c]))
                        failures += 1
    if failures:
        print("%d mismatches" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
