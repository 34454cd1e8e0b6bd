"""A desktop of its own for the shell: a display (Xvfb; or, for Wayland, weston headless or sway headless), a
D-Bus session bus, dunst as the notification server, a tray host with its StatusNotifierWatcher
(gtk-sni-tray-standalone with status-notifier-watcher; waybar under sway), the demo host, and private XDG
directories. Used by the scripted tour (`make run` without a display) and by the end-to-end tests.

Where the system allows it, the whole session runs in a private network namespace
(`enter_private_network`), so the demo host's fixed address, http://localhost:3000, belongs to this session
alone and two sessions (or another program on port 3000) never meet.
"""

from __future__ import annotations

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEMO_HOST = ROOT / "tools/demo-host/server.py"
DEMO_PORT = 3000
DEMO_ORIGIN = f"http://localhost:{DEMO_PORT}"
DEMO_IDENTIFIER = "cloud.korvanta.desktop.demo"
MAIN_WINDOW_TITLE = "Korvanta"
CONTROL_CENTER_TITLE = "Korvanta Control Center"
TRAY_HOST_TITLE = "gtk-sni-tray-standalone"
BACKENDS = ("x11", "weston", "sway")
WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"

# dunst in the Control Center's colours, with the alert on screen until the session closes it.
DUNSTRC = """
[global]
    width = 380
    height = 160
    origin = top-right
    offset = 24x24
    padding = 14
    horizontal_padding = 16
    frame_width = 1
    frame_color = "#1f4e63"
    separator_color = frame
    corner_radius = 14
    font = DejaVu Sans 10
    markup = full
    format = "<span foreground='#00d4ff' size='small' weight='bold'>%a</span>\\n<b>%s</b>\\n%b"
    icon_position = left
    min_icon_size = 40
    max_icon_size = 48
    background = "#0d1320"
    foreground = "#e8edf5"
    timeout = 120

[urgency_low]
    background = "#0d1320"
    foreground = "#e8edf5"
    timeout = 120

[urgency_normal]
    background = "#0d1320"
    foreground = "#e8edf5"
    timeout = 120

[urgency_critical]
    background = "#0d1320"
    foreground = "#e8edf5"
    frame_color = "#f43f5e"
    timeout = 120
"""


class SessionError(RuntimeError):
    """Something the session needs did not start or did not answer."""


def enter_private_network():
    """Runs this program again inside a private user and network namespace with its own loopback, if the
    system allows unprivileged namespaces; otherwise carries on in the machine's network."""
    if os.environ.get("KORVANTA_PRIVATE_NETWORK") or not (shutil.which("unshare") and shutil.which("ip")):
        return
    command = ["unshare", "--user", "--map-current-user", "--net"]
    if subprocess.run([*command, "ip", "link", "set", "lo", "up"], capture_output=True).returncode != 0:
        return
    os.environ["KORVANTA_PRIVATE_NETWORK"] = "1"
    sys.stdout.flush()
    # A default route (into the loopback, so nothing leaves) makes the network count as available: pages
    # would otherwise see navigator.onLine false and say they are offline.
    setup = "ip link set lo up && ip route add default dev lo && exec \"$@\""
    os.execvp("unshare", [*command, "sh", "-c", setup, "sh", sys.executable, *sys.argv])


