#!/usr/bin/python3
"""The IDE's end of the debugger link, for the tests: the sockets'
handshake (its tags read from the networking header), packet framing,
the requests the runtime answers and parsers of its replies. Run as a
program it plays one scenario against a game and prints one line per
finding, for the C++ test to check."""

import os
import re
import socket
import struct
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAGIC = 0xBE11C0DE


def net_tags():
    """The handshake constants of the networking header."""
    text = open(os.path.join(SOURCE, "Files/Network/NetTags.h")).read()
    tags = {}
    for name in ("kHandshakeAnswerTagA", "kHandshakeAnswerTagB", "kHandshakeReplyTagA", "kHandshakeReplyTagB"):
        tags[name] = int(re.search(name + r"\s*=\s*(0x[0-9A-Fa-f]+)", text).group(1), 16)
    return tags


TAGS = net_tags()
SAVED = []   # every packet sent, when seeds are kept


def packet(kind, payload=b"", magic=MAGIC, word=44, length=None):
    if length is None:
        length = 16 + len(payload)
    return struct.pack("<IIiI", magic, word, length, kind) + payload


def text(s):
    if s is None:
        return struct.pack("<I", 0)
    b = s.encode() + b"\0"
    return struct.pack("<I", len(b)) + b


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("reply ends early at %d (+%d of %d)" % (self.at, n, len(self.data)))
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u16(self): return struct.unpack("<H", self.take(2))[0]
    def u32(self): return struct.unpack("<I", self.take(4))[0]
    def s32(self): return struct.unpack("<i", self.take(4))[0]
    def u64(self): return struct.unpack("<Q", self.take(8))[0]
    def f32(self): return struct.unpack("<f", self.take(4))[0]
    def f64(self): return struct.unpack("<d", self.take(8))[0]

    def text(self):
        n = self.u32()
        b = self.take(n)
        if n == 0 or b[-1] != 0:
            raise ValueError("text without its zero byte")
        return b[:-1].decode(errors="replace")

    def value(self):
        kind = self.u32()
        k = kind & 0x0FFFFFFF
        if k in (0, 13):
            return (k, self.f64())
        if k == 1:
            return (k, self.text())
        if k in (2, 3, 10, 15):
            return (k, self.u64())
        if k == 6:
            return (k, (self.u64(), self.s32()))
        if k == 7:
            return (k, self.s32())
        return (k, None)

    def left(self): return len(self.data) - self.at


