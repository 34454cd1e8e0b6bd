#!/usr/bin/env python3
"""The shell measured from outside, each figure beside a baseline taken in the same run:

- start-up and memory with WebKit's sandbox on (the shell as shipped, the bare window given --sandbox) and
  with it off (the shell under WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS, the plain bare window), each pair
  in the same rounds;
- start-up: exec to the moment the hosted page's first call resolved. The page of these rounds makes that
  one call and reports (the shell: desktop_get_state through window.korvantaDesktop; the bare window: an
  echo through its one script-message handler; Chromium --app, for reference, the page's first script).
  Nothing else runs beside a start: the first-paint probe and the round trips have rounds of their own;
- start-up phases: a program started with KORVANTA_STARTUP_TRACE=1 may write lines
  "startup-trace PHASE MICROSECONDS" to standard error, MICROSECONDS on CLOCK_MONOTONIC at the end of the
  phase; each phase is reported as the median time from exec to its end, the shell's beside the bare
  window's phase of the same name;
- memory: proportional set size summed over the process tree (web and network processes included) after
  a Normal start and after a Minimized start, beside the bare window (and Chromium);
- round trip: per-call time of desktop_get_state against the bare echo, measured in batches of 20 (the
  page's clock is coarse), p50 and p99 over every batch of every run, in rounds of their own;
- main-loop stall: round trips of a D-Bus call answered on the shell's main thread while the hosted page
  sends 1,000 desktop_sync_remote_state calls at once, beside the same round trips when idle;
- main-loop stall under mixed load: the same probe while the page's 1,000 calls, tray clicks (D-Bus
  Activate on the tray item, each 1/MIXED_CLICKS_PER_S s after the last was answered) and second launches
  carrying a korvanta:// link (likewise, MIXED_LAUNCHES_PER_S) all arrive together, beside the probe with the
  shell idle; once on the machine as it is, once with both cores kept busy by two busy loops at nice 19
  (MIXED_BUSY_NICE). Each is followed by a round under the same load whose probe calls a bare GLib main
  loop started beside the shell, answering the same call and doing nothing else (main_loop_answerer): what
  any main loop waits on this machine under that load, the shell's own share being the difference;
- idle: wake-ups (context switches of all its threads) and CPU of the shell's own process over 60 s,
  hidden in the tray with its idle hosted page, beside the bare window idle over the same 60 s.
- Control Center from the tray: tray click → the Control Center's first painted frame after a Normal
  start that has settled (its page prepared in the background) and after a Minimized start (its page
  loaded on that click), beside the bare window's shown → first paint; and the tree's memory once the
  Normal start has settled, beside the bare window's after the same wait. The three alternate over
  --runs rounds (medians), with nothing else running beside them.

Start-up, memory and round trip alternate over --runs rounds (medians). Runs under
scripts/with-session (the generated desktop_bench does that), with Debian's StatusNotifierWatcher and a
host registered with it (the integration tests' probe), so the shell has a tray to hide to. Prints the
figures and writes them as JSON (--json)."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/demo-tour"))
from session import start_peer, stop  # noqa: E402

PORT = 47615  # the origin in bench/desktop/config.json
IDENTIFIER = "cloud.korvanta.desktop"
START_ROUTE = "/bench/start"
ROUTE = "/bench/page"
FLOOD_ROUTE = "/bench/flood"
FLOOD_CALLS = 1000
BARE_MAIN_LOOP = "cloud.korvanta.bench.BareMainLoop"  # main_loop_answerer's bus name
CONTROL_CENTER_TITLE = "Korvanta Control Center"
MIXED_CLICKS_PER_S = 20
MIXED_LAUNCHES_PER_S = 4
MIXED_BUSY_NICE = 19

# The start-up rounds' page: one call on load, then the report.
START_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title><script>
const shell = !!window.korvantaDesktop;
const handler = !shell && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare;
const kind = shell ? "shell" : handler ? "bare" : "chromium";
(async () => {
  if (shell) await window.korvantaDesktop.invoke("desktop_get_state");
  else if (handler) await handler.postMessage({ token: "0".repeat(32), cmd: "desktop_get_state", args: "{}" });
  const firstCall = performance.timeOrigin + performance.now();
  await fetch("/report", { method: "POST", body: JSON.stringify({ kind, firstCall }) });
})();
</script></head><body><h1>Korvanta benchmark page</h1></body></html>"""