def wait_until(condition, what: str, timeout: float):
    """Polls `condition` until it returns something true and returns that; SessionError after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SessionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.1)


def _bus_answers_true(env: dict, destination: str, path: str, method: str, *args: str) -> bool:
    try:
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                                 "--method", method, "--", *args], env=env, capture_output=True, text=True,
                                timeout=20)
    except subprocess.TimeoutExpired:
        return False
    return answer.returncode == 0 and "true" in answer.stdout


def bus_has_name(env: dict, name: str) -> bool:
    return _bus_answers_true(env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             name)


def peer_ready(command: list[str], env: dict):
    """What shows that a desktop peer is ready for the shell, or None for a program that is ready once it
    runs. A tray host is ready only once the watcher knows it: until then it may still die at start."""
    program = Path(command[0]).name
    if program == "status-notifier-watcher":
        return lambda: bus_has_name(env, WATCHER)
    if program in ("gtk-sni-tray-standalone", "waybar") or (program == "sni_probe" and command[1:] == ["host"]):
        return lambda: _bus_answers_true(env, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                         WATCHER, "IsStatusNotifierHostRegistered")
    if program == "dunst":
        return lambda: bus_has_name(env, NOTIFICATIONS)
    return None


def start_peer(start, command: list[str], env: dict, timeout: float = 20, attempts: int = 3) -> subprocess.Popen:
    """Starts a peer with `start()` (which returns its process, a group leader) and waits until it is ready
    (`peer_ready`). A peer that died at start, or never got ready, is stopped and started again: on a busy
    machine a peer can lose a race of its own (a tray host asking for a watcher not yet on the bus)."""
    ready = peer_ready(command, env)
    for attempt in range(1, attempts + 1):
        process = start()
        if ready is None:
            return process
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            if ready():
                return process
            time.sleep(0.1)
        status = stop(process)
        print(f"{command[0]} was not ready (start {attempt} of {attempts}, status {status})", file=sys.stderr)
    raise SessionError(f"{command[0]} did not get ready in {attempts} starts")


class Session:
    """Starts the pieces of a desktop one by one; `close` stops them all, newest first."""

    def __init__(self, root: Path, backend: str = "x11"):
        if backend not in BACKENDS:
            raise ValueError(f"unknown backend {backend!r}")
        self.root = root
        self.backend = backend
        self.processes: list[tuple[str, subprocess.Popen]] = []
        # The desktop peers by name, in the order they started: (command, environment, process).
        self.peers: dict[str, tuple[list[str], dict | None, subprocess.Popen]] = {}
        self.logs = root / "logs"
        self.logs.mkdir(parents=True, exist_ok=True)
        self.home = root / "home"
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GDK_BACKEND",
                              "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "SWAYSOCK", "XDG_ACTIVATION_TOKEN",
                              "DESKTOP_STARTUP_ID")}
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(root / "data"), XDG_CONFIG_HOME=str(root / "config"),
                   XDG_CACHE_HOME=str(root / "cache"), XDG_RUNTIME_DIR=str(root / "run"))
        # Accessibility stays on, as on a real desktop: it is how the session presses buttons in pages.
        env.pop("NO_AT_BRIDGE", None)
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            Path(env[key]).mkdir(parents=True, exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        self.env = env

    # -- processes

    def spawn(self, name: str, command: list[str], env: dict | None = None, **options) -> subprocess.Popen:
        log = open(self.logs / f"{name}.log", "ab")
        options = {"stdout": log, "stderr": subprocess.STDOUT, **options}
        process = subprocess.Popen(command, env=env or self.env, start_new_session=True, **options)
        log.close()
        self.processes.append((name, process))
        return process

    def run(self, command: list[str], timeout: float = 20, check: bool = True) -> str:
        answer = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and answer.returncode != 0:
            raise SessionError(f"{command[0]} failed: {answer.stderr.strip() or answer.returncode}")
        return answer.stdout

    def close(self):
        for _, process in reversed(self.processes):
            stop(process)
        self.processes.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the pieces

    def start_display(self):
        if self.backend == "weston":
            # Weston headless, with Xwayland for the X11 clients a Wayland desktop also runs (here dunst and
            # the tray host, which need a layer-shell protocol that weston lacks).
            socket = f"korvanta-{os.getpid()}"
            self.spawn("weston", ["weston", "--backend=headless-backend.so", f"--socket={socket}", "--idle-time=0",
                                  "--width=1920", "--height=1080", "--xwayland"])
            log = self.logs / "weston.log"
            display = wait_until(lambda: re.search(r"xserver listening on display (:\d+)", log.read_text()),
                                 "weston and its Xwayland", 30).group(1)
            self.env.update(WAYLAND_DISPLAY=socket, DISPLAY=display, GDK_BACKEND="wayland", XDG_SESSION_TYPE="wayland")
            return
        if self.backend == "sway":
            self.start_sway()
            return
        read, write = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                   pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise SessionError("Xvfb did not start")
        self.env.update(DISPLAY=f":{number}", GDK_BACKEND="x11", XDG_SESSION_TYPE="x11")
        # A desktop background in the product's colours rather than X's black. (display sets the root
        # window's background and reports status 1 even then.)
        wallpaper = self.root / "wallpaper.png"
        self.run(["convert", "-size", "1920x1080", "radial-gradient:#1b4a66-#04070d", str(wallpaper)])
        self.run(["display", "-window", "root", str(wallpaper)], check=False)

    def start_sway(self):
        """sway headless, a wlroots desktop: its IPC tells which window has the focus. A window brought
        forward by an activation takes the focus (a user's choice in sway; its default only marks it
        urgent). Without Xwayland: every client here speaks Wayland, and an X server of sway's would claim
        an X display number beside the X11 sessions' Xvfb."""
        config = self.root / "sway.conf"
        config.write_text("output HEADLESS-1 resolution 1920x1080 background #1b4a66 solid_color\n"
                          "focus_on_window_activation focus\n"
                          "xwayland disable\n"
                          "default_border none\n")
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        env = {**self.env, "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "XDG_CURRENT_DESKTOP": "sway"}
        command = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            # sway refuses to run as root; inside a user namespace of its own it runs as an ordinary user.
            command = ["unshare", "--user", "--map-user=1000", "--map-group=1000", *command]
        self.spawn("sway", command, env=env)
        socket = wait_until(lambda: next(runtime.glob("wayland-*[0-9]"), None), "sway's Wayland socket", 30)
        ipc = wait_until(lambda: next(runtime.glob("sway-ipc.*.sock"), None), "sway's IPC socket", 30)
        self.env.update(WAYLAND_DISPLAY=socket.name, SWAYSOCK=str(ipc), GDK_BACKEND="wayland",
                        XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway")
        wait_until(lambda: self.run(["swaymsg", "-t", "get_outputs"], check=False).strip().startswith("["),
                   "sway answering on its IPC", 30)

    def start_bus(self):
        read, write = os.pipe()
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write}"],
                   pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise SessionError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_notification_server(self):
        # The application's icon where an installed one would be, so alerts show it.
        icons = Path(self.env["XDG_DATA_HOME"]) / "icons/hicolor/128x128/apps"
        icons.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / "icons/128x128.png", icons / f"{DEMO_IDENTIFIER}.png")
        config = self.root / "dunstrc"
        config.write_text(DUNSTRC + f"\n[global]\n    icon_path = {icons}\n")
        # Under weston, through Xwayland: weston lacks the layer-shell protocol dunst draws with on Wayland.
        env = self.env
        if self.backend == "weston":
            env = {key: value for key, value in self.env.items() if key != "WAYLAND_DISPLAY"}
        self.start_peer("dunst", ["dunst", "-config", str(config)], env=env)

    def start_tray_host(self):
        """The StatusNotifierWatcher, then a tray bar along the bottom edge. The host's own watcher
        (--watcher) is not used: the host may ask for the watcher before that one owns the name, and die.
        Under sway the bar is waybar, whose tray module serves the watcher itself."""
        if self.backend == "sway":
            config = self.root / "waybar.json"
            config.write_text(json.dumps({"position": "bottom", "height": 40, "modules-right": ["tray"],
                                          "tray": {"icon-size": 24, "spacing": 8}}))
            style = self.root / "waybar.css"
            style.write_text("* { font-family: 'DejaVu Sans'; font-size: 13px; }\n"
                             "window#waybar { background: #0d1320; color: #e8edf5; }\n"
                             "#tray { padding: 0 12px; }\n")
            self.start_peer("waybar", ["waybar", "--config", str(config), "--style", str(style)])
            return
        self.start_peer("watcher", ["status-notifier-watcher"])
        self.start_peer("tray", ["gtk-sni-tray-standalone", "--bottom", "--end", "--size", "40", "--padding", "6",
                                 "--color", "#0d1320"],
                        env={**self.env, "GDK_BACKEND": "x11", "GTK_THEME": "Adwaita:dark"})

    def start_peer(self, name: str, command: list[str], env: dict | None = None) -> subprocess.Popen:
        process = start_peer(lambda: self.spawn(name, command, env), command, env or self.env)
        self.peers[name] = (command, env, process)
        return process

    def revive_peers(self):
        """Starts again, and waits for, each peer that died after it got ready: a watcher before the host
        that registers with it. Whoever waits on a peer calls this, so a wait never outlasts the peer."""
        for name, (command, env, process) in list(self.peers.items()):
            if process.poll() is not None:
                print(f"{name} died (status {process.returncode}); starting it again", file=sys.stderr)
                self.start_peer(name, command, env)

    def start_demo_host(self) -> "DemoHost":
        host = DemoHost(self)
        host.start()
        return host

    def start_everything(self) -> "DemoHost":
        self.start_display()
        self.start_bus()
        self.start_notification_server()
        self.start_tray_host()
        return self.start_demo_host()

    # -- the session bus

    def gdbus(self, destination: str, path: str, method: str, *args: str) -> str:
        # "--" keeps arguments such as -1 from being read as options.
        return self.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                         "--method", method, "--", *args])

    def press(self, name: str, application: str = DEMO_IDENTIFIER, timeout: float = 20):
        """Presses the button (switch, link) of that accessible name in the windows of `application` (its
        program name, which the shell sets to its identifier)."""
        # Debian's interpreter has the GObject bindings that AT-SPI needs; another one on PATH may not.
        python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
        command = [python, str(Path(__file__).with_name("accessibility.py")), "press", name,
                   "--application", application, "--timeout", str(timeout)]
        answer = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout + 30)
        if answer.returncode != 0:
            raise SessionError(answer.stderr.strip().splitlines()[-1] if answer.stderr.strip() else
                               f"pressing {name!r} failed")

    # -- the X display

    def windows(self) -> dict[str, str]:
        """Title → window id of the viewable top-level windows (there is no window manager on X11). On
        Wayland: sway's views by their container id; under weston, which has no way to ask, the shell's
        windows that AT-SPI says are showing, by title."""
        if self.backend == "sway":
            return {view["name"]: str(view["id"]) for view in self.sway_views()}
        if self.backend == "weston":
            python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
            out = self.run([python, str(Path(__file__).with_name("accessibility.py")), "windows",
                            "--application", DEMO_IDENTIFIER], check=False)
            return {title: title for title in out.splitlines() if title}
        out = self.run(["xwininfo", "-root", "-children"], check=False)
        found = {}
        for window_id, title in re.findall(r'^\s+(0x[0-9a-f]+) "(.*)":', out, re.MULTILINE):
            state = self.run(["xwininfo", "-id", window_id], check=False)
            if "IsViewable" in state:
                found.setdefault(title, window_id)
        return found

    def sway_views(self) -> list[dict]:
        """sway's mapped views (windows), each as its tree node."""
        try:
            tree = json.loads(self.run(["swaymsg", "-t", "get_tree", "--raw"]))
        except (SessionError, ValueError):
            return []
        views, nodes = [], [tree]
        while nodes:
            node = nodes.pop()
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                views.append(node)
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return views

    def focused_window(self) -> str | None:
        """The title of the window with the keyboard focus (sway only)."""
        return next((view["name"] for view in self.sway_views() if view.get("focused")), None)

    def activation_token(self) -> str:
        """A fresh xdg-activation token from the compositor, as a launcher gets one on a key press before it
        starts a program or hands a link on (sway only: a key press goes in through its virtual keyboard).
        The launcher's window closes again, and the focus goes back where it was."""
        python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
        launcher = self.spawn("launcher", [python, str(Path(__file__).with_name("launcher.py"))],
                              stdout=subprocess.PIPE)
        try:
            wait_until(lambda: self.focused_window() == "launcher", "the launcher focused", 20)
            # sway may call the launcher focused before the launcher has the keyboard: press again until
            # it answers.
            def answered():
                self.run(["wtype", "x"])
                return select.select([launcher.stdout], [], [], 1.0)[0]
            wait_until(answered, "the launcher's token", 20)
            token = launcher.stdout.readline().decode().strip()
        finally:
            stop(launcher)
            launcher.stdout.close()
        wait_until(lambda: "launcher" not in self.windows(), "the launcher closed", 20)
        if not token or token == "None":
            raise SessionError("the compositor gave no activation token")
        return token

    def geometry(self, window_title: str) -> tuple[int, int, int, int]:
        """x, y, width, height on screen of the viewable window of that title."""
        window = self.windows().get(window_title)
        if window is None:
            raise SessionError(f"no window {window_title!r} on screen")
        info = self.run(["xwininfo", "-id", window])
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def window_size(self, window_title: str) -> tuple[int, int]:
        """Width and height of the window of that title as the display shows it: X11 and sway draw the frame
        themselves, so this is the window's own size; under weston it includes the toolkit's client-side
        decorations (the title bar and the shadow around it), read over AT-SPI."""
        if self.backend == "x11":
            return self.geometry(window_title)[2:]
        if self.backend == "sway":
            view = next((view for view in self.sway_views() if view["name"] == window_title), None)
            if view is None:
                raise SessionError(f"no window {window_title!r} on screen")
            return view["rect"]["width"], view["rect"]["height"]
        python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
        out = self.run([python, str(Path(__file__).with_name("accessibility.py")), "windows", "--sizes",
                        "--application", DEMO_IDENTIFIER])
        for line in out.splitlines():
            title, _, size = line.partition("\t")
            if title == window_title:
                width, height = map(int, size.split("x"))
                return width, height
        raise SessionError(f"no window {window_title!r} on screen")

    def pointer(self, x: int, y: int, button: int | None = None):
        """Moves the pointer there and, with a button, clicks it, as the user's hand would."""
        self.run(["xdotool", "mousemove", str(x), str(y)])
        if button is not None:
            self.run(["xdotool", "click", str(button)])

    def key(self, name: str):
        self.run(["xdotool", "key", name])

    def screenshot(self, path: Path, window_title: str | None = None, crop: str | None = None) -> Path:
        """The whole screen, or one window by title; `crop` is an ImageMagick geometry such as 320x48+0+0."""
        if self.backend == "sway":
            command = ["grim"]
            if crop:
                width, height, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", crop).groups())
                command += ["-g", f"{x},{y} {width}x{height}"]
            self.run([*command, str(path)])
            return path
        if self.backend != "x11":
            raise SessionError("screenshots are taken on X11 and under sway only")
        command = ["import", "-display", self.env["DISPLAY"], "-window", "root"]
        if window_title is not None:
            # What the screen shows where the window is: web views draw into windows of their own.
            x, y, width, height = self.geometry(window_title)
            command += ["-crop", f"{width}x{height}+{x}+{y}", "+repage"]
        if crop:
            command += ["-crop", crop, "+repage"]
        self.run([*command, str(path)])
        return path


