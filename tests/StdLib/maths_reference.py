#!/usr/bin/env python3
"""Reference values for the maths built-ins, computed by Python.

Run by MathsTest at test time. Prints one case per line:

    <function> <ulps> <precision> <arg>... = <expected>

numbers in float.hex() form; precision is "d" (double) or "f" (32-bit float,
emulated here by rounding every intermediate result to single precision);
ulps is the agreement the test demands (0 = bit-exact up to the sign of zero).
Double functions use the same C library as the code under test, and the
float ones take their single-precision sine, cosine and atan2 from the C
library through ctypes (those are not correctly rounded, so emulating them
in double would differ in the last bit); everything else is Python's own
arithmetic, so all cases must agree exactly.
"""
import ctypes
import ctypes.util
import math
import random
import struct

PI_F = struct.unpack('<f', struct.pack('<f', 3.1415927))[0]


_libm = ctypes.CDLL(ctypes.util.find_library('m') or 'libm.so.6')
for _name, _argc in (('atan2f', 2), ('cosf', 1), ('sinf', 1)):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float] * _argc


def f32(x):
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def div(a, b):
    """IEEE division: Python raises on a zero divisor where C gives inf or NaN."""
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def emit(name, ulps, prec, args, result):
    print(name, ulps, prec, ' '.join(float(a).hex() for a in args), '=', float(result).hex())


# ---- double functions --------------------------------------------------------

def round_half_even(x):
    if math.isnan(x) or math.isinf(x) or abs(x) >= 2.0 ** 52:
        return x
    return float(round(x))


def dsin(x): return math.sin(x * math.pi / 180.0)
def dcos(x): return math.cos(x * math.pi / 180.0)
def dtan(x): return math.tan(x * math.pi / 180.0)
def darctan(x): return math.atan(x) * 180.0 / math.pi
def darctan2(y, x): return math.atan2(y, x) * 180.0 / math.pi
def degtorad(x): return x * math.pi / 180.0
def radtodeg(x): return x * 180.0 / math.pi


def clamp(x, lo, hi):
    m = lo if lo > x else x
    return hi if hi < m else m


def lerp(a, b, t): return (b - a) * t + a
def dot(x1, y1, x2, y2): return x1 * x2 + y1 * y2
def dot3(x1, y1, z1, x2, y2, z2): return (x1 * x2 + y1 * y2) + z1 * z2
def log2(x): return math.log(x) / math.log(2.0)
def logn(n, x): return math.log(x) / math.log(n)


# ---- float functions (every operation rounded to single precision) -----------

def point_distance(x1, y1, x2, y2):
    dx, dy = f32(x2 - x1), f32(y2 - y1)
    return f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy))))


def point_distance_3d(x1, y1, z1, x2, y2, z2):
    dx, dy, dz = f32(x2 - x1), f32(y2 - y1), f32(z2 - z1)
    return f32(math.sqrt(f32(f32(f32(dx * dx) + f32(dy * dy)) + f32(dz * dz))))


def point_direction(x1, y1, x2, y2):
    dx, dy = f32(x2 - x1), f32(y2 - y1)
    if dx == 0.0:
        return 270.0 if dy > 0 else (90.0 if dy < 0 else 0.0)
    a = f32(f32(_libm.atan2f(dy, dx) * 180.0) / PI_F)
    return -a if a <= 0.0 else f32(360.0 - a)


def snap(v):
    fr, ip = math.modf(v)
    return ip if abs(fr) < f32(0.0001) else v


def lengthdir_x(length, direction):
    return snap(f32(length * _libm.cosf(f32(f32(direction * PI_F) / 180.0))))


def lengthdir_y(length, direction):
    return snap(-f32(length * _libm.sinf(f32(f32(direction * PI_F) / 180.0))))


def dot_normalised(x1, y1, x2, y2):
    num = f32(f32(x1 * x2) + f32(y1 * y2))
    l2 = f32(math.sqrt(f32(f32(x2 * x2) + f32(y2 * y2))))
    l1 = f32(math.sqrt(f32(f32(x1 * x1) + f32(y1 * y1))))
    return f32(div(num, f32(l2 * l1)))


def dot3_normalised(x1, y1, z1, x2, y2, z2):
    num = f32(f32(f32(x1 * x2) + f32(y1 * y2)) + f32(z1 * z2))
    l2 = f32(math.sqrt(f32(f32(f32(x2 * x2) + f32(y2 * y2)) + f32(z2 * z2))))
    l1 = f32(math.sqrt(f32(f32(f32(x1 * x1) + f32(y1 * y1)) + f32(z1 * z1))))
    return f32(div(num, f32(l2 * l1)))


def angle_difference(a, b):
    return f32(math.fmod(f32(math.fmod(f32(a - b), 360.0) + 540.0), 360.0) - 180.0)


