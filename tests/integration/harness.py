"""What the integration tests run the shell with: a display and a session bus of its own, private XDG
directories, and one local server that is at once the proxy the test build sends all traffic to and every
origin behind it (the hosted application, another site, the report sink of the Control Center page)."""

import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/demo-tour"))
from session import start_peer  # noqa: E402

IDENTIFIER = "cloud.korvanta.desktop"
HOSTED_ORIGIN = "https://app.korvanta.test"
TLS_HOSTS = ["app.korvanta.test", "www.app.korvanta.test", "other.korvanta.test", "control.korvanta.test"]
WAIT = 45  # seconds; generous, the machine is shared
# Seconds after which a Normal start, its main page loaded and its main loop quiet, has begun loading the
# Control Center's page in the background (it waits three quiet seconds).
PREPARATION_WAIT = 6


def make_certificate(directory: Path) -> tuple[Path, Path]:
    cert, key = directory / "cert.pem", directory / "key.pem"
    names = ",".join(f"DNS:{host}" for host in TLS_HOSTS)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", str(key), "-out",
         str(cert), "-subj", f"/CN={TLS_HOSTS[0]}", "-addext", f"subjectAltName={names}"],
        check=True, capture_output=True)
    return cert, key


# Script every test page starts with: `report(kind, value)` posts to the page's own origin, `call`
# settles an invoke into {ok} or {error}, `seen(kind)` waits until some page has reported `kind`, and
# `openControlCenter()` shows the Control Center and waits until its page listens (it loads on first show).
PAGE_PRELUDE = """
const seen = async (kind) => {
  while (!(await fetch("/seen/" + kind)).ok) await new Promise((resolve) => setTimeout(resolve, 100));
};
const report = (kind, value) =>
  fetch("/report", { method: "POST", body: JSON.stringify({ kind, value, href: location.href }) });
const call = async (command, args) => {
  try { return { ok: await window.korvantaDesktop.invoke(command, args) }; }
  catch (error) { return { error: String(error) }; }
};
const openControlCenter = async () => {
  await call("desktop_show_control_center");
  await seen("control-center-ready");
};
"""


def page(script: str, body: str = "") -> str:
    return f"<!doctype html><html><head><meta charset='utf-8'><title>hosted</title></head><body>{body}" \
           f"<script>{PAGE_PRELUDE}\n(async () => {{ {script} }})();</script></body></html>"


class Reports:
    """Reports that pages posted, in arrival order, with the origin that served the page."""

    def __init__(self):
        self._items: list[dict] = []
        self._taken = 0
        self._cond = threading.Condition()

    def add(self, origin: str, report: dict):
        with self._cond:
            self._items.append({"origin": origin, **report})
            self._cond.notify_all()

    def all(self, kind: str | None = None) -> list[dict]:
        with self._cond:
            return [r for r in self._items if kind is None or r["kind"] == kind]

    def expect(self, kind: str, timeout: float = WAIT, where=lambda report: True) -> dict:
        """The first report of `kind` (matching `where`) not taken yet."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for index, report in enumerate(self._items):
                    if not report.get("_taken") and report["kind"] == kind and where(report):
                        report["_taken"] = True
                        return report
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    kinds = [r["kind"] for r in self._items]
                    raise AssertionError(f"no {kind!r} report within {timeout}s; got {kinds}")
                self._cond.wait(remaining)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, cert: Path, key: Path):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.pages: dict[tuple[str, str], str] = {}
        self.reports = Reports()
        self.control_center_calls: list[dict] = []  # what the Control Center page calls next, in order
        self.requests: list[str] = []
        self.dropped: set[tuple[str, str]] = set()  # (origin, path) answered by closing the connection
        self.held: dict[str, threading.Event] = {}  # paths whose pages wait until their event is set
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def proxy(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}"

    def queue_control_center_call(self, command: str, args: dict | None = None):
        self.control_center_calls.append({"command": command, "args": args or {}})

    def add_page(self, url: str, html: str):
        parts = urlsplit(url)
        self.pages[(f"{parts.scheme}://{parts.netloc}", parts.path)] = html

    def close(self):
        self.shutdown()
        self.server_close()


class _Handler(BaseHTTPRequestHandler):
    origin = ""  # set for requests inside a CONNECT tunnel

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        host, _, port = self.path.partition(":")
        self.send_response(200, "Connection Established")
        self.end_headers()
        try:
            tunnel = self.server.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        origin = f"https://{host}" if port in ("", "443") else f"https://{host}:{port}"
        handler = type("TunnelHandler", (_Handler,), {"origin": origin})
        try:
            handler(tunnel, self.client_address, self.server)
        except (ssl.SSLError, OSError):
            pass
        finally:
            tunnel.close()
        self.close_connection = True

    def _target(self) -> tuple[str, str]:
        if self.origin:
            return self.origin, urlsplit(self.path).path
        parts = urlsplit(self.path)  # a plain proxy request carries the absolute URL
        return f"{parts.scheme}://{parts.netloc}", parts.path

    def _answer(self, status: int, body: bytes = b"", content_type: str = "text/plain"):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        origin, path = self._target()
        if path.startswith("/seen/"):
            self._answer(200 if self.server.reports.all(path.removeprefix("/seen/")) else 404)
            return
        if path == "/next-call":
            calls = self.server.control_center_calls
            if calls:
                self._answer(200, json.dumps(calls.pop(0)).encode(), "application/json")
            else:
                self._answer(204)
            return
        self.server.requests.append(origin + path)
        if (origin, path) in self.server.dropped:  # as a server that went away would
            self.close_connection = True
            return
        if path in self.server.held:
            self.server.held[path].wait(WAIT)
        html = self.server.pages.get((origin, path))
        if html is None:
            self._answer(404, b"not found")
        else:
            self._answer(200, html.encode(), "text/html; charset=utf-8")

    def do_POST(self):
        origin, path = self._target()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if path != "/report":
            self._answer(404)
            return
        self.server.reports.add(origin, json.loads(body))
        self._answer(204)

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST, GET")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.end_headers()


class Display:
    """An X server of the test's own, so window checks see only this shell's windows."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class Bus:
    """A session bus of the test's own, shared by every launch of one test (dbus-run-session gives one
    program a bus; here second launches and tray peers must reach the same one)."""

    def __init__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.process.wait(10)


