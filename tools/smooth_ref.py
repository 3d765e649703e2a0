#!/usr/bin/python3
"""Independent reference for the smoothing test: the critically damped
spring in closed form, with numpy in double precision.

Reads requests from the file named first, one a line:

  smoothTime value target velocity dt steps

and writes one line per request to the file named second:

  value velocity valueBound velocityBound

value and velocity are the exact state after steps x dt seconds of the
continuous spring with omega = 2 / smoothTime:
  d(T) = (d0 + (v0 + omega d0) T) exp(-omega T),
  v(T) = (v0 - omega (v0 + omega d0) T) exp(-omega T), d = value - target.
The program's update replaces exp(-x) of one step (x = omega dt) by the
reciprocal of the cubic x + x^2/2 + x^3/6 + 1, which scales the exact step
by exp(x) / cubic(x), at most 1 + x^4 exp(x) / 24 (Taylor's remainder). After
n steps the state is the exact one scaled by that factor to the n-th power,
so the bounds are |d(T)| and |v(T)| times (1 + x^4 exp(x) / 24)^n - 1.

Run by the tests: /usr/bin/python3 tools/smooth_ref.py in out
"""

import sys

import numpy as np


def answer(words):
    smooth, value, target, velocity, dt, steps = (float(w) for w in words)
    omega = np.float64(2.0) / smooth
    d0 = value - target
    t = dt * steps
    decay = np.exp(-omega * t)
    d = (d0 + (velocity + omega * d0) * t) * decay
    v = (velocity - omega * (velocity + omega * d0) * t) * decay
    x = omega * dt
    factor = (1.0 + x ** 4 * np.exp(x) / 24.0) ** steps - 1.0
    return "%.17g %.17g %.17g %.17g" % (target + d, v, abs(d) * factor, abs(v) * factor)


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
        for line in src:
            words = line.split()
            if words:
                out.write(answer(words) + "\n")


if __name__ == "__main__":
    main()
