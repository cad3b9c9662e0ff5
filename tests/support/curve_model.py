#!/usr/bin/env python3
"""Tessellation of an animation-curve channel in double precision, written
apart from the runtime's code as an oracle for its samples.

Reads one channel as JSON on stdin: {"type": t, "iterations": n, "points":
[[posx, value, inX, inY, outX, outY], ...]} and prints one "x y" line per
sample (nothing when the channel has too few points for its type).
Type 1 is centripetal Catmull-Rom, 2 cubic Bezier, any other linear."""
import json
import math
import sys


def linear(points):
    return [(p[0], p[1]) for p in points]


def bezier(points, iterations):
    if len(points) < 2:
        return []
    steps = 2 * iterations
    out = []
    for a, b in zip(points, points[1:]):
        p0 = (a[0], a[1])
        p1 = (a[0] + a[4], a[1] + a[5])
        p2 = (b[0] + b[2], b[1] + b[3])
        p3 = (b[0], b[1])
        for j in range(max(steps, 0)):
            t = j / steps
            u = 1 - t
            w = (u ** 3, 3 * u * u * t, 3 * u * t * t, t ** 3)
            out.append(tuple(w[0] * p0[i] + w[1] * p1[i] + w[2] * p2[i] + w[3] * p3[i] for i in range(2)))
    out.append((points[-1][0], points[-1][1]))
    return out


def catmull_rom(points, iterations):
    if len(points) < 2:
        return []
    values = [p[1] for p in points]
    lo = min(values + [3.4028235e38])
    hi = max(values + [1.1754944e-38])
    span = hi - lo if hi - lo > 1 else 1.0
    work = [(points[0][0], points[0][1])]
    work += [(p[0], (p[1] - lo) / span) for p in points]
    work.append((points[-1][0], points[-1][1]))

    def interval(a, b):
        d2 = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2
        return math.sqrt(math.sqrt(d2 if d2 != 0 else 0.0001))

    def mix(a, b, ta, tb, t):
        return tuple(((tb - t) * a[i] + (t - ta) * b[i]) / (tb - ta) for i in range(2))

    out = []
    for s in range(len(points) - 1):
        p0, p1, p2, p3 = work[s:s + 4]
        t0 = 0.0
        t1 = interval(p0, p1)
        t2 = t1 + interval(p1, p2)
        t3 = t2 + interval(p2, p3)
        previous = p1[0]
        for j in range(max(iterations, 0)):
            t = t1 + j * (t2 - t1) / iterations
            a1, a2, a3 = mix(p0, p1, t0, t1, t), mix(p1, p2, t1, t2, t), mix(p2, p3, t2, t3, t)
            b1, b2 = mix(a1, a2, t0, t2, t), mix(a2, a3, t1, t3, t)
            c = mix(b1, b2, t1, t2, t)
            x = min(max(c[0], previous), p2[0])
            previous = x
            out.append((x, c[1] * span + lo))
    out.append((points[-1][0], points[-1][1]))
    return out


def main():
    channel = json.load(sys.stdin)
    points = [list(p) + [0.0] * (6 - len(p)) for p in channel["points"]]
    kind = channel.get("type", 0)
    iterations = min(channel.get("iterations", 16), 4096)
    if kind == 1:
        samples = catmull_rom(points, iterations)
    elif kind == 2:
        samples = bezier(points, iterations)
    else:
        samples = linear(points)
    for x, y in samples:
        print(f"{x!r} {y!r}")


if __name__ == "__main__":
    main()
