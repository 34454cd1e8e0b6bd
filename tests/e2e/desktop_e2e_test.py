#!/usr/bin/env python3
"""The real executable, installed as a user installs it (the bundle tarball unpacked, then
`--integrate` for its desktop entry and link handler), against real desktop peers: dunst as the
notification server (read back with dunstctl), a tray host with its StatusNotifierWatcher (driven over
StatusNotifierItem and dbusmenu), xdg-open, AT-SPI to press buttons in the pages, and the demo host as the
hosted application. Each test gets a desktop of its own (tools/demo-tour/session.py), and the whole suite runs
on three: X11 (Xvfb), weston headless and sway headless (with waybar as its tray host). Where Wayland keeps
something from clients (the X11 startup id, window positions), the Wayland runs check what it does instead:
under sway, the window an activation brings forward has the focus; a restarted main window has its size and
maximised state back.

usage: desktop_e2e_test.py --bundle korvanta-desktop-<version>-linux-<arch>.tar.gz [--artifacts DIR]
                           [unittest arguments]"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/demo-tour"))
from session import (BACKENDS, CONTROL_CENTER_TITLE, DEMO_IDENTIFIER, MAIN_WINDOW_TITLE,  # noqa: E402
                     Notifications, Session, SessionError, Shell, Tray, enter_private_network, stop, wait_until)

ARGS = None
WAIT = 45  # seconds; generous, the machine may be busy
PERSISTED = ("lastRemoteRoute", "currentDesktopRoute", "hideToTray", "notificationsEnabled", "defaultDesktopRoute",
             "updaterChannel", "unreadCount", "criticalAlertCount", "authRequired", "pendingDeepLinks",
             "recentNotifications")


class DesktopTestCase(unittest.TestCase):
    backend = "x11"

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="korvanta-e2e-"))
        self.session = Session(self.root, self.backend)
        self.shell = Shell(self.session, self.install())
        self.alerts = Notifications(self.session)
        self.tray = Tray(self.session)
        self.host = self.session.start_everything()

    def install(self) -> str:
        """Unpacks the bundle into the session's home and integrates it; returns its executable."""
        target = self.session.home / "Applications"
        target.mkdir()
        self.session.run(["tar", "-xzf", ARGS.bundle, "-C", str(target)])
        (bundle,) = target.iterdir()
        executable = bundle / "bin" / "korvanta-desktop"
        self.session.run([str(executable), "--integrate"])
        return str(executable)

    def tearDown(self):
        result = self._outcome.result
        failed = any(test is self for test, _ in result.errors + result.failures)
        if failed and ARGS.artifacts and self.backend in ("x11", "sway"):
            try:
                self.session.screenshot(Path(ARGS.artifacts) / f"{self.id()}.png")
            except SessionError:
                pass
        self.session.close()
        if failed:
            for log in sorted(self.session.logs.glob("*.log")):
                print(f"\n--- {log.name} ---\n{log.read_text(errors='replace')[-3000:]}", file=sys.stderr)
        shutil.rmtree(self.root, ignore_errors=True)

    # -- steps the tests share

    def start_shell(self, *args: str) -> dict:
        """Starts the shell and waits until the dashboard has reported its notifications."""
        self.shell.start(*args)
        return self.wait_for_dashboard()

    def wait_for_dashboard(self) -> dict:
        return self.shell.wait_for_state(
            "the dashboard reporting its notifications",
            lambda s: s.get("lastRemoteRoute", "").startswith("/dashboard") and s.get("recentNotifications"),
            WAIT)

    def wait_for_alert(self, notification: dict):
        """Waits until the shell raised the alert for `notification` and dunst has shown it."""
        self.shell.wait_for_state(f"the alert for {notification['id']}",
                                  lambda s: s.get("lastNativeNotificationId") == notification["id"], WAIT)
        wanted = (notification["title"], notification["body"])

        def shown():
            self.session.revive_peers()
            return wanted in self.shown_alerts()
        wait_until(shown, f"dunst showing {wanted}", WAIT)

    def shown_alerts(self) -> list[tuple[str, str]]:
        """(summary, body) of every alert dunst has shown, newest first."""
        self.alerts.close_all()
        return [(entry["summary"], entry["body"]) for entry in self.alerts.history()]

    def page_reports(self) -> int:
        return self.host.desktop_client()["reports"]

    def quit_from_the_tray(self) -> int:
        self.tray.click("Quit Desktop")
        return self.shell.wait_exit(WAIT)

    def shell_windows(self) -> set[str]:
        return {title for title in self.session.windows() if title in (MAIN_WINDOW_TITLE, CONTROL_CENTER_TITLE)}


