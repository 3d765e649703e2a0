"""The cloud alpha texture's rule, written independently of the client with
numpy, and its DXT5 file decoded with Pillow. Usage: python3
envclouds_ref.py IN OUT, IN being {"altitude": A, "fade": F, "grid": [W, H],
"heights": FILE (W x H little-endian float32, row-major, z down),
"texture": [TW, TH], "pixels": FILE (TW x TH alpha bytes the client
computed), "dds": FILE (the client's DXT5 DDS of them)}. Writes "exact N"
(texels whose alpha differs from the rule by more than 1: truncation of
float32 products) and "dxt D" (the largest difference between the decoded
file's alpha and the rule)."""

import json
import sys

import numpy as np
from PIL import Image


def ceil_pow2(n):
    p = 1
    while p < n:
        p *= 2
    return p


def rule(altitude, fade, heights, tw, th):
    gh, gw = heights.shape
    w, h = ceil_pow2(gw), ceil_pow2(gh)
    cols = np.minimum(gw - 1, np.arange(tw) * w // tw)
    rows = np.minimum(gh - 1, np.arange(th) * h // th)
    height = -heights[rows][:, cols].astype(np.float64)
    band = altitude * fade * 2.0
    base = altitude - band
    t = (height - base) / band
    alpha = np.where(height <= base, 1.0, np.where(t > 1.0, 0.0, 1.0 - t))
    return np.floor(alpha * 255.0)


def main():
    with open(sys.argv[1]) as f:
        req = json.load(f)
    gw, gh = req["grid"]
    tw, th = req["texture"]
    heights = np.fromfile(req["heights"], dtype="<f4").reshape(gh, gw)
    want = rule(req["altitude"], req["fade"], heights, tw, th)
    got = np.fromfile(req["pixels"], dtype=np.uint8).reshape(th, tw).astype(np.float64)
    image = Image.open(req["dds"])
    image.load()
    decoded = np.asarray(image.convert("RGBA"))[:, :, 3].astype(np.float64)
    assert decoded.shape == (th, tw), decoded.shape
    with open(sys.argv[2], "w") as f:
        f.write("exact %d\n" % int(np.sum(np.abs(got - want) > 1)))
        f.write("dxt %d\n" % int(np.max(np.abs(decoded - want))))


if __name__ == "__main__":
    main()
