#!/usr/bin/python3
# Reads a captured picture with Pillow, an implementation independent of
# the program's BMP writer, and prints its size and the RGB values of the
# pixels asked for: capture_check.py FILE X,Y [X,Y ...] (row 0 the top).
import sys

from PIL import Image

image = Image.open(sys.argv[1])
image.load()
print(image.format, image.width, image.height, image.mode)
rgb = image.convert("RGB")
for point in sys.argv[2:]:
    x, y = (int(v) for v in point.split(","))
    print("%d,%d=%02x%02x%02x" % ((x, y) + rgb.getpixel((x, y))))