class AlertTest(DesktopTestCase):
    def test_a_new_unread_notification_alerts_once_and_not_again_after_a_restart(self):
        self.start_shell()
        first = self.host.raise_notification("normal")
        self.wait_for_alert(first)

        stop(self.shell.process)
        reports = self.page_reports()
        self.start_shell()
        # Every apply after the restart, the page's included, sees `first` as the newest unread one.
        wait_until(lambda: self.page_reports() > reports, "the page reporting after the restart", WAIT)
        second = self.host.raise_notification("normal")
        self.wait_for_alert(second)

        shown = self.shown_alerts()
        self.assertEqual(shown.count((first["title"], first["body"])), 1, shown)
        self.assertEqual(shown.count((second["title"], second["body"])), 1, shown)


class StateFileTest(DesktopTestCase):
    def test_the_state_file_matches_what_the_page_received(self):
        self.start_shell()

        def persisted_subsets_agree(newest_id=None):
            received = self.host.desktop_client()["state"] or {}
            stored = self.shell.state()
            if newest_id and (stored.get("recentNotifications") or [{}])[0].get("id") != newest_id:
                return False
            return received and stored and all(stored.get(key) == received.get(key) for key in PERSISTED)

        raised = self.host.raise_notification("critical")
        wait_until(lambda: persisted_subsets_agree(raised["id"]), "the state file and the page's state to agree",
                   WAIT)
        platform = self.host.platform()
        unread = [n for n in platform["notifications"] if not n["read"]]
        stored = self.shell.state()
        self.assertEqual(stored["recentNotifications"], platform["notifications"][:8])
        self.assertEqual(stored["recentNotifications"][0]["id"], raised["id"])
        self.assertEqual((stored["unreadCount"], stored["criticalAlertCount"]),
                         (len(unread), sum(n["priority"] >= 3 for n in unread)))

        # Signing out in the page clears what the shell mirrors, and both sides say so.
        self.session.press("Sign out")
        self.shell.wait_for_state("the signed-out page reported", lambda s: s.get("authRequired"), WAIT)
        wait_until(persisted_subsets_agree, "the state file and the page's state to agree again", WAIT)
        stored = self.shell.state()
        self.assertEqual((stored["lastRemoteRoute"], stored["unreadCount"], stored["criticalAlertCount"],
                          stored["recentNotifications"]), ("/login", 0, 0, []))


class TrayTest(DesktopTestCase):
    def test_the_tray_follows_the_counts_shows_the_control_center_and_quits(self):
        self.start_shell()
        self.host.raise_notification("critical")
        state = self.shell.wait_for_state("one critical alert", lambda s: s.get("criticalAlertCount") == 1, WAIT)
        unread = state["unreadCount"]
        wait_until(lambda: f"Korvanta • {unread} unread • 1 critical" in self.tray.texts("ToolTip"),
                   "the tooltip with the counts", WAIT)
        self.assertIn(str(unread), self.tray_title())

        self.host.mark_all_read()
        wait_until(lambda: "Korvanta • 0 unread" in self.tray.texts("ToolTip"), "the tooltip at 0 unread", WAIT)
        self.assertIn("0", self.tray_title())

        self.tray.activate()
        wait_until(lambda: CONTROL_CENTER_TITLE in self.session.windows(), "the Control Center on screen", WAIT)
        self.assertEqual(self.shell.state()["currentDesktopRoute"], "/desktop")

        self.assertEqual(self.quit_from_the_tray(), 0)

    def tray_title(self) -> list[str]:
        """The unread count as tray hosts show it next to the icon (the item's title or its label)."""
        return self.tray.texts("Title") + self.tray.texts("XAyatanaLabel")


class AutostartTest(DesktopTestCase):
    def test_the_autostart_entry_starts_the_shell_minimized_with_only_the_tray(self):
        self.start_shell()
        # The page's desktop badge opens the Control Center's settings, where the switch is.
        self.session.press("Korvanta Desktop settings")
        self.shell.wait_for_state("the Control Center on Settings",
                                  lambda s: s.get("currentDesktopRoute") == "/desktop/settings", WAIT)
        self.session.press("Launch on login")
        entry = Path(self.session.env["XDG_CONFIG_HOME"]) / "autostart" / f"{DEMO_IDENTIFIER}.desktop"
        wait_until(entry.exists, f"the autostart entry {entry}", WAIT)
        stop(self.shell.process)

        exec_line = next(line.partition("=")[2] for line in entry.read_text().splitlines()
                         if line.startswith("Exec="))
        # As a session starts it: the Exec line's words, without field codes.
        command = [word for word in shlex.split(exec_line) if not (len(word) == 2 and word.startswith("%"))]
        self.shell.process = self.session.spawn("autostarted", command)
        self.tray.item(WAIT)
        # The shell answers on its event loop, which runs only once start-up has chosen its first window.
        self.tray.property("Title")
        self.assertTrue(self.shell.running())
        self.assertEqual(self.shell_windows(), set())


