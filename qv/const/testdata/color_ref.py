#!/usr/bin/env python3
"""Reference values for the colour tests, computed independently of the
program: numpy's float32 arithmetic for the decodings, Python's colorsys for
the colour bytes.

    color_ref.py decode   byte, then the five outputs of a 5-byte colour whose
                          every byte is that byte (float32 bits in hex)
    color_ref.py packa    value, then the five outputs of packing A
    color_ref.py rgb      hue, saturation and lightness bytes, then red,
                          green and blue x 255 in thousandths
"""
import colorsys
import sys

import numpy as np

f32 = np.float32


def bits(values):
    return " ".join("%08x" % v for v in np.asarray(values, dtype=np.float32).view(np.uint32))


def decode():
    b = np.arange(256).astype(np.float32)
    outputs = [
        (np.arange(256) - 128).astype(np.float32) / f32(255),
        b * f32(4) / f32(256),
        b * f32(2) * f32(3.1415927) / f32(256),
        b * f32(4) / f32(256),
        b * f32(2) / f32(256),
    ]
    for v in range(256):
        print(v, bits([o[v] for o in outputs]))


def packa():
    fields = [(2, 14, -0.25, 0.0), (2, 12, 0.5, 1.25), (5, 7, 0.0, 6.283185), (5, 2, 0.0, 2.214),
              (2, 0, 1.0, 1.3)]
    values = np.arange(65536, dtype=np.uint32)
    outputs = []
    for count, shift, low, high in fields:
        scale = f32((1 << count) - 1) / (f32(high) - f32(low))
        inverse = f32(1) / scale
        field = ((values >> shift) & ((1 << count) - 1)).astype(np.float32)
        outputs.append(field * inverse + f32(low))
    table = np.stack(outputs, axis=1).view(np.uint32)
    out = sys.stdout
    for v in range(65536):
        out.write("%d %s\n" % (v, " ".join("%08x" % w for w in table[v])))


def rgb():
    for hue in range(256):
        for saturation in (0, 1, 20, 32, 63, 64, 200):
            for lightness in range(0, 256, 5):
                h = hue / 255
                s = min(saturation / 64, 1.0)
                l = lightness / 510 + 0.25
                r, g, b = colorsys.hls_to_rgb(h, l, s)
                print(hue, saturation, lightness, *(round(x * 255000) for x in (r, g, b)))


{"decode": decode, "packa": packa, "rgb": rgb}[sys.argv[1]]()
