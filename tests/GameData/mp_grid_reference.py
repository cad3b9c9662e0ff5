# A plain reading of the grid search: breadth first from the start cell,
# neighbours pushed left, right, up, down, then down-left, up-left,
# down-right, up-right; the route walked back from the goal by labels one
# less (left, right, up, down, then down-left, down-right, up-left, up-right
# past unblocked sides). Grids come from the same generator as the test.
#
# Input lines: "W H PCT SEED DIAG SX SY GX GY" (cells; the points are cell
# centres at 16-pixel cells). Output per line: "0" or "1 x,y x,y ...".
import sys
from collections import deque

CELL = 16


def grid_of(w, h, pct, seed):
    cells = [[0] * h for _ in range(w)]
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


for line in sys.stdin:
    if not line.strip():
        continue
    w, h, pct, seed, diag, sx, sy, gx, gy = map(int, line.split())
    route = search(grid_of(w, h, pct, seed), w, h, diag, sx, sy, gx, gy)
    if route is None:
        print("0")
    else:
        print("1 " + " ".join("%g,%g" % p for p in route))
