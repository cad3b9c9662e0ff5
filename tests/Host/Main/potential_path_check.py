# Checks the potential-field routes a game printed against its courses.
#
# argv[1]: the cases (JSON list: walls as [cx, cy] cells of 16 pixels, start
# and goal cells, stepsize, factor, maxrot, onspot, expect). argv[2]: the
# game's output. The walker is an 8 x 8 box centred on its position; a wall
# cell's box is [16 cx, 16 cx + 16]. Boxes collide when their overlap holds
# a pixel centre on both axes. Prints "ok" or one line per failure.
import heapq
import json
import math
import sys

CELL = 16
HALF = 4
MARGIN = 10   # free cells round the room for the grid search


def axis_hits(lo1, hi1, lo2, hi2):
    lo, hi = max(lo1, lo2), min(hi1, hi2)
    return lo < hi and math.floor(lo + 0.5) != math.floor(hi + 0.5)


def free(walls, x, y):
    for cx, cy in walls:
        if axis_hits(x - HALF, x + HALF, cx * CELL, cx * CELL + CELL) and \
           axis_hits(y - HALF, y + HALF, cy * CELL, cy * CELL + CELL):
            return False
    return True


def grid_route(walls, start, goal):
    # 8-connected, corners allowed, on the room's cells and a free margin.
    blocked = set(map(tuple, walls))
    lo, hi = -MARGIN, 30 + MARGIN
    best = {tuple(start): 0.0}
    heap = [(0.0, tuple(start))]
    while heap:
        g, (x, y) = heapq.heappop(heap)
        if (x, y) == tuple(goal):
            return True
        if g > best[(x, y)]:
            continue
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                n = (x + dx, y + dy)
                if (dx or dy) and lo <= n[0] < hi and lo <= n[1] < hi and n not in blocked:
                    ng = g + math.hypot(dx, dy)
                    if ng < best.get(n, math.inf):
                        best[n] = ng
                        heapq.heappush(heap, (ng, n))
    return False


def direction(x0, y0, x1, y1):
    return math.degrees(math.atan2(-(y1 - y0), x1 - x0)) % 360


def turn(a, b):
    d = abs(a - b) % 360
    return min(d, 360 - d)


def read_runs(lines):
    runs, cur = [], None
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("case "):
            cur = {"points": []}
            runs.append(cur)
        elif cur is None:
            continue
        elif line.startswith("found "):
            cur["found"] = float(line.split()[1]) != 0
        elif line.startswith("px "):
            cur["points"].append([float(line.split()[1]), None])
        elif line.startswith("py "):
            cur["points"][-1][1] = float(line.split()[1])
        elif line.startswith("after "):
            _, key, value = line.split()
            cur[key] = float(value)
    return runs


def check(case, run, fail):
    name = case["name"]
    pts = run["points"]
    sx, sy = (c * CELL + CELL / 2 for c in case["start"])
    gx, gy = (c * CELL + CELL / 2 for c in case["goal"])
    step, factor = case["step"], case["factor"]
    straight = math.hypot(gx - sx, gy - sy)
    lengths = [math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(pts, pts[1:])]
    total = sum(lengths)
    if not pts or abs(pts[0][0] - sx) > 1e-3 or abs(pts[0][1] - sy) > 1e-3:
        fail(name, "route does not start at the start: %r" % pts[:1])
        return
    for key, want in (("x", sx), ("y", sy), ("direction", case["direction"])):
        if abs(run.get(key, math.nan) - want) > 1e-3:
            fail(name, "%s not restored: %r" % (key, run.get(key)))
    taken = pts[:-1] if run["found"] else pts
    for x, y in taken:
        if not free(case["walls"], x, y):
            fail(name, "position (%g, %g) overlaps a wall" % (x, y))
            break
    moves = [(a, b) for a, b, l in zip(pts, pts[1:], lengths) if l > 1e-6]
    limited = moves[:-1] if run["found"] else moves
    for a, b in limited:
        if abs(math.hypot(b[0] - a[0], b[1] - a[1]) - step) > 1e-2:
            fail(name, "a step of %g, not %g" % (math.hypot(b[0] - a[0], b[1] - a[1]), step))
            break
    if not case["onspot"]:
        heading = case["direction"]
        for a, b in limited:
            d = direction(a[0], a[1], b[0], b[1])
            if turn(heading, d) > case["maxrot"] + 1e-2:
                fail(name, "a turn of %g past maxrot %g" % (turn(heading, d), case["maxrot"]))
                break
            heading = d
    if run["found"]:
        if abs(pts[-1][0] - gx) > 1e-3 or abs(pts[-1][1] - gy) > 1e-3:
            fail(name, "a found route ends at %r" % pts[-1])
        if not grid_route(case["walls"], case["start"], case["goal"]):
            fail(name, "found, but the grid search finds no route")
        if total > factor * straight + step + 1e-2:
            fail(name, "route %g longer than factor x straight + step (%g)" % (total, factor * straight + step))
    # A move resets the stall count; 101 stalls after it leave the moved-to
    # point and 101 copies of it at the end.
    stalled = len(pts) >= 102 and all(p == pts[-1] for p in pts[-102:])
    too_long = total > factor * straight and total - (lengths[-1] if lengths else 0) <= factor * straight + 1e-3
    if not run["found"] and not (stalled or too_long):
        fail(name, "refused without 101 stalls or passing the length limit (%d points, length %g)" % (len(pts), total))
    expect = case["expect"]
    if expect == "found" and not run["found"]:
        fail(name, "no route found")
    if expect == "stall" and not (len(pts) == 103 and all(p == pts[0] for p in pts)):
        fail(name, "did not stall 101 times in place (%d points)" % len(pts))
    if expect == "refused" and run["found"]:
        fail(name, "found a route to an enclosed goal")


def main():
    cases = json.load(open(sys.argv[1]))
    runs = read_runs(open(sys.argv[2]))
    failures = []
    fail = lambda name, text: failures.append("%s: %s" % (name, text))
    if len(runs) != len(cases):
        fail("all", "%d runs for %d cases" % (len(runs), len(cases)))
    for case, run in zip(cases, runs):
        check(case, run, fail)
    print("\n".join(failures) if failures else "ok")


main()
