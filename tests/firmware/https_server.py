#!/usr/bin/env python3
"""Loopback HTTPS server of the firmware tests.

    https_server.py CERT KEY [ROOT]

Listens on 127.0.0.1 at a free port, prints "port N" and serves until its standard input
closes (the test that started it ended) or five minutes pass. Paths:
  /bytes/N            N bytes with a declared length
  /chunked/N          N bytes, chunked (no declared length)
  /hop/K/REST         K redirects on the same address, the last one to /REST
  /goto?URL           a redirect (302) to URL
  /status/N           an empty answer with status N
  /stall              a declared length of 100, ten bytes, then nothing
  /declared/V         ten bytes with the Content-Length header V, then the connection closes
  /long-header/N      a header line of N bytes before a body of three bytes
  anything else       the file of that path (percent-decoded) under ROOT (404 when there is none); with
                      ?pieces=A,B,... it goes in pieces of those sizes, 0.2 s apart, and with
                      ?length=V its Content-Length header says V (none: chunked, no header)
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_shaped(self, body, query):
        length = query.get("length", [str(len(body))])[0]
        sizes = [int(n) for n in query["pieces"][0].split(",")] if "pieces" in query else [len(body)]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length == "none":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", length)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        at = 0
        for n in sizes:
            piece = body[at:at + n]
            at += n
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if length == "none" else piece)
            self.wfile.flush()
            time.sleep(0.2)
        if length == "none":
            self.wfile.write(b"0\r\n\r\n")

    def redirect(self, location, status=302):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.server.requests.append((self.path, self.headers.get("User-Agent", "")))
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.split("/")
        if parsed.path.startswith("/bytes/"):
            self.send_body(b"x" * int(parts[2]))
        elif parsed.path.startswith("/chunked/"):
            n = int(parts[2])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, n, 1000):
                piece = b"y" * min(1000, n - at)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif parsed.path.startswith("/hop/"):
            k = int(parts[2])
            rest = "/" + "/".join(parts[3:])
            self.redirect(rest if k <= 1 else "/hop/%d%s" % (k - 1, rest))
        elif parsed.path == "/goto":
            self.redirect(urllib.parse.unquote(parsed.query))
        elif parsed.path.startswith("/status/"):
            self.send_body(b"", status=int(parts[2]))
        elif parsed.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(30)
        elif parsed.path.startswith("/declared/"):
            self.send_response(200)
            self.send_header("Content-Length", urllib.parse.unquote(parts[2]))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.wfile.write(b"0123456789")
        elif parsed.path.startswith("/long-header/"):
            self.send_response(200)
            self.send_header("X-Long", "x" * int(parts[2]))
            self.send_header("Content-Length", "3")
            self.end_headers()
            self.wfile.write(b"abc")
        elif parsed.path == "/requests":
            self.send_body("\n".join(p + " " + ua for p, ua in self.server.requests).encode(), content_type="text/plain")
        else:
            root = self.server.root
            path = os.path.normpath(os.path.join(root, urllib.parse.unquote(parsed.path).lstrip("/"))) if root else None
            if path and path.startswith(root) and os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
                query = urllib.parse.parse_qs(parsed.query)
                if "pieces" in query or "length" in query:
                    self.send_shaped(body, query)
                else:
                    self.send_body(body)
            else:
                self.send_body(b"not here", status=404, content_type="text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    server.requests = []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    # Ends when the test closes our input, or after five minutes at most.
    waiter = threading.Thread(target=sys.stdin.read, daemon=True)
    waiter.start()
    waiter.join(300)
    os._exit(0)


if __name__ == "__main__":
    main()
