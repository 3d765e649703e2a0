#!/usr/bin/python3
"""Independent reference for the game camera's distance curve, its follow
placement, the cinematic view and the free camera's position line.

Reads from the file named first one request a line:

  pitch d near far pitchNear pitchFar
      the pitch the curve gives at distance d: u = (d + 1 - near)^0.35
      (0 below the curve),
      uf = (far + 1 - near)^0.35, w = 0 for u <= 1, 1 for u >= uf, else
      (u - 1) / (uf - 1); pitchNear + (pitchFar - pitchNear) w

  ground a c
      the ground of the follow requests after it: z = a x + c (the map
      answers the highest ground within a unit of a point)
  state yaw pitch distance height targetYaw targetPitch targetDistance
        targetHeight pitchUserSet flags lastTension fov0
      a camera state for the follow requests after it (the eye, opposite
      eye and look point not placed yet; limits 25..900, the default curve)
  target yaw pitch distance height
      new targets for that state
  follow t tension px py pz fx fy fov
      one follow placement of that state (ground clearance against the
      ground above, the height floor, rate-10 smoothing with jumps of 500;
      no terrain profile, sight line or sphere: the requests set the flags
      that leave them out). Answers "ex ey ez ox oy oz lx ly lz yaw pitch
      distance fov".

  cine t flags ex ey ez tx ty tz fov
      one frame of the cinematic view from the script's camera (eye,
      target, field of view, flags): bit 1 clear cuts the eye, the eye
      mirrored through the target at the eye's height and the look point
      to them; set, the two eyes swing round the target (radius, azimuth
      the short way and elevation each eased by 10 t, a goal 500 or more
      from the last taken at once) and the look point eases at rate 10.
      Answers "ex ey ez ox oy oz lx ly lz fov".
  cinefov fov
      the current field of view before the cinematic's first frame.
  info ex ey ez tx ty tz fov
      the free camera's position line for that eye and target.

and writes one answer a line to the file named second (numpy, double
precision).

Run by the tests: /usr/bin/python3 tools/gmcam_ref.py in out
"""

import sys

import numpy as np


def pitch(d, near, far, a, b):
    u = np.power(max(d + 1 - near, 0.0), 0.35)  # nearer than the curve: its near end
    uf = np.power(far + 1 - near, 0.35)
    w = np.clip((u - 1) / (uf - 1), 0.0, 1.0)
    return a + (b - a) * w


def wrap(a):
    if abs(a) > 3 * np.pi:
        a = np.fmod(a, 2 * np.pi)
    if a > np.pi:
        a -= 2 * np.pi
    elif a < -np.pi:
        a += 2 * np.pi
    return a


def blend_angle(a, b, k):
    a, b = wrap(a), wrap(b)
    if b - a > np.pi:
        a += 2 * np.pi
    elif a - b > np.pi:
        b += 2 * np.pi
    return a + (b - a) * k


def smooth(points, i, goal, t):
    """Point i of [current, goal] pairs toward goal at rate 10, a goal 500
    or more from the last taken at once (None: not placed yet)."""
    p = points[i]
    if p is None or np.sum((goal - p[1]) ** 2) >= 250000:
        points[i] = [goal.copy(), goal.copy()]
        return
    p[1] = goal.copy()
    p[0] = p[0] + (goal - p[0]) * np.clip(10 * t, 0, 1)


class Follow:
    def __init__(self, v, ground):
        (self.yaw, self.pitch, self.distance, self.height, self.target_yaw, self.target_pitch,
         self.target_distance, self.target_height, self.user_set, flags, self.last_tension, self.fov) = v
        self.flags = int(flags)
        self.ground = ground
        self.points = [None, None, None]  # [current, goal] of eye, opposite, look

    def step(self, t, tension, point, facing, fov):
        if self.target_yaw == np.inf:
            self.target_yaw = np.arctan2(facing[1], facing[0])
        if self.yaw == np.inf:
            self.yaw = self.target_yaw
        r = tension
        if r == 6.0:
            r = self.last_tension + np.clip(t, 0, 1) * (6.0 - self.last_tension)
        self.last_tension = r
        self.target_distance = min(max(self.target_distance, 25.0), 900.0)
        if not self.user_set:
            self.target_pitch = pitch(self.target_distance, 25, 900, -0.3926991, 0.5235988)
        k = np.clip(r * t, 0, 1)
        self.yaw = blend_angle(self.yaw, self.target_yaw, k)
        self.pitch = blend_angle(self.pitch, self.target_pitch, k)
        self.distance += (self.target_distance - self.distance) * k
        self.height += (self.target_height - self.height) * k
        if self.user_set and self.pitch < 0:
            self.distance = max(25.0, min(self.distance, 60 / max(np.cos(self.pitch + np.pi / 2), 0.001)))
        look = np.array([point[0], point[1], min(point[2] + self.height, -20.0)])
        d = np.array([np.cos(self.yaw), np.sin(self.yaw)])
        cp, sp = np.cos(self.pitch), np.sin(self.pitch)
        eye = look - self.distance * np.array([d[0] * cp, d[1] * cp, sp])
        opposite = look - self.distance * np.array([-d[0] * cp, -d[1] * cp, sp])
        a, c = self.ground
        if self.flags & 8 and not self.flags & 16:
            # The map's altitude under a point: the highest ground within a
            # unit of it.
            eye[2] = min(eye[2], a * eye[0] + c - abs(a) - 100)
            opposite[2] = min(opposite[2], a * opposite[0] + c - abs(a) - 100)
        lift = 0.0
        if eye[2] > -20:
            lift = -20 - eye[2]
        if opposite[2] > -20 and -20 - opposite[2] <= lift:
            lift = -20 - opposite[2]
        eye[2] += lift
        opposite[2] += lift
        look[2] += lift
        for i, goal in enumerate((eye, opposite, look)):
            smooth(self.points, i, goal, t)
        self.fov += np.clip(10 * t, 0, 1) * (fov - self.fov)
        out = list(self.points[0][0]) + list(self.points[1][0]) + list(self.points[2][0])
        return " ".join("%.6f" % x for x in out + [self.yaw, self.pitch, self.distance, self.fov])


