"""Peer of the secure map files: the machine prefix rebuilt from its rule,
bodies decoded, and stored texts written for the refusal tables.

  prefix POS ODD EVEN ID...     one prefix per identifier ("-" = empty)
  decode POS ODD EVEN FILE      checks the prefix against this machine, prints the JSON
  write POS ODD EVEN FOLDER     writes the cases, one file per line printed "name expected"
"""
import base64
import hashlib
import json
import os
import sys


def machine_id():
    try:
        with open("/etc/machine-id", "rb") as f:
            line = f.readline().rstrip(b"\r\n")
    except OSError:
        line = b""
    return line or b"NOT SUPPORTED"


def prefix(m, pos, odd, even):
    m = m or b"NOT SUPPORTED"
    n = len(m)
    p = m[abs(pos) % n] % n
    piece = b"%03d" % (m[p] ^ (odd if p & 1 else even))
    a = hashlib.sha1(m[:p] + piece + m[p:] + b"\0").hexdigest()
    b = hashlib.sha1(piece + b"\0").hexdigest()
    return "".join(a[i * 8:i * 8 + 8] + b[i * 8:i * 8 + 8] for i in range(5))


def body(text):
    return base64.b64encode(text.encode() + b"\0").decode()


def main():
    cmd, pos, odd, even = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    key = (pos, odd, even)
    if cmd == "prefix":
        for ident in sys.argv[5:]:
            print(prefix(b"" if ident == "-" else ident.encode(), *key))
    elif cmd == "decode":
        data = open(sys.argv[5], "rb").read()
        if data[:80].decode() != prefix(machine_id(), *key):
            sys.exit("prefix differs")
        raw = base64.b64decode(data[80:], validate=True)
        if not raw.endswith(b"\0"):
            sys.exit("no terminating zero")
        print(json.dumps(json.loads(raw[:-1].decode()), sort_keys=True))
    elif cmd == "write":
        folder = sys.argv[5]
        here = prefix(machine_id(), *key)
        good = here + body('{ "a": 1, "b": "two", "c": { "d": [ 1, 2 ] } }')
        cases = {
            "good": (good, "3"),
            "empty_map": (here + "eyB9AA==", "0"),
            "other_machine": (prefix(b"0123456789abcdef0123456789abcdef", *key) + good[80:], "-1"),
            "first_byte": (("0" if good[0] != "0" else "1") + good[1:], "-1"),
            "short": (good[:79], "-1"),
            "empty_file": ("", "-1"),
            "not_base64": (here + "!!!!not base64", "-1"),
            "not_json": (here + body("this is no json"), "-1"),
            "array_root": (here + body("[ 1, 2, 3 ]"), "-1"),
            "number_root": (here + body("42"), "-1"),
            "cut_body": (good[:100], "-1"),
        }
        for name, (text, expected) in cases.items():
            with open(os.path.join(folder, name + ".dat"), "wb") as f:
                f.write(text.encode())
            print(name, expected)


main()
