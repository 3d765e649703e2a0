#!/usr/bin/python3
"""Independent reference of a quaternion's rotation matrix, from scipy.

Reads quaternions (x y z w, one a line) from the file named first and
writes, per line, the nine numbers of scipy's Rotation.from_quat(...)
.as_matrix() transposed (row-major), the rows the model system hands the
graphics core, which multiplies row vectors. scipy normalises the
quaternion first, so the lines give unit quaternions.

Run by the tests: /usr/bin/python3 tools/mdlquat_ref.py in out
"""

import sys

from scipy.spatial.transform import Rotation


def main(argv):
    out = []
    with open(argv[1]) as f:
        for line in f:
            if line.strip():
                q = [float(v) for v in line.split()]
                m = Rotation.from_quat(q).as_matrix().T
                out.append(" ".join("%.9g" % v for v in m.flatten()))
    with open(argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv)
