#!/usr/bin/env python3
"""Model of particle emission and the particle step, on the WELL512 model:
replays particle creation and region bursts in the runtime's order of random
draws and predicts every particle's position, speed, direction, life, size
and seed after a number of steps.

Usage: particle_model.py SPEC_JSON
SPEC_JSON (a file) holds:
  seed       random_set_seed argument
  steps      number of part_system_update calls
  type       {speed: [min, max], dir: [min, max], life: [min, max],
              size: [min, max], speed_incr, grav: [amount, dir]}
  emitter    {region: [xmin, xmax, ymin, ymax], shape, distribution,
              number (per step, a stream with interval 0)}
Prints one JSON object: {"count": n, "particles": [{x, y, ...}, ...]}
in list order (oldest first)."""
import json
import math
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from well512 import Well512  # noqa: E402

TWO32 = 4294967296.0


class Model:
    def __init__(self, seed):
        self.g = Well512()
        self.g.seed_a(seed)

    def next(self):
        return self.g.next()

    def real(self, x=1.0):
        return self.next() / TWO32 * x

    def draw(self, a, b):
        return a + self.real() * (b - a) if b - a > 0 else a

    def distributed(self, lo, hi, dist):
        rng = hi - lo
        if rng <= 0:
            return lo
        if dist in (1, 2):
            while True:
                h = (self.next() / TWO32 - 0.5) * 6
                f = math.exp(-h * h / 2)
                if f > self.next() / TWO32:
                    break
            v = (h + 3) * 0.16666667 if dist == 1 else (h + 6 if h < 0 else h) * 0.16666667
        else:
            v = self.real()
        return v * rng + lo

    def init(self, t, x, y):
        p = {"x": x, "y": y, "age": 0}
        p["speed"] = self.draw(*t["speed"])
        p["direction"] = self.draw(*t["dir"])
        p["life"] = int(self.draw(*t["life"]))
        u = self.next() / TWO32
        p["size"] = t["size"][0] + (t["size"][1] - t["size"][0]) * u
        p["seed"] = self.next() % 100000
        return p

    def emit(self, t, e, out):
        n = e["number"]
        if n < 0:
            k = abs(int(n))
            if k == 0 or self.next() % k != 0:
                return
            n = 1
        whole = int(n)
        if n - whole > 0 and n - whole >= self.next() / TWO32:
            whole += 1
        x0, x1, y0, y1 = e["region"]
        shape, dist = e.get("shape", 0), e.get("distribution", 0)
        for _ in range(whole):
            while True:
                a = self.distributed(0, 1, dist)
                b = self.distributed(0, 1, dist)
                if dist == 2 and shape != 3:
                    g = self.next() / TWO32
                    u = self.next() / TWO32
                    if g < 0.5:
                        a = u
                    else:
                        b = u
                if shape == 1 and (a - 0.5) ** 2 + (b - 0.5) ** 2 > 0.25:
                    continue
                if shape == 2 and abs(a - 0.5) + abs(b - 0.5) > 0.5:
                    continue
                if shape == 3:
                    b = a
                break
            out.append(self.init(t, x0 + a * (x1 - x0), y0 + b * (y1 - y0)))


def step(t, particles):
    alive = []
    for p in particles:
        p["age"] += 1
        if p["life"] <= p["age"]:
            continue
        alive.append(p)
    rad = 3.1415927 / 180
    amount, gdir = t.get("grav", [0, 270])
    for p in alive:
        p["speed"] = max(0.0, p["speed"] + t.get("speed_incr", 0))
        if amount != 0:
            d, g = p["direction"] * rad, gdir * rad
            vx = math.cos(d) * p["speed"] + math.cos(g) * amount
            vy = -math.sin(d) * p["speed"] - math.sin(g) * amount
            if vx == 0:
                p["direction"] = 270 if vy > 0 else 90 if vy < 0 else p["direction"]
            else:
                a = math.atan2(vy, vx) * (180 / 3.1415927)
                p["direction"] = 360 - a if a > 0 else -a
            p["direction"] -= math.floor(p["direction"] / 360) * 360
            p["speed"] = math.sqrt(vx * vx + vy * vy)
        r = p["direction"] * rad
        p["x"] += math.cos(r) * p["speed"]
        p["y"] -= math.sin(r) * p["speed"]
    return alive


def run(spec):
    m = Model(spec["seed"])
    t, e = spec["type"], spec["emitter"]
    particles = []
    for _ in range(spec["steps"]):
        particles = step(t, particles)
        m.emit(t, e, particles)
    return {"count": len(particles), "particles": particles}


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print(json.dumps(run(json.load(f))))
