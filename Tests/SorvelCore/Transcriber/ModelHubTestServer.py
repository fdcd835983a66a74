#!/usr/bin/env python3
"""A stand-in model hub for tests, on 127.0.0.1 only.

Serves ROOT/files/<owner>/<name>/<file> at /<owner>/<name>/resolve/main/<file>, prints the port
it listens on as the first line of stdout, and appends "<METHOD> <path>" to ROOT/requests.log
for every request; a body served in pieces (slow, chunked) appends "<path> complete" or
"<path> closed by the client" to ROOT/transfers.log when it ends. ROOT/behaviour.json (re-read on every request) maps "<owner>/<name>/<file>"
to how that file is served:
  {"mode": "plain"}                    Content-Length and the whole body (the default)
  {"mode": "slow", "chunk": N, "delay": S}
                                       Content-Length, body in N-byte pieces S seconds apart
  {"mode": "chunked", "chunk": N, "delay": S}
                                       chunked transfer encoding, no size anywhere
  {"mode": "redirect", "cdn_mode": M}  302 to /cdn/..., announcing the size in X-Linked-Size;
                                       /cdn/ serves the file in mode M (default plain)
  {"mode": "fail-midway"}              announces the whole size, sends half, drops the connection
  {"mode": "404"}                      not found
  {"mode": "redirect-loop"}            302 to itself, forever
  {"mode": "stall", "chunk": N}        sends N bytes, then nothing for a minute
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
LOG_LOCK = threading.Lock()


def behaviour_for(key):
    try:
        with open(os.path.join(ROOT, "behaviour.json")) as f:
            table = json.load(f)
    except FileNotFoundError:
        table = {}
    return table.get(key, {"mode": "plain"})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, log_name="requests.log", line=None):
        with LOG_LOCK, open(os.path.join(ROOT, log_name), "a") as log:
            log.write((line or f"{self.command} {self.path}") + "\n")

    def send_pieces(self, pieces):
        """Writes the pieces as they come; tells in transfers.log whether the client took
        them all or went away first."""
        try:
            for piece, delay in pieces:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            self.record("transfers.log", f"{self.path} closed by the client")
            return
        self.record("transfers.log", f"{self.path} complete")

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def do_GET(self):
        self.handle_request(send_body=True)

    def plain_headers(self, status, length, extra=None):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()

    def handle_request(self, send_body):
        self.record()
        parts = self.path.split("/")
        via_cdn = len(parts) == 5 and parts[1] == "cdn"
        if via_cdn:
            owner, name, filename = parts[2], parts[3], parts[4]
        elif len(parts) == 6 and parts[3:5] == ["resolve", "main"]:
            owner, name, filename = parts[1], parts[2], parts[5]
        else:
            return self.plain_headers(404, 0)
        if any(p in ("", ".", "..") for p in (owner, name, filename)):
            return self.plain_headers(404, 0)
        key = f"{owner}/{name}/{filename}"
        path = os.path.join(ROOT, "files", owner, name, filename)
        how = behaviour_for(key)
        mode = how.get("cdn_mode", "plain") if via_cdn else how.get("mode", "plain")
        if mode == "404" or not os.path.isfile(path):
            return self.plain_headers(404, 0)
        if mode == "redirect-loop":
            return self.plain_headers(302, 0, {"Location": self.path})
        with open(path, "rb") as f:
            body = f.read()
        if mode == "redirect":
            return self.plain_headers(
                302, 0, {"Location": f"/cdn/{key}", "X-Linked-Size": str(len(body))})
        chunk = int(how.get("chunk", 4096))
        delay = float(how.get("delay", 0.0))
        if mode == "chunked":
            self.plain_headers(200, None, {"Transfer-Encoding": "chunked"})
            if not send_body:
                return self.wfile.write(b"0\r\n\r\n")
            pieces = [(b"%x\r\n%s\r\n" % (len(body[start:start + chunk]),
                                          body[start:start + chunk]), delay)
                      for start in range(0, len(body), chunk)]
            return self.send_pieces(pieces + [(b"0\r\n\r\n", 0.0)])
        self.plain_headers(200, len(body))
        if not send_body:
            return
        if mode == "fail-midway":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "stall":
            self.wfile.write(body[:chunk])
            self.wfile.flush()
            time.sleep(60)
            return
        if mode == "slow":
            return self.send_pieces(
                [(body[start:start + chunk], delay) for start in range(0, len(body), chunk)])
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True


def exit_with_parent(parent):
    # A test that crashed cannot stop us: leave when the test process is gone.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
