#!/usr/bin/env python3
"""The sound-script assembler: the chunk file the engine reads, jumps to
labels, operands as the engine decodes them, raw bytes for what it must
refuse, and errors for text it cannot assemble."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sndscript  # noqa: E402


def chunks(data):
    """The chunk file's type and {id: bytes}, read as the engine reads it."""
    assert data[:4] == b'fftk'
    out, at = {}, 5
    while at + 8 <= len(data):
        cid, size = struct.unpack_from('<II', data, at)
        out[cid] = data[at + 8:at + 8 + size]
        at += 8 + size
    assert at == len(data)
    return data[4], out


class Assemble(unittest.TestCase):
    def test_names_and_code_are_chunks_1_and_2_of_a_type_8_file(self):
        kind, c = chunks(sndscript.script_file('file a.wav\nfile \u00e9\npush 1\nplay\nend\n'))
        self.assertEqual(kind, 8)
        self.assertEqual(c[1], 'a.wav\0\u00e9\0'.encode('utf-16-le'))
        self.assertEqual(c[2], bytes([2, 1, 0, 0, 0, 13, 10]))
        # Without names the empty chunk is left out.
        self.assertEqual(set(chunks(sndscript.script_file('end'))[1]), {2})

    def test_operands(self):
        cases = [
            ('push -1', [2, 0xFF, 0xFF, 0xFF, 0xFF]),
            ('push 0x12345678', [2, 0x78, 0x56, 0x34, 0x12]),
            ('load 31', [0, 31]),
            ('store 3', [1, 3]),
            ('top:\npush 1\njnz top\njz end\njmp end\nend:', [2, 1, 0, 0, 0, 8, 0, 0, 7, 14, 0, 9, 14, 0]),
            ('op 48', [48]),
            ('op 2 1 2  # a push cut short', [2, 1, 2]),
            ('bytes 0x29 300', [0x29, 300 & 0xFF]),
            ('randomexcept\ntypescale\nenvlevel\ngetparam', [39, 41, 42, 47]),
        ]
        for text, code in cases:
            with self.subTest(text=text):
                self.assertEqual(sndscript.assemble(text)[1], bytes(code))

    def test_errors(self):
        for text in ['jmp nowhere', 'fly', 'push', 'push x', 'a:\na:', 'file', 'add 3']:
            with self.subTest(text=text):
                with self.assertRaises(sndscript.ScriptError):
                    sndscript.assemble(text)

    def test_the_command_line_writes_the_file(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, 'in.txt'), os.path.join(d, 'out.bin')
            with open(src, 'w') as f:
                f.write('push 2\nwait\n')
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sndscript.py')
            subprocess.run([sys.executable, script, src, out], check=True)
            with open(out, 'rb') as f:
                self.assertEqual(chunks(f.read())[1][2], bytes([2, 2, 0, 0, 0, 11]))
            with open(src, 'w') as f:
                f.write('nonsense\n')
            self.assertEqual(subprocess.run([sys.executable, script, src, out],
                                            capture_output=True).returncode, 1)


if __name__ == '__main__':
    unittest.main()
