"""The check that committed generator output equals a fresh run.

A generator writes its files into a temporary folder; `stale_files` names
each written file whose committed copy is missing or differs, and, given
the committed files' names, each committed file a fresh run no longer
writes. The generators print the names and fail when there are any;
`generator_main` is their shared command line.
"""
import argparse
import filecmp
import sys
import tempfile
from pathlib import Path


def stale_files(generate, committed_root, committed_names=None):
    """generate(folder) writes into folder and returns the relative names it
    wrote; they are compared with the same names below committed_root."""
    committed_root = Path(committed_root)
    with tempfile.TemporaryDirectory() as fresh:
        written = generate(Path(fresh))
        bad = [name for name in written
               if not (committed_root / name).exists()
               or not filecmp.cmp(Path(fresh) / name, committed_root / name, shallow=False)]
    if committed_names is not None:
        bad += sorted(set(committed_names) - set(written))
    return sorted(set(bad))


def generator_main(name, description, generate, root, source_error):
    """A generator's command line: writes its files below root, or with
    --check names each stale one; 0 done, 1 stale files, 2 a source error
    (an exception of type source_error)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        if not args.check:
            generate(root)
            return 0
        bad = stale_files(generate, root)
        for file_name in bad:
            print("%s: %s differs from a fresh run (run tools/%s.py)" % (name, file_name, name),
                  file=sys.stderr)
        return 1 if bad else 0
    except source_error as e:
        print("%s: %s" % (name, e), file=sys.stderr)
        return 2
