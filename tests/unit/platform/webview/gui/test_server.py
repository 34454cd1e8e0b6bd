#!/usr/bin/env python3
"""The GUI tests' web: an HTTP proxy that is also every origin behind it.

WebKit sends every request here (the test build of the toolkit sets this proxy). Plain http requests
arrive in proxy form; https arrives as CONNECT, answered with TLS under a certificate made at start for
the tests' host names. Any path serves the file of that name from page/, else page/index.html, to a GET
and to a form's POST alike; /redirect?to=URL answers with a redirect to URL. A POST to /report prints
{"origin", "report"} as one JSON line on stdout, which the test program reads.

The first stdout line is {"port": N, "cert": "<certificate file>"}. Lines on stdin take a host down
("down HOST": tunnels to it are hung up on, as a server that is down would) and bring it back ("up HOST").
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HOSTS = ["app.korvanta.test", "www.app.korvanta.test", "evil.test", "xn--bcher-kva.korvanta.test",
         "report.korvanta.test", "localhost"]
PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml"}
print_lock = threading.Lock()


def emit(obj):
    with print_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"
    tunnel_host = None

    def log_message(self, *args):
        pass

    def target(self):
        """(origin, path with query) of the request, in proxy form or origin form."""
        if self.path.startswith("http://") or self.path.startswith("https://"):
            url = urllib.parse.urlsplit(self.path)
            origin = f"{url.scheme}://{url.netloc}"
            path = url.path + (("?" + url.query) if url.query else "")
            return origin, path or "/"
        return f"{self.scheme}://{self.tunnel_host or self.headers.get('Host', '')}", self.path

    def do_CONNECT(self):
        if self.path.rsplit(":", 1)[0] in self.server.down:
            self.close_connection = True  # hung up on, as a server that is down would
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        try:
            tls = self.server.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return  # the client gave up on the tunnel
        host = self.path.rsplit(":", 1)
        tunnel_host = host[0] if len(host) == 2 and host[1] == "443" else self.path
        # Serve the requests inside the tunnel as the origin itself.
        inner = type("TunnelHandler", (Handler,), {"scheme": "https", "tunnel_host": tunnel_host})
        try:
            inner(tls, self.client_address, self.server)
        except (ssl.SSLError, ConnectionError, OSError):
            pass
        self.close_connection = True

    def send_body(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "content-type")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self.send_body(204, b"", "text/plain")

    def do_GET(self):
        if self.tunnel_host in self.server.down:
            self.close_connection = True  # a tunnel opened before the host went down ends unanswered
            return
        _origin, path = self.target()
        url = urllib.parse.urlsplit(path)
        if url.path == "/redirect":
            self.send_body(302, b"", "text/plain", [("Location", urllib.parse.parse_qs(url.query)["to"][0])])
            return
        self.serve_page(path)

    def serve_page(self, path):
        name = urllib.parse.urlsplit(path).path.lstrip("/")
        file = os.path.join(PAGE_DIR, name)
        if not name or not os.path.isfile(file) or os.path.dirname(os.path.abspath(file)) != PAGE_DIR:
            file = os.path.join(PAGE_DIR, "index.html")
        with open(file, "rb") as f:
            body = f.read()
        self.send_body(200, body, TYPES.get(os.path.splitext(file)[1], "application/octet-stream"),
                       [("Cache-Control", "no-store")])

    def do_POST(self):
        origin, path = self.target()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if urllib.parse.urlsplit(path).path != "/report":
            self.serve_page(path)
            return
        try:
            emit({"origin": origin, "report": json.loads(body or b"null")})
        except ValueError:
            emit({"origin": origin, "report": None})
        self.send_body(204, b"", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    san = ",".join(f"DNS:{h}" for h in HOSTS)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=app.korvanta.test", "-addext", f"subjectAltName={san}", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def main():
    directory = tempfile.mkdtemp(prefix="korvanta-web-")
    cert, key = make_certificate(directory)
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(cert, key)
    server.down = set()
    emit({"port": server.server_address[1], "cert": cert})
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test program: its stdin closes when it exits.
    for line in sys.stdin:
        command, _, host = line.strip().partition(" ")
        if command == "down":
            server.down.add(host)
        elif command == "up":
            server.down.discard(host)
        emit({"origin": "", "report": {"kind": "server", "done": line.strip()}})
    server.shutdown()


if __name__ == "__main__":
    main()
