#!/usr/bin/env python3
"""A local stand-in for the hosted Korvanta web application, for demos and end-to-end tests.

Serves the application's pages (/login, /register, /dashboard/...) as one page that routes on the client,
and a small JSON API over an in-memory platform: instances, notifications, billing, team. Pages learn of
changes through a server-sent event stream, so a notification raised from outside (the tour, curl) reaches
every open page at once. Python's standard library only.

    python3 tools/demo-host/server.py [--port 3000]

Raise a notification from a shell:

    curl -X POST -d '{"severity": "critical"}' http://localhost:3000/api/notifications
"""

from __future__ import annotations

import argparse
import itertools
import json
import mimetypes
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
STATIC = HERE / "static"
# The Control Center's typeface, when its page's packages are installed; the page falls back to the
# system's sans-serif otherwise.
FONTS = {
    "Geist-Variable.woff2": ROOT / "control-center/node_modules/geist/dist/fonts/geist-sans/Geist-Variable.woff2",
    "GeistMono-Variable.woff2": ROOT / "control-center/node_modules/geist/dist/fonts/geist-mono/GeistMono-Variable.woff2",
}
ICON = ROOT / "icons/128x128.png"

SESSION_COOKIE = "korvanta_session"
SERVICE_NAME = "korvanta-demo-host"

# What "raise a notification" produces, in turn. `{instance}` is filled with a running instance.
NORMAL_NOTIFICATIONS = [
    ("deployment", "Deployment succeeded", "api-gateway v2.14.1 rolled out to 3 of 3 instances in eu-central-1.",
     "/dashboard/instances"),
    ("backup", "Snapshot completed", "Nightly snapshot of {name} finished in 3 m 12 s (48.2 GB).",
     "/dashboard/instances/{instance}"),
    ("billing", "Invoice available", "Your invoice for last month is ready: EUR 1,284.40.", "/dashboard/billing"),
    ("team", "New team member", "Priya Raman joined the Platform team as Operator.", "/dashboard/admin"),
]
CRITICAL_NOTIFICATIONS = [
    ("incident", "Instance unreachable", "{name} stopped answering health checks in {region}.",
     "/dashboard/instances/{instance}"),
    ("incident", "Error rate above 5%", "api-gateway 5xx responses reached 7.3% over the last 5 minutes.",
     "/dashboard/telemetry"),
    ("incident", "Disk almost full", "Volume /data on {name} is 96% full; writes will fail soon.",
     "/dashboard/instances/{instance}"),
]
PRIORITY = {"normal": 1, "critical": 3}

CATALOG = [
    {"id": "postgres", "name": "PostgreSQL 16", "category": "Database", "icon": "database",
     "description": "Managed primary with streaming replica, point-in-time recovery and daily snapshots.",
     "plan": "4 vCPU · 16 GB", "price": 0.148},
    {"id": "kubernetes", "name": "Kubernetes 1.30", "category": "Compute", "icon": "container",
     "description": "Three-node cluster with autoscaling node pools and a managed control plane.",
     "plan": "3 × 4 vCPU · 8 GB", "price": 0.312},
    {"id": "gpu", "name": "GPU Node A100", "category": "Compute", "icon": "cpu",
     "description": "One NVIDIA A100 80 GB with CUDA 12 drivers, for training and batch inference.",
     "plan": "12 vCPU · 85 GB · A100", "price": 2.64},
    {"id": "redis", "name": "Redis 7", "category": "Database", "icon": "zap",
     "description": "In-memory cache with persistence, TLS and automatic failover.",
     "plan": "2 vCPU · 4 GB", "price": 0.052},
    {"id": "object-storage", "name": "Object Storage", "category": "Storage", "icon": "hard-drive",
     "description": "S3-compatible buckets with versioning, lifecycle rules and signed URLs.",
     "plan": "1 TB included", "price": 0.027},
    {"id": "load-balancer", "name": "Load Balancer", "category": "Network", "icon": "network",
     "description": "Layer 7 balancing with managed certificates and health checks.",
     "plan": "10k req/s", "price": 0.025},
]


