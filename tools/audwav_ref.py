"""Reads the WAV files the mixer's tests write and measures them with the
standard wave module and numpy: for each path (one a line of IN), one line
of OUT: frames, channels, rate, the RMS of the left and right channels
(full scale 1.0) and the frequency of the left channel's FFT peak in Hz.
Usage: audwav_ref.py IN OUT."""
import sys
import wave

import numpy as np


def measure(path):
    with wave.open(path, "rb") as w:
        frames = w.getnframes()
        channels = w.getnchannels()
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(frames), dtype="<i2").astype(np.float64) / 32768.0
    data = data.reshape(-1, channels)
    rms = [float(np.sqrt(np.mean(data[:, c] ** 2))) if frames else 0.0 for c in range(channels)]
    peak = 0.0
    if frames:
        spectrum = np.abs(np.fft.rfft(data[:, 0] * np.hanning(frames)))
        peak = float(np.argmax(spectrum)) * rate / frames
    return "%d %d %d %.6f %.6f %.2f" % (frames, channels, rate, rms[0], rms[-1], peak)


def main():
    with open(sys.argv[1]) as f:
        paths = [line.strip() for line in f if line.strip()]
    with open(sys.argv[2], "w") as out:
        for p in paths:
            out.write(measure(p) + "\n")


if __name__ == "__main__":
    main()