def stop(process: subprocess.Popen, timeout: float = 10) -> int | None:
    """Ends a process group started by `Session.spawn` (SIGTERM, then SIGKILL) and returns its status."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout)
    return process.returncode


class DemoHost:
    """The demo host on http://localhost:3000, and the platform calls that the tour and the tests make."""

    def __init__(self, session: Session):
        self.session = session
        self.process: subprocess.Popen | None = None

    def start(self):
        if self._call("GET", "/healthz") is not None:
            raise SessionError(f"{DEMO_ORIGIN} is already taken by another program; stop it and run again")
        self.process = self.session.spawn("demo-host", [sys.executable, str(DEMO_HOST), "--port", str(DEMO_PORT)])

        def ready():
            if self.process.poll() is not None:
                raise SessionError("the demo host did not start (see logs/demo-host.log)")
            return self._call("GET", "/healthz") is not None
        wait_until(ready, "the demo host", 20)

    def _call(self, method: str, path: str, body: dict | None = None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(DEMO_ORIGIN + path, data=data, method=method)
        try:
            with urllib.request.urlopen(request, timeout=5) as answer:
                return json.loads(answer.read() or b"null")
        except (urllib.error.URLError, OSError, ValueError):
            return None

    def raise_notification(self, severity: str) -> dict:
        notification = self._call("POST", "/api/notifications", {"severity": severity})
        if not notification:
            raise SessionError("the demo host did not raise the notification")
        return notification

    def mark_all_read(self):
        self._call("POST", "/api/notifications/read")

    def desktop_client(self) -> dict:
        """{"state": the desktop state the page last received, "reports": how many it posted}."""
        return self._call("GET", "/api/desktop") or {"state": None, "reports": 0}

    def platform(self) -> dict:
        """The platform as a signed-in page reads it: notifications (newest first), instances, ..."""
        return self._call("GET", "/api/state") or {}


class Shell:
    """One launch of the shell's executable inside the session."""

    def __init__(self, session: Session, executable: str, identifier: str = DEMO_IDENTIFIER):
        self.session = session
        self.executable = executable
        self.identifier = identifier
        self.process: subprocess.Popen | None = None

    @property
    def state_file(self) -> Path:
        return Path(self.session.env["XDG_DATA_HOME"]) / self.identifier / "desktop-shell.json"

    def start(self, *args: str) -> "Shell":
        self.process = self.session.spawn("shell", [self.executable, *args])
        return self

    def launch_again(self, *args: str, timeout: float = 30) -> int:
        """A second launch, as a user or the system would start it; returns its exit status."""
        process = self.session.spawn("second-launch", [self.executable, *args])
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            stop(process)
            raise SessionError(f"the second launch was still running after {timeout:.0f} s") from None

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout: float) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SessionError(f"the shell was still running after {timeout:.0f} s") from None

    def state(self) -> dict:
        try:
            return json.loads(self.state_file.read_text())["desktop"]
        except (OSError, ValueError, KeyError, TypeError):
            return {}

    def wait_for_state(self, what: str, check, timeout: float = 30) -> dict:
        def matched():
            if self.process is not None and self.process.poll() is not None:
                raise SessionError(f"the shell exited with status {self.process.returncode} "
                                   "(see logs/shell.log)")
            state = self.state()
            return state if state and check(state) else None
        return wait_until(matched, what, timeout)


