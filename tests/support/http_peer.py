#!/usr/bin/python3
# An HTTP peer for tests, on 127.0.0.1 at a port the system picks (its
# first line says "... port <n> ..."). Files of the folder given as the first
# argument are served as they are; these paths answer otherwise:
#   /echo        "<method> <body length> <body>" and the request's headers
#                back as "X-Got-<name>" (names in lower case)
#   /nolength    3000 bytes with no Content-Length, in 10 parts 50 ms apart
#   /dup         two X-Dup headers, "first" then "second"
#   /redirect/N  302 to /redirect/N-1; /redirect/0 answers "arrived"
#   /slow        30000 bytes announced, sent in 10 parts 50 ms apart
#   /bigheaders  300 KiB of header lines
#   /huge        Content-Length 3000000000, then 1000 bytes and the close
#   /status/N    status N with the body "status N"
#   /hold        "held", once a file named "release" is in the folder
# With a certificate and key as the second and third arguments it speaks TLS;
# a fourth argument names the port to listen on.
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if body is not None:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def special(self):
        path = self.path.split("?")[0]
        if path == "/echo":
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n > 0 else b""
            got = [("X-Got-" + k.lower(), v) for k, v in self.headers.items()]
            self.answer(200, self.command.encode() + b" " + str(len(body)).encode() + b" " + body, got)
        elif path == "/nolength":
            self.send_response(200)
            self.end_headers()
            for _ in range(10):
                self.wfile.write(b"n" * 300)
                self.wfile.flush()
                time.sleep(0.05)
        elif path == "/dup":
            self.answer(200, b"dup", [("X-Dup", "first"), ("X-Dup", "second")])
        elif path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):])
            if n <= 0:
                self.answer(200, b"arrived")
            else:
                self.answer(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "30000")
            self.end_headers()
            for _ in range(10):
                self.wfile.write(b"s" * 3000)
                self.wfile.flush()
                time.sleep(0.05)
        elif path == "/bigheaders":
            self.send_response(200)
            for i in range(300):
                self.send_header("X-Big-%d" % i, "b" * 1024)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", "3000000000")
            self.end_headers()
            self.wfile.write(b"h" * 1000)
        elif path == "/hold":
            while not os.path.exists("release"):
                time.sleep(0.02)
            self.answer(200, b"held")
        elif path.startswith("/status/"):
            n = int(path[len("/status/"):])
            self.answer(n, ("status %d" % n).encode())
        else:
            return False
        return True

    def do_GET(self):
        if not self.special():
            super().do_GET()

    def do_POST(self):
        if not self.special():
            self.answer(404, b"no")

    do_PUT = do_POST
    do_DELETE = do_POST
    do_PATCH = do_POST


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.chdir(folder)
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("Serving on port %d (test peer)" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
