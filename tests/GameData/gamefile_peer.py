#!/usr/bin/env python3
"""An independent reader of the game-file container, used as a peer by the
loader tests: walks the chunks, reads the string list and the header, and
follows every variable and function reference chain of a new-format (version
15 and later) file. Prints one JSON object."""
import json
import struct
import sys

data = open(sys.argv[1], "rb").read()
u32 = lambda at: struct.unpack_from("<I", data, at)[0]
s32 = lambda at: struct.unpack_from("<i", data, at)[0]

def text(ref):
    length = u32(ref - 4)
    raw = data[ref:ref + length]
    assert data[ref + length] == 0
    return raw.decode("utf-8")

assert data[:4] == b"FORM" and u32(4) == len(data) - 8
chunks, bodies, at = [], {}, 8
while at < len(data):
    tag = data[at:at + 4].decode("ascii")
    length = u32(at + 4)
    chunks.append([tag, at, length])
    bodies[tag] = (at + 8, length)
    at += 8 + length

strg, _ = bodies["STRG"]
strings = [text(u32(strg + 4 + 4 * i) + 4) for i in range(u32(strg))]
gen8, _ = bodies["GEN8"]
version = (u32(gen8) >> 8) & 0xFF
header = {"version": version, "debug": u32(gen8) & 0xFF, "name": text(u32(gen8 + 8)), "gameId": s32(gen8 + 20)}

def sign(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value & (1 << (bits - 1)) else value

variables, functions = {}, {}
if version >= 15:
    vari, length = bodies["VARI"]
    at = vari + 12
    while at + 20 <= vari + length and u32(at) != 0:
        name, count, address = text(u32(at)), s32(at + 12), u32(at + 16)
        uses = []
        for _ in range(count):
            uses.append(address)
            address += sign(u32(address + 4), 28)
        variables[name] = uses
        at += 20
    func, _ = bodies["FUNC"]
    for i in range(u32(func)):
        entry = func + 4 + 12 * i
        name, count, address = text(u32(entry)), s32(entry + 4), u32(entry + 8)
        uses = []
        for _ in range(count):
            uses.append(address)
            address += s32(address)
        functions[name] = uses

# Sprites: the entry header, the layout, the frame entries and the masks
# (hex of the bit-packed rows).
sprites = []
if "SPRT" in bodies:
    sprt, _ = bodies["SPRT"]
    for i in range(u32(sprt)):
        e = u32(sprt + 4 + 4 * i)
        if e == 0:
            sprites.append(None)
            continue
        w, h, left, right, bottom, top = (s32(e + 4 + 4 * k) for k in range(6))
        sprite = {"name": text(u32(e)), "width": w, "height": h, "bbox": [left, top, right, bottom],
                  "collisionKind": s32(e + 44), "origin": [s32(e + 48), s32(e + 52)], "kind": 0}
        word56 = s32(e + 56)
        if word56 == -1:
            version = s32(e + 60)
            sprite["version"], sprite["kind"] = version, s32(e + 64)
            body = e + {1: 76, 2: 80, 3: 84}[version]
            if version == 3 and u32(e + 80):
                sprite["nineSlice"] = [s32(u32(e + 80) + 4 * k) for k in range(10)]
            frames, at = u32(body), body + 4
        elif word56 == 0:
            frames, at = u32(e + 60), e + 64
        else:
            frames, at = word56, e + 60
        sprite["frames"] = []
        for f in range(frames):
            t = u32(at + 4 * f)
            sprite["frames"].append(list(struct.unpack_from("<11h", data, t)) if t else None)
        at += 4 * frames
        count = u32(at)
        row = (right - left + 1 + 7) // 8
        size = row * (bottom - top + 1)
        sprite["masks"] = [data[at + 4 + size * m:at + 4 + size * (m + 1)].hex() for m in range(count)]
        sprites.append(sprite)

print(json.dumps({"chunks": chunks, "strings": strings, "header": header,
                  "variables": variables, "functions": functions, "sprites": sprites}))
