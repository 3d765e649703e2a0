"""The check that committed generator output equals a fresh run.

A generator writes its files into a temporary folder; `stale_files` names
each written file whose committed copy is missing or differs, and, given
the committed files' names, each committed file a fresh run no longer
writes. The generators print the names and fail when there are any.
"""
import filecmp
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
