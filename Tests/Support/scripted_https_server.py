"""A local HTTPS server for the summarizer tests.

Usage: scripted_https_server.py WORKDIR

WORKDIR holds server.pem and server.key (the certificate and its key) and script.json, a list
of scripted answers; the n-th request gets answer n (the last one repeats). The server binds
127.0.0.1 on a port the system picks, prints that port on one line and serves until it is
killed or its standard input closes. Each request is appended to WORKDIR/requests.jsonl as one
JSON object: method, path, headers (name/value pairs in the order received), body (UTF-8 text)
and t (time.monotonic() at arrival). A client that drops a stalled connection is recorded as
{"event": "closed", "t": ...}. After a request is recorded, the line "seen" goes to standard
output.

An answer is an object with:
  status (int), headers ([[name, value], ...] or an object), body (text), or body_parts
  ([[text, repeat], ...] or an object) for a large body; content_length (int) to announce another length than the body's;
  delay (seconds before answering); and at most one of:
  stall: read nothing more and answer nothing until the client goes away;
  close: close the connection without answering;
  close_mid_body: send the head and half of the body, then close;
  raw: send this text as the whole answer, then close.
"""

import json
import os
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WORKDIR = sys.argv[1]
with open(os.path.join(WORKDIR, "script.json"), encoding="utf-8") as f:
    SCRIPT = json.load(f)
LOCK = threading.Lock()
COUNT = [0]
RECORD = os.path.join(WORKDIR, "requests.jsonl")


def record(entry):
    with LOCK:
        with open(RECORD, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")
        if "event" not in entry:
            sys.stdout.write("seen\n")
            sys.stdout.flush()


def pairs(value):
    """[[a, b], ...] or {a: b, ...} as a list of pairs."""
    return list(value.items()) if isinstance(value, dict) else value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def handle_any(self):
        arrival = time.monotonic()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK:
            index = COUNT[0]
            COUNT[0] += 1
        answer = SCRIPT[min(index, len(SCRIPT) - 1)] if SCRIPT else {"status": 200}
        record({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "t": arrival,
        })
        self.close_connection = True
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("stall"):
            self.wait_until_client_leaves()
            return
        if answer.get("close"):
            return
        if "raw" in answer:
            self.wfile.write(answer["raw"].encode("utf-8"))
            self.wfile.flush()
            return
        if "body_parts" in answer:
            payload = b"".join(t.encode("utf-8") * n for t, n in pairs(answer["body_parts"]))
        else:
            payload = answer.get("body", "").encode("utf-8")
        status = answer.get("status", 200)
        head = "HTTP/1.1 %d Scripted\r\n" % status
        for name, value in pairs(answer.get("headers", [])):
            head += "%s: %s\r\n" % (name, value)
        head += "Content-Length: %d\r\n" % answer.get("content_length", len(payload))
        head += "Connection: close\r\n\r\n"
        self.wfile.write(head.encode("latin-1"))
        if answer.get("close_mid_body"):
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            return
        self.wfile.write(payload)
        self.wfile.flush()

    def wait_until_client_leaves(self):
        sock = self.connection
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], 0.02)
            if not readable:
                continue
            try:
                data = sock.recv(1)
            except (ssl.SSLError, OSError):
                data = b""
            if not data:
                record({"event": "closed", "t": time.monotonic()})
                return

    do_POST = handle_any
    do_GET = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORKDIR, "server.pem"), os.path.join(WORKDIR, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test process: its end closes our standard input.
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
