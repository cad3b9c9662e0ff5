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

print(json.dumps({"chunks": chunks, "strings": strings, "header": header,
                  "variables": variables, "functions": functions}))