class Platform:
    """The hosted platform's data: one shared account, changed through the API and watched by the pages."""

    def __init__(self):
        self._lock = threading.Condition()
        self._version = 0
        self._ids = itertools.count(1)
        self._normal = itertools.cycle(NORMAL_NOTIFICATIONS)
        self._critical = itertools.cycle(CRITICAL_NOTIFICATIONS)
        now = int(time.time())
        self.instances = [
            _instance("i-0c7e52a1", "api-gateway-1", "Load Balancer", "eu-central-1", "2 vCPU · 4 GB", "running",
                      "10.4.0.12", now - 19 * 86400, 0.061),
            _instance("i-0c7e52a2", "api-gateway-2", "Load Balancer", "eu-central-1", "2 vCPU · 4 GB", "running",
                      "10.4.0.13", now - 19 * 86400, 0.061),
            _instance("i-3f9b10d4", "pg-main-01", "PostgreSQL 16", "eu-central-1", "4 vCPU · 16 GB", "running",
                      "10.4.1.20", now - 64 * 86400, 0.148),
            _instance("i-7a22c0e9", "worker-gpu-02", "GPU Node A100", "us-east-1", "12 vCPU · 85 GB · A100",
                      "running", "10.9.3.41", now - 6 * 86400, 2.64),
            _instance("i-51d0ab37", "cache-eu-01", "Redis 7", "eu-central-1", "2 vCPU · 4 GB", "running", "10.4.2.8",
                      now - 33 * 86400, 0.052),
            _instance("i-9e04f6c2", "batch-runner", "Kubernetes 1.30", "eu-west-2", "3 × 4 vCPU · 8 GB", "stopped",
                      "10.7.0.5", now - 12 * 86400, 0.312),
        ]
        self.notifications: list[dict] = []
        # The desktop client's state as its page last posted it, and how many times it did (for the
        # end-to-end tests and for debugging).
        self.desktop_state: dict | None = None
        self.desktop_reports = 0
        seeds = [
            ("backup", "Snapshot completed", "Nightly snapshot of pg-main-01 finished in 2 m 58 s (47.9 GB).",
             "/dashboard/instances/i-3f9b10d4", 1, True, 9 * 3600),
            ("billing", "Payment received", "EUR 2,000.00 was added to your balance by card ending 4242.",
             "/dashboard/billing", 1, True, 6 * 3600),
            ("deployment", "Scaling finished", "batch-runner scaled down to 0 nodes after the nightly jobs.",
             "/dashboard/instances/i-9e04f6c2", 1, True, 3 * 3600),
            ("security", "New sign-in", "A new sign-in to your account from Berlin, Germany (Firefox on Linux).",
             "/dashboard/admin", 2, False, 40 * 60),
            ("deployment", "Deployment succeeded", "api-gateway v2.14.0 rolled out to 2 of 2 instances.",
             "/dashboard/instances/i-0c7e52a1", 1, False, 12 * 60),
        ]
        for kind, title, body, url, priority, read, age in seeds:
            self.notifications.insert(0, self._notification(kind, title, body, url, priority, read, now - age))

    def _notification(self, kind, title, body, url, priority, read, created_at) -> dict:
        return {"id": f"ntf-{next(self._ids):04d}", "title": title, "body": body, "actionUrl": url,
                "createdAt": created_at, "read": read, "type": kind, "priority": priority}

    @property
    def version(self) -> int:
        with self._lock:
            return self._version

    def _changed(self):
        self._version += 1
        self._lock.notify_all()

    def wait_for_change(self, seen: int, timeout: float) -> int:
        with self._lock:
            self._lock.wait_for(lambda: self._version != seen, timeout)
            return self._version

    def snapshot(self) -> dict:
        with self._lock:
            return {
                "version": self._version,
                "notifications": [dict(n) for n in self.notifications],
                "instances": [dict(i) for i in self.instances],
                "catalog": CATALOG,
            }

    def record_desktop_state(self, state: dict):
        # Not a change of the platform: the pages are not told, or they would report again, and again.
        with self._lock:
            self.desktop_state = state
            self.desktop_reports += 1

    def desktop_client(self) -> dict:
        with self._lock:
            return {"state": self.desktop_state, "reports": self.desktop_reports}

    def raise_notification(self, severity: str) -> dict:
        with self._lock:
            template = next(self._critical if severity == "critical" else self._normal)
            running = [i for i in self.instances if i["status"] == "running"] or self.instances
            subject = running[self._version % len(running)]
            kind, title, body, url = template
            fill = {"name": subject["name"], "region": subject["region"], "instance": subject["id"]}
            notification = self._notification(kind, title, body.format(**fill), url.format(**fill),
                                              PRIORITY[severity], False, int(time.time()))
            self.notifications.insert(0, notification)
            self._changed()
            return notification

    def mark_read(self, notification_id: str | None = None) -> bool:
        """Marks one notification read, or all of them when no id is given; false for an unknown id."""
        with self._lock:
            targets = [n for n in self.notifications if notification_id is None or n["id"] == notification_id]
            for notification in targets:
                notification["read"] = True
            self._changed()
            return bool(targets) or notification_id is None

    def instance_action(self, instance_id: str, action: str) -> dict | None:
        with self._lock:
            instance = next((i for i in self.instances if i["id"] == instance_id), None)
            if instance is None or action not in ("start", "stop", "restart"):
                return None
            instance["status"] = "stopped" if action == "stop" else "running"
            if action != "stop":
                instance["startedAt"] = int(time.time())
            self._changed()
            return dict(instance)

    def launch(self, product_id: str) -> dict | None:
        product = next((p for p in CATALOG if p["id"] == product_id), None)
        if product is None:
            return None
        with self._lock:
            number = sum(1 for i in self.instances if i["product"] == product["name"]) + 1
            instance = _instance(f"i-{int(time.time() * 1000) & 0xFFFFFFFF:08x}", f"{product['id']}-{number:02d}",
                                 product["name"], "eu-central-1", product["plan"], "provisioning",
                                 f"10.4.9.{10 + len(self.instances)}", int(time.time()), product["price"])
            self.instances.insert(0, instance)
            self._changed()
        # Provisioning takes a moment, as it would; then the instance runs and says so.
        threading.Timer(4.0, self._provisioned, args=(instance["id"],)).start()
        return instance

    def _provisioned(self, instance_id: str):
        with self._lock:
            instance = next((i for i in self.instances if i["id"] == instance_id), None)
            if instance is None or instance["status"] != "provisioning":
                return
            instance["status"] = "running"
            instance["startedAt"] = int(time.time())
            self.notifications.insert(0, self._notification(
                "deployment", "Instance ready", f"{instance['name']} is running in {instance['region']}.",
                f"/dashboard/instances/{instance_id}", 1, False, int(time.time())))
            self._changed()


