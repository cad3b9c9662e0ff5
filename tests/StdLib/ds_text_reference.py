#!/usr/bin/env python3
"""Independent model of the data-structure hex text, for the text-form tests.

decode: reads lines "<kind> <hex>" on stdin and prints one rendering per line.
encode: prints lines "<name> <hex>" of structures built here.

Rendering: numbers as %g, strings quoted, i<int32>, l<int64>, true/false,
undefined, <family>:<id> for references, [..] for arrays; a structure as its
kind and its values in stream order (the queue as tail/head/capacity first).
"""
import struct
import sys

FAMILIES = {0x2000001: "ds_list", 0x2000002: "ds_map", 0x2000004: "ds_grid",
            0x2000008: "ds_queue", 0x2000010: "ds_stack", 0x2000020: "ds_priority"}


def g(d):
    s = "%g" % d
    return s


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("truncated")
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def value(self):
        kind = self.i32()
        if kind == 0:
            return g(struct.unpack("<d", self.take(8))[0])
        if kind == 13:
            return "true" if struct.unpack("<d", self.take(8))[0] != 0 else "false"
        if kind == 1:
            n = self.i32()
            return '"' + self.take(n).decode() + '"'
        if kind == 2:
            n = self.i32()
            return "[" + ",".join(self.value() for _ in range(n)) + "]"
        if kind == 7:
            return "i%d" % self.i32()
        if kind == 10:
            return "l%d" % struct.unpack("<q", self.take(8))[0]
        if kind == 15:
            v = struct.unpack("<Q", self.take(8))[0]
            return "%s:%d" % (FAMILIES.get(v >> 32, "unknown"), v & 0xFFFFFFFF)
        if kind == 5:
            return "undefined"
        return "unsupported%d" % kind


def decode(kind, hexText):
    r = Reader(bytes.fromhex(hexText))
    version = r.i32()
    base = {"stack": 100, "queue": 200, "list": 300, "map": 400, "priority": 500, "grid": 600}[kind]
    assert version == base + 3, version
    if kind == "queue":
        t, h, c = r.i32(), r.i32(), r.i32()
        vals = [r.value() for _ in range(c)]
        out = "queue %d/%d/%d %s" % (t, h, c, ",".join(vals))
    elif kind == "grid":
        w, hgt = r.i32(), r.i32()
        cols = [[r.value() for _ in range(hgt)] for _ in range(w)]
        out = "grid %dx%d %s" % (w, hgt, ",".join(",".join(c) for c in cols))
    elif kind == "map":
        n = r.i32()
        out = "map " + ",".join("%s=%s" % (r.value(), r.value()) for _ in range(n))
    elif kind == "priority":
        n = r.i32()
        pr = [r.value() for _ in range(n)]
        vals = [r.value() for _ in range(n)]
        out = "priority " + ",".join("%s@%s" % (v, p) for v, p in zip(vals, pr))
    else:
        n = r.i32()
        out = kind + " " + ",".join(r.value() for _ in range(n))
    assert r.p == len(r.d), "trailing bytes"
    return out


def i32(v):
    return struct.pack("<i", v)


def num(d):
    return i32(0) + struct.pack("<d", d)


def text(s):
    b = s.encode()
    return i32(1) + i32(len(b)) + b


def arr(*vals):
    return i32(2) + i32(len(vals)) + b"".join(vals)


def encode():
    cases = {
        "list": i32(303) + i32(4) + num(1.5) + text("héllo") + arr(num(2), arr(text("x"))) + i32(7) + i32(-9),
        "stack": i32(103) + i32(2) + i32(13) + struct.pack("<d", 1) + i32(10) + struct.pack("<q", -(1 << 40)),
        "queue": i32(203) + i32(3) + i32(1) + i32(4) + num(0) + text("a") + text("b") + num(0),
        "map": i32(403) + i32(2) + text("k") + num(2) + num(3) + i32(15) + struct.pack("<Q", (0x2000001 << 32) | 4),
        "priority": i32(503) + i32(2) + num(5) + num(1) + text("five") + text("one"),
        "grid": i32(603) + i32(2) + i32(2) + num(1) + num(2) + num(3) + i32(5),
    }
    for name, data in cases.items():
        print(name, data.hex().upper())


if __name__ == "__main__":
    if sys.argv[1:] == ["encode"]:
        encode()
    else:
        for line in sys.stdin:
            kind, hexText = line.split()
            print(decode(kind, hexText))
