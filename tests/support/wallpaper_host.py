#!/usr/bin/python3
# A live-wallpaper host for tests, on python3's standard library: it listens
# on 127.0.0.1:38183 (so it runs in a network namespace of its own), says
# "host listening port 38183", and speaks the link's framing: a 4-byte
# little-endian length, then the JSON text. Every message from the game is
# printed as "host got <text>" ("host ping" for a ping), a closed link as
# "host closed", each line flushed.
#
# The session, each step waiting for what the game sends before it:
#   1. "connected"; the definition and the configuration come back.
#   2. a config_update with a struct.
#   3. a config_update and subscription_data in one write.
#   4. a config_update split over two writes 0.4 s apart.
#   5. config_reset; the configuration comes back.
#   6. subscription_data {"phase": "mouse"}: the game subscribes to
#      "desktop_mouse", times its frames and unsubscribes; the empty
#      subscription list comes back.
#   7. a length of -1: the game drops the link; the host accepts the next
#      one (made at the game's next ping), says "connected" and waits for
#      the definition, configuration and subscriptions again.
#   8. a config_update whose value is a number.
#
# With the argument "long", the session is instead: "connected"; the
# definition and configuration come back, each longer than 65,536 bytes;
# a config_update of the same size goes back; the game ends. A run of 1,000
# or more of one character is printed as "<count char>".
import re
import socket
import struct
import sys
import threading
import time

PORT = 38183


def say(text):
    sys.stdout.write("host " + text + "\n")
    sys.stdout.flush()


def frame(text):
    data = text.encode()
    return struct.pack("<i", len(data)) + data


def shortened(text):
    return re.sub(r"(.)\1{999,}", lambda m: "<%d %s>" % (len(m.group(0)), m.group(1)), text)


class Link:
    def __init__(self, conn):
        self.conn = conn
        self.got = []
        self.closed = False
        self.cv = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buffer = b""
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                say("closed")
                with self.cv:
                    self.closed = True
                    self.cv.notify_all()
                return
            buffer += data
            while len(buffer) >= 4:
                (n,) = struct.unpack("<i", buffer[:4])
                if len(buffer) < 4 + n:
                    break
                text = buffer[4:4 + n].decode()
                buffer = buffer[4 + n:]
                say("ping" if text == '{"type": "ping"}' else "got " + shortened(text))
                with self.cv:
                    self.got.append(text)
                    self.cv.notify_all()

    def mark(self):
        with self.cv:
            return len(self.got)

    # Waits for a message holding each part, after the given mark.
    def wait(self, since, *parts):
        deadline = time.time() + 20
        with self.cv:
            while True:
                if any(all(p in t for p in parts) for t in self.got[since:]):
                    return
                left = deadline - time.time()
                if left <= 0:
                    say("gave up waiting for %s" % (parts,))
                    sys.exit(1)
                self.cv.wait(left)

    def wait_closed(self):
        with self.cv:
            self.cv.wait_for(lambda: self.closed, 20)

    def send(self, *texts):
        self.conn.sendall(b"".join(frame(t) for t in texts))


def session(listener):
    conn, _ = listener.accept()
    link = Link(conn)
    m = link.mark()
    link.send('{"type":"connected"}')
    say("sent connected")
    link.wait(m, '"config_definition"')
    link.wait(m, '"type":"config"')

    m = link.mark()
    link.send('{"type":"config_update","value":{"speed":5,"title":"from host"}}')
    say("sent update")
    time.sleep(0.4)
    link.send('{"type":"config_update","value":{"n":1}}', '{"type":"subscription_data","value":{"cpu":0.5}}')
    say("sent two")
    time.sleep(0.4)
    split = frame('{"type":"config_update","value":{"split":"whole"}}')
    link.conn.sendall(split[:9])
    time.sleep(0.4)
    link.conn.sendall(split[9:])
    say("sent split")
    time.sleep(0.4)

    m = link.mark()
    link.send('{"type":"config_reset"}')
    say("sent reset")
    link.wait(m, '"type":"config"')

    m = link.mark()
    link.send('{"type":"subscription_data","value":{"phase":"mouse"}}')
    link.wait(m, '"subscriptions":["desktop_mouse","cpu"]')
    link.wait(m, '"subscriptions":[]')

    link.conn.sendall(struct.pack("<i", -1))
    say("sent length -1")
    link.wait_closed()
    conn.close()

    conn, _ = listener.accept()
    say("accepted again")
    link = Link(conn)
    m = link.mark()
    link.send('{"type":"connected"}')
    link.wait(m, '"type":"subscriptions"')
    link.send('{"type":"config_update","value":7}')
    say("sent number")
    link.wait_closed()


def long_session(listener):
    conn, _ = listener.accept()
    link = Link(conn)
    m = link.mark()
    link.send('{"type":"connected"}')
    say("sent connected")
    link.wait(m, '"config_definition"')
    link.wait(m, '"type":"config"')
    link.send('{"type":"config_update","value":{"got":"%s"}}' % ("h" * 100000))
    say("sent long update")
    link.wait_closed()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PORT))
    listener.listen(4)
    say("listening port %d" % PORT)
    if sys.argv[1:] == ["long"]:
        long_session(listener)
    else:
        session(listener)
    say("done")


main()