class PeerTest(DesktopTestCase):
    def test_a_tray_panel_that_died_is_started_again_and_the_icon_comes_back(self):
        self.start_shell()
        self.tray.item(WAIT)
        # The panel and its watcher die together, as when the host loses the race for the watcher at start.
        for name in ("tray", "watcher") if self.backend != "sway" else ("waybar",):
            stop(self.session.peers[name][2])
        self.assertEqual(self.tray.items(), [])
        self.tray.item(WAIT)
        self.tray.activate()
        wait_until(lambda: CONTROL_CENTER_TITLE in self.session.windows(), "the Control Center on screen", WAIT)


class RecoveryTest(DesktopTestCase):
    def test_a_killed_web_content_process_is_recovered_and_the_bridge_works_again(self):
        self.start_shell()
        # The web content processes themselves: inside the sandbox they are bubblewrap's children, not the
        # shell's.
        web_processes = []
        family = [self.shell.process.pid]
        while family:
            for child in Path(f"/proc/{family.pop()}/task").glob("*/children"):
                try:
                    for pid in map(int, child.read_text().split()):
                        family.append(pid)
                        if Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].endswith(b"/WebKitWebProcess"):
                            web_processes.append(pid)
                except OSError:
                    pass  # gone meanwhile
        self.assertTrue(web_processes, "the shell has no web content process")
        reports = self.page_reports()
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)

        wait_until(lambda: self.page_reports() > reports, "the reloaded page reporting", WAIT)
        raised = self.host.raise_notification("critical")
        self.wait_for_alert(raised)
        self.assertTrue(self.shell.running())


class PlaceTest(DesktopTestCase):
    """The main window comes back after a restart with its size and its maximised state, and where it was
    on X11 (Wayland keeps positions from clients). What a user can do to a window differs:
    - X11 (Xvfb, no window manager): the user moves and resizes it. A window that comes back maximised
      asks for it (_NET_WM_STATE); with nobody there to grant it, it keeps its own size.
    - sway tiles every new window and tells it that it is maximised (the shell's own request to be maximised
      changes nothing there). The user floats the window and resizes it; floated again after the restart,
      it has that size back.
    - weston has no way in for a user's hand: the place is stored as the shell writes it. A window there
      carries the toolkit's decorations (title bar and shadow) around its size."""

    NORMAL = (1200, 800)
    DECORATIONS = (64, 100)  # at most, under weston

    def test_the_main_window_comes_back_with_its_size_and_maximised_state(self):
        self.start_shell()
        if self.backend == "weston":
            self.assertEqual(self.quit_from_the_tray(), 0)
            self.store_place(maximized=False)
        else:
            window = self.main_window()
            if self.backend == "x11":
                self.session.run(["xdotool", "windowsize", window, *map(str, self.NORMAL)])
                self.session.run(["xdotool", "windowmove", window, "100", "80"])
            else:
                self.wait_for_place("the tiled window remembered as maximised", lambda p: p["maximized"])
                self.sway(window, "floating enable, resize set {} {}, move position 100 80".format(*self.NORMAL))
            self.wait_for_place("the new size remembered", lambda p: self.size_of(p) == (*self.NORMAL, False))
            self.assertEqual(self.quit_from_the_tray(), 0)

        self.start_shell()
        window = self.main_window()
        if self.backend == "sway":
            self.wait_for_place("the window tiled again", lambda p: self.size_of(p) == (*self.NORMAL, True))
            self.sway(window, "floating enable")
        wait_until(lambda: self.shows_normal_size(), f"the main window at {self.NORMAL}", WAIT)
        if self.backend == "x11":
            self.assertEqual(self.session.geometry(MAIN_WINDOW_TITLE)[:2], (100, 80))

        # Maximised when it went: it comes back maximised, and keeps the size to come back to from there.
        self.assertEqual(self.quit_from_the_tray(), 0)
        self.store_place(maximized=True)
        self.start_shell()
        window = self.main_window()
        if self.backend == "x11":
            wm_state = self.session.run(["xprop", "-id", window, "_NET_WM_STATE"])
            self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ", wm_state)
            self.assertTrue(self.shows_normal_size())
        else:
            # The whole screen but the panel: weston's at the top, waybar at the bottom.
            screen = (1920, 1048) if self.backend == "weston" else (1920, 1040)
            wait_until(lambda: self.session.window_size(MAIN_WINDOW_TITLE) == screen, f"the window at {screen}",
                       WAIT)
        self.assertEqual(self.size_of(self.place()), (*self.NORMAL, True))

    def main_window(self) -> str:
        return wait_until(lambda: self.session.windows().get(MAIN_WINDOW_TITLE), "the main window on screen", WAIT)

    def sway(self, window: str, command: str):
        self.session.run(["swaymsg", f"[con_id={window}] {command}"])

    def place(self) -> dict:
        """What the state file keeps of the main window."""
        try:
            return json.loads(self.shell.state_file.read_text())["windows"]["main-app"]
        except (OSError, ValueError, KeyError, TypeError):
            return {}

    def wait_for_place(self, what: str, check) -> dict:
        return wait_until(lambda: (lambda p: p if p and check(p) else None)(self.place()), what, WAIT)

    @staticmethod
    def size_of(place: dict) -> tuple:
        return place.get("width"), place.get("height"), place.get("maximized")

    def store_place(self, maximized: bool):
        """The main window's place as the shell writes it, with the shell not running."""
        document = json.loads(self.shell.state_file.read_text())
        width, height = self.NORMAL
        document.setdefault("windows", {})["main-app"] = {"x": 100, "y": 80, "width": width, "height": height,
                                                          "maximized": maximized}
        self.shell.state_file.write_text(json.dumps(document))

    def shows_normal_size(self) -> bool:
        width, height = self.session.window_size(MAIN_WINDOW_TITLE)
        extra = self.DECORATIONS if self.backend == "weston" else (0, 0)
        return (0 <= width - self.NORMAL[0] <= extra[0]) and (0 <= height - self.NORMAL[1] <= extra[1])