def main():
    rnd = random.Random(20261214)

    halves = [0.5, 1.5, 2.5, 3.5, -0.5, -1.5, -2.5, 0.49999999999999994, 2.0 ** 52 + 1, 1e300,
              -7.5, 1234567.5, -0.0, 0.0, math.inf, -math.inf]
    for x in halves + [rnd.uniform(-1e6, 1e6) for _ in range(200)] + \
             [rnd.randint(-1000, 1000) + 0.5 for _ in range(100)]:
        emit('round', 0, 'd', [x], round_half_even(x))

    angles = [0.0, 30.0, 45.0, 60.0, 90.0, 180.0, 270.0, 360.0, -90.0, 720.5, 1e6 + 0.25]
    angles += [rnd.uniform(-1080, 1080) for _ in range(200)]
    for x in angles:
        emit('dsin', 0, 'd', [x], dsin(x))
        emit('dcos', 0, 'd', [x], dcos(x))
        emit('dtan', 0, 'd', [x], dtan(x))
        emit('degtorad', 0, 'd', [x], degtorad(x))
        emit('radtodeg', 0, 'd', [x / 100.0], radtodeg(x / 100.0))

    for _ in range(200):
        x = rnd.uniform(-50, 50)
        emit('darctan', 0, 'd', [x], darctan(x))
    pairs = [(0.0, 0.0), (0.0, -0.0), (-0.0, -1.0), (1.0, 0.0), (-1.0, 0.0), (1.0, -1.0), (-1.0, -1.0)]
    pairs += [(rnd.uniform(-100, 100), rnd.uniform(-100, 100)) for _ in range(300)]
    for y, x in pairs:
        emit('arctan2', 0, 'd', [y, x], math.atan2(y, x))
        emit('darctan2', 0, 'd', [y, x], darctan2(y, x))

    for _ in range(200):
        x = rnd.uniform(1e-6, 1e6)
        n = rnd.choice([2.0, 3.0, 10.0, 0.5, rnd.uniform(1.01, 100.0)])
        emit('log2', 0, 'd', [x], log2(x))
        emit('logn', 0, 'd', [n, x], logn(n, x))

    for _ in range(300):
        x, lo, hi = (rnd.uniform(-100, 100) for _ in range(3))
        emit('clamp', 0, 'd', [x, lo, hi], clamp(x, lo, hi))
        t = rnd.uniform(-2, 2)
        emit('lerp', 0, 'd', [x, lo, t], lerp(x, lo, t))
    for c in [(5.0, 10.0, 0.0), (-1.0, 0.0, 10.0), (math.nan, 0.0, 1.0), (0.5, math.nan, 1.0)]:
        emit('clamp', 0, 'd', list(c), clamp(*c))
    emit('lerp', 0, 'd', [10.0, 20.0, 0.25], lerp(10.0, 20.0, 0.25))

    for _ in range(300):
        v = [rnd.uniform(-1e3, 1e3) for _ in range(6)]
        emit('dot_product', 0, 'd', v[:4], dot(*v[:4]))
        emit('dot_product_3d', 0, 'd', v, dot3(*v))

    # Float built-ins: inputs are single-precision values.
    def fl(lo, hi):
        return f32(rnd.uniform(lo, hi))

    cardinal = [(0, 0, 10, 0), (0, 0, 0, 10), (0, 0, 0, -10), (0, 0, -10, 0), (0, 0, 0, 0),
                (0, 0, 3, 4), (1, 1, -2, -3), (0, 0, 10, 10), (0, 0, -10, -10), (0, 0, -10, 1e-3)]
    for c in cardinal + [tuple(fl(-500, 500) for _ in range(4)) for _ in range(500)]:
        c = [f32(v) for v in c]
        emit('point_distance', 0, 'f', c, point_distance(*c))
        emit('point_direction', 0, 'f', c, point_direction(*c))
        emit('dot_product_normalised', 0, 'f', c, dot_normalised(*c))
    for _ in range(300):
        c = [fl(-500, 500) for _ in range(6)]
        emit('point_distance_3d', 0, 'f', c, point_distance_3d(*c))
        emit('dot_product_3d_normalised', 0, 'f', c, dot3_normalised(*c))
    ld = [(10, 90), (10, 0), (10, 180), (10, 270), (10, 45), (1, 360), (100, 30), (5, -90)]
    for c in ld + [(fl(0, 1000), fl(-720, 720)) for _ in range(500)]:
        c = [f32(v) for v in c]
        emit('lengthdir_x', 0, 'f', c, lengthdir_x(*c))
        emit('lengthdir_y', 0, 'f', c, lengthdir_y(*c))
    ad = [(10, 350), (350, 10), (180, 0), (0, 180), (-720, 45), (45.5, -45.25)]
    for c in ad + [(fl(-1000, 1000), fl(-1000, 1000)) for _ in range(500)]:
        c = [f32(v) for v in c]
        emit('angle_difference', 0, 'f', c, angle_difference(*c))


if __name__ == '__main__':
    main()
