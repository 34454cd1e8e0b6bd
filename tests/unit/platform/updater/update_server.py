#!/usr/bin/env python3
"""A local update server for the updater tests.

  update_server.py https ROOT CERT KEY   serves the routes of ROOT/routes.json over HTTPS
  update_server.py proxy ROOT            a plain HTTP proxy that tunnels CONNECT requests

Each mode writes its port to ROOT/<mode>.port once it listens and appends one JSON line per request to
ROOT/<mode>.log. routes.json maps a path (query included, or the path alone) to
{"status": int, "body": file name in ROOT or null, "stall": "before-headers" | "mid-body" | null,
 "delivery": "trickle" (one byte every 50 ms) | "unannounced" (no Content-Length; the connection's end
 ends the body) | "endless" (no Content-Length; the body is sent again and again until the client
 leaves) | null}.
"""
import http.server
import json
import os
import select
import socket
import ssl
import sys
import time

mode, root = sys.argv[1], sys.argv[2]


def log(entry):
    with open(os.path.join(root, mode + ".log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class UpdateHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        with open(os.path.join(root, "routes.json")) as f:
            routes = json.load(f)
        route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": None}
        body = b""
        if route.get("body"):
            with open(os.path.join(root, route["body"]), "rb") as f:
                body = f.read()
        stall = route.get("stall")
        delivery = route.get("delivery")
        if delivery == "unannounced":
            self.send_response(route["status"])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        if delivery == "endless":
            self.send_response(route["status"])
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(body)
            except OSError:
                pass
            self.close_connection = True
            return
        if delivery == "trickle":
            self.send_response(route["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if stall == "before-headers":
            time.sleep(30)
            return
        self.send_response(route["status"])
        self.send_header("Content-Length", str(len(body) if stall is None else len(body) + 1000))
        self.end_headers()
        if stall == "mid-body":
            self.wfile.write(body[:10])
            self.wfile.flush()
            time.sleep(30)
            return
        self.wfile.write(body)


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        log({"connect": self.path})
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                break
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)


handler = UpdateHandler if mode == "https" else ProxyHandler
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
if mode == "https":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    # Handshakes happen in the request threads, so one slow client never blocks the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
port_file = os.path.join(root, mode + ".port")
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