def _instance(instance_id, name, product, region, plan, status, address, started_at, price) -> dict:
    return {"id": instance_id, "name": name, "product": product, "region": region, "plan": plan,
            "status": status, "address": address, "startedAt": started_at, "pricePerHour": price}


class Handler(BaseHTTPRequestHandler):
    server: "DemoServer"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)

    # -- plumbing

    def _send(self, status: int, body: bytes = b"", content_type: str = "application/json",
              headers: dict[str, str] | None = None):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, value, headers: dict[str, str] | None = None):
        self._send(status, json.dumps(value).encode(), headers=headers)

    def _body(self) -> dict:
        length = int(self.headers.get("Content-Length") or 0)
        if length == 0:
            return {}
        try:
            value = json.loads(self.rfile.read(length))
        except ValueError:
            return {}
        return value if isinstance(value, dict) else {}

    def _signed_in(self) -> bool:
        # A visitor starts signed in, so the demo opens on the dashboard; signing out is remembered.
        cookies = self.headers.get("Cookie", "")
        return not any(part.strip() == f"{SESSION_COOKIE}=signed-out" for part in cookies.split(";"))

    def _file(self, path: Path, cache: bool = False):
        try:
            body = path.read_bytes()
        except OSError:
            self._json(404, {"error": "not found"})
            return
        content_type = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type.endswith("javascript"):
            content_type += "; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "max-age=86400" if cache else "no-cache")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    # -- routes

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = urlsplit(self.path).path
        platform = self.server.platform
        if path == "/healthz":
            self._json(200, {"service": SERVICE_NAME})
        elif path == "/api/state":
            if not self._signed_in():
                self._json(401, {"error": "sign in required"})
            else:
                self._json(200, {"user": {"name": "Alex Morgan", "email": "alex@northwind.dev",
                                          "team": "Northwind Labs"}, **platform.snapshot()})
        elif path == "/api/events":
            self._events()
        elif path == "/api/desktop":
            self._json(200, platform.desktop_client())
        elif path == "/desktop/latest.json":
            # The desktop build of this demo asks here for updates; there never is one.
            self._send(204)
        elif path.startswith("/static/"):
            file = (STATIC / path.removeprefix("/static/")).resolve()
            if file.is_relative_to(STATIC):
                self._file(file)
            else:
                self._json(404, {"error": "not found"})
        elif path.startswith("/fonts/") and path.removeprefix("/fonts/") in FONTS:
            self._file(FONTS[path.removeprefix("/fonts/")], cache=True)
        elif path in ("/favicon.ico", "/favicon.png"):
            self._file(ICON, cache=True)
        elif path == "/":
            self._send(302, headers={"Location": "/dashboard"})
        elif path.startswith("/api/"):
            self._json(404, {"error": "not found"})
        else:
            # Every other path is a page of the application, routed in the browser.
            self._file(STATIC / "index.html")

    def do_POST(self):
        path = urlsplit(self.path).path
        platform = self.server.platform
        parts = path.strip("/").split("/")
        # Read the body whatever the route: left unread, it would be taken for the next request.
        body = self._body()
        if path == "/api/session":
            self._json(200, {"signedIn": True},
                       {"Set-Cookie": f"{SESSION_COOKIE}=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0"})
        elif path == "/api/session/end":
            self._json(200, {"signedIn": False},
                       {"Set-Cookie": f"{SESSION_COOKIE}=signed-out; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000"})
        elif path == "/api/notifications":
            severity = body.get("severity", "normal")
            if severity not in PRIORITY:
                self._json(400, {"error": "severity must be normal or critical"})
            else:
                self._json(201, platform.raise_notification(severity))
        elif path == "/api/notifications/read":
            platform.mark_read()
            self._json(200, {"ok": True})
        elif len(parts) == 4 and parts[:2] == ["api", "notifications"] and parts[3] == "read":
            found = platform.mark_read(parts[2])
            self._json(200 if found else 404, {"ok": found})
        elif path == "/api/desktop":
            platform.record_desktop_state(body)
            self._send(204)
        elif path == "/api/instances":
            instance = platform.launch(str(body.get("product", "")))
            self._json(201 if instance else 400, instance or {"error": "unknown product"})
        elif len(parts) == 4 and parts[:2] == ["api", "instances"]:
            instance = platform.instance_action(parts[2], parts[3])
            self._json(200 if instance else 404, instance or {"error": "not found"})
        else:
            self._json(404, {"error": "not found"})

    def _events(self):
        """Server-sent events: one `changed` event with the platform's version now and after each change."""
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        platform = self.server.platform
        version = platform.version
        try:
            self.wfile.write(f"retry: 1500\nevent: changed\ndata: {version}\n\n".encode())
            self.wfile.flush()
            while not self.server.stopping.is_set():
                latest = platform.wait_for_change(version, 15)
                # A comment line keeps idle connections open through proxies and shows a dead peer.
                message = f"event: changed\ndata: {latest}\n\n" if latest != version else ": idle\n\n"
                version = latest
                self.wfile.write(message.encode())
                self.wfile.flush()
        except OSError:
            pass


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, platform: Platform, verbose: bool, family=socket.AF_INET):
        self.address_family = family
        self.platform = platform
        self.verbose = verbose
        self.stopping = threading.Event()
        super().__init__(address, Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def serve(port: int, verbose: bool = False) -> list[DemoServer]:
    """Listens on the loopback addresses that `localhost` names (IPv4, and IPv6 where the machine has it)."""
    platform = Platform()
    servers = [DemoServer(("127.0.0.1", port), platform, verbose)]
    try:
        servers.append(DemoServer(("::1", servers[0].server_address[1]), platform, verbose, socket.AF_INET6))
    except OSError:
        pass  # no IPv6 loopback here; browsers fall back to 127.0.0.1
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=3000, help="port on localhost (default 3000, 0 picks one)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args()
    try:
        servers = serve(args.port, args.verbose)
    except OSError as error:
        print(f"demo host: cannot listen on localhost:{args.port}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"demo host: serving http://localhost:{servers[0].server_address[1]}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for server in servers:
        server.stopping.set()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
