#!/usr/bin/env python3
"""The local world's sound files, made from formulas and encoded by lame.

    tools/dataset/make_sounds.py OUT_DIR     writes every file as <id>.mp3

Every sound here is ours: tones, chimes and filtered noise computed below,
encoded as MP3 by Debian's lame (scripts/setup-packages installs it).
make_dataset.py puts them in the data set: the pregame stage's start
chime, its ambience and the interface blips in manifest 0, the meadow's
sounds (the walker's footstep, the wind, the pond's water and lapping, the
fireworks' bang, a blow's impact, the gadget's sound) with the meadow's
files.

Loops carry a trim header ("AMP", then the samples to drop at the start
and at the end, u32 little-endian each): lame's encoder delay and padding,
so a loop joins without a gap. A looping file with a trim is decoded whole.
"""

import array
import functools
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402  (the local world's numbers)
import mapgen  # noqa: E402  (archive pseudo paths)
import sndscript  # noqa: E402  (sound scripts from their text form)

# lame's encoder delay in samples (the start of every file it writes).
LAME_DELAY = 576 + 529

STAGE_CHIME = 96693
STAGE_AMBIENCE = 134812
INTERFACE_BLIPS = (175324, 175326, 175328, 175330)
BLIP_TONES = (880, 1320, 1760, 660)
# Files the agents' views name: an impact of the sparrers' blows and the
# sound of the meadow's gadget.
IMPACT_FILE = 78986
GADGET_FILE = 91602


class Noise:
    """A seeded generator of values in -1..1 (a linear congruential one),
    so the files come out the same every run."""

    def __init__(self, seed):
        self.state = seed * 2654435761 % 2**32 or 1

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) % 2**32
        return (self.state >> 8) / float(1 << 23) - 1.0


def pcm(samples):
    """16-bit little-endian PCM of values in -1..1 (clipped)."""
    out = array.array("h", (max(-32768, min(32767, int(round(v * 32767)))) for v in samples))
    if sys.byteorder != "little":
        out.byteswap()
    return out.tobytes()


def chime(rate, seconds, tones, decay):
    n = int(rate * seconds)
    return [sum(math.sin(2 * math.pi * f * i / rate) for f in tones) / len(tones) * 0.6 *
            math.exp(-decay * i / rate) for i in range(n)]


def blip(rate, seconds, tone):
    n = int(rate * seconds)
    edge = int(rate * 0.005)  # 5 ms ramps: no click
    return [0.5 * math.sin(2 * math.pi * tone * i / rate) * min(1.0, i / edge, (n - 1 - i) / edge)
            for i in range(n)]


def filtered_noise(rate, seconds, seed, cutoff, level, swell=0.0):
    """Noise through a one-pole low-pass at cutoff Hz; swell (Hz) slowly
    raises and lowers it."""
    noise = Noise(seed)
    a = 1.0 - math.exp(-2 * math.pi * cutoff / rate)
    y = 0.0
    out = []
    for i in range(int(rate * seconds)):
        y += a * (noise.next() - y)
        gain = 1.0 + 0.4 * math.sin(2 * math.pi * swell * i / rate) if swell else 1.0
        out.append(y * level * gain)
    # The low-pass takes the level down: bring the peak back.
    peak = max(abs(v) for v in out) or 1.0
    return [v / peak * level for v in out]


def thump(rate, seconds, tone, seed, level):
    """A short knock: a falling tone under a burst of noise, decaying."""
    noise = Noise(seed)
    n = int(rate * seconds)
    return [level * math.exp(-30.0 * i / rate) *
            (0.6 * math.sin(2 * math.pi * tone * (1 - 0.5 * i / n) * i / rate) + 0.4 * noise.next())
            for i in range(n)]


def lapping(rate, seconds, seed):
    """Water against a bank: soft noise whose level rises and falls with a
    wave every 1.6 s."""
    base = filtered_noise(rate, seconds, seed, 900, 0.5)
    return [v * (0.25 + 0.75 * max(0.0, math.sin(2 * math.pi * i / (rate * 1.6))) ** 2)
            for i, v in enumerate(base)]


def chord(rate, seconds):
    """Interleaved stereo values: an A major chord (220, 277.18, 329.63 Hz
    and the octave) whose notes swell in turn and drift between the
    channels, faded in and out over a second."""
    notes = (220.0, 277.18, 329.63, 440.0)
    out = []
    for i in range(int(rate * seconds)):
        t = i / rate
        left = right = 0.0
        for k, f in enumerate(notes):
            v = math.sin(2 * math.pi * f * t) * (0.6 + 0.4 * math.sin(2 * math.pi * (t / 7.5 + k / 4)))
            pan = 0.5 + 0.4 * math.sin(2 * math.pi * (t / 10 + k / 3))
            left += v * (1 - pan)
            right += v * pan
        gain = 0.18 * min(1.0, t, seconds - t)
        out += (gain * left, gain * right)
    return out