class Cine:
    def __init__(self):
        self.points = [None, None, None]  # [current, goal] of eye, opposite, look
        self.fov = None

    def orbit(self, i, goal, centre, t):
        p = self.points[i]
        if p is None or np.sum((goal - p[1]) ** 2) >= 250000:
            smooth(self.points, i, goal, t)
            return
        p[1] = goal.copy()

        def polar(v):
            r = np.linalg.norm(v)
            return r, np.arctan2(v[1], v[0]), np.arcsin(v[2] / r)

        r0, a0, e0 = polar(p[0] - centre)
        r1, a1, e1 = polar(goal - centre)
        if a1 - a0 > np.pi:
            a1 -= 2 * np.pi
        elif a0 - a1 > np.pi:
            a1 += 2 * np.pi
        k = np.clip(10 * t, 0, 1)
        r, a, e = r0 + (r1 - r0) * k, a0 + (a1 - a0) * k, e0 + (e1 - e0) * k
        p[0] = centre + r * np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])

    def step(self, t, flags, eye, target, fov):
        mirrored = np.array([2 * target[0] - eye[0], 2 * target[1] - eye[1], eye[2]])
        if not int(flags) & 2:
            self.points = [[eye.copy(), eye.copy()], [mirrored.copy(), mirrored.copy()],
                           [target.copy(), target.copy()]]
            self.fov = fov
        else:
            self.orbit(0, eye, target, t)
            self.orbit(1, mirrored, target, t)
            smooth(self.points, 2, target, t)
            self.fov += np.clip(10 * t, 0, 1) * (fov - self.fov)
        out = list(self.points[0][0]) + list(self.points[1][0]) + list(self.points[2][0])
        return " ".join("%.6f" % x for x in out + [self.fov])


def info(v):
    eye, target, fov = np.array(v[0:3]), np.array(v[3:6]), v[6]
    d = target - eye
    r = np.sqrt(np.sum(d * d))
    degrees = 57.2957763671875
    yaw = (np.arctan2(d[1], d[0]) - np.pi) * degrees
    if yaw < 0:
        yaw += 360
    pitch = np.arcsin((target[2] - eye[2]) / r) * degrees
    return ("TargetPos: (%.0f, %.0f, %.0f)    CameraPos: (%.0f, %0.f, %0.f)    Angle: (%.0f, %.0f)    "
            "ViewDistance: (%.0f)    Fov: (%.0f)" % (target[0], target[1], target[2], eye[0], eye[1], eye[2],
                                                     yaw, pitch, r, fov * degrees))


def main():
    out = []
    ground = (0.0, 0.0)
    follow = None
    cine = Cine()
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            v = [float(w) for w in words[1:]]
            if words[0] == "pitch":
                out.append("%.9f" % pitch(*v))
            elif words[0] == "ground":
                ground = tuple(v)
            elif words[0] == "state":
                follow = Follow(v, ground)
            elif words[0] == "target":
                follow.target_yaw, follow.target_pitch, follow.target_distance, follow.target_height = v
            elif words[0] == "follow":
                out.append(follow.step(v[0], v[1], np.array(v[2:5]), v[5:7], v[7]))
            elif words[0] == "cinefov":
                cine.fov = v[0]
            elif words[0] == "cine":
                out.append(cine.step(v[0], v[1], np.array(v[2:5]), np.array(v[5:8]), v[8]))
            elif words[0] == "info":
                out.append(info(v))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