# Stands for "no session bus": an address that names no transport, so nothing is autolaunched either.
NO_BUS = "disabled:"


class Shell:
    """One run of the shell's test build, with its own D-Bus session bus and XDG directories. Later
    launches (`launch`) and tray peers (`peer`) share its display, bus and directories."""

    def __init__(self, executable: str, x11_windows: str, display: Display, server: Server, cert: Path,
                 home: Path, args=(), session_bus: bool = True, desktop=(), accessible: bool = False,
                 wrapper=(), env_changes: dict | None = None):
        """`desktop`: the commands of programs started (and ready) on the bus and display before the shell,
        such as a tray watcher and host. `accessible`: with the accessibility bridge on. `wrapper` is a
        command the shell's command line is appended to (it must exec the shell, which keeps its process);
        `env_changes` sets variables, or removes those given None."""
        self.executable = str(Path(executable).resolve())
        self.x11_windows = x11_windows
        self.display = display
        self.home = home
        self.bus = Bus() if session_bus else None
        self.peers: list[subprocess.Popen] = []
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        runtime = home / "run"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(
            DISPLAY=display.name, GDK_BACKEND="x11", HOME=str(home),
            XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
            XDG_CACHE_HOME=str(home / "cache"), XDG_RUNTIME_DIR=str(runtime),
            DBUS_SESSION_BUS_ADDRESS=self.bus.address if self.bus else NO_BUS,
            KORVANTA_TEST_PROXY=server.proxy, KORVANTA_TEST_TLS_CERT=str(cert),
            KORVANTA_TEST_TLS_HOSTS=",".join(TLS_HOSTS))
        if not accessible:
            # Most tests look at windows and the bus, not at what a screen reader sees; without the
            # accessibility bridge each start skips starting the accessibility bus.
            env["NO_AT_BRIDGE"] = "1"
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        for command in desktop:
            self.peer(*command)
        self._seeded = self.state_file_version()
        self.log = open(home / "shell.log", "wb")
        self.process = subprocess.Popen([*wrapper, self.executable, *args], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def launch(self, *args, cwd: Path | None = None) -> subprocess.CompletedProcess:
        """Starts the program again, as a desktop entry or a link would, and waits for it to end."""
        started = time.monotonic()
        done = subprocess.run([self.executable, *args], env=self.env, cwd=cwd or self.home, capture_output=True,
                              text=True, timeout=WAIT)
        done.elapsed = time.monotonic() - started
        return done

    def spawn(self, *args) -> subprocess.Popen:
        """Starts the program again without waiting for it. Whichever launch becomes the running instance
        writes on, so its output goes to a file rather than a pipe nobody reads."""
        with open(self.home / f"launch-{len(self.peers)}.log", "wb") as log:
            process = subprocess.Popen([self.executable, *args], env=self.env, cwd=self.home, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.peers.append(process)
        return process

    def peer(self, *command) -> subprocess.Popen:
        """Starts another program on the shell's display and bus (a tray watcher or host, a notification
        server) and returns once it is ready."""
        return start_peer(lambda: self._start(command), list(command), self.env)

    def _start(self, command) -> subprocess.Popen:
        process = subprocess.Popen(list(command), env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.peers.append(process)
        return process

    def stop_peer(self, process: subprocess.Popen):
        _end(process)

    @property
    def state_file(self) -> Path:
        return self.home / "data" / IDENTIFIER / "desktop-shell.json"

    def stored_state(self) -> dict | None:
        try:
            return json.loads(self.state_file.read_text())["desktop"]
        except (OSError, ValueError, KeyError):
            return None

    def unfinished_saves(self) -> list[str]:
        """Temporary files of the state file that a save left behind."""
        return sorted(p.name for p in self.state_file.parent.iterdir() if p.name.startswith(".desktop-shell.json."))

    def windows(self) -> dict[str, bool]:
        """Title → viewable, for every titled top-level window."""
        out = subprocess.run([self.x11_windows, "list"], env={**os.environ, "DISPLAY": self.display.name},
                             check=True, capture_output=True, text=True).stdout
        return {title: viewable == "1" for viewable, _, title in
                (line.partition("\t") for line in out.splitlines())}

    def close_window(self, title: str):
        subprocess.run([self.x11_windows, "close", title], env={**os.environ, "DISPLAY": self.display.name},
                       check=True)

    def wait_until(self, condition, what: str, timeout: float = WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")

    def running(self) -> bool:
        return self.process.poll() is None

    def state_file_version(self) -> tuple | None:
        """Changes with every save. Not the inode alone: a save renames a new file over the old one, and
        the next save's new file may get the inode the save before it freed."""
        try:
            found = self.state_file.stat()
        except OSError:
            return None
        return found.st_ino, found.st_mtime_ns, found.st_ctime_ns

    def wait_started(self):
        """Until the setup hook has run: its first apply saves the state file."""
        self.wait_until(lambda: self.state_file_version() not in (None, self._seeded),
                        "the shell to save its state at start")

    def webkit_processes(self) -> list[str]:
        """The names of the WebKit helper processes the shell runs (web, network)."""
        names = []
        for pid in _descendants(self.process.pid):
            try:
                command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if "WebKit" in command:
                names.append(Path(command).name)
        return names

    def web_processes(self) -> list[int]:
        """The pids of the shell's web processes (inside a sandbox, the children of its bubblewrap)."""
        pids = []
        for pid in _descendants(self.process.pid):
            try:
                command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            if command.endswith(b"/WebKitWebProcess"):
                pids.append(pid)
        return pids

    def wait_exit(self, timeout: float = WAIT) -> int:
        return self.process.wait(timeout)

    def stacks(self) -> str:
        """Where each thread of a shell that stopped answering waits: a line a thread, its innermost
        functions first."""
        if not self.running() or not shutil.which("gdb"):
            return "(no stacks: the shell has ended, or gdb is missing)"
        try:
            done = subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-nx",
                                   "-ex", "thread apply all bt 12"],
                                  capture_output=True, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            return "(no stacks: gdb did not finish)"
        threads: list[list[str]] = []
        for line in done.stdout.splitlines():
            if line.startswith("Thread "):
                threads.append([line.split('"')[1] if '"' in line else line.split()[1]])
            elif line.startswith("#") and threads:
                words = line.split()
                function = words[3] if len(words) > 3 and words[2] == "in" else words[1]
                threads[-1].append(function)
        return "\n".join(f"{names[0]}: {' < '.join(names[1:])}" for names in threads)

    def screenshot(self, path: Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-display", self.display.name, "-window", "root", str(path)], check=False,
                       capture_output=True)

    def stop(self):
        for process in [self.process, *self.peers]:
            _end(process)
        if self.bus:
            self.bus.close()
        self.log.close()

    def output(self) -> str:
        return (self.home / "shell.log").read_text(errors="replace")


class Minimising:
    """The titles of the windows that asked to be minimised on a display, in order, from now on (there is
    no window manager to do it: the windows stay on the screen)."""

    def __init__(self, x11_windows: str, display: Display):
        self.process = subprocess.Popen([x11_windows, "minimising"], env={**os.environ, "DISPLAY": display.name},
                                        stdout=subprocess.PIPE, text=True, start_new_session=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("x11_windows minimising did not start")
        self.titles: list[str] = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self._cond:
                self.titles.append(line.rstrip("\n"))
                self._cond.notify_all()

    def expect(self, title: str, count: int = 1, timeout: float = WAIT):
        """Until `title` has asked `count` times."""
        with self._cond:
            if not self._cond.wait_for(lambda: self.titles.count(title) >= count, timeout):
                raise AssertionError(f"{title!r} did not ask to be minimised {count} times; asked: {self.titles}")

    def close(self):
        _end(self.process)


def _descendants(pid: int) -> list[int]:
    found, queue = [], [pid]
    while queue:
        for task in Path(f"/proc/{queue.pop()}/task").glob("*"):
            try:
                children = [int(child) for child in (task / "children").read_text().split()]
            except OSError:
                continue
            found += children
            queue += children
    return found


def _end(process: subprocess.Popen):
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(10)


def seed_state(home: Path, **desktop):
    """Writes a state file as an earlier run would have left it."""
    stored = {
        "authRequired": False, "criticalAlertCount": 0, "currentDesktopRoute": "/desktop",
        "defaultDesktopRoute": "/desktop", "hideToTray": True, "lastNativeNotificationId": None,
        "lastRemoteRoute": "/dashboard", "notificationsEnabled": True, "pendingDeepLinks": [],
        "recentNotifications": [], "unreadCount": 0, "updaterChannel": "stable",
    }
    stored.update(desktop)
    path = home / "data" / IDENTIFIER / "desktop-shell.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"desktop": stored}, indent=2))



def temp_home() -> Path:
    return Path(tempfile.mkdtemp(prefix="korvanta-it-"))
