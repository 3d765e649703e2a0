"""An independent port of the sound engine's amplitude filter in numpy
float32, in the same order of operations: IN holds the sample rate (u32,
little-endian) and then 16-bit signed little-endian samples; OUT receives
the level of every closed millisecond block as float32, in order.
Usage: sndfilter_ref.py IN OUT."""
import struct
import sys

import numpy as np

F = np.float32


def levels(rate, samples):
    per_block = rate // 1000
    scale, gain = F(1.0 / 32768.0), F(0.9)
    most_down, most_up, top, zero = F(-0.00004), F(0.00009), F(0.4), F(0.0)
    level = velocity = peak = zero
    count = 0
    out = []
    for value in samples.tolist():
        if count == per_block:
            target = F(F(peak * scale) * gain)
            change = F(F(target - level) - velocity)
            change = most_down if change < most_down else most_up if change > most_up else change
            velocity = F(velocity + change)
            level = F(level + velocity)
            if level < zero:
                level = velocity = zero
            elif level > top:
                level, velocity = top, zero
            out.append(level)
            count = 0
            peak = zero
        count += 1
        magnitude = F(abs(value))
        if magnitude > peak:
            peak = magnitude
    return np.array(out, dtype="<f4")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    (rate,) = struct.unpack_from("<I", data)
    samples = np.frombuffer(data[4:4 + (len(data) - 4) // 2 * 2], dtype="<i2")
    with open(sys.argv[2], "wb") as f:
        f.write(levels(rate, samples).tobytes())


if __name__ == "__main__":
    main()
