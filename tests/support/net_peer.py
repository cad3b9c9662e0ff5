#!/usr/bin/python3
# A peer of the runtime's sockets for tests, on python3's standard library,
# on 127.0.0.1. Its first line says "... port <n> ..." (a TCP listener the
# game connects to); then it runs the mode given as the first argument and
# says what it saw, one line each, flushed:
#   framing <udp_port> <server_port> <limited_port>
#       serves the connection handshake to the game's framed client, prints
#       the game's messages, then sends: two messages in one write; one split
#       over two writes; one of 101 bytes (over a limit of 100) followed by
#       "after" in the same write; raw bytes; "fresh"; an empty message.
#       Then datagrams to the game's UDP port: an empty one, 5 raw bytes and
#       a framed "udp"; then it connects to the game's server and answers
#       the greeting with wrong tags; then the clients of the game's server
#       of one client (see one_client_server); last the framed "END".
#   reliable <udp_port> <second_port>
#       reliable datagrams to the game's socket (checksum: the complement of
#       zlib.crc32 over bytes 4..end), once the game answered a probe: three
#       shorter than their headers, number 7 twice, number 8 with one byte
#       changed; 300 numbers from a socket of their own (see Burst); then
#       waits for the game's own reliable datagrams and its acknowledgements
#       and says what came, without acknowledging the game's data (so it is
#       resent), and at the end how the resends and acknowledgements were
#       spaced in time.
#   ws <raw_port> <framed_port>
#       WebSocket clients of the game's type-6 servers: a request in two
#       writes with the sample key of RFC 6455 section 1.3 (the accept value
#       checked); one whose Upgrade is "WebSocket"; requests around the 8 KiB
#       bound (see long_requests); frames too long to count (see
#       uncountable_frames); then, with the websockets
#       library, on the raw server a text message in three fragments, a
#       binary message, a ping and a close with code 4001; on the framed
#       server the greeting, answer and reply, then a framed message.
#   early
#       accepts one connection and writes "END early" at once, before the
#       game could have seen its connection complete; says "sent early" and
#       waits for the game to close.
import asyncio
import socket
import struct
import sys
import time
import zlib

MAGIC = 0xDEADC0DE
GREETING = b"TW:Morvel-Connect\0"
ANSWER_A, ANSWER_B = 0x7A3C91E5, 0x1F64D2B8
REPLY_A, REPLY_B = 0xC58E07A4, 0x39B1F6D2


def say(text):
    print(text, flush=True)


def framed_message(payload):
    return struct.pack("<III", MAGIC, 12, len(payload)) + payload


def framed(payload):
    return struct.pack("<III", MAGIC, 12, len(payload)) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def read_framed(conn):
    magic, size, length = struct.unpack("<III", read_exact(conn, 12))
    return read_exact(conn, length) if magic == MAGIC and size == 12 else None


def framing(listener, udp_port, server_port, limited_port):
    conn, _ = listener.accept()
    conn.sendall(GREETING)
    a, b, n, _ = struct.unpack("<IIII", read_exact(conn, 16))
    say("answer %s" % (a == ANSWER_A and b == ANSWER_B and n == 16))
    conn.sendall(struct.pack("<III", REPLY_A, REPLY_B, 12))
    say("got %s" % read_framed(conn).decode())
    pause = 0.25
    conn.sendall(framed(b"one") + framed(b"two"))
    time.sleep(pause)
    split = framed(b"split")
    conn.sendall(split[:7])
    time.sleep(pause)
    conn.sendall(split[7:])
    time.sleep(pause)
    conn.sendall(framed(b"x" * 101) + framed(b"after"))
    time.sleep(pause)
    conn.sendall(b"raw bytes, no header at all")
    time.sleep(pause)
    conn.sendall(framed(b"fresh"))
    time.sleep(pause)
    conn.sendall(framed(b""))
    time.sleep(pause)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.sendto(b"", ("127.0.0.1", udp_port))
    udp.sendto(b"12345", ("127.0.0.1", udp_port))
    udp.sendto(framed(b"udp"), ("127.0.0.1", udp_port))
    time.sleep(pause)
    wrong = socket.create_connection(("127.0.0.1", server_port))
    say("greeting %s" % (read_exact(wrong, 18) == GREETING))
    wrong.sendall(struct.pack("<IIII", ANSWER_B, ANSWER_A, 16, 0))
    wrong.settimeout(5)
    try:
        say("wrong tags closed %s" % (wrong.recv(16) == b""))
    except OSError as e:
        say("wrong tags closed %s" % type(e).__name__)
    time.sleep(pause)
    one_client_server(limited_port)
    conn.sendall(framed(b"END"))
    conn.settimeout(10)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def read_to_end(conn):
    # What arrives until the game closes the connection (a reset ends it
    # too); a time-out is named after the bytes.
    conn.settimeout(5)
    data = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data
    except OSError as e:
        return data + (" (%s)" % type(e).__name__).encode()


