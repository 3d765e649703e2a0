#!/usr/bin/python3
"""Independent judge of observed counts against a uniform spread, from scipy.

Reads rows of counts (whitespace separated) from the file named first and
writes, per row, the p-value of scipy.stats.chisquare over the row (every
cell expected equally often); a last line gives the p-value of all the
counts taken together.

Run by the tests: /usr/bin/python3 tools/chisquare_ref.py in out
"""

import sys

from scipy.stats import chisquare


def main(argv):
    rows = []
    with open(argv[1]) as f:
        for line in f:
            if line.strip():
                rows.append([int(v) for v in line.split()])
    out = ["%.9g" % chisquare(row).pvalue for row in rows]
    out.append("%.9g" % chisquare([v for row in rows for v in row]).pvalue)
    with open(argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv)
