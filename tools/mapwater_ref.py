"""The water's textures, written independently of the client with numpy:
every level (each halving the side) of the fresnel ramp (256 wide),
the perturbation map (256 square, amplitude 0.75 a level) and the glint
spot (256 square). Usage: python3 mapwater_ref.py IN OUT; with IN {"disc": FAR} the disc
mesh instead (see disc).
Writes one line a level: "fresnel W bytes...", "perturb S bytes..." (the
cosine and sine bytes of each texel, signed), "specular S bytes..."."""

import sys

import numpy as np


def fresnel(w):
    j = np.arange(w, dtype=np.float64)
    return np.floor(255.0 / (1.0 + j / w) ** 8).astype(np.int64)


def perturb(side, e):
    x = np.arange(side, dtype=np.float64)
    u = (x / side - 0.5)[None, :]
    v = (x / side - 0.5)[:, None]
    a1, a2, a3, a4 = (v + u) * 55, (0.85 * v - u) * 80, (v + u) * 140, (0.85 * u - v) * 150
    c = 32 * e * (np.cos(a1) + np.cos(a2)) + 24 * e * (np.cos(a3) + np.cos(a4))
    s = 32 * e * (np.sin(a1) + np.sin(a2)) + 24 * e * (np.sin(a3) + np.sin(a4))
    # Halves away from zero, as the client rounds.
    r = lambda a: (np.sign(a) * np.floor(np.abs(a) + 0.5)).astype(np.int64)
    return np.stack([r(c), r(s)], axis=-1).reshape(-1)


def specular(side):
    x = np.arange(side, dtype=np.float64)
    u = (x / side - 0.5)[None, :]
    v = (x / side - 0.5)[:, None]
    d = np.sqrt(u * u + v * v)
    spot = np.clip((1.0 - d / 0.6) ** 8 * 255.0, 0, 255)
    return np.where(d >= 0.6, 0, np.floor(spot)).astype(np.int64).reshape(-1)


def main():
    import json
    with open(sys.argv[1]) as f:
        request = json.load(f)
    if "disc" in request:
        with open(sys.argv[2], "w") as f:
            f.write("\n".join(disc(request["disc"])) + "\n")
        return
    lines = []
    side, e = 256, 1.0
    while side >= 1:
        lines.append("fresnel %d %s" % (side, " ".join(map(str, fresnel(side)))))
        lines.append("perturb %d %s" % (side, " ".join(map(str, perturb(side, e)))))
        lines.append("specular %d %s" % (side, " ".join(map(str, specular(side)))))
        side //= 2
        e *= 0.75
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")



def disc(far):
    """The water disc from its description: lines "x y z" a vertex, then
    one line of the triangle indices."""
    t = np.arange(16, dtype=np.float64) / 15
    r = (t * t * far)[:, None]
    angle = 2 * np.pi * np.arange(24)[None, :] / 23
    x, y = (r * np.cos(angle)).reshape(-1), (r * np.sin(angle)).reshape(-1)
    lines = ["0 0 0"] + ["%.6f %.6f 0" % p for p in zip(x, y)]
    tris = [(0, j + 2, j + 1) for j in range(23)] + [(0, 1, 24)]
    for i in range(15):
        b = 24 * i
        for j in range(23):
            tris += [(b + j + 1, b + j + 2, b + j + 26), (b + j + 1, b + j + 26, b + j + 25)]
    return lines + [" ".join(str(k) for tri in tris for k in tri)]


if __name__ == "__main__":
    main()