def one_client_server(port):
    # A server that takes one client: a client whose wrong answer comes with
    # more bytes in the same write is dropped; a client that resets before
    # the game accepts it cannot be greeted; neither keeps the place, so the
    # next client is greeted and the one after it refused.
    wrong = socket.create_connection(("127.0.0.1", port))
    say("limited greeting %s" % (read_exact(wrong, 18) == GREETING))
    wrong.sendall(struct.pack("<IIII", ANSWER_B, ANSWER_A, 16, 0) + framed(b"more"))
    say("wrong tags with more closed %s" % (read_to_end(wrong) == b""))
    # The reset must come before the game accepts: tried again while the
    # greeting is already there when the client resets.
    for attempt in range(5):
        reset = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        reset.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        reset.connect(("127.0.0.1", port))
        try:
            early = reset.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except BlockingIOError:
            early = False
        reset.close()
        time.sleep(0.3)
        if not early:
            break
    say("reset before it was accepted %s" % (not early))
    first = socket.create_connection(("127.0.0.1", port))
    first.settimeout(5)
    say("first greeted %s" % (read_exact(first, 18) == GREETING))
    second = socket.create_connection(("127.0.0.1", port))
    say("second got %r" % read_to_end(second))
    first.close()


def reliable_datagram(kind, number, payload):
    # Unsequenced data (type 0) carries no number.
    body = struct.pack("<II", kind, number) + payload if kind else struct.pack("<I", kind) + payload
    check = (~zlib.crc32(body)) & 0xFFFFFFFF
    return struct.pack("<I", check) + body


def too_short_datagrams():
    # Valid checksums over bodies shorter than their headers: 1 byte (no
    # whole type), and 7 bytes of types 1 and 2 (no whole number).
    def checked(body):
        return struct.pack("<I", (~zlib.crc32(body)) & 0xFFFFFFFF) + body
    return [checked(b"\x00"), checked(struct.pack("<I", 1) + b"\x09\x00\x00"), checked(struct.pack("<I", 2) + b"\x09\x00\x00")]


SO_TIMESTAMPNS = 35


def timestamped(sock):
    # Datagrams read with the time the kernel took them in, not the time
    # this (possibly busy) process got to them.
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    return sock


def receive(sock):
    data, ancillary, _, sender = sock.recvmsg(65536, socket.CMSG_SPACE(16))
    when = time.time()
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            when = seconds + nanoseconds / 1e9
    return data, sender[1], when


def queued_bytes(port):
    # The receive queue of the UDP socket bound to the port (all sockets of
    # the game are dual-stack), from /proc/net/udp6.
    for line in open("/proc/net/udp6").readlines()[1:]:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) == port:
            return int(fields[4].split(":")[1], 16)
    return 0


