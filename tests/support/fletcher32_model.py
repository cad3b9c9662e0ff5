#!/usr/bin/env python3
"""Reference model of the session engine's Fletcher-32 checksum.

Reads one block per line as hex (an empty line is the empty block) and
prints the checksum of each as eight hex digits. Written from the
definition with Python integers: 32-bit signed accumulators, words taken as
signed little-endian 16-bit values, runs of 360 words folded with an
arithmetic shift, an odd last byte added unsigned.
"""
import sys


def int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def fold(s):
    return int32((s & 0xFFFF) + (s >> 16))


def fletcher32(data):
    sum1 = sum2 = 0xFFFF
    words = len(data) // 2
    i = 0
    while words:
        run = min(words, 360)
        words -= run
        for _ in range(run):
            w = int.from_bytes(data[i:i + 2], "little", signed=True)
            i += 2
            sum1 = int32(sum1 + w)
            sum2 = int32(sum2 + sum1)
        sum1 = fold(sum1)
        sum2 = fold(sum2)
    if len(data) & 1:
        sum1 = int32(sum1 + data[-1])
        sum2 = int32(sum2 + sum1)
    sum1 = fold(sum1)
    sum2 = fold(sum2)
    return ((sum2 << 16) | sum1) & 0xFFFFFFFF


for line in sys.stdin:
    print("%08x" % fletcher32(bytes.fromhex(line.strip())))