# The round-trip rounds' page.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title><script>
const shell = !!window.korvantaDesktop;
const handler = !shell && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare;
const kind = shell ? "shell" : handler ? "bare" : "chromium";
const once = shell ? () => window.korvantaDesktop.invoke("desktop_get_state")
           : handler ? () => handler.postMessage({ token: "0".repeat(32), cmd: "desktop_get_state", args: "{}" })
           : () => Promise.resolve();
(async () => {
  for (let i = 0; i < 50; i++) await once();
  const batches = [];
  for (let b = 0; b < 60; b++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await once();
    batches.push((performance.now() - start) / 20);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify({ kind, batches }) });
})();
</script></head><body><h1>Korvanta benchmark page</h1></body></html>"""

# Waits for the go, then sends every call at once, as a page that reports a burst of changes would.
FLOOD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>flood</title><script>
(async () => {
  await window.korvantaDesktop.invoke("desktop_get_state");
  await fetch("/report", { method: "POST", body: JSON.stringify({ kind: "flood-ready" }) });
  while ((await fetch("/go")).status !== 200) await new Promise((resolve) => setTimeout(resolve, 20));
  const start = performance.now();
  const calls = [];
  for (let i = 0; i < %d; i++) {
    calls.push(window.korvantaDesktop.invoke("desktop_sync_remote_state",
                                             { payload: { unreadCount: i %% 50, isOnline: true } }));
  }
  const answers = await Promise.allSettled(calls);
  const failed = answers.filter((answer) => answer.status !== "fulfilled").length;
  await fetch("/report", { method: "POST",
                           body: JSON.stringify({ kind: "flood-done", ms: performance.now() - start, failed }) });
})();
</script></head><body><h1>Korvanta flood page</h1></body></html>""" % FLOOD_CALLS


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", PORT), Handler)
        self.reports: list[dict] = []
        self.go = False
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
        pages = {START_ROUTE: START_PAGE, ROUTE: PAGE, FLOOD_ROUTE: FLOOD_PAGE}
        if self.path == "/go":
            self.send_response(200 if self.server.go else 204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = pages[self.path].encode() if self.path in pages else b"not found"
        self.send_response(200 if self.path in pages else 404)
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


def web_processes(pid: int) -> int:
    count = 0
    for member in process_tree(pid)[1:]:
        try:
            # The program itself, not the bubblewrap processes of its sandbox that name it among their arguments.
            if Path(f"/proc/{member}/cmdline").read_bytes().split(b"\0")[0].endswith(b"/WebKitWebProcess"):
                count += 1
        except OSError:
            pass
    return count


class Run:
    """One start of a program in a fresh XDG tree. Its standard error is kept, for the start-up trace."""

    def __init__(self, argv: list[str], home: Path, env: dict | None = None):
        self.home = home
        self.env = dict(os.environ, NO_AT_BRIDGE="1", HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                        XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
                        KORVANTA_STARTUP_TRACE="1", **(env or {}))
        self.stderr = open(home / "stderr.log", "wb")
        self.started_ms = time.time() * 1000
        self.started_monotonic_ms = time.monotonic() * 1000  # CLOCK_MONOTONIC, the trace's clock
        self.process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def trace(self) -> dict[str, float]:
        """Each traced phase: ms from exec to its end (the first line of a phase counts)."""
        phases = {}
        self.stderr.flush()
        for line in (self.home / "stderr.log").read_text(errors="replace").splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[0] == "startup-trace" and parts[2].isdigit():
                phases.setdefault(parts[1], int(parts[2]) / 1000 - self.started_monotonic_ms)
        return phases

    def stop(self):
        """Stops the program and waits until its whole tree (web and network processes) is gone, so that
        nothing of it runs beside the next start."""
        tree = process_tree(self.process.pid)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(Path(f"/proc/{pid}").exists() for pid in tree[1:]):
            time.sleep(0.05)
        self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)


