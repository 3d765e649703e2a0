#!/usr/bin/env python3
"""Writes a small data set for the local file server and the client.

    tools/dataset/make_dataset.py SERVER_DIR CLIENT_DIR

SERVER_DIR receives the files and "files.txt" for qv-fileserver; CLIENT_DIR
(the client's folder) receives "manifest.ini", the manifests that the
client's updater asks for. The files are our own: texts and tables of
numbers, with dependencies between them, the interface's forms file
(forms.ini beside this script), and, when CLIENT_DIR holds the built
program "quorvane", a copy of it under the client's own program file id, so
the updater finds the current program and only fetches the data, and an
install ("-install") installs the real program. Without a built program the
data set has no program file, and an install says so.
"""
import os
import struct
import sys
import zlib

PROGRAM_FILE_ID = 381143   # the client's own program file id
PROGRAM_BASE_ID = 0x1006
TABLE_FILE_ID = 0x1005     # the dependency table the server builds
FORMS_FILE_ID = 0x1017A50  # the interface's forms file
FORMS_BASE_ID = 0x1017A00
HERE = os.path.dirname(os.path.abspath(__file__))


def pseudo_random(seed, count):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def files(client):
    """(file id, base id, name, data, dependency base ids)."""
    words = b"Quorvane data set: a small world of our own. " * 400
    yield 0x2001, 0x2000, "world.txt", words, [0x2100, 0x2200]
    yield 0x2101, 0x2100, "numbers.bin", b"".join(struct.pack("<I", i * i) for i in range(30000)), []
    yield 0x2201, 0x2200, "colours.bin", bytes(range(256)) * 64, []
    yield 0x2301, 0x2300, "noise.bin", pseudo_random(3, 200000), [0x2100]
    yield 0x2401, 0x2400, "crc.bin", struct.pack("<I", zlib.crc32(words)) * 256, []
    # Not in manifest 0: fetched only with the whole table.
    yield 0x2501, 0x2500, "extra.bin", pseudo_random(11, 50000), []
    with open(os.path.join(HERE, "forms.ini"), "rb") as f:
        yield FORMS_FILE_ID, FORMS_BASE_ID, "forms.ini", f.read(), []
    program = os.path.join(client, "quorvane")
    if os.path.isfile(program):
        with open(program, "rb") as f:
            yield PROGRAM_FILE_ID, PROGRAM_BASE_ID, "program.bin", f.read(), []


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server, client = sys.argv[1], sys.argv[2]
    os.makedirs(server, exist_ok=True)
    os.makedirs(client, exist_ok=True)
    lines = ["# Written by tools/dataset/make_dataset.py", "table %#x" % TABLE_FILE_ID]
    # A program file of an earlier run must not outlive a missing program.
    stale = os.path.join(server, "program.bin")
    if os.path.exists(stale):
        os.remove(stale)
    for file_id, base_id, name, data, deps in files(client):
        with open(os.path.join(server, name), "wb") as f:
            f.write(data)
        lines.append(" ".join(["%#x" % file_id, "%#x" % base_id, name] + ["%#x" % d for d in deps]))
    with open(os.path.join(server, "files.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    manifest0 = [0x2000, 0x2300, 0x2400, FORMS_BASE_ID]
    with open(os.path.join(client, "manifest.ini"), "w") as f:
        f.write("[Manifest]\n0=%s\n" % ",".join(str(i) for i in manifest0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
