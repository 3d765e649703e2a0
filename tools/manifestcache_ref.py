#!/usr/bin/env python3
"""The mission manifest cache file (archive file 5), read and written with
Python's struct alone, for the mission client's tests.

    manifestcache_ref.py IN OUT

IN holds one request:
    read HEX      the file's bytes: OUT gets its signature, type byte,
                  chunks (id:size in order), file time, mission count,
                  the missions whose mask bit is set and the non-zero
                  values, one fact a line
    write TIME M=V[+] ...
                  OUT gets the hex of a cache file with that file time,
                  value V for mission M, and M's mask bit set with a "+"
"""
import struct
import sys

MISSIONS = 877
MASK_BYTES = 112


def read(data):
    out = []
    signature, kind = struct.unpack_from("<4sB", data, 0)
    out.append("signature %s" % signature.decode("latin-1"))
    out.append("type %d" % kind)
    chunks = {}
    order = []
    at = 5
    while at + 8 <= len(data):
        cid, size = struct.unpack_from("<II", data, at)
        chunks[cid] = data[at + 8:at + 8 + size]
        order.append("%d:%d" % (cid, size))
        at += 8 + size
    out.append("chunks %s" % " ".join(order))
    if at != len(data):
        out.append("trailing %d" % (len(data) - at))
    time, count = struct.unpack("<QI", chunks[0])
    out.append("time %d" % time)
    out.append("count %d" % count)
    mask = chunks[1]
    current = [m for m in range(MASK_BYTES * 8) if mask[m // 8] >> (m % 8) & 1]
    out.append("current %s" % " ".join(str(m) for m in current))
    values = struct.unpack("<%dI" % count, chunks[2])
    out.append("values %s" % " ".join("%d=%d" % (m, v) for m, v in enumerate(values) if v))
    return "\n".join(out) + "\n"


def write(time, entries):
    values = [0] * MISSIONS
    mask = bytearray(MASK_BYTES)
    for entry in entries:
        current = entry.endswith("+")
        mission, value = entry.rstrip("+").split("=")
        mission = int(mission)
        values[mission] = int(value)
        if current:
            mask[mission // 8] |= 1 << (mission % 8)
    chunks = [(0, struct.pack("<QI", time, MISSIONS)), (1, bytes(mask)),
              (2, struct.pack("<%dI" % MISSIONS, *values))]
    data = b"fftk" + struct.pack("<B", 4)
    for cid, body in chunks:
        data += struct.pack("<II", cid, len(body)) + body
    return data.hex() + "\n"


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    if words[0] == "read":
        answer = read(bytes.fromhex(words[1]))
    else:
        answer = write(int(words[1]), words[2:])
    with open(sys.argv[2], "w") as f:
        f.write(answer)


if __name__ == "__main__":
    main()