class Burst:
    # 300 numbered datagrams from a socket of its own (a new peer record of
    # the game), 50 at a time as fast as the game's receive queue takes them
    # (it holds about 250 such datagrams), so 254 of them arrive well within
    # a second; it acknowledges the game's acknowledgements and keeps the
    # numbers they carried.
    first = 5000
    count = 300

    def __init__(self, target):
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.sock.bind(("::", 0))
        self.target = target
        self.acked = set()
        self.sizes = []

    def send(self):
        for n in range(self.first, self.first + self.count):
            if (n - self.first) % 50 == 0:
                end = time.time() + 2
                while queued_bytes(self.target[1]) > 50000 and time.time() < end:
                    time.sleep(0.001)
            self.sock.sendto(reliable_datagram(1, n, b"burst"), self.target)

    def receive(self):
        data, _ = self.sock.recvfrom(65536)
        _, kind, number = struct.unpack("<III", data[:12])
        if kind != 2:
            return
        acked = struct.unpack("<%dI" % ((len(data) - 12) // 4), data[12:])
        self.sizes.append(len(acked))
        self.acked.update(acked)
        self.sock.sendto(reliable_datagram(2, 2000 + number, struct.pack("<I", number)), self.target)

    def report(self):
        wanted = set(range(self.first, self.first + self.count))
        say("burst all acknowledged %s, first acknowledgement of %s numbers" % (wanted <= self.acked, self.sizes[0] if self.sizes else None))


def reliable(udp_port, second_port):
    import select
    udp = timestamped(socket.socket(socket.AF_INET6, socket.SOCK_DGRAM))
    udp.bind(("::", 0))
    target = ("::ffff:127.0.0.1", udp_port)
    say("udp port %d" % udp.getsockname()[1])
    start = time.time()
    # When each numbered datagram of the game's first socket came, and when
    # each of its acknowledgements to this socket came.
    data_times = {}
    ack_times = []

    def handle(data, sender_port, now):
        if data[:4] == struct.pack("<I", MAGIC):
            say("plain %r" % data[12:])
            return True
        check, kind, number = struct.unpack("<III", data[:12])
        good = check == (~zlib.crc32(data[4:])) & 0xFFFFFFFF
        if kind == 2:
            if sender_port == udp_port:
                ack_times.append(now)
            acked = struct.unpack("<%dI" % ((len(data) - 12) // 4), data[12:])
            say("ack crc %s acked %s" % (good, ",".join(str(n) for n in acked)))
            # Acknowledgements are acknowledged, so they are not resent.
            udp.sendto(reliable_datagram(2, 1000 + number, struct.pack("<I", number)), target)
        else:
            say("data crc %s number %d payload %s at %d" % (good, number, data[12:].decode(), int(time.time() - start)))
            if sender_port == udp_port:
                data_times.setdefault(number, []).append(now)
        return False

    # The game may still be starting: an unsequenced probe until it answers
    # (it answers its first message with reliable data).
    udp.settimeout(0.2)
    while True:
        udp.sendto(reliable_datagram(0, 0, b"probe"), target)
        try:
            data, sender_port, when = receive(udp)
        except socket.timeout:
            if time.time() > start + 20:
                return
            continue
        start = time.time()
        handle(data, sender_port, when)
        break
    for short in too_short_datagrams():
        udp.sendto(short, target)
    burst = Burst(target)
    burst.send()
    # The game reads the burst as it comes; the four datagrams below are to
    # reach it together, between two of its frames.
    time.sleep(0.3)
    seven = reliable_datagram(1, 7, b"seven")
    udp.sendto(seven, target)
    udp.sendto(seven, target)
    eight = bytearray(reliable_datagram(1, 8, b"eight"))
    eight[-1] ^= 0x20
    udp.sendto(bytes(eight), target)
    udp.sendto(reliable_datagram(0, 0, b"plain"), target)
    # The same number to the second socket: a peer record of its own.
    udp.sendto(seven, ("::ffff:127.0.0.1", second_port))
    # What the game sends: its data (never acknowledged here, so resent),
    # its acknowledgements (acknowledged), and at last a plain datagram.
    off_sent = False
    while time.time() < start + 15:
        if not off_sent and time.time() > start + 7.5:
            udp.sendto(reliable_datagram(0, 0, b"OFF"), target)
            off_sent = True
        ready, _, _ = select.select([udp, burst.sock], [], [], 0.2)
        if burst.sock in ready:
            burst.receive()
        if udp not in ready:
            continue
        if handle(*receive(udp)):
            break
    burst.report()
    # The first resend of each datagram sent in one frame: one a frame.
    first_resends = sorted(times[1] for times in data_times.values() if len(times) > 1)
    if first_resends:
        say("first resends %d over %d ms (gaps %s)" % (len(first_resends), int(1000 * (first_resends[-1] - first_resends[0])),
                                                     ",".join(str(int(1000 * (b - a))) for a, b in zip(first_resends, first_resends[1:]))))
    say("acknowledgement gaps %s ms" % ",".join(str(int(1000 * (b - a))) for a, b in zip(ack_times, ack_times[1:])))
    udp.sendto(framed(b"END"), target)


def connect_retry(port):
    # The game may still be starting.
    end = time.time() + 20
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except ConnectionRefusedError:
            if time.time() > end:
                raise
            time.sleep(0.1)


def http_upgrade(port, pieces):
    conn = connect_retry(port)
    for piece in pieces:
        conn.sendall(piece)
        time.sleep(0.2)
    conn.settimeout(5)
    answer = b""
    try:
        while b"\r\n\r\n" not in answer:
            chunk = conn.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    conn.close()
    return answer


async def ws_clients(raw_port, framed_port):
    import websockets
    raw = await websockets.connect("ws://127.0.0.1:%d/" % raw_port, compression=None)
    await raw.send(["ab", "cd", "ef"])
    say("echo %r" % await raw.recv())
    await raw.send(b"bin")
    say("echo %r" % await raw.recv())
    pong = await raw.ping(b"pp")
    await asyncio.wait_for(pong, 5)
    say("pong True")
    framed = await websockets.connect("ws://127.0.0.1:%d/" % framed_port, compression=None)
    greeting = await framed.recv()
    say("greeting %s" % (greeting == GREETING))
    await framed.send(struct.pack("<IIII", ANSWER_A, ANSWER_B, 16, 0))
    a, b, n = struct.unpack("<III", await framed.recv())
    say("reply %s" % (a == REPLY_A and b == REPLY_B and n == 12))
    await framed.send(framed_message(b"framed"))
    back = await framed.recv()
    say("framed echo %r" % back[12:] if isinstance(back, bytes) and back[:4] == struct.pack("<I", MAGIC) else "framed echo %r" % back)
    await framed.close()
    start = time.time()
    await raw.close(code=4001)
    say("closed in time %s" % (time.time() - start < 2))
    last = await websockets.connect("ws://127.0.0.1:%d/" % raw_port, compression=None)
    await last.send("END")
    await asyncio.sleep(1)


UPGRADE_HEAD = b"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"


def long_requests(port):
    # A good request padded by one header line: whole in 8192 bytes it is
    # answered; one byte more, or no blank line within 8192 bytes (in two
    # writes), and it is refused.
    def padded(total):
        line = b"X-Pad: "
        return UPGRADE_HEAD + line + b"a" * (total - len(UPGRADE_HEAD) - len(line) - 4) + b"\r\n\r\n"
    rows = [("8192 byte request", (padded(8192),)), ("8193 byte request", (padded(8193),)),
            ("request without its blank line", (padded(8192)[:6000], padded(8192)[6000:-4] + b"aaaa"))]
    for name, pieces in rows:
        say("%s answered %s" % (name, b" 101 " in http_upgrade(port, pieces)))


def uncountable_frames(port):
    # Binary frames whose 64-bit lengths pass 2^31 - 1, each with 5 bytes
    # behind it (one length is 5 past 2^32: cut to 32 bits it would be
    # those 5 bytes): the game closes with code 1009 and delivers nothing.
    for length in (1 << 31, (1 << 32) + 5):
        conn = connect_retry(port)
        conn.sendall(UPGRADE_HEAD + b"\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = conn.recv(4096)
            if not chunk:
                break
            answer += chunk
        conn.sendall(bytes([0x82, 0xFF]) + struct.pack(">Q", length) + b"\0\0\0\0" + b"wrap!")
        say("frame of %d bytes closed with %r" % (length, read_to_end(conn)))


def ws(raw_port, framed_port):
    sample = (b"GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n",
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    answer = http_upgrade(raw_port, sample)
    say("sample accepted %s" % (b" 101 " in answer and b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" in answer))
    capital = (b"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",)
    say("capital refused %s" % (http_upgrade(raw_port, capital) == b""))
    long_requests(raw_port)
    uncountable_frames(raw_port)
    asyncio.run(ws_clients(raw_port, framed_port))


def early(listener):
    conn, _ = listener.accept()
    conn.sendall(b"END early")
    say("sent early")
    conn.settimeout(30)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say("listening on port %d" % listener.getsockname()[1])
    if mode == "framing":
        framing(listener, int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "reliable":
        reliable(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "ws":
        ws(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "early":
        early(listener)
    say("done")


if __name__ == "__main__":
    main()