def fresh_home(shell: bool, route: str = ROUTE) -> Path:
    home = Path(tempfile.mkdtemp(prefix="korvanta-bench-"))
    if shell:
        stored = {"authRequired": False, "criticalAlertCount": 0, "currentDesktopRoute": "/desktop",
                  "defaultDesktopRoute": "/desktop", "hideToTray": True, "lastNativeNotificationId": None,
                  "lastRemoteRoute": route, "notificationsEnabled": True, "pendingDeepLinks": [],
                  "recentNotifications": [], "unreadCount": 0, "updaterChannel": "stable"}
        path = home / "data" / IDENTIFIER / "desktop-shell.json"
        path.parent.mkdir(parents=True)
        path.write_text(json.dumps({"desktop": stored}))
    return home


def tray_item(pid: int) -> str:
    return f"org.kde.StatusNotifierItem-{pid}-1"


def gdbus(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=30)


def wait_for_tray(pid: int, timeout=60):
    """The tray item is on the bus once the setup hook has run."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        owned = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                      "--method", "org.freedesktop.DBus.NameHasOwner", tray_item(pid))
        if "true" in owned.stdout:
            return
        time.sleep(0.05)
    raise TimeoutError("the tray item did not appear")


def chromium_argv(url: str, profile: Path) -> list[str] | None:
    for name in ("chromium", "chromium-browser"):
        if path := shutil.which(name):
            return [path, f"--app={url}", f"--user-data-dir={profile}", "--no-first-run", "--no-sandbox",
                    "--no-default-browser-check", "--disable-features=Translate", "--password-store=basic"]
    return None


class Bench:
    def __init__(self, args):
        self.args = args
        self.server = Server()
        self.url = f"http://localhost:{PORT}{ROUTE}"

    def argv(self, kind: str, url: str, home: Path) -> list[str]:
        return {"shell": [self.args.shell], "shell_unsandboxed": [self.args.shell], "bare": [self.args.bare, url],
                "bare_sandboxed": [self.args.bare, "--sandbox", url]}.get(kind) or \
            chromium_argv(url, home / "chromium")

    def start_run(self, kind: str, settle: float) -> dict:
        """A start with nothing beside it: exec → first call, the trace, then the memory once settled."""
        program = kind.removesuffix("_unsandboxed").removesuffix("_sandboxed")
        home = fresh_home(program == "shell", START_ROUTE)
        env = {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"} if kind == "shell_unsandboxed" else None
        run = Run(self.argv(kind, f"http://localhost:{PORT}{START_ROUTE}", home), home, env)
        try:
            report = self.server.next_report()
            assert report["kind"] == program, f"the page ran in {report['kind']}, not {program}"
            time.sleep(settle)
            return {"startup_ms": report["firstCall"] - run.started_ms, "phases_ms": run.trace(),
                    "pss_kib": pss_kib(run.process.pid)}
        finally:
            run.stop()

    def trip_run(self, kind: str) -> dict:
        """Round trips in batches."""
        home = fresh_home(kind == "shell")
        run = Run(self.argv(kind, self.url, home), home)
        try:
            report = self.server.next_report()
            assert report["kind"] == kind, f"the page ran in {report['kind']}, not {kind}"
            return {"batches": report["batches"]}
        finally:
            run.stop()

    def minimized_run(self, settle: float) -> dict:
        """A Minimized start: its memory once settled. (The Control Center's first show after it is the
        tray part's.)"""
        run = Run([self.args.shell, "--minimized"], fresh_home(True))
        try:
            wait_for_tray(run.process.pid)
            time.sleep(settle)
            return {"pss_kib": pss_kib(run.process.pid), "web_processes": web_processes(run.process.pid)}
        finally:
            run.stop()

    def flood(self) -> dict:
        """Main-loop round trips idle, then while the page sends its calls all at once."""
        run = Run([self.args.shell], fresh_home(True, FLOOD_ROUTE))
        self.server.go = False
        try:
            assert self.server.next_report()["kind"] == "flood-ready"
            wait_for_tray(run.process.pid)
            time.sleep(1)
            idle = self.probe(tray_item(run.process.pid), lambda: time.sleep(3))
            done = {}

            def flood():
                self.server.go = True
                done.update(self.server.next_report(timeout=300))

            busy = self.probe(tray_item(run.process.pid), flood)
            assert done["kind"] == "flood-done" and done["failed"] == 0, done
            return {"idle_trips_ms": idle, "flood_trips_ms": busy, "flood_page_ms": done["ms"]}
        finally:
            run.stop()

    def probe(self, bus_name: str, during) -> list[float]:
        probe = subprocess.Popen([self.args.main_loop_probe, bus_name], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        assert probe.stdout.readline().strip() == "ready"
        during()
        out, _ = probe.communicate("stop\n", timeout=60)
        return json.loads(out)

    def mixed_flood(self, probed: str) -> dict:
        """Main-loop round trips with the shell idle, then while the page's calls, tray clicks and second
        launches all arrive together. The Control Center is shown once before, so its first show (a web
        process starting) is not in the figure. The probe calls the shell's main loop, or (probed "bare")
        a bare main loop running beside it, so that each round has one probe, as the shell's alone had."""
        run = Run([self.args.shell], fresh_home(True, FLOOD_ROUTE))
        self.server.go = False
        item = tray_item(run.process.pid)
        bare = subprocess.Popen([self.args.main_loop_answerer, BARE_MAIN_LOOP], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) if probed == "bare" else None
        target = BARE_MAIN_LOOP if bare else item
        try:
            if bare:
                assert bare.stdout.readline().strip() == "ready"
            assert self.server.next_report()["kind"] == "flood-ready"
            wait_for_tray(run.process.pid)
            click(item)
            time.sleep(3)
            idle = self.probe(target, lambda: time.sleep(3))
            done, ended = {}, threading.Event()
            counts = {"clicks": 0, "launches": 0}

            def every(per_second, action):
                while not ended.wait(1 / per_second):
                    action()

            def clicks():
                click(item)
                counts["clicks"] += 1

            def launches():
                # A link to a Control Center page: the flood page in the main window stays where it is.
                link = f"korvanta://desktop/activity?launch={counts['launches']}"
                subprocess.run([self.args.shell, link], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
                counts["launches"] += 1

            def flood():
                others = [threading.Thread(target=every, args=(MIXED_CLICKS_PER_S, clicks)),
                          threading.Thread(target=every, args=(MIXED_LAUNCHES_PER_S, launches))]
                for thread in others:
                    thread.start()
                self.server.go = True
                try:
                    done.update(self.server.next_report(timeout=300))
                finally:
                    ended.set()
                    for thread in others:
                        thread.join()

            busy = self.probe(target, flood)
            assert done["kind"] == "flood-done" and done["failed"] == 0, done
            return {"idle_trips_ms": idle, "flood_trips_ms": busy, "flood_page_ms": done["ms"], **counts}
        finally:
            if bare:
                bare.communicate(timeout=10)
            run.stop()

    def mixed_figures(self) -> dict:
        """The mixed flood on the machine as it is, then with both cores kept busy."""
        figures = {"calls": FLOOD_CALLS, "clicks_per_s": MIXED_CLICKS_PER_S,
                   "launches_per_s": MIXED_LAUNCHES_PER_S, "busy_nice": MIXED_BUSY_NICE}
        for machine in ("as_is", "busy"):
            loops = [subprocess.Popen(["nice", "-n", str(MIXED_BUSY_NICE), sys.executable, "-c",
                                       "while True: pass"]) for _ in range(2)] if machine == "busy" else []
            try:
                time.sleep(1 if loops else 0)
                load = os.getloadavg()[0]
                flood = self.mixed_flood("shell")
                bare = self.mixed_flood("bare")
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()
            figures[machine] = {"flood": trips_summary(flood["flood_trips_ms"]),
                                "idle": trips_summary(flood["idle_trips_ms"]),
                                "bare_flood": trips_summary(bare["flood_trips_ms"]),
                                "bare_idle": trips_summary(bare["idle_trips_ms"]),
                                "page_ms": flood["flood_page_ms"], "clicks": flood["clicks"],
                                "launches": flood["launches"], "load": load}
        return figures

    def idle(self) -> dict:
        """The shell hidden in the tray with its idle hosted page, and the bare window, over the same span."""
        shell = Run([self.args.shell], fresh_home(True))
        bare = None
        try:
            reports = [self.server.next_report()]
            bare = Run([self.args.bare, self.url], fresh_home(False))
            reports.append(self.server.next_report())
            assert sorted(r["kind"] for r in reports) == ["bare", "shell"]
            subprocess.run([self.args.x11_windows, "close", "Korvanta"], check=True, timeout=30)
            time.sleep(5)  # the page's work and the hide have settled
            before = {name: sample(run.process.pid) for name, run in (("shell", shell), ("bare", bare))}
            time.sleep(self.args.idle_seconds)
            after = {name: sample(run.process.pid) for name, run in (("shell", shell), ("bare", bare))}
            return {name: idle_figures(before[name], after[name]) for name in before}
        finally:
            shell.stop()
            if bare:
                bare.stop()

    def run(self) -> dict:
        figures = {"runs": self.args.runs}
        parts = self.args.parts.split(",")
        if "rounds" in parts or "startup" in parts:
            figures.update(self.rounds(starts_only="rounds" not in parts))
        if "flood" in parts:
            figures["main_loop_stall_ms"] = self.flood_figures()
        if "mixed" in parts:
            figures["mixed_stall_ms"] = self.mixed_figures()
        if "idle" in parts:
            figures["idle"] = self.idle()
        if "tray" in parts:
            figures["control_center_from_tray"] = self.control_center_from_tray()
        return figures

    def rounds(self, starts_only=False) -> dict:
        """Start-up and memory rounds; unless `starts_only`, with Minimized starts and round trips in each."""
        chromium = chromium_argv(self.url, Path("/nonexistent")) is not None and not self.args.no_chromium
        kinds = ["shell", "bare_sandboxed", "shell_unsandboxed", "bare"] + (["chromium"] if chromium else [])
        trip_kinds = ["shell", "bare"]
        starts = {kind: [] for kind in kinds}
        trips = {kind: [] for kind in trip_kinds}
        minimized = []
        # One warm-up run each, then alternate so that a slow patch of the machine hits every program.
        for kind in kinds:
            self.start_run(kind, 0)
        for round_number in range(self.args.runs):
            forward = round_number % 2 == 0
            for kind in kinds if forward else kinds[::-1]:
                starts[kind].append(self.start_run(kind, self.args.settle))
            if starts_only:
                continue
            minimized.append(self.minimized_run(self.args.settle))
            # Round trips, in runs whose start is not measured.
            for kind in trip_kinds if forward else trip_kinds[::-1]:
                trips[kind].append(self.trip_run(kind))

        def median(kind, key):
            return statistics.median(run[key] for run in starts[kind])

        def batches(kind):
            return [batch for run in trips[kind] for batch in run["batches"]]

        def phases(kind):
            names = []
            for run in starts[kind]:
                names += [name for name in run["phases_ms"] if name not in names]
            return {name: statistics.median(run["phases_ms"][name] for run in starts[kind]
                                            if name in run["phases_ms"]) for name in names}

        figures = {
            "startup_ms": {kind: median(kind, "startup_ms") for kind in kinds},
            "startup_phases_ms": {kind: phases(kind) for kind in kinds if phases(kind)},
            "pss_mib": {kind: median(kind, "pss_kib") / 1024 for kind in kinds},
        }
        if starts_only:
            return figures
        figures |= {
            "minimized_pss_mib": statistics.median(m["pss_kib"] for m in minimized) / 1024,
            "minimized_web_processes": max(m["web_processes"] for m in minimized),
            "round_trip_ms": {kind: {"p50": percentile(batches(kind), 50), "p99": percentile(batches(kind), 99)}
                              for kind in trip_kinds},
        }
        return figures

    def tray_click(self, pid: int) -> dict:
        """The tray item clicked: ms from the click to the Control Center's first painted frame."""
        painter = subprocess.run([self.args.first_paint, CONTROL_CENTER_TITLE, "30", tray_item(pid)],
                                 stdout=subprocess.PIPE, text=True, timeout=60)
        if painter.returncode != 0:
            return {}
        painted = json.loads(painter.stdout)
        return {"click_to_paint_ms": painted["painted_ms"] - painted["clicked_ms"]}

    def tray_normal_run(self) -> dict:
        """A Normal start left alone until it settles (its Control Center prepared meanwhile): the tree's
        memory, its web processes, then a click on the tray item."""
        run = Run([self.args.shell], fresh_home(True, START_ROUTE))
        try:
            assert self.server.next_report()["kind"] == "shell"
            wait_for_tray(run.process.pid)
            # Into the tray, as the user left it: the Control Center then shows over nothing of ours, so the
            # probe reads its pixels and not the main window's left on the screen beneath it.
            subprocess.run([self.args.x11_windows, "close", "Korvanta"], check=True, timeout=30)
            time.sleep(max(0.0, self.args.tray_settle - (time.time() * 1000 - run.started_ms) / 1000))
            figures = {"pss_kib": pss_kib(run.process.pid), "web_processes": web_processes(run.process.pid)}
            return figures | self.tray_click(run.process.pid)
        finally:
            run.stop()

    def tray_minimized_run(self) -> dict:
        run = Run([self.args.shell, "--minimized"], fresh_home(True))
        try:
            wait_for_tray(run.process.pid)
            time.sleep(self.args.settle)
            return self.tray_click(run.process.pid)
        finally:
            run.stop()

    def tray_bare_run(self) -> dict:
        """The bare window: shown → first paint, then its tree's memory after the Normal start's wait."""
        home = fresh_home(False)
        painter = subprocess.Popen([self.args.first_paint, "bare", "60"], stdout=subprocess.PIPE, text=True)
        run = Run([self.args.bare, f"http://localhost:{PORT}{START_ROUTE}"], home)
        try:
            assert self.server.next_report()["kind"] == "bare"
            figures = {}
            out, _ = painter.communicate(timeout=60)
            if painter.returncode == 0:
                painted = json.loads(out)
                figures["shown_to_paint_ms"] = painted["painted_ms"] - painted["shown_ms"]
            time.sleep(max(0.0, self.args.tray_settle - (time.time() * 1000 - run.started_ms) / 1000))
            figures["pss_kib"] = pss_kib(run.process.pid)
            return figures
        finally:
            if painter.poll() is None:
                painter.kill()
            run.stop()

    def control_center_from_tray(self) -> dict:
        kinds = {"normal": self.tray_normal_run, "minimized": self.tray_minimized_run, "bare": self.tray_bare_run}
        runs = {kind: [] for kind in kinds}
        for round_number in range(self.args.runs):
            order = list(kinds) if round_number % 2 == 0 else list(kinds)[::-1]
            for kind in order:
                runs[kind].append(kinds[kind]())

        def median(kind, key):
            values = [run[key] for run in runs[kind] if key in run]
            return statistics.median(values) if values else None

        return {"normal_click_to_paint_ms": median("normal", "click_to_paint_ms"),
                "minimized_click_to_paint_ms": median("minimized", "click_to_paint_ms"),
                "bare_shown_to_paint_ms": median("bare", "shown_to_paint_ms"),
                "normal_pss_mib": median("normal", "pss_kib") / 1024, "bare_pss_mib": median("bare", "pss_kib") / 1024,
                "normal_web_processes": max(run["web_processes"] for run in runs["normal"]),
                "settle_s": self.args.tray_settle, "runs": runs}

    def flood_figures(self) -> dict:
        flood = self.flood()

        def summary(trips):
            return {"p50": percentile(trips, 50), "p99": percentile(trips, 99), "max": max(trips),
                    "samples": len(trips)}

        return {"flood": summary(flood["flood_trips_ms"]), "idle": summary(flood["idle_trips_ms"]),
                "calls": FLOOD_CALLS, "page_ms": flood["flood_page_ms"]}


def trips_summary(trips: list[float]) -> dict:
    return {"p50": percentile(trips, 50), "p99": percentile(trips, 99), "max": max(trips), "samples": len(trips)}


def click(item: str):
    """A primary click on the tray item, as a tray host sends it."""
    gdbus("--dest", item, "--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate",
          "0", "0")


def sample(pid: int) -> dict:
    """Context switches per thread (a thread that switches out and in again has woken once) and CPU ticks."""
    switches = {}
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            status = dict(line.split(":\t", 1) for line in (task / "status").read_text().splitlines()
                          if ":\t" in line)
            name = (task / "comm").read_text().strip()
            switches[task.name] = (name, int(status["voluntary_ctxt_switches"]) +
                                   int(status["nonvoluntary_ctxt_switches"]))
        except (OSError, KeyError, ValueError):
            pass
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return {"time": time.monotonic(), "switches": switches, "cpu_ticks": int(fields[11]) + int(fields[12])}


def idle_figures(before: dict, after: dict) -> dict:
    seconds = after["time"] - before["time"]
    by_thread = {}
    for tid, (name, count) in after["switches"].items():
        woke = count - before["switches"].get(tid, (name, 0))[1]
        if woke:
            by_thread[f"{name} ({tid})"] = woke
    total = sum(by_thread.values())
    return {"seconds": seconds, "wakeups_per_s": total / seconds,
            "cpu_percent": 100 * (after["cpu_ticks"] - before["cpu_ticks"]) / os.sysconf("SC_CLK_TCK") / seconds,
            "wakeups_by_thread": dict(sorted(by_thread.items(), key=lambda item: -item[1]))}


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[index]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--first-paint", required=True)
    parser.add_argument("--main-loop-probe", required=True)
    parser.add_argument("--main-loop-answerer", required=True)
    parser.add_argument("--x11-windows", required=True)
    parser.add_argument("--sni-probe", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds to wait before sampling memory")
    parser.add_argument("--no-chromium", action="store_true", help="leave Chromium --app out")
    parser.add_argument("--parts", default="rounds,flood,mixed,idle,tray",
                        help="what to measure: rounds (start-up, memory, round trip), startup (the start-up "
                             "and memory rounds alone), flood, mixed (page calls, tray clicks and second launches "
                             "together), idle, tray (the Control Center from the tray)")
    parser.add_argument("--tray-settle", type=float, default=12.0,
                        help="seconds from exec before the tray rounds sample memory and click")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()

    tray = [start_peer(lambda c=command: subprocess.Popen(c, start_new_session=True), command, dict(os.environ))
            for command in (["status-notifier-watcher"], [args.sni_probe, "host"])]
    try:
        bench = Bench(args)
        figures = bench.run()
        bench.server.shutdown()
    finally:
        for peer in reversed(tray):
            stop(peer)
    text = json.dumps(figures, indent=2)
    print(text)
    if args.json:
        Path(args.json).write_text(text + "\n")


if __name__ == "__main__":
    main()
