#!/usr/bin/env python3
"""Reference model of the runtime's WELL512 generator and its two seeding
rules, used to cross-check the C++ generator.

Usage: well512.py RULE SEED COUNT   (RULE is A or B)
prints COUNT outputs of the generator, one per line, after seeding."""
import sys

M32 = 0xFFFFFFFF


class Well512:
    def __init__(self):
        self.seed_a(0)

    def seed_a(self, s):
        s &= M32
        x = s
        self.state = []
        for _ in range(16):
            x = ((x * 214013 + 2531011) & M32) >> 16
            self.state.append(x)
        self.index = 0
        self.seed = s

    def seed_b(self, s):
        s &= M32
        x = s
        self.state = []
        for _ in range(16):
            x = (x * 214013 + 2531011) & 0x7FFFFFFF
            self.state.append(x)
        self.index = 0
        self.seed = s

    def next(self):
        st, i = self.state, self.index
        a = st[i]
        c = st[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M32
        c = st[(i + 9) & 15]
        c = (c ^ (c >> 11)) & M32
        a = (b ^ c) & M32
        st[i] = a
        d = (a ^ ((a << 5) & 0xDA442D24)) & M32
        i = (i + 15) & 15
        a = st[i]
        st[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M32
        self.index = i
        return st[i]


def main(argv):
    rule, seed, count = argv[1], int(argv[2]), int(argv[3])
    g = Well512()
    if rule == "A":
        g.seed_a(seed)
    else:
        g.seed_b(seed)
    for _ in range(count):
        print(g.next())


if __name__ == "__main__":
    main(sys.argv)