class LinkTest(DesktopTestCase):
    def xdg_open(self, url: str, token: str | None = None):
        """xdg-open as a browser or another program calls it, with the launcher's activation token (on
        Wayland) or startup id (on X11); it returns once the launch it made ended."""
        env = None
        if token:
            variable = "DESKTOP_STARTUP_ID" if self.backend == "x11" else "XDG_ACTIVATION_TOKEN"
            env = dict(self.session.env, **{variable: token})
        return self.session.spawn("xdg-open", ["xdg-open", url], env=env)

    def startup_id(self, window_title: str) -> str | None:
        """The startup id the shell gave its windows (on their client leader), with which a window manager
        lets a window that a launch brought forward take the focus."""
        window = self.session.windows()[window_title]
        leader = re.search(r"# (0x[0-9a-f]+)", self.session.run(["xprop", "-id", window, "WM_CLIENT_LEADER"]))
        value = re.search(r'= "(.*)"', self.session.run(["xprop", "-id", leader.group(1), "_NET_STARTUP_ID"]))
        return value and value.group(1)

    def launcher_token(self) -> str | None:
        """X11: a startup id of our own making. sway: a token the compositor gave a launcher on a key
        press. weston has no way in for a key press, so no token there."""
        if self.backend == "x11":
            return "e2e-launcher-1_TIME4242"
        return self.session.activation_token() if self.backend == "sway" else None

    def assert_brought_forward(self, title: str, token: str):
        """X11: the window carries the launcher's startup id. sway: the window has the focus."""
        if self.backend == "x11":
            self.assertEqual(self.startup_id(title), token)
        else:
            wait_until(lambda: self.session.focused_window() == title, f"{title!r} with the focus", WAIT)

    def test_links_opened_with_xdg_open_reach_the_running_instance_or_start_one(self):
        self.start_shell()
        # The launcher's token travels with the link to the running instance.
        token = self.launcher_token()
        self.assertEqual(self.xdg_open("korvanta://desktop/links", token).wait(WAIT), 0)
        state = self.shell.wait_for_state("the Control Center on Links",
                                          lambda s: s.get("currentDesktopRoute") == "/desktop/links", WAIT)
        self.assertEqual(state["pendingDeepLinks"][0], "korvanta://desktop/links")
        wait_until(lambda: CONTROL_CENTER_TITLE in self.session.windows(), "the Control Center on screen", WAIT)
        if token:
            self.assert_brought_forward(CONTROL_CENTER_TITLE, token)

        token = None if self.backend == "x11" else self.launcher_token()
        self.assertEqual(self.xdg_open("korvanta://dashboard/instances", token).wait(WAIT), 0)
        self.shell.wait_for_state("the main window on Instances",
                                  lambda s: s.get("lastRemoteRoute") == "/dashboard/instances", WAIT)
        wait_until(lambda: (self.host.desktop_client()["state"] or {}).get("lastRemoteRoute")
                   == "/dashboard/instances", "the Instances page reporting", WAIT)
        if token:
            self.assert_brought_forward(MAIN_WINDOW_TITLE, token)
        self.assertEqual(self.quit_from_the_tray(), 0)

        # With no instance running, the same command starts one on that page.
        reports = self.page_reports()
        self.shell.process = self.xdg_open("korvanta://dashboard/instances")
        wait_until(lambda: self.page_reports() > reports
                   and self.host.desktop_client()["state"]["lastRemoteRoute"] == "/dashboard/instances",
                   "the new instance's page reporting from Instances", WAIT)
        wait_until(lambda: MAIN_WINDOW_TITLE in self.session.windows(), "the main window on screen", WAIT)
        self.assertEqual(self.quit_from_the_tray(), 0)


