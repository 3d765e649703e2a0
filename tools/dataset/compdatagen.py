#!/usr/bin/env python3
"""Ours: writes composite data files (the catalogue of appearance parts) for
the data set and for the client's tests, from a JSON description.

    tools/dataset/compdatagen.py IN.json OUT

The description:
    {"sets": N,                      the set count byte (default: the lists' highest set + 1, at least 1)
     "lists": [[set, profession, type, [ids]], ...],   every other list is empty
     "items": [                      the records in order; record 0 first
        {"type": t, "profession": p, "flags": extra descriptor bits,
         "files": {"slot": file id, ...}},
        {"descriptor": raw word, "files": [file ids in order]}, ...],
     "tail": stray bytes after the last record (default 0),
     "cut": bytes dropped from the end (default 0)}

The format: the set count byte; N x 11 x 20 lists (sets outermost, then
professions, then types), each a u16 count and its u16 ids; then item
records, each a u32 descriptor (bits 0-10 the file slots present, 11 dye,
14 overlay, 17 DEV, 18-21 profession, 22-31 type) and one u32 file id per
set slot bit, lowest first. Little-endian throughout.
"""
import json
import struct
import sys

PROFESSIONS = 11
TYPES = 20
FILES = 11
DEV = 1 << 17


def descriptor(item):
    if "descriptor" in item:
        return item["descriptor"], list(item.get("files", []))
    files = {int(k): v for k, v in item.get("files", {}).items()}
    word = (item.get("type", 0) << 22) | (item.get("profession", 0) << 18) | item.get("flags", 0)
    for slot in files:
        assert 0 <= slot < FILES
        word |= 1 << slot
    return word, [files[s] for s in sorted(files)]


def compdata(desc):
    lists = desc.get("lists", [])
    sets = desc.get("sets", max([entry[0] for entry in lists] + [0]) + 1)
    table = {}
    for s, profession, part_type, ids in lists:
        table[(s, profession, part_type)] = ids
    out = bytearray(struct.pack("<B", sets))
    for s in range(sets):
        for profession in range(PROFESSIONS):
            for part_type in range(TYPES):
                ids = table.get((s, profession, part_type), [])
                out += struct.pack("<H", len(ids))
                out += struct.pack("<%dH" % len(ids), *ids)
    for item in desc.get("items", []):
        word, files = descriptor(item)
        out += struct.pack("<I", word)
        out += struct.pack("<%dI" % len(files), *files)
    out += bytes(range(1, 1 + desc.get("tail", 0)))
    cut = desc.get("cut", 0)
    return bytes(out[:len(out) - cut] if cut else out)


def read(data):
    """The reader of the same format, for the data set's own checks:
    (lists {(set, profession, type): ids}, records [(descriptor, {slot: id})])."""
    sets = data[0]
    at = 1
    lists = {}
    for s in range(sets):
        for profession in range(PROFESSIONS):
            for part_type in range(TYPES):
                (count,) = struct.unpack_from("<H", data, at)
                ids = list(struct.unpack_from("<%dH" % count, data, at + 2))
                at += 2 + 2 * count
                if ids:
                    lists[(s, profession, part_type)] = ids
    records = []
    while len(data) - at >= 4:
        (word,) = struct.unpack_from("<I", data, at)
        at += 4
        files = {}
        for slot in range(FILES):
            if word & (1 << slot):
                (files[slot],) = struct.unpack_from("<I", data, at)
                at += 4
        records.append((word, files))
    return lists, records


def main():
    with open(sys.argv[1]) as f:
        desc = json.load(f)
    with open(sys.argv[2], "wb") as f:
        f.write(compdata(desc))


if __name__ == "__main__":
    main()