class Link:
    def __init__(self, port, host="127.0.0.1", timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""

    def handshake(self):
        greeting = self.exact(18)
        if greeting != b"TW:Morvel-Connect\0":
            raise ValueError("greeting %r" % greeting)
        self.sock.sendall(struct.pack("<IIII", TAGS["kHandshakeAnswerTagA"], TAGS["kHandshakeAnswerTagB"], 16, 0))
        a, b, n = struct.unpack("<III", self.exact(12))
        if (a, b, n) != (TAGS["kHandshakeReplyTagA"], TAGS["kHandshakeReplyTagB"], 12):
            raise ValueError("handshake reply %x %x %d" % (a, b, n))
        return self

    def exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("link closed")
            self.buf += chunk
        b, self.buf = self.buf[:n], self.buf[n:]
        return b

    def raw(self, data):
        SAVED.append(data)
        self.sock.sendall(data)

    def send(self, kind, payload=b""):
        self.raw(packet(kind, payload))

    def reply(self, with_kind=True):
        magic, length = struct.unpack("<II", self.exact(8))
        if magic != MAGIC or length < 8:
            raise ValueError("reply header %x %d" % (magic, length))
        body = self.exact(length - 8)
        if not with_kind:
            return None, body
        return struct.unpack("<I", body[:4])[0], body[4:]

    def ask(self, kind, payload=b"", with_kind=True):
        self.send(kind, payload)
        return self.reply(with_kind)

    def closed(self, wait=5.0):
        """True when the runtime closed the link (reads until end of stream)."""
        self.sock.settimeout(wait)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def status_request(echo=0x1234, flags=0):
    return struct.pack("<Ii", echo, flags)


def parse_status(r):
    st = {"paused": r.u32(), "echo": r.u32()}
    st["samples"] = [r.f32() for _ in range(r.u32())]
    st["fps"] = r.s32()
    st["used"] = r.u32()
    st["free"] = r.u64()
    st["messages"] = [(r.u16(), r.text()) for _ in range(r.u16())]
    st["log"] = r.text()
    st["profile"] = parse_profile(r)
    return st


def parse_profile(r):
    frames = r.s32()
    if frames == 0:
        return None
    prof = {"frames": frames, "frame_ms": r.f32(), "step_ms": r.f32(), "period_ms": r.f32()}
    count = r.s32()
    nodes = []
    if count > 1:
        for _ in range(count):
            nodes.append(struct.unpack("<IIIii", r.take(20)))
        r.u32()
    prof["nodes"] = nodes
    return prof


def status(link, flags=0, echo=0x1234):
    kind, body = link.ask(1, status_request(echo, flags))
    assert kind == 1, kind
    return parse_status(Reader(body))


def breakpoints(entries):
    out = struct.pack("<I", len(entries))
    for address, enable, condition in entries:
        out += struct.pack("<QII", address, enable, len(condition)) + condition
    return out


def wait_port(log, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            m = re.search(r"\[DbgServer\](\d+)", open(log, errors="replace").read())
            if m:
                return int(m.group(1))
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise TimeoutError("no [DbgServer] line in " + log)


def say(*parts):
    print(*parts, flush=True)


def connect(port):
    return Link(port).handshake()


def malformed_cases():
    """Each: name, bytes, whether the link stays open."""
    return [
        ("bad magic", packet(1, status_request(), magic=0xDEADBEEF), False),
        ("second word", packet(1, status_request(), word=45), False),
        ("negative length", packet(1, status_request(), length=-20), False),
        ("short header", packet(1, b"", length=12) , False),
        ("too long", struct.pack("<IIiI", MAGIC, 44, (4 << 20) + 64, 1) + bytes((4 << 20) + 48), True),
        ("count past end", packet(19, struct.pack("<i", 1000)), False),
        ("text past end", packet(17, struct.pack("<IIIII", 0, 0, 0, 0, 1) + struct.pack("<I", 500) + b"abc\0"), False),
        ("text without zero", packet(17, struct.pack("<IIIII", 0, 0, 0, 0, 1) + struct.pack("<I", 3) + b"abc"), False),
        ("breakpoint condition past end", packet(9, struct.pack("<IQII", 1, 0x1000, 1, 64) + b"xx"), False),
        ("status without flags", packet(1, struct.pack("<I", 5)), False),
        ("pixel items past end", packet(18, struct.pack("<ii", 100, 0)), False),
        ("negative pixel count", packet(18, struct.pack("<i", -1)), False),
        ("kind 5", packet(5), True),
        ("kind 22", packet(22, struct.pack("<I", 0)), True),
    ]


TAGS_IN_ORDER = ["CODE", "OBJ_", "SCRT", "FUNC", "CCOD", "UICC", "TMLN"]


def tag(r):
    return struct.pack(">I", r.u32()).decode()


def parse_dump(body):
    """The state dump: tags met, code entries, objects, scripts, names,
    rooms, UI-layer instances and timelines."""
    r = Reader(body)
    d = {"tags": []}
    d["tags"].append(tag(r))
    d["version"], d["reserved"] = r.u32(), r.u32()
    d["tags"].append(tag(r))
    d["code"] = [(r.u32(), r.text()) for _ in range(r.u32())]
    d["tags"].append(tag(r))
    objects = []
    for _ in range(r.u32()):
        o = {"index": r.u32(), "flags": r.u32(), "sprite": r.s32(), "mask": r.s32(), "depth": r.s32(), "parent": r.s32(),
             "name": r.text(), "events": []}
        for etype in range(15):
            for _ in range(r.u32()):
                o["events"].append((etype, r.u32(), r.u32(), r.u64(), r.text()))
        objects.append(o)
    d["objects"] = objects
    d["tags"].append(tag(r))
    scripts = []
    for _ in range(r.u32()):
        index = r.u32()
        if index == 0xFFFFFFFF:
            scripts.append((None, None, None, r.text()))
        else:
            scripts.append((index, r.u64(), r.u64(), r.text()))
    d["scripts"] = scripts
    d["tags"].append(tag(r))
    d["functions"] = [r.text() for _ in range(r.u32())]
    d["variables"] = [(r.s32(), r.text()) for _ in range(r.s32())]
    d["tags"].append(tag(r))
    rooms = []
    for _ in range(r.u32()):
        name = r.text()
        code = r.u32()
        address = r.u64() if code != 0xFFFFFFFF else None
        instances = [(r.u32(), r.u64(), r.text(), r.u32()) for _ in range(r.u32())]
        rooms.append((name, code, address, instances))
    d["rooms"] = rooms
    d["tags"].append(tag(r))
    d["ui"] = [(r.u32(), r.u64(), r.text(), r.u32()) for _ in range(r.u32())]
    d["tags"].append(tag(r))
    timelines = []
    for _ in range(r.u32()):
        name = r.text()
        timelines.append((name, [(r.u32(), r.u32(), r.u64()) for _ in range(r.u32())]))
    d["timelines"] = timelines
    d["left"] = r.left()
    return d


def dump(link):
    kind, body = link.ask(2)
    assert kind == 2, kind
    return parse_dump(body)


def say_dump(d):
    say("dump tags", " ".join(d["tags"]), "version", d["version"], "left", d["left"])
    for index, address, first, name in d["scripts"]:
        if index is not None:
            say("dump script %s index %d first-offset %d" % (name, index, first - address))
    for o in d["objects"]:
        say("dump object %s events %s" % (o["name"], " ".join("%d/%d:%s" % (e[0], e[1], e[4]) for e in o["events"])))
    for name, code, address, instances in d["rooms"]:
        say("dump room %s instances %s" % (name, " ".join("%s=%d" % (i[2], i[3]) for i in instances)))
    names = dict((n, i) for i, n in d["variables"])
    say("dump functions", len(d["functions"]), "has show_debug_message", "show_debug_message" in d["functions"])
    say("dump variable steps", "steps" in names and names["steps"] >= 100000)
    codes = dict((name, index) for index, name in d["code"])
    say("dump code names", " ".join(sorted(n for n in codes if n.startswith(("o_dbg", "add_one", "ic_")))))


def parse_instance(r, names):
    fixed = r.take(316)
    inst = {"id": struct.unpack_from("<I", fixed, 0)[0], "object": struct.unpack_from("<I", fixed, 4)[0]}
    inst["path"] = struct.unpack_from("<i", fixed, 34 * 4)[0]
    inst["pathscale"] = struct.unpack_from("<f", fixed, 38 * 4)[0]
    inst["timeline"] = struct.unpack_from("<i", fixed, 74 * 4)[0]
    inst["tspeed"] = struct.unpack_from("<f", fixed, 76 * 4)[0]
    inst["layer"] = r.value()
    inst["sequence"] = r.value()
    inst["ui"], inst["space"] = r.u32(), r.u32()
    variables = {}
    for _ in range(r.u32()):
        slot = r.s32()
        name = r.text() if slot == -1 else names.get(slot, str(slot))
        variables[name] = r.value()
    inst["vars"] = variables
    return inst


def inspect_checks(link, d):
    names = dict(d["variables"])
    kind, body = link.ask(7, struct.pack("<Iii", 2, 100005, 999999))
    r = Reader(body)
    r.u32()
    found = {}
    for _ in range(2):
        iid, ok = r.u32(), r.u32()
        if not ok:
            say("instance %d: found 0" % iid)
            continue
        inst = parse_instance(r, names)
        found = inst
        say("instance %d: found 1 object %d path %d pathscale %r timeline %d tspeed %r layer-tag %s" % (
            inst["id"], inst["object"], inst["path"], inst["pathscale"], inst["timeline"], inst["tspeed"], hex(inst["layer"][1] >> 32)))
    v = found["vars"]
    say("instance vars", " ".join("%s:%d" % (k, v[k][0]) for k in sorted(v) if k in ("st", "arr", "dr")))
    say("debug reference tag %s handle %d" % (hex(v["dr"][1] >> 32), v["dr"][1] & 0xFFFFFFFF))
    st, arr = v["st"][1][0], v["arr"][1]
    kind, body = link.ask(8, struct.pack("<IQQ", 2, st, 0x1234))
    r = Reader(body)
    r.u32()
    r.u64()
    r.u32()
    members = [(r.text(), r.value()[1]) for _ in range(r.u32())]
    say("struct members", " ".join("%s=%r" % m for m in members))
    r.u64()
    say("struct bogus: %d" % r.u32())
    kind, body = link.ask(12, struct.pack("<IQiQi", 2, arr, 0, 0x5678, 0))
    r = Reader(body)
    r.u32()
    r.u64()
    n, _, n2 = r.u32(), r.u32(), r.u32()
    say("array values", " ".join(repr(r.value()[1]) for _ in range(n2)))
    r.u64()
    say("array bogus: %d" % r.u32())


def ds_request(items):
    return struct.pack("<I", len(items)) + b"".join(struct.pack("<Iii", *i) for i in items)


def ds_read(link, kind, index, start):
    k, body = link.ask(13, ds_request([(kind, index, start)]))
    r = Reader(body)
    assert r.u32() == 1
    r.u32(), r.u32(), r.u32()
    return r


def set_value(link, kind, index, position, row, value):
    if isinstance(value, str):
        payload = struct.pack("<IiiiI", kind, index, position, row, 1) + text(value)
    else:
        payload = struct.pack("<IiiiI", kind, index, position, row, 0) + struct.pack("<d", value)
    k, body = link.ask(17, payload)
    return struct.unpack("<I", body)[0]


def game_ids(log):
    text = open(log, errors="replace").read()
    return int(re.search(r"ids list (?:ref ds_list )?(\d+)", text).group(1)), int(re.search(r"ids gone (?:ref ds_list )?(\d+)", text).group(1))


def ds_checks(link, log):
    lst, gone = game_ids(log)
    for start in (100, -1, 130):
        r = ds_read(link, 0, lst, start)
        size, count = r.u32(), r.u32()
        values = [r.value()[1] for _ in range(count)]
        extra = " first %r last %r" % (values[0], values[-1]) if values else ""
        say("list 120 from %d: size %d count %d%s" % (start, size, count, extra))
    for index, name, start in ((0, "20x20", -1), (1, "21x20", -1), (0, "20x20", 19), (0, "20x20", 20)):
        r = ds_read(link, 5, index, start)
        w, h, cols = r.u32(), r.u32(), r.u32()
        cells = [r.value() for _ in range(cols * h)]
        say("grid %s from %d: %d %d columns %d cells %d" % (name, start, w, h, cols, len(cells)))
    r = ds_read(link, 0, gone, 0)
    say("destroyed list: %s" % hex(r.u32()))
    say("set on destroyed list: %d" % set_value(link, 0, gone, 0, 0, 3.0))
    ok = set_value(link, 0, lst, 5, 0, "hello")
    r = ds_read(link, 0, lst, 5)
    r.u32(), r.u32()
    say("set list 5: %d reads %r" % (ok, (r.value()[1],)))
    say("set list 120: %d" % set_value(link, 0, lst, 120, 0, 1.0))
    ok = set_value(link, 5, 0, 3, 4, 7.5)
    r = ds_read(link, 5, 0, 3)
    w, h, cols = r.u32(), r.u32(), r.u32()
    cells = [r.value()[1] for _ in range(h)]
    say("set grid 3 4: %d reads %r" % (ok, (cells[4],)))


def pixels(link, items):
    """Command 18: per item (id, id kind) the block's fields, or -1."""
    kind, body = link.ask(18, struct.pack("<i", len(items)) + b"".join(struct.pack("<iI", *i) for i in items))
    assert kind == 18, kind
    r = Reader(body)
    out = []
    for _ in range(r.u32()):
        index = r.s32()
        if index == -1:
            out.append(-1)
            continue
        surface, w, h, n = r.s32(), r.u32(), r.u32(), r.u32()
        out.append({"texture": index, "surface": surface, "w": w, "h": h, "bytes": r.take(n)})
    return out


def graphics_checks(link, log):
    surf = int(re.search(r"ids surface (?:ref surface )?(\d+)", open(log, errors="replace").read()).group(1))
    st = vm_state(link, 0x7)
    g = st["graphics"]
    say("state graphics %d alphatest %d colour %s alpha %d" % (len(g), g[4], hex(g[37]), g[38]))
    texture = dict(st["surfaces"]).get(surf, -1)
    say("state surface listed %d texture used %d" % (surf in dict(st["surfaces"]), texture in st["textures"]))
    by_surface, by_texture, no_surface, no_texture = pixels(link, [(surf, 0), (texture, 1), (surf + 1000, 0), (1 << 20, 1)])
    b = by_surface["bytes"]
    reds = sum(1 for i in range(0, len(b), 4) if b[i:i + 4] == bytes([255, 0, 0, 255]))
    say("pixels by surface %dx%d bytes %d red %d" % (by_surface["w"], by_surface["h"], len(b), reds))
    say("pixels by texture %dx%d bytes %d same %d" % (by_texture["w"], by_texture["h"], len(by_texture["bytes"]),
                                                      by_texture["bytes"] == b and by_texture["surface"] == -1))
    say("pixels unknown surface", no_surface)
    say("pixels unknown texture", no_texture)
    node = int(re.search(r"ids node (?:ref \w+ )?(\d+)", open(log, errors="replace").read()).group(1))
    kind, body = link.ask(19, struct.pack("<i", 1) + struct.pack("<i", 22) + struct.pack("<IQQ", 2, node, node + 5000))
    r = Reader(body)
    r.u32(), r.u32(), r.u32()
    r.u64()
    found = r.u32()
    members = dict((r.text(), r.value()[1]) for _ in range(r.u32())) if found else {}
    say("flex node %d name %s width %r" % (found, members.get("name"), members.get("width")))
    r.u64()
    say("flex bogus node %d" % r.u32())
    st = vm_state(link, 0)
    say("state without graphics %d textures %d %d" % (len(st["graphics"]), len(st["textures"]), len(st["surfaces"])))


def scenario_link(log):
    port = wait_port(log)
    say("port", port)
    link = connect(port)
    say("handshake ok")
    second = socket.create_connection(("127.0.0.1", port), timeout=10)
    got = b""
    try:
        while len(got) < 6:
            chunk = second.recv(64)
            if not chunk:
                break
            got += chunk
    finally:
        second.close()
    say("second client", got.decode(errors="replace"))
    link.send(9, breakpoints([]))
    link.send(3)
    st = status(link)
    say("paused", st["paused"], "echo", hex(st["echo"]), "log", repr(st["log"]), "profile", st["profile"])
    st = status(link)
    say("second status messages", len(st["messages"]), "samples", len(st["samples"]))
    kind, body = link.ask(15)
    say("picked", kind, hex(struct.unpack("<I", body)[0]))
    _, body = link.ask(21, with_kind=False)
    say("debug data", len(body) + 8, struct.unpack("<I", body)[0])
    kind, body = link.ask(19, struct.pack("<i", 0))
    say("empty list", kind, len(body) + 12, struct.unpack("<I", body)[0])
    kind, body = link.ask(19, struct.pack("<i", 3) + struct.pack("<i", 1) + status_request(7, 0) + struct.pack("<i", 99) +
                          struct.pack("<i", 1) + status_request(8, 0))
    r = Reader(body)
    n = r.u32()
    first = r.u32()
    st = parse_status(r)
    unknown = r.u32()
    say("list with unknown", n, first, hex(st["echo"]), unknown, "left", r.left())
    d = dump(link)
    say_dump(d)
    inspect_checks(link, d)
    ds_checks(link, log)
    graphics_checks(link, log)
    for name, data, stays in malformed_cases():
        link.raw(data)
        if stays:
            st = status(link, echo=0x77)
            say("case", name, "open", hex(st["echo"]))
        else:
            say("case", name, "closed" if link.closed() else "open")
            link.close()
            link = connect(port)
            link.send(3)
    link.send(4)
    st = status(link)
    say("resumed", st["paused"])
    link.send(20)
    time.sleep(0.2)
    link.close()
    say("done")


def scenario_ping(log):
    port = wait_port(log)
    link = connect(port)
    say("connected on", port)
    link.send(9, breakpoints([]))
    status(link)
    say_dump(dump(link))
    link.close()


def scenario_uicc(log):
    """The dump's UI-layer section: each entry's code by name, its debug
    name and object, and whether its address is the room instance's for
    the same code."""
    link = connect(wait_port(log))
    link.send(9, breakpoints([]))
    status(link)
    d = dump(link)
    say("uicc tags", " ".join(d["tags"]), "left", d["left"])
    codes = dict(d["code"])
    room_codes = {}
    for name, code, address, instances in d["rooms"]:
        say("uicc room", name, " ".join("%s=%d" % (i[2], i[3]) for i in instances))
        for i in instances:
            room_codes[i[0]] = i[1]
    say("uicc entries", len(d["ui"]))
    for n, (code, address, name, obj) in enumerate(d["ui"]):
        if code in room_codes:
            where = "room's" if room_codes[code] == address else "other"
        else:
            where = "own" if address and address not in room_codes.values() else "bad"
        say("uicc entry", n, codes.get(code), name, "object", obj, "address", where)
    link.close()


def scenario_modal(log):
    """The notices of the game's modal dialogs, from the status replies."""
    link = connect(wait_port(log))
    link.send(9, breakpoints([]))
    seen = []
    end = time.time() + 20
    while time.time() < end and len(seen) < 2:
        seen += [m for m in status(link)["messages"] if m[0] == 1]
        time.sleep(0.05)
    say("notices", seen)
    link.close()


def wait_log(log, line, timeout=60):
    """Waits for the line in the game's output."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            if line in open(log, errors="replace").read():
                return
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise TimeoutError("no %r in %s" % (line, log))


def modal_window(known, timeout=30):
    """The game's modal dialog once it is on screen: a short viewable
    window named by the caption ("Game") that is not one of known."""
    import subprocess
    end = time.time() + timeout
    while time.time() < end:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for m in re.finditer(r'^\s*(0x[0-9a-f]+) "Game": .*? (\d+)x(\d+)\+', tree, re.M):
            w = m.group(1)
            if w in known or int(m.group(3)) >= 300:
                continue
            if "IsViewable" in subprocess.run(["xwininfo", "-id", w], capture_output=True, text=True).stdout:
                known.add(w)
                return w
        time.sleep(0.05)
    raise TimeoutError("no dialog window")


def answer_yes(window):
    import subprocess
    subprocess.run(["xdotool", "windowfocus", "--sync", window])
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"])


def poll_threads(pid):
    """How many of the game's threads are the debugger link's poll thread."""
    names = []
    for t in os.listdir("/proc/%s/task" % pid):
        try:
            names.append(open("/proc/%s/task/%s/comm" % (pid, t)).read().strip())
        except OSError:
            pass
    return names.count("DebuggerPoll")


def scenario_modalpoll(log):
    """Two questions under a virtual X server: while the first waits for
    its answer the link is served (status with the dialog's notice, a
    pick, the state dump, an instance of the room), then the client
    leaves; the second waits with no IDE connected."""
    pid = os.environ["VANTOR_GAME_PID"]
    link = connect(wait_port(log))
    link.send(9, breakpoints([]))
    wait_log(log, "asking first\n")
    known = set()
    first = modal_window(known)
    seen = []
    end = time.time() + 30
    while time.time() < end and not seen:
        seen += [m for m in status(link)["messages"] if m[0] == 1]
        time.sleep(0.05)
    say("waiting notices", seen, "answered", "first answer" in open(log, errors="replace").read())
    kind, body = link.ask(15)
    say("waiting picked", kind, struct.unpack("<i", body)[0])
    d = dump(link)
    kind, body = link.ask(7, struct.pack("<Ii", 1, 100005))
    r = Reader(body)
    r.u32()
    iid, ok = r.u32(), r.u32()
    hp = parse_instance(r, dict(d["variables"]))["vars"].get("hp") if ok else None
    say("waiting instance", iid, ok, "hp", hp[1] if hp else None)
    say("waiting poll threads", poll_threads(pid))
    link.close()
    wait_log(log, "Debugger disconnected\n")
    answer_yes(first)
    wait_log(log, "asking second\n")
    second = modal_window(known)
    say("second poll threads", poll_threads(pid))
    answer_yes(second)
    say("done")


def scenario_pick(log):
    """Picking with the mouse while the game is paused: the pointer is
    pressed over the instance, beside it and over it again (xdotool on the
    game's window, whose process id the environment gives)."""
    import subprocess
    port = wait_port(log)
    link = connect(port)
    link.send(9, breakpoints([]))
    link.send(3)
    say("pick paused", 1 if wait_paused(link) else 0)
    found = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--pid", os.environ["VANTOR_GAME_PID"]],
                           capture_output=True, text=True).stdout.split()
    window = found[0]

    def press(x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.3",
                        "mouseup", "1", "sleep", "0.2"])
        kind, body = link.ask(15)
        return struct.unpack("<i", body)[0]

    say("pick on the instance", press(103, 103))
    say("pick beside it", press(300, 300))
    say("pick on its right half", press(113, 104))
    say("pick on it again", press(104, 110))
    kind, body = link.ask(19, struct.pack("<ii", 1, 15))
    r = Reader(body)
    r.u32(), r.u32()
    say("pick in a list", r.s32())
    link.send(4)
    say("pick resumed", status(link)["paused"])
    time.sleep(0.2)
    link.close()
    say("done")


def setup():
    """What the test knows of the game: offsets of source lines, records."""
    out = {}
    for item in os.environ.get("VANTOR_DEBUG_SETUP", "").split(";"):
        if "=" in item:
            k, v = item.split("=", 1)
            out[k] = v
    return out


def parse_target(r):
    iid = r.u32()
    if iid != 0xFFFFFFFF:
        return iid
    return r.value()


def parse_vars(r):
    return [(r.s32(), r.value()) for _ in range(r.u32())]


def parse_state(body, names=None):
    """Command 11's reply, as far as a paused game sends it."""
    r = Reader(body)
    st = {"paused": r.u32()}
    if not st["paused"]:
        return st
    st["used"], st["free"] = r.u32(), r.u64()
    st["address"] = r.u64()
    if st["address"] != 0xFFFFFFFFFFFFFFFF:
        st["offset"] = r.u32()
        st["self"], st["other"] = parse_target(r), parse_target(r)
        st["locals"] = parse_vars(r)
        if r.u32():
            st["instance"] = parse_instance(r, names or {})
        argc = r.u32()
        if argc != 0xFFFFFFFF:
            st["args"] = [r.value() for _ in range(argc)]
            records = []
            for _ in range(r.u32()):
                rec = {"address": r.u64(), "offset": r.u32(), "self": parse_target(r), "other": parse_target(r)}
                rec["args"] = [r.value() for _ in range(r.u32())]
                rec["locals"] = parse_vars(r)
                records.append(rec)
            st["records"] = records
    st["globals"] = r.u32()
    st["log"] = r.text()
    st["ds"] = [r.u32() for _ in range(6)]
    st["instances"] = [(r.u32(), r.u32()) for _ in range(r.u32())]
    st["graphics"] = [r.u32() for _ in range(r.u32())]
    t, n = r.u32(), r.u32()
    st["textures"] = [r.s32() for _ in range(t)]
    st["surfaces"] = [(r.s32(), r.s32()) for _ in range(n)]
    st["error"] = r.text()
    st["left"] = r.left()
    return st


def vm_state(link, flags=0x70):
    kind, body = link.ask(11, struct.pack("<i", flags))
    assert kind == 11, kind
    return parse_state(body)


def wait_paused(link, want=1, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        st = status(link)
        if st["paused"] == want:
            return True
        time.sleep(0.05)
    return False


def code_places(d):
    """Bytecode address -> code name, from the dump's scripts and events."""
    places = {}
    for index, address, first, name in d["scripts"]:
        if index is not None:
            places[address] = name
    for o in d["objects"]:
        for etype, number, index, address, name in o["events"]:
            places[address] = name
    return places


def watch_request(items):
    out = struct.pack("<I", len(items))
    for wid, code in items:
        out += struct.pack("<I", wid) + code
    return out


def watches(link, items):
    kind, body = link.ask(10, watch_request(items))
    assert kind == 10, kind
    r = Reader(body)
    return [(r.u32(), r.value()) for _ in range(r.u32())]


def local_value(st, d, name):
    slots = dict((n, i) for i, n in d["variables"])
    for slot, value in st["locals"]:
        if slot == slots.get(name, -2) or slot == -1:
            return value
    return st["locals"][0][1] if st["locals"] else None


def scenario_break(log):
    cfg = setup()
    port = wait_port(log)
    link = connect(port)
    link.send(9, breakpoints([]))
    d = dump(link)
    places = code_places(d)
    by_name = dict((v, k) for k, v in places.items())
    add_one, step = by_name["add_one"], by_name["o_dbg_step"]
    line3 = int(cfg["add_one_line3"].split(",")[0])
    bp = add_one + line3
    # Stopped at line 3 of add_one.
    link.send(9, breakpoints([(bp, 1, b"")]))
    say("break paused", 1 if wait_paused(link) else 0)
    st = vm_state(link)
    say("break at %s offset %d" % (places.get(st["address"], "?"), st["offset"]))
    say("break self", st["self"])
    say("break other", st["other"])
    say("break args", len(st["args"]))
    recs = st["records"]
    say("break records", len(recs), "first", places.get(recs[0]["address"], "?") if recs else "-")
    x = [v for slot, v in st["locals"]]
    say("break local x matches arg", bool(x) and x[0] == st["args"][0])
    # Watches while stopped there.
    got = watches(link, [(1, bytes.fromhex(cfg["watch_x_plus_1"])), (2, bytes.fromhex(cfg["watch_missing"])),
                         (3, bytes.fromhex(cfg["watch_div_zero"]))])
    for wid, value in got:
        if wid == 1:
            say("watch 1 number", value[0] == 0, "x+1", value[1] == x[0][1] + 1)
        else:
            say("watch %d %r" % (wid, value[1]))
    again = vm_state(link)
    say("after watches local x unchanged", [v for s, v in again["locals"]] == x)
    before = status(link)["used"]
    for _ in range(10):
        watches(link, [(i, bytes.fromhex(cfg["watch_x_plus_1"])) for i in range(100)])
    after = status(link)["used"]
    say("watch memory growth", after - before)
    say("watch memory small", after - before < 200000)
    # Stepping from the Step event's line 1 (the call of add_one).
    first = int(cfg["step_line1"].split(",")[0])
    link.send(9, breakpoints([(bp, 0, b""), (step + first, 1, b"")]))
    link.send(4)
    wait_paused(link)
    st = vm_state(link)
    say("at %s offset %d" % (places.get(st["address"], "?"), st["offset"]))
    link.send(6, struct.pack("<i", 1))
    wait_paused(link)
    st = vm_state(link)
    line2 = [int(v) for v in cfg["step_line2"].split(",")]
    say("over %s line2 %s" % (places.get(st["address"], "?"), st["offset"] in line2))
    link.send(4)
    wait_paused(link)
    link.send(6, struct.pack("<i", 0))
    wait_paused(link)
    st = vm_state(link)
    say("into %s offset %d" % (places.get(st["address"], "?"), st["offset"]))
    link.send(6, struct.pack("<i", 2))
    wait_paused(link)
    st = vm_state(link)
    say("out %s offset %d" % (places.get(st["address"], "?"), st["offset"]))
    # A condition on the loop body: stops while i > 5 only.
    body = int(cfg["step_line5"].split(",")[0])
    link.send(9, breakpoints([(step + first, 0, b""), (step + body, 1, bytes.fromhex(cfg["condition_i_gt_5"]))]))
    link.send(4)
    seen = []
    for n in range(5):
        wait_paused(link)
        st = vm_state(link)
        seen.append(repr(st["locals"][0][1][1]) if st["locals"] else "?")
        if n == 4:
            link.send(9, breakpoints([(step + body, 0, b"")]))
        link.send(4)
    say("condition stops i", " ".join(seen))
    wait_paused(link, want=0)
    # An address inside an instruction is refused: the game runs on.
    link.send(9, breakpoints([(add_one + line3 + 2, 1, b"")]))
    time.sleep(0.3)
    say("inside instruction refused paused", status(link)["paused"])
    # A restart while a breakpoint is set: hit again once restarted.
    link.send(9, breakpoints([(bp, 1, b"")]))
    wait_paused(link)
    link.send(14)
    time.sleep(0.1)
    wait_paused(link)
    st = vm_state(link)
    say("restart hit again", places.get(st["address"], "?"))
    # The IDE leaves while the game stands: it resumes.
    link.close()
    time.sleep(0.5)
    link = connect(port)
    link.send(9, breakpoints([]))
    say("after disconnect paused", status(link)["paused"])
    # The game ends through its grid cell.
    set_value(link, 5, 0, 0, 0, 2.0)
    time.sleep(0.5)
    link.close()
    say("done")


def scenario_error(log):
    port = wait_port(log)
    link = connect(port)
    link.send(9, breakpoints([]))
    set_value(link, 5, 0, 0, 0, 1.0)
    say("error paused", 1 if wait_paused(link) else 0)
    st = vm_state(link, 0)
    say("error text has boom", "boom" in st["error"])
    st = vm_state(link, 0)
    say("error text again %r" % st["error"])
    link.send(4)
    time.sleep(0.3)
    link.close()
    say("done")


def profile_keys(prof):
    return set(n[0] for n in prof["nodes"]) if prof else set()


def scenario_profile(log):
    port = wait_port(log)
    link = connect(port)
    link.send(9, breakpoints([]))
    d = dump(link)
    step_code = [e[2] for o in d["objects"] for e in o["events"] if e[4] == "o_dbg_step"][0]
    grid_get = d["functions"].index("ds_grid_get")
    prof = None
    end = time.time() + 10
    while time.time() < end:
        st = status(link, flags=1)
        if st["profile"] and st["profile"]["frames"] > 0 and len(st["profile"]["nodes"]) > 1:
            prof = st["profile"]
            break
        time.sleep(0.1)
    keys = profile_keys(prof)
    say("profile frames", prof["frames"] if prof else 0)
    say("profile step code", 100000 + step_code in keys)
    say("profile builtin", grid_get in keys)
    say("profile sections", 600020 in keys, 600021 in keys)
    say("profile physics", 600006 in keys)
    # Two status replies in one list: the second finds no frame ended since.
    kind, body = link.ask(19, struct.pack("<i", 2) + struct.pack("<i", 1) + status_request(1, 1) + struct.pack("<i", 1) +
                          status_request(2, 1))
    r = Reader(body)
    r.u32()
    r.u32()
    parse_status(r)
    r.u32()
    second = parse_status(r)
    say("profile next status", second["profile"])
    time.sleep(1.5)
    set_value(link, 5, 0, 0, 0, 2.0)
    time.sleep(0.5)
    link.close()
    say("done")


def main():
    log, scenario = sys.argv[1], sys.argv[2]
    # With a folder named, what was sent is kept there as seeds of the
    # packet fuzz target (behind the byte that seeds its cutting).
    seeds = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("VANTOR_DEBUG_CLIENT_SEEDS")
    try:
        globals()["scenario_" + scenario](log)
    finally:
        if seeds:
            os.makedirs(seeds, exist_ok=True)
            for i, data in enumerate(SAVED):
                if len(data) < 65536:
                    open(os.path.join(seeds, "client-%s-%02d" % (scenario, i)), "wb").write(bytes([i * 37 % 256]) + data)


if __name__ == "__main__":
    main()
