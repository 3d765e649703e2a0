#!/usr/bin/python3
"""Independent reference for the Path chunk's checksum.

Reads a bloated Path chunk as hexadecimal text from the file named first and
writes to the file named second the checksum of its pathing data: zlib's
CRC-32 of the tag 8 record's payload XOR the CRC-32 of the tag 13 record's
payload, as a decimal number. The chunk is a 12-byte header, then records of
a tag byte, a little-endian u32 size and the payload.
"""
import struct
import sys
import zlib


def main():
    data = bytes.fromhex(open(sys.argv[1]).read().strip())
    pos = 12
    crc = {}
    while pos < len(data):
        tag = data[pos]
        (size,) = struct.unpack_from("<I", data, pos + 1)
        payload = data[pos + 5:pos + 5 + size]
        crc[tag] = zlib.crc32(payload) & 0xFFFFFFFF
        pos += 5 + size
        if tag == 255:
            break
    with open(sys.argv[2], "w") as out:
        out.write("%d\n" % (crc[8] ^ crc[13]))


if __name__ == "__main__":
    main()
