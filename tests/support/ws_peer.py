#!/usr/bin/python3
# A WebSocket peer for tests, written on python3's standard library, on
# 127.0.0.1 (or the address given as the third argument) at a port the
# system picks; its first line says "... port <n> ...". The request path
# chooses what it does:
#   /echo        every message back with its own type
#   /frames      for every frame received: "<header bytes> <payload length>
#                <masked 0/1> <opcode>" as text
#   /fragments   "abc" sent as three fragments, then echo
#   /ping        a ping "p1"; the pong's payload comes back as "pong <payload>"
#   /close/N     a close frame with code N, then the end
#   /refuse      404 with a body of three lines
#   /protocol    accepts the first offered sub-protocol and says
#                "protocol <name>"
#   /noaccept    101 without Sec-WebSocket-Accept
#   /wrongaccept 101 with a wrong Sec-WebSocket-Accept
#   /silent      no answer at all; the connection is held until the client
#                closes it
#   /toobig      a binary frame announcing 64 MiB + 1 bytes, then a wait for
#                the client's close
# With a certificate and key as the first and second arguments it speaks TLS.
import base64
import hashlib
import socket
import socketserver
import ssl
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(f, n):
    data = b""
    while len(data) < n:
        chunk = f.read(n - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def read_frame(f):
    b0, b1 = read_exact(f, 2)
    size = 2
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(f, 2))[0]
        size += 2
    elif n == 127:
        n = struct.unpack(">Q", read_exact(f, 8))[0]
        size += 8
    masked = bool(b1 & 0x80)
    mask = read_exact(f, 4) if masked else b"\0\0\0\0"
    if masked:
        size += 4
    payload = bytearray(read_exact(f, n))
    for i in range(n):
        payload[i] ^= mask[i & 3]
    return b0 & 0x80, b0 & 0x0F, bytes(payload), size, masked


def frame(opcode, payload, fin=True):
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | opcode])
    if n <= 125:
        head += bytes([n])
    elif n <= 65535:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.serve()
        except (EOFError, ConnectionError, OSError):
            pass

    def serve(self):
        line = self.rfile.readline(65536).decode("latin-1")
        path = line.split(" ")[1] if len(line.split(" ")) > 1 else "/"
        headers = {}
        while True:
            h = self.rfile.readline(65536).decode("latin-1")
            if h in ("\r\n", "\n", ""):
                break
            k, _, v = h.partition(":")
            headers.setdefault(k.strip().lower(), v.strip())
        w = self.wfile
        if path == "/silent":
            self.rfile.read()
            return
        if path == "/refuse":
            body = b"<html>\nnot here\n</html>"
            w.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            return
        key = headers.get("sec-websocket-key", "").encode()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        answer = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        if path == "/wrongaccept":
            answer += b"Sec-WebSocket-Accept: " + base64.b64encode(b"x" * 20) + b"\r\n"
        elif path != "/noaccept":
            answer += b"Sec-WebSocket-Accept: " + accept + b"\r\n"
        chosen = headers.get("sec-websocket-protocol", "").split(",")[0].strip()
        if path == "/protocol" and chosen:
            answer += b"Sec-WebSocket-Protocol: " + chosen.encode() + b"\r\n"
        w.write(answer + b"\r\n")
        if path == "/protocol":
            w.write(frame(1, b"protocol " + chosen.encode()))
        elif path == "/fragments":
            w.write(frame(1, b"a", False) + frame(0, b"b", False) + frame(0, b"c"))
        elif path == "/ping":
            w.write(frame(9, b"p1"))
        elif path.startswith("/close/"):
            w.write(frame(8, struct.pack(">H", int(path[7:])) + b"bye"))
            time.sleep(0.2)
            return
        elif path == "/toobig":
            w.write(bytes([0x82, 127]) + struct.pack(">Q", (64 << 20) + 1) + b"x" * 1000)
        w.flush()
        while True:
            fin, op, payload, size, masked = read_frame(self.rfile)
            if op == 8:
                w.write(frame(8, payload[:2]))
                return
            if path == "/frames":
                w.write(frame(1, b"%d %d %d %d" % (size, len(payload), masked, op)))
            elif path == "/ping" and op == 10:
                w.write(frame(1, b"pong " + payload))
            elif op in (1, 2):
                w.write(frame(op, payload))
            w.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    if ":" in host:
        Server.address_family = socket.AF_INET6
    server = Server((host, 0), Handler)
    if len(sys.argv) > 2 and sys.argv[1]:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("Serving on port %d (ws peer)" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
