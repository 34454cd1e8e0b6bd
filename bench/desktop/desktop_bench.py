#!/usr/bin/env python3
"""Start-up, command round trip and memory of the shell, each beside a bare GTK + WebKit window (bare_window)
doing the same work in the same run.

- start-up: from exec to the moment the hosted page's first call resolved (the shell: desktop_get_state
  through window.korvantaDesktop; the bare window: an echo through its one script-message handler);
- round trip: per-call time of desktop_get_state against the bare echo, measured in batches (the page's
  clock is coarse) and summarised by the median batch;
- memory: proportional set size summed over the process tree (web and network processes included) after
  a Normal start, after a Minimized start and for the bare window.

Runs under scripts/with-session (the generated desktop_bench does that). Prints figures and ratios."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

PORT = 47615  # the origin in bench/desktop/config.json
IDENTIFIER = "cloud.korvanta.desktop"
ROUTE = "/bench/page"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title><script>
const shell = !!window.korvantaDesktop;
const handler = !shell && window.webkit.messageHandlers.bare;
const once = shell ? () => window.korvantaDesktop.invoke("desktop_get_state")
                   : () => handler.postMessage({ token: "0".repeat(32), cmd: "desktop_get_state", args: "{}" });
(async () => {
  await once();
  const firstCall = performance.timeOrigin + performance.now();
  for (let i = 0; i < 50; i++) await once();
  const batches = [];
  for (let b = 0; b < 60; b++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await once();
    batches.push((performance.now() - start) / 20);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify({ shell, firstCall, batches }) });
})();
</script></head><body><h1>Korvanta benchmark page</h1></body></html>"""


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", PORT), Handler)
        self.reports: list[dict] = []
        self.arrived = threading.Condition()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def next_report(self, timeout=90) -> dict:
        deadline = time.monotonic() + timeout
        with self.arrived:
            while not self.reports:
                if not self.arrived.wait(max(0, deadline - time.monotonic())):
                    raise TimeoutError("the page did not report")
            return self.reports.pop(0)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = PAGE.encode() if self.path == ROUTE else b"not found"
        self.send_response(200 if self.path == ROUTE else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        report = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.send_response(204)
        self.end_headers()
        with self.server.arrived:
            self.server.reports.append(report)
            self.server.arrived.notify_all()


def process_tree(pid: int) -> list[int]:
    pids, queue = [], [pid]
    while queue:
        current = queue.pop()
        pids.append(current)
        for task in Path(f"/proc/{current}/task").glob("*"):
            try:
                queue += [int(child) for child in (task / "children").read_text().split()]
            except OSError:
                pass
    return pids


def pss_kib(pid: int) -> int:
    total = 0
    for member in process_tree(pid):
        try:
            for line in Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


class Run:
    """One start of a program in a fresh XDG tree."""

    def __init__(self, argv: list[str], home: Path):
        env = dict(os.environ, NO_AT_BRIDGE="1", HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                   XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
        self.started_ms = time.time() * 1000
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def seed_state(home: Path):
    stored = {"authRequired": False, "criticalAlertCount": 0, "currentDesktopRoute": "/desktop",
              "defaultDesktopRoute": "/desktop", "hideToTray": True, "lastNativeNotificationId": None,
              "lastRemoteRoute": ROUTE, "notificationsEnabled": True, "pendingDeepLinks": [],
              "recentNotifications": [], "unreadCount": 0, "updaterChannel": "stable"}
    path = home / "data" / IDENTIFIER / "desktop-shell.json"
    path.parent.mkdir(parents=True)
    path.write_text(json.dumps({"desktop": stored}))


def measure_page(server: Server, argv: list[str], shell: bool, settle: float) -> dict:
    home = Path(tempfile.mkdtemp(prefix="korvanta-bench-"))
    if shell:
        seed_state(home)
    run = Run(argv, home)
    try:
        report = server.next_report()
        assert report["shell"] == shell, "the page ran in the wrong program"
        time.sleep(settle)
        return {"startup_ms": report["firstCall"] - run.started_ms,
                "round_trip_ms": statistics.median(report["batches"]),
                "pss_kib": pss_kib(run.process.pid)}
    finally:
        run.stop()
        shutil.rmtree(home, ignore_errors=True)


def measure_minimized(shell: str, settle: float) -> int:
    home = Path(tempfile.mkdtemp(prefix="korvanta-bench-"))
    seed_state(home)
    run = Run([shell, "--minimized"], home)
    try:
        # Nothing on screen says when a Minimized start is done; wait for its web process, then settle.
        deadline = time.monotonic() + 60
        while not any("WebKitWebProcess" in Path(f"/proc/{p}/cmdline").read_bytes().decode(errors="replace")
                      for p in process_tree(run.process.pid)[1:] if Path(f"/proc/{p}").exists()):
            if time.monotonic() > deadline:
                raise TimeoutError("no web process")
            time.sleep(0.1)
        time.sleep(settle)
        return pss_kib(run.process.pid)
    finally:
        run.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds to wait before sampling memory")
    args = parser.parse_args()

    server = Server()
    url = f"http://localhost:{PORT}{ROUTE}"
    shell_runs, bare_runs, minimized = [], [], []
    # One warm-up run each, then alternate so that a slow patch of the machine hits both.
    measure_page(server, [args.shell], True, 0)
    measure_page(server, [args.bare, url], False, 0)
    for _ in range(args.runs):
        shell_runs.append(measure_page(server, [args.shell], True, args.settle))
        bare_runs.append(measure_page(server, [args.bare, url], False, args.settle))
        minimized.append(measure_minimized(args.shell, args.settle))

    def median(runs, key):
        return statistics.median(run[key] for run in runs)

    startup = (median(shell_runs, "startup_ms"), median(bare_runs, "startup_ms"))
    trip = (median(shell_runs, "round_trip_ms"), median(bare_runs, "round_trip_ms"))
    memory = (median(shell_runs, "pss_kib") / 1024, statistics.median(minimized) / 1024,
              median(bare_runs, "pss_kib") / 1024)
    print(f"desktop benchmarks, median of {args.runs} runs each (shell = korvanta-desktop-bench, bare = bare_window)")
    print(f"  start-up, exec to first successful call:  shell {startup[0]:8.1f} ms   bare {startup[1]:8.1f} ms"
          f"   ratio {startup[0] / startup[1]:.2f}  (target <= 1.15)")
    print(f"  round trip, median batch per call:        shell {trip[0]:8.3f} ms   bare {trip[1]:8.3f} ms"
          f"   ratio {trip[0] / trip[1]:.2f}  (target <= 1.5)")
    print(f"  memory, PSS of the process tree:           Normal {memory[0]:6.1f} MiB   Minimized {memory[1]:6.1f} MiB"
          f"   bare {memory[2]:6.1f} MiB")
    print(f"    Normal / bare {memory[0] / memory[2]:.2f}   Minimized / Normal {memory[1] / memory[0]:.2f}")
    server.shutdown()


if __name__ == "__main__":
    main()