class Notifications:
    """What dunst shows and has shown."""

    def __init__(self, session: Session):
        self.session = session

    def displayed(self) -> int:
        out = self.session.run(["dunstctl", "count", "displayed"], check=False).strip()
        return int(out) if out.isdigit() else 0

    def close_all(self):
        self.session.run(["dunstctl", "close-all"], check=False)

    def history(self) -> list[dict]:
        """Closed notifications, newest first: {summary, body, appname}."""
        try:
            data = json.loads(self.session.run(["dunstctl", "history"]))["data"][0]
        except (SessionError, ValueError, KeyError, IndexError):
            return []
        return [{key: entry[key]["data"] for key in ("summary", "body", "appname")} for entry in data]


class Tray:
    """The shell's StatusNotifierItem and its dbusmenu, as a tray host sees them."""

    def __init__(self, session: Session):
        self.session = session

    def items(self) -> list[str]:
        try:
            out = self.session.gdbus(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                     WATCHER, "RegisteredStatusNotifierItems")
        except SessionError:
            return []
        return re.findall(r"'([^']+)'", out)

    def item(self, timeout: float = 30) -> tuple[str, str]:
        """(bus name, object path) of the one registered item."""
        def registered():
            self.session.revive_peers()
            return (self.items() or [None])[0]
        entry = wait_until(registered, "a tray item registered with the watcher", timeout)
        name, slash, path = entry.partition("/")
        return name, (slash + path) if slash else "/StatusNotifierItem"

    def property(self, name: str) -> str:
        bus_name, path = self.item()
        return self.session.gdbus(bus_name, path, "org.freedesktop.DBus.Properties.Get",
                                  "org.kde.StatusNotifierItem", name)

    def texts(self, name: str) -> list[str]:
        """The strings of a property, e.g. the tooltip's title and text."""
        return [text.replace("\\'", "'") for text in re.findall(r"'((?:[^'\\]|\\.)*)'", self.property(name))]

    def activate(self):
        bus_name, path = self.item()
        self.session.gdbus(bus_name, path, "org.kde.StatusNotifierItem.Activate", "0", "0")

    def menu(self) -> dict[str, int]:
        """Label → item id of the tray menu."""
        bus_name, _ = self.item()
        menu_path = re.search(r"objectpath '([^']+)'", self.property("Menu"))
        if not menu_path:
            raise SessionError("the tray item has no menu")
        layout = self.session.gdbus(bus_name, menu_path.group(1), "com.canonical.dbusmenu.GetLayout", "0", "-1",
                                    "[]")
        return {label: int(item_id) for item_id, label in
                re.findall(r"\((\d+), \{[^{}]*?'label': <'((?:[^'\\]|\\.)*)'>", layout)}

    def click(self, label: str):
        """Clicks a menu item as a tray host does: the dbusmenu event "clicked" for its id."""
        items = self.menu()
        if label not in items:
            raise SessionError(f"the tray menu has no item {label!r} (it has {sorted(items)})")
        bus_name, _ = self.item()
        menu_path = re.search(r"objectpath '([^']+)'", self.property("Menu")).group(1)
        self.session.gdbus(bus_name, menu_path, "com.canonical.dbusmenu.Event", str(items[label]), "clicked",
                           "<int32 0>", str(int(time.time()) & 0xFFFFFFFF))