class SwayTest(DesktopTestCase):
    """What only a wlroots desktop shows: waybar's tray with the icon and its menu, and the focus that an
    activation token gives the window an alert click brings forward."""

    backend = "sway"

    def test_waybar_shows_the_icon_and_its_menu_and_a_menu_item_works(self):
        self.start_shell()
        self.tray.item(WAIT)
        # waybar draws the icon once it has read the item; the bar is the bottom 40 pixels.
        bar = Path(ARGS.artifacts or self.root) / "sway-waybar-tray.png"
        wait_until(lambda: self.bar_has_icon(bar), "waybar drawing the icon", WAIT)
        self.assertIn("Quit Desktop", self.tray.menu())
        # A menu item, clicked as the host does (dbusmenu's "clicked" event).
        self.tray.click("Open Control Center")
        wait_until(lambda: CONTROL_CENTER_TITLE in self.session.windows(), "the Control Center on screen", WAIT)
        self.session.screenshot(bar.with_name("sway-desktop.png"))
        self.assertEqual(self.quit_from_the_tray(), 0)

    def bar_has_icon(self, path: Path) -> bool:
        """Whether the bar shows more than its background: the icon's pixels."""
        self.session.screenshot(path, crop="1920x40+0+1040")
        colours = self.session.run(["convert", str(path), "-format", "%k", "info:"]).strip()
        return int(colours or 0) > 2

    def test_an_alert_click_brings_the_main_window_forward_on_its_page(self):
        self.start_shell()
        self.tray.activate()
        wait_until(lambda: self.session.focused_window() == CONTROL_CENTER_TITLE, "the Control Center focused",
                   WAIT)
        self.alerts.close_all()
        raised = self.host.raise_notification("critical")
        self.shell.wait_for_state(f"the alert for {raised['id']}",
                                  lambda s: s.get("lastNativeNotificationId") == raised["id"], WAIT)
        wait_until(lambda: self.alerts.displayed() == 1, "dunst showing the alert alone", WAIT)
        # The user's click on the alert: its default action.
        self.session.run(["dunstctl", "action", "0"])
        self.shell.wait_for_state("the main window on the alert's page",
                                  lambda s: s.get("lastRemoteRoute") == raised["actionUrl"], WAIT)
        # The focus stays with the Control Center here: dunst 1.9 hands no activation token with the click,
        # and wlroots refuses a token the shell asks for without an input event of its own. A server that
        # sends ActivationToken gives the shell the token, which then goes the second launch's way
        # (LinkTest_sway).


# The whole suite on each display: the classes above run on X11; each gets a twin per Wayland compositor.
for _backend in BACKENDS[1:]:
    for _case in (AlertTest, StateFileTest, TrayTest, AutostartTest, PeerTest, RecoveryTest, PlaceTest, LinkTest):
        _name = f"{_case.__name__}_{_backend}"
        globals()[_name] = type(_name, (_case,), {"backend": _backend, "__module__": __name__})
del _backend, _case, _name  # or the loader would find the last case once more under its loop name


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True, help="the bundle tarball of the demo build")
    parser.add_argument("--artifacts", help="folder for screenshots of failed tests")
    ARGS, rest = parser.parse_known_args()
    ARGS.bundle = str(Path(ARGS.bundle).resolve())
    enter_private_network()
    if ARGS.artifacts:
        Path(ARGS.artifacts).mkdir(parents=True, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
