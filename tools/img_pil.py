#!/usr/bin/python3
"""Writes and reads image files with Pillow, the independent tool the image
library's tests compare against.

  img_pil.py write FILE FORMAT MODE W H SEED [rle] [top] [right]
      writes a seeded image with runs in it, then its pixels as RGBA bytes
      to FILE.rgba; for TGA 'right' stores the rows right to left; for
      BMP 'top' stores the rows top-down (negative height).
  img_pil.py read FILE
      reads FILE and writes its pixels as RGBA bytes to FILE.rgba; prints
      the mode and size. Every further frame of a multi-page file goes to
      FILE.N.rgba (N from 1).
  img_pil.py dcx FILE MODE W H SEED PAGES
      writes a DCX of PAGES seeded PCX pages (Pillow writes each page), W x H
      halving for each, and each page's RGBA bytes to FILE.N.rgba (N from
      0).
  img_pil.py jpeg FILE REFERENCE
      decodes the JPEG FILE and compares it with REFERENCE (RGB bytes of
      the same size); prints the width, the height, the quality whose
      standard tables the file's tables are, and the PSNR in dB.
  img_pil.py bench read FILE REPS
  img_pil.py bench write FILE FORMAT REPS [KEY=VALUE ...]
      times REPS reads of FILE (open and decode), or REPS saves of FILE's
      image in FORMAT to memory with the given options; prints the seconds
      of one.
  img_pil.py batch LIST
      runs every line of LIST as the arguments of one of the above (Python
      and Pillow start once).
"""
import random
import sys

from PIL import Image


def seeded_image(mode, w, h, seed):
    rnd = random.Random(seed)
    bands = 1 if mode in ("P", "L") else len(mode)
    pixels = []
    value = None
    for _ in range(w * h):
        if value is None or rnd.random() > 0.6:
            value = bytes(rnd.randrange(256) for _ in range(bands))
        pixels.append(value)
    im = Image.frombytes(mode, (w, h), b"".join(pixels))
    if mode == "P":
        im.putpalette(bytes(rnd.randrange(256) for _ in range(768)))
    return im


def to_top_down(path):
    """Rewrites a bottom-up BMP as top-down: negative height, rows reversed."""
    import struct
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    pitch = (bits * width + 31) // 32 * 4
    rows = [data[offset + k * pitch:offset + (k + 1) * pitch] for k in range(height)]
    data[offset:offset + pitch * height] = b"".join(reversed(rows))
    struct.pack_into("<i", data, 22, -height)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    cmd, path = argv[0], argv[1]
    if cmd == "bench":
        path = argv[2]
    if cmd == "batch":
        with open(path) as f:
            for line in f:
                if line.split():
                    main(line.split())
        return
    if cmd == "bench":
        import io
        import time
        what, path = argv[1], argv[2]
        if what == "read":
            reps = int(argv[3])
            start = time.perf_counter()
            for _ in range(reps):
                with Image.open(path) as im:
                    im.load()
        else:
            fmt, reps = argv[3], int(argv[4])
            options = {}
            for kv in argv[5:]:
                key, value = kv.split("=")
                options[key] = int(value) if value.isdigit() else value
            im = Image.open(path)
            im.load()
            start = time.perf_counter()
            for _ in range(reps):
                im.save(io.BytesIO(), format=fmt, **options)
        print("%.9f" % ((time.perf_counter() - start) / reps))
        return
    if cmd == "jpeg":
        import math
        im = Image.open(path)
        im.load()
        # The usual baseline luminance quantisation table, scaled by
        # quality as libjpeg and most encoders do, in the natural order
        # Pillow gives it.
        base = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
        table = list(im.quantization[0])
        quality = 0
        for q in range(1, 101):
            scale = 5000 // q if q < 50 else 200 - 2 * q
            if [min(max((b * scale + 50) // 100, 1), 255) for b in base] == table:
                quality = q
        with open(argv[2], "rb") as f:
            ref = f.read()
        got = im.convert("RGB").tobytes()
        mse = sum((a - b) ** 2 for a, b in zip(got, ref)) / max(len(ref), 1)
        psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
        print(im.size[0], im.size[1], quality, "%.2f" % psnr)
        return
    if cmd == "dcx":
        import io
        import struct
        mode, w, h, seed, count = argv[2], *map(int, argv[3:7])
        pages = []
        while len(pages) < count:
            im = seeded_image(mode, w, h, seed + len(pages))
            if pages and mode == "P":
                im.putpalette(first.getpalette())
            first = im if not pages else first
            out = io.BytesIO()
            im.save(out, format="PCX")
            pages.append(out.getvalue())
            with open("%s.%d.rgba" % (path, len(pages) - 1), "wb") as f:
                f.write(im.convert("RGBA").tobytes())
            w, h = max(w // 2, 1), max(h // 2, 1)
        table = 4 + 4 * (len(pages) + 1)
        offsets, at = [], table
        for page in pages:
            offsets.append(at)
            at += len(page)
        with open(path, "wb") as f:
            f.write(struct.pack("<I", 987654321))
            f.write(struct.pack("<%dI" % (len(pages) + 1), *offsets, 0))
            f.write(b"".join(pages))
        return
    if cmd == "write":
        fmt, mode, w, h, seed = argv[2], argv[3], *map(int, argv[4:7])
        flags = argv[7:]
        im = seeded_image(mode, w, h, seed)
        stored = im.transpose(Image.Transpose.FLIP_LEFT_RIGHT) if "right" in flags else im
        options = {}
        if fmt == "TGA":
            options["compression"] = "tga_rle" if "rle" in flags else None
            options["orientation"] = 1 if "top" in flags else -1
        if fmt == "BMP" and "rle" in flags:
            raise SystemExit("Pillow does not write RLE BMP")
        stored.save(path, format=fmt, **options)
        if fmt == "TGA" and "right" in flags:
            with open(path, "r+b") as f:
                f.seek(17)
                descriptor = f.read(1)[0]
                f.seek(17)
                f.write(bytes([descriptor | 0x10]))
        if fmt == "BMP" and "top" in flags:
            to_top_down(path)
        rgba = im.convert("RGBA").tobytes()
    else:
        im = Image.open(path)
        im.load()
        print(im.mode, im.size[0], im.size[1])
        rgba = im.convert("RGBA").tobytes()
        for n in range(1, getattr(im, "n_frames", 1)):
            im.seek(n)
            with open("%s.%d.rgba" % (path, n), "wb") as f:
                f.write(im.convert("RGBA").tobytes())
    with open(path + ".rgba", "wb") as f:
        f.write(rgba)


if __name__ == "__main__":
    main(sys.argv[1:])
