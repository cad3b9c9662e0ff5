# A plain reading of the grid search: breadth first from the start cell,
# neighbours pushed left, right, up, down, then down-left, up-left,
# down-right, up-right; the route walked back from the goal by labels one
# less (left, right, up, down, then down-left, down-right, up-left, up-right
# past unblocked sides). Grids come from the same generator as the test.
#
# Beside it, a heapq A* gives the shortest route's cost (a step 1, a diagonal
# step sqrt(2), never past a blocked corner) to check the search's routes.
#
# Input lines: "W H PCT SEED DIAG SX SY GX GY" (cells; the points are cell
# centres at 16-pixel cells; PCT 101 is a serpentine corridor). Output per
# line: "A COST|0" or "A COST|1 x,y x,y ..." where A is 1 when the A* finds
# a route and COST its length in cells.
import heapq
import math
import sys
from collections import deque

CELL = 16


def grid_of(w, h, pct, seed):
    cells = [[0] * h for _ in range(w)]
    if pct == 101:
        # Walls on every other column, open at the bottom and the top in turn.
        for cx in range(1, w, 2):
            gap = h - 1 if cx % 4 == 1 else 0
            for cy in range(h):
                if cy != gap:
                    cells[cx][cy] = -1
        return cells
    state = seed
    for cx in range(w):
        for cy in range(h):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            if (state >> 16) % 100 < pct:
                cells[cx][cy] = -1
    return cells


def search(cells, w, h, diag, sx, sy, gx, gy):
    inside = lambda x, y: 0 <= x < w and 0 <= y < h
    if not inside(sx, sy) or not inside(gx, gy) or cells[sx][sy] == -1 or cells[gx][gy] == -1:
        return None
    label = [row[:] for row in cells]
    label[sx][sy] = 1
    queue = deque([(sx, sy)])
    found = False
    while queue:
        x, y = queue.popleft()
        if (x, y) == (gx, gy):
            found = True
            break
        free = lambda a, b: inside(a, b) and label[a][b] == 0
        up, down, left, right = free(x, y - 1), free(x, y + 1), free(x - 1, y), free(x + 1, y)
        order = []
        if left: order.append((x - 1, y))
        if right: order.append((x + 1, y))
        if up: order.append((x, y - 1))
        if down: order.append((x, y + 1))
        if diag:
            for ok, a, b in ((down and left, x - 1, y + 1), (up and left, x - 1, y - 1),
                             (down and right, x + 1, y + 1), (up and right, x + 1, y - 1)):
                if ok and label[a][b] == 0:
                    order.append((a, b))
        for a, b in order:
            label[a][b] = label[x][y] + 1
            queue.append((a, b))
    if not found:
        return None
    points = [(gx * CELL + CELL // 2, gy * CELL + CELL // 2)]
    x, y = gx, gy
    while (x, y) != (sx, sy):
        want = label[x][y] - 1
        has = lambda a, b: inside(a, b) and label[a][b] == want
        clear = lambda a, b: inside(a, b) and label[a][b] != -1
        for a, b in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
            if has(a, b):
                break
        else:
            a = b = None
            if diag:
                for ca, cb, da, db in (((x, y + 1), (x - 1, y), x - 1, y + 1), ((x, y + 1), (x + 1, y), x + 1, y + 1),
                                       ((x, y - 1), (x - 1, y), x - 1, y - 1), ((x, y - 1), (x + 1, y), x + 1, y - 1)):
                    if clear(*ca) and clear(*cb) and has(da, db):
                        a, b = da, db
                        break
        x, y = a, b
        if (x, y) != (sx, sy):
            points.append((x * CELL + CELL / 2, y * CELL + CELL / 2))
    points.append((sx * CELL + CELL // 2, sy * CELL + CELL // 2))
    points.reverse()
    return points


def astar(cells, w, h, diag, sx, sy, gx, gy):
    inside = lambda x, y: 0 <= x < w and 0 <= y < h
    if not inside(sx, sy) or not inside(gx, gy) or cells[sx][sy] == -1 or cells[gx][gy] == -1:
        return None
    free = lambda x, y: inside(x, y) and cells[x][y] != -1
    def guess(x, y):
        dx, dy = abs(x - gx), abs(y - gy)
        if not diag:
            return dx + dy
        return max(dx, dy) + (math.sqrt(2) - 1) * min(dx, dy)
    best = {(sx, sy): 0.0}
    heap = [(guess(sx, sy), 0.0, sx, sy)]
    while heap:
        f, g, x, y = heapq.heappop(heap)
        if (x, y) == (gx, gy):
            return g
        if g > best.get((x, y), math.inf):
            continue
        steps = [(1, 0, 1.0), (-1, 0, 1.0), (0, 1, 1.0), (0, -1, 1.0)]
        if diag:
            steps += [(a, b, math.sqrt(2)) for a in (-1, 1) for b in (-1, 1)]
        for a, b, cost in steps:
            nx, ny = x + a, y + b
            if not free(nx, ny):
                continue
            if a and b and not (free(x + a, y) and free(x, y + b)):
                continue
            ng = g + cost
            if ng < best.get((nx, ny), math.inf) - 1e-9:
                best[(nx, ny)] = ng
                heapq.heappush(heap, (ng + guess(nx, ny), ng, nx, ny))
    return None


for line in sys.stdin:
    if not line.strip():
        continue
    w, h, pct, seed, diag, sx, sy, gx, gy = map(int, line.split())
    cells = grid_of(w, h, pct, seed)
    best = astar(cells, w, h, diag, sx, sy, gx, gy)
    head = "0 0|" if best is None else "1 %.6f|" % best
    route = search(cells, w, h, diag, sx, sy, gx, gy)
    if route is None:
        print(head + "0")
    else:
        print(head + "1 " + " ".join("%g,%g" % p for p in route))
