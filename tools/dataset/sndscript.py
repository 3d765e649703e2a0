#!/usr/bin/env python3
"""Sound scripts from a small text form (ours).

A sound script is a chunk file of type 8: chunk 1 holds the file names the
script plays (UTF-16, each ending with a zero character), chunk 2 the
bytecode of the engine's 48-instruction stack machine.

The text form, one statement a line ('#' starts a comment):

    file NAME           a file name; the first is file 0, the next file 1 ...
    LABEL:              a jump target
    push N              push the 32-bit value N (opcode 2)
    load I / store I    variable I to the stack / the top to variable I
    jz L / jnz L / jmp L
                        jump to label L when the popped value is 0 / not 0,
                        or always (16-bit offsets)
    MNEMONIC            any other instruction, by the names below
    op N [B ...]        opcode N with operand bytes B as they stand (any N,
                        so tests can write what the engine must refuse)
    bytes B ...         bytes as they stand

Numbers are decimal or 0x hex; negative pushes wrap to 32 bits.

    python3 sndscript.py IN OUT   assembles the text file IN into OUT
"""
import struct
import sys

# The one-byte instructions by name.
MNEMONICS = {
    'pop': 3, 'add': 4, 'sub': 5, 'lt': 6, 'end': 10, 'wait': 11,
    'random': 12, 'play': 13, 'pan': 14, 'volume': 15, 'pitch': 16,
    'mode3d': 17, 'range4': 18, 'duration': 19, 'envvolume': 20,
    'envpan': 21, 'envpitch': 22, 'level': 23, 'category': 24,
    'musicmode': 25, 'music': 26, 'waitsounds': 27, 'eq': 28, 'signal': 29,
    'musicalive': 30, 'stopmusic': 31, 'musicstate': 32, 'flag2000': 33,
    'musicbits': 34, 'musicbit': 35, 'amplitude': 36, 'callback': 37,
    'fademusic': 38, 'randomexcept': 39, 'ne': 40, 'typescale': 41,
    'envlevel': 42, 'distance': 43, 'setvalue': 44, 'getvalue': 45,
    'setparam': 46, 'getparam': 47,
}
JUMPS = {'jz': 7, 'jnz': 8, 'jmp': 9}
VARIABLES = {'load': 0, 'store': 1}

SCRIPT_TYPE = 8
CHUNK_NAMES = 1
CHUNK_CODE = 2


class ScriptError(Exception):
    pass


def number(text, line):
    try:
        return int(text, 0)
    except ValueError:
        raise ScriptError(f'line {line}: not a number: {text}') from None


def assemble(text):
    """(names, code) of the text form."""
    names, code = [], bytearray()
    labels, fixups = {}, []  # fixups: (offset in code, label, line)
    for line_no, raw in enumerate(text.splitlines(), 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        if line.endswith(':') and len(line.split()) == 1:
            label = line[:-1]
            if label in labels:
                raise ScriptError(f'line {line_no}: label {label} twice')
            labels[label] = len(code)
            continue
        word, _, rest = line.partition(' ')
        args = rest.split()
        if word == 'file':
            if not rest.strip():
                raise ScriptError(f'line {line_no}: a file needs a name')
            names.append(rest.strip())
        elif word == 'push':
            if len(args) != 1:
                raise ScriptError(f'line {line_no}: push takes one value')
            code += bytes([2]) + struct.pack('<I', number(args[0], line_no) & 0xFFFFFFFF)
        elif word in VARIABLES:
            if len(args) != 1:
                raise ScriptError(f'line {line_no}: {word} takes one variable')
            code += bytes([VARIABLES[word], number(args[0], line_no) & 0xFF])
        elif word in JUMPS:
            if len(args) != 1:
                raise ScriptError(f'line {line_no}: {word} takes one label')
            code.append(JUMPS[word])
            fixups.append((len(code), args[0], line_no))
            code += b'\0\0'
        elif word == 'op':
            if not args:
                raise ScriptError(f'line {line_no}: op needs an opcode')
            code += bytes(number(a, line_no) & 0xFF for a in args)
        elif word == 'bytes':
            code += bytes(number(a, line_no) & 0xFF for a in args)
        elif word in MNEMONICS and not args:
            code.append(MNEMONICS[word])
        else:
            raise ScriptError(f'line {line_no}: unknown statement: {line}')
    for offset, label, line_no in fixups:
        if label not in labels:
            raise ScriptError(f'line {line_no}: no label {label}')
        if labels[label] > 0xFFFF:
            raise ScriptError(f'line {line_no}: label {label} beyond 16 bits')
        code[offset:offset + 2] = struct.pack('<H', labels[label])
    return names, bytes(code)


def chunk(chunk_id, data):
    return struct.pack('<II', chunk_id, len(data)) + data


def container(names, code):
    """The chunk file of a script (empty chunks are left out, as the
    engine's writer does)."""
    out = b'fftk' + bytes([SCRIPT_TYPE])
    table = b''.join(name.encode('utf-16-le') + b'\0\0' for name in names)
    if table:
        out += chunk(CHUNK_NAMES, table)
    if code:
        out += chunk(CHUNK_CODE, code)
    return out


def script_file(text):
    return container(*assemble(text))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding='utf-8') as f:
        text = f.read()
    try:
        data = script_file(text)
    except ScriptError as e:
        sys.stderr.write(f'{argv[1]}: {e}\n')
        return 1
    with open(argv[2], 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
