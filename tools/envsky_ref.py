"""The sky dome's and the cloud disc's geometry, written independently of the client with numpy:
11 rings of 24 vertices from the ring profile (h, w, v) for a radius: one
line "x y z grey u v" a vertex, then one line of the triangle indices.
With {"disc": true} the cloud disc instead: lines "x y z alpha u v". Usage: python3 envsky_ref.py IN OUT, IN
being {"radius": R}."""

import json
import sys

import numpy as np

PROFILE = np.array([
    (0.0, 1.0, 1.0), (0.03125, 1.0, 0.96875), (0.0625, 1.0, 0.9375), (0.125, 1.0, 0.875),
    (0.25, 1.0, 0.75), (1.0, 1.0, 0.25), (1.0, 0.5, 0.125), (1.0, 0.25, 0.0625),
    (1.0, 0.125, 0.03125), (1.0, 0.0625, 0.015625), (1.0, 0.0, 0.001953125)], dtype=np.float64)
AROUND = 24


def dome(radius):
    h, w, v = PROFILE[:, 0:1], PROFILE[:, 1:2], PROFILE[:, 2:3]
    j = np.arange(AROUND)[None, :]
    angle = 2 * np.pi * j / (AROUND - 1)
    x = w * radius * np.cos(angle)
    y = w * radius * np.sin(angle)
    z = np.broadcast_to(-h * radius, x.shape)
    grey = np.broadcast_to(np.floor(np.maximum(1.0, 255.0 * (1.0 - v) ** 2)), x.shape)
    u = np.broadcast_to(1.0 - j / (AROUND - 1), x.shape)
    vv = np.broadcast_to(v, x.shape)
    bands = np.arange(len(PROFILE) - 1)[:, None] * AROUND
    jj = np.arange(AROUND - 1)[None, :]
    s = (bands + jj).ravel()
    tri = np.stack([s, s + AROUND + 1, s + 1, s, s + AROUND, s + AROUND + 1], axis=1).ravel()
    return {
        "positions": np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1).tolist(),
        "grey": grey.ravel().astype(int).tolist(),
        "uv": np.stack([u.ravel(), vv.ravel()], axis=1).tolist(),
        "indices": tri.astype(int).tolist(),
    }


DISC_RADIUS = 28072.0
DISC_RINGS = 7


def disc():
    r = (np.arange(DISC_RINGS) / (DISC_RINGS - 1))[:, None]
    angle = 2 * np.pi * np.arange(AROUND)[None, :] / (AROUND - 1)
    x = np.concatenate([[0.0], (DISC_RADIUS * r * np.cos(angle)).ravel()])
    y = np.concatenate([[0.0], (DISC_RADIUS * r * np.sin(angle)).ravel()])
    alpha = np.concatenate([[255], np.broadcast_to(np.floor(255 * (1 - r * r)), (DISC_RINGS, AROUND)).ravel()])
    u = np.concatenate([[0.0], (0.5 * r * np.cos(angle)).ravel()])
    v = np.concatenate([[0.0], (0.5 * r * np.sin(angle)).ravel()])
    j = np.arange(AROUND - 1)
    fan = np.stack([np.zeros_like(j), j + 1, j + 2], axis=1).ravel().tolist() + [0, 24, 1]
    b = (np.arange(DISC_RINGS - 1)[:, None] * AROUND + j[None, :]).ravel()
    bands = np.stack([b + 1, b + 26, b + 2, b + 1, b + 25, b + 26], axis=1).ravel().tolist()
    return {"positions": np.stack([x, y, np.zeros_like(x)], axis=1).tolist(), "grey": alpha.astype(int).tolist(),
            "uv": np.stack([u, v], axis=1).tolist(), "indices": fan + bands}


def main(argv):
    with open(argv[1]) as f:
        request = json.load(f)
    d = disc() if request.get("disc") else dome(float(request["radius"]))
    with open(argv[2], "w") as f:
        for (x, y, z), grey, (u, v) in zip(d["positions"], d["grey"], d["uv"]):
            f.write("%.9g %.9g %.9g %d %.9g %.9g\n" % (x, y, z, grey, u, v))
        f.write(" ".join(str(i) for i in d["indices"]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