def lame(samples, rate, kbps, channels=1):
    """MP3 bytes of samples (values in -1..1, interleaved when stereo) at
    rate, by lame at kbps."""
    with tempfile.TemporaryDirectory() as folder:
        raw, mp3 = os.path.join(folder, "in.raw"), os.path.join(folder, "out.mp3")
        with open(raw, "wb") as f:
            f.write(pcm(samples))
        subprocess.run(["lame", "--quiet", "-t", "-r", "-s", "%g" % (rate / 1000.0), "--signed",
                        "--little-endian", "--bitwidth", "16", "-m", "m" if channels == 1 else "s",
                        "-b", str(kbps),
                        "--resample", "%g" % (rate / 1000.0), raw, mp3],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(mp3, "rb") as f:
            return f.read()


def loop(samples, rate, kbps):
    """A looping file: the trim header, then the MP3. The cut drops lame's
    padding at the end: what follows the samples in the last frames."""
    data = lame(samples, rate, kbps)
    frame = 1152 if rate >= 32000 else 576
    frames = -(-(len(samples) + LAME_DELAY) // frame)
    cut = frames * frame - LAME_DELAY - len(samples)
    return b"AMP" + LAME_DELAY.to_bytes(4, "little") + cut.to_bytes(4, "little") + data


@functools.lru_cache(maxsize=None)
def sounds():
    """(file id, name, bytes, stage) of every sound; stage files go in
    manifest 0, the others with the meadow."""
    out = [(STAGE_CHIME, "stage_chime.mp3", lame(chime(44100, 0.8, (660, 990), 5.0), 44100, 96), True),
           (STAGE_AMBIENCE, "stage_ambience.mp3",
            lame(filtered_noise(22050, 40, 3, 400, 0.35, swell=0.1), 22050, 64), True)]
    for file_id, tone in zip(INTERFACE_BLIPS, BLIP_TONES):
        out.append((file_id, "blip%d.mp3" % tone, lame(blip(44100, 0.12, tone), 44100, 96), True))
    out += [
        (layout.FOOTSTEP_SOUND_FILE_ID, "footstep.mp3", lame(thump(22050, 0.18, 140, 5, 0.7), 22050, 64),
         False),
        (layout.WIND_SOUND_FILE_ID, "wind.mp3", loop(filtered_noise(22050, 6, 7, 250, 0.4, swell=0.5), 22050, 64),
         False),
        (layout.POND_SOUND_FILE_ID, "pond.mp3", loop(filtered_noise(22050, 5, 11, 1500, 0.3), 22050, 64),
         False),
        (layout.POND_LAP_SOUND_FILE_ID, "lapping.mp3", loop(lapping(22050, 4.8, 13), 22050, 64), False),
        (layout.FIREWORKS_SOUND_FILE_ID, "bang.mp3", lame(thump(22050, 0.6, 70, 17, 0.9), 22050, 64), False),
        # What the meadow's fight and its gadget reach: a blow's impact and
        # the gadget's sound.
        (IMPACT_FILE, "impact.mp3", lame(thump(22050, 0.25, 110, 19, 0.8), 22050, 64), False),
        (GADGET_FILE, "gadget.mp3", lame(chime(22050, 0.4, (523, 784), 8.0), 22050, 64), False),
        (layout.MUSIC_TRACK_FILE_ID, "chord.mp3",
         lame(chord(44100, layout.MUSIC_TRACK_SECONDS), 44100, 96, channels=2), False),
        (layout.MUSIC_SCRIPT_FILE_ID, "music.scr", sndscript.script_file(music_script()), False),
    ]
    for script_id, sound_id, name in ((layout.WIND_SCRIPT_FILE_ID, layout.WIND_SOUND_FILE_ID, "wind.scr"),
                                      (layout.POND_SCRIPT_FILE_ID, layout.POND_SOUND_FILE_ID, "pond.scr"),
                                      (layout.POND_LAP_SCRIPT_FILE_ID, layout.POND_LAP_SOUND_FILE_ID,
                                       "lapping.scr")):
        out.append((script_id, name, sndscript.script_file(loop_script(sound_id)), False))
    return out


def loop_script(file_id):
    """A region's loop (sndscript.py): the file plays looping until the
    script's sound is stopped; the ended script keeps it while it sounds."""
    return f"""file {mapgen.pseudo_path(file_id)}
push 0
duration
push 0
play
end
"""


def music_script():
    """The music script's text form (sndscript.py): the chord track as
    music while the music mode is not 0, faded out once it is."""
    track = mapgen.pseudo_path(layout.MUSIC_TRACK_FILE_ID)
    return f"""file {track}
loop:
musicmode
jz quiet
musicalive
jnz next
push 0
push 0
push 0
push 0
music
jmp next
quiet:
musicalive
jz next
push {layout.MUSIC_FADE_MS}
fademusic
next:
push 1000
wait
jmp loop
"""


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    for file_id, name, data, _ in sounds():
        with open(os.path.join(sys.argv[1], "%d.mp3" % file_id), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
