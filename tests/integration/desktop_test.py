#!/usr/bin/env python3
"""The shell's test build run for real: WebKitGTK windows on a display of the test's own, a private
session bus and XDG tree, and a local server as the hosted application. Pages drive the commands through
window.korvantaDesktop and report what they got back to the server.

usage: desktop_test.py --shell EXE --x11-windows EXE --sni-probe EXE [--artifacts DIR] [unittest arguments]"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import HOSTED_ORIGIN, Display, Server, Shell, page, seed_state

ARGS = None


def tray_desktop() -> list[list[str]]:
    """Debian's StatusNotifierWatcher and a host registered with it, so the shell hides to its tray: the
    probe stands in for a panel where nothing is drawn."""
    return [["status-notifier-watcher"], [ARGS.sni_probe, "host"]]


class ShellTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cert_dir = Path(tempfile.mkdtemp(prefix="korvanta-it-cert-"))
        cls.cert, key = harness.make_certificate(cls.cert_dir)
        cls.server = Server(cls.cert, key)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def setUp(self):
        self.home = harness.temp_home()
        self.display = Display()
        self.shell = None
        self.reports = self.server.reports = harness.Reports()
        self.server.control_center_calls = []

    def tearDown(self):
        if self.shell is not None:
            failed = any(error for _, error in self._outcome.result.errors + self._outcome.result.failures
                         if _ is self)
            if failed and ARGS.artifacts:
                self.shell.screenshot(Path(ARGS.artifacts) / f"{self.id()}.png")
            # A shell that stopped answering shows where each of its threads waits (printed last, so a
            # log's tail keeps it).
            stacks = self.shell.stacks() if failed and self.shell.running() else ""
            self.shell.stop()
            if failed:
                print(f"\n--- shell output of {self.id()} ---\n{self.shell.output()}", file=sys.stderr)
                print(f"--- reports ---\n{json.dumps(self.reports.all(), indent=1)[:4000]}", file=sys.stderr)
                print(f"--- requests ---\n{self.server.requests}", file=sys.stderr)
                if stacks:
                    print(f"--- the shell's threads when it failed ---\n{stacks}", file=sys.stderr)
        self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, desktop=None, **stored):
        """Starts the shell over a state file holding `stored` (when given), on a desktop with a tray unless
        `desktop` names the programs it has instead (see `tray_desktop`)."""
        if stored:
            seed_state(self.home, **stored)
        self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home, args,
                           desktop=tray_desktop() if desktop is None else desktop)
        return self.shell

    def scenario(self, name: str, script: str, origin: str = HOSTED_ORIGIN, body: str = "") -> str:
        """Serves a page running `script` and returns its route."""
        route = f"/scenario/{name}"
        self.server.add_page(origin + route, page(script, body))
        return route

    def control_center_states(self) -> list[dict]:
        return [r["value"] for r in self.reports.all("state-changed")]

    def ready_page(self, name: str, then: str = "") -> str:
        return self.scenario(name, f'await report("ready", location.pathname); {then}')

    def viewable(self, shell: Shell) -> set[str]:
        return {title for title, viewable in shell.windows().items() if viewable}


class HostedApplicationTest(ShellTestCase):
    def test_synced_state_is_returned_saved_and_broadcast(self):
        route = self.scenario("sync", """
            await openControlCenter();
            const synced = await call("desktop_sync_remote_state", { payload: {
              lastRemoteRoute: "/dashboard/instances?tab=running", unreadCount: 3, criticalAlertCount: -2,
              isOnline: false, notificationsEnabled: false,
              recentNotifications: [{ id: "n1", title: "Instance ready", body: "", actionUrl: "/dashboard/instances",
                                      createdAt: 1700000000, read: true, type: "instance", priority: 1 }] } });
            const preferences = await call("desktop_update_preferences",
                                           { updates: { launchOnLogin: true, updaterChannel: "Beta" } });
            const state = await call("desktop_get_state");
            await report("done", { synced, preferences, state });
        """)
        shell = self.start(lastRemoteRoute=route)
        done = self.reports.expect("done")["value"]

        synced = done["synced"]["ok"]
        self.assertEqual(
            {k: synced[k] for k in ("isNativeDesktop", "unreadCount", "criticalAlertCount", "isOnline",
                                    "notificationsEnabled", "lastRemoteRoute")},
            {"isNativeDesktop": True, "unreadCount": 3, "criticalAlertCount": 0, "isOnline": False,
             "notificationsEnabled": True, "lastRemoteRoute": "/dashboard/instances?tab=running"})
        preferences = done["preferences"]["ok"]
        self.assertTrue(preferences["autostartEnabled"])
        self.assertEqual(preferences["updaterChannel"], "stable")
        self.assertEqual(done["state"]["ok"], preferences)

        stored = shell.stored_state()
        self.assertEqual(stored["unreadCount"], 3)
        self.assertEqual(stored["lastRemoteRoute"], "/dashboard/instances?tab=running")
        self.assertEqual([n["id"] for n in stored["recentNotifications"]], ["n1"])
        self.assertNotIn("isOnline", stored)

        entry = self.home / "config" / "autostart" / f"{harness.IDENTIFIER}.desktop"
        self.assertIn("--minimized", entry.read_text())

        # The Control Center page heard both changes.
        self.reports.expect("state-changed", where=lambda r: r["value"]["unreadCount"] == 3)
        self.reports.expect("state-changed", where=lambda r: r["value"]["autostartEnabled"])

    def test_argument_errors_name_the_argument_and_the_command_and_change_nothing(self):
        route = self.scenario("arguments", """
            const errors = {
              updates: await call("desktop_update_preferences", { updates: { hideToTray: "no" } }),
              payload: await call("desktop_sync_remote_state", {}),
              route: await call("desktop_open_main_window", { route: 7 }),
              url: await call("desktop_open_external_url", { url: "file:///etc/passwd" }),
              name: await call("Desktop_Get_State"),
            };
            await report("done", { errors, state: await call("desktop_get_state") });
        """)
        shell = self.start(lastRemoteRoute=route)
        done = self.reports.expect("done")["value"]
        errors = {key: value.get("error", "") for key, value in done["errors"].items()}

        for key, prefix in [("updates", "invalid args `updates` for command desktop_update_preferences: "),
                            ("payload", "invalid args `payload` for command desktop_sync_remote_state: "),
                            ("route", "invalid args `route` for command desktop_open_main_window: ")]:
            self.assertTrue(errors[key].startswith(prefix), errors[key])
        self.assertIn("hideToTray", errors["updates"])
        self.assertEqual(errors["url"], "unsupported external URL scheme")
        self.assertNotEqual(errors["name"], "")
        self.assertTrue(done["state"]["ok"]["hideToTray"])
        self.assertTrue(shell.stored_state()["hideToTray"])

    def test_calls_from_pages_outside_the_grant_are_refused(self):
        # The hosted page tries a window operation it is not granted, hosts a frame of another site that
        # posts to the bridge by hand, then walks through plain http on the same host, another site and
        # the www. variant of the hosted origin. Refused calls try to set 99 unread.
        forbidden = '{ payload: { unreadCount: 99 } }'
        self.server.add_page("https://other.korvanta.test/frame", page(f"""
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvantaBridge;
            let forged;
            try {{
              forged = {{ ok: await handler.postMessage({{ token: "0".repeat(32), cmd: "desktop_sync_remote_state",
                                                          args: JSON.stringify({forbidden}) }}) }};
            }} catch (error) {{ forged = {{ error: String(error) }}; }}
            await report("frame", {{ bridge: typeof window.korvantaDesktop, handler: !!handler, forged }});
            parent.postMessage("frame-done", "*");
        """))
        www = self.scenario("refusals-www", f"""
            await report("www", await call("desktop_sync_remote_state", {{ payload: {{ unreadCount: 5 }} }}));
        """, origin="https://www.app.korvanta.test")
        other = self.scenario("refusals-other", f"""
            await report("other", await call("desktop_sync_remote_state", {forbidden}));
            location.href = "https://www.app.korvanta.test{www}";
        """, origin="https://other.korvanta.test")
        plain = self.scenario("refusals-plain", f"""
            await report("plain", await call("desktop_sync_remote_state", {forbidden}));
            location.href = "https://other.korvanta.test{other}";
        """, origin="http://app.korvanta.test")
        route = self.scenario("refusals", f"""
            await openControlCenter();
            const frameDone = new Promise((resolve) => addEventListener("message", resolve, {{ once: true }}));
            let hide;
            try {{ hide = {{ ok: await window.korvantaDesktop.window.hide() }}; }}
            catch (error) {{ hide = {{ error: String(error) }}; }}
            await report("hide", hide);
            document.body.insertAdjacentHTML("beforeend", '<iframe src="https://other.korvanta.test/frame"></iframe>');
            await frameDone;
            location.href = "http://app.korvanta.test{plain}";
        """)
        shell = self.start(lastRemoteRoute=route)

        self.assertIn("error", self.reports.expect("hide")["value"])
        frame = self.reports.expect("frame")["value"]
        self.assertEqual(frame["bridge"], "undefined")
        self.assertNotIn('"ok"', json.dumps(frame["forged"].get("ok")))
        self.assertIn("error", self.reports.expect("plain")["value"])
        self.assertIn("error", self.reports.expect("other")["value"])
        self.assertEqual(self.reports.expect("www")["value"]["ok"]["unreadCount"], 5)

        self.assertEqual(shell.stored_state()["unreadCount"], 5)
        self.assertNotIn(99, [state["unreadCount"] for state in self.control_center_states()])
        self.assertTrue(shell.windows()["Korvanta"], "the refused hide left the window shown")


    def test_relative_xdg_directories_are_ignored_so_the_session_outlives_a_start_from_another_folder(self):
        """The XDG base directories are absolute paths or nothing. Were a relative one taken as it is, the
        hosted session would be kept below the folder the shell was started in, and a start from another
        folder would sign the user out."""
        route = self.scenario("session", """
            const before = document.cookie;
            document.cookie = "session=kept; max-age=86400; path=/";
            await report("session", before);""")
        # Where the state file is when the variable means nothing.
        seed_state(self.home, lastRemoteRoute=route)
        data_home = self.home / ".local" / "share" / harness.IDENTIFIER
        data_home.mkdir(parents=True)
        shutil.copy(self.home / "data" / harness.IDENTIFIER / "desktop-shell.json", data_home)
        seen = []
        for folder in ("first", "second"):
            (self.home / folder).mkdir()
            self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home, (),
                               desktop=tray_desktop(), wrapper=("env", "-C", str(self.home / folder)),
                               env_changes={"XDG_DATA_HOME": "relative-data", "XDG_CACHE_HOME": "relative-cache"})
            seen.append(self.reports.expect("session")["value"])
            self.shell.stop()
        self.assertEqual(seen, ["", "session=kept"])
        # Other libraries may follow the variable as it is; nothing of ours does.
        self.assertEqual([p for p in (self.home / "first").rglob("*") if harness.IDENTIFIER in p.name], [])

class WindowsTest(ShellTestCase):
    # A window that was never shown has no X window yet: the hidden Control Center of a fresh start is
    # not listed at all.

    def start_with_both_windows_shown(self, name: str, hide_to_tray: bool) -> Shell:
        route = self.ready_page(name, """
            await report("shown", await call("desktop_show_control_center", { route: "/desktop/settings" }));""")
        shell = self.start(lastRemoteRoute=route, hideToTray=hide_to_tray)
        self.assertEqual(self.reports.expect("shown")["value"], {"ok": None})
        shell.wait_until(lambda: self.viewable(shell) >= {"Korvanta", "Korvanta Control Center"},
                         "both windows to show")
        return shell

    def test_normal_start_opens_the_main_app_window_at_the_last_route(self):
        route = self.ready_page("normal")
        shell = self.start(lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("ready")["value"], route)
        shell.wait_until(lambda: "Korvanta" in self.viewable(shell), "the main app window to show")
        self.assertNotIn("Korvanta Control Center", self.viewable(shell))
        if ARGS.artifacts:
            shell.screenshot(Path(ARGS.artifacts) / "normal-start.png")

    def test_minimized_start_shows_no_window_and_runs_no_web_process(self):
        route = self.ready_page("minimized")
        shell = self.start("--minimized", lastRemoteRoute=route)
        shell.wait_started()
        time.sleep(harness.PREPARATION_WAIT)  # long enough for a Normal start to have prepared its Control Center
        self.assertEqual(shell.webkit_processes(), [])
        self.assertEqual(self.viewable(shell), set())
        self.assertNotIn("Korvanta", shell.windows())
        self.assertFalse(any(request.endswith(route) for request in self.server.requests))
        self.assertEqual(self.reports.all(), [])
        self.assertTrue(shell.running())

        # The Control Center's page loads when it is first shown, and reads the state then.
        self.assertEqual(shell.launch().returncode, 0)  # a second start shows it: the main window never opened
        ready = self.reports.expect("control-center-ready")
        self.assertEqual(ready["value"]["lastRemoteRoute"], route)
        shell.wait_until(lambda: self.viewable(shell) == {"Korvanta Control Center"}, "the Control Center")

    def test_closing_hides_the_windows_while_hide_to_tray_is_on(self):
        shell = self.start_with_both_windows_shown("hide-on", hide_to_tray=True)
        shell.close_window("Korvanta")
        shell.close_window("Korvanta Control Center")
        shell.wait_until(lambda: not self.viewable(shell), "both windows to hide")
        time.sleep(1)  # long after the closes were handled: nothing may have gone away meanwhile
        windows = shell.windows()
        self.assertEqual((windows.get("Korvanta"), windows.get("Korvanta Control Center")), (False, False))
        self.assertTrue(shell.running())

    def test_closing_destroys_the_windows_while_hide_to_tray_is_off_and_the_last_close_exits(self):
        shell = self.start_with_both_windows_shown("hide-off", hide_to_tray=False)
        shell.close_window("Korvanta")
        shell.wait_until(lambda: "Korvanta" not in shell.windows(), "the main app window to go")
        self.assertTrue(shell.running())
        shell.close_window("Korvanta Control Center")
        self.assertEqual(shell.wait_exit(), 0)

    def test_a_termination_signal_quits_as_the_menu_does_even_while_hiding_to_tray(self):
        # SIGTERM and SIGHUP end a session, SIGINT is Ctrl+C: each ends the shell with 0 and the last state
        # saved, where an exit request would only hide the windows.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                route = self.scenario(f"signal-{sig.name}", f"""
                    await report("synced-{sig.name}",
                                 await call("desktop_sync_remote_state", {{ payload: {{ unreadCount: 7 }} }}));""")
                shell = self.start(lastRemoteRoute=route, hideToTray=True, unreadCount=0)
                self.assertEqual(self.reports.expect(f"synced-{sig.name}")["value"]["ok"]["unreadCount"], 7)
                os.kill(shell.process.pid, sig)
                self.assertEqual(shell.wait_exit(), 0, shell.output())
                self.assertEqual(shell.stored_state()["unreadCount"], 7)
                self.assertEqual(shell.unfinished_saves(), [])
                shell.stop()


class TrayTest(ShellTestCase):
    """The tray icon as hosts see it: through the real status-notifier-watcher, a probe that reads and
    clicks what a host would, and the real gtk-sni-tray-standalone host; and what closing a window does
    on desktops with no watcher, a watcher but no host, and a host that quits and comes back."""

    HOST = ("gtk-sni-tray-standalone", "--bottom", "-s", "48")

    def item(self, shell: Shell) -> str:
        return f"org.kde.StatusNotifierItem-{shell.process.pid}-1"

    last_probe_error = ""

    def probe(self, shell: Shell, *args):
        """What sni_probe printed, or None when it failed (no such item or watcher yet)."""
        started = time.monotonic()
        # In a ThreadSanitizer build the probe is built with it too; what it finds there is about GLib's
        # threads in this test tool, not about the shell.
        done = subprocess.run([ARGS.sni_probe, *args], env={**shell.env, "TSAN_OPTIONS": "report_bugs=0"},
                              capture_output=True, text=True, timeout=harness.WAIT)
        if done.returncode != 0:
            self.last_probe_error = f"{done.stderr.strip()} (after {time.monotonic() - started:.1f}s)"
        return json.loads(done.stdout) if done.returncode == 0 else None

    def properties_when(self, shell: Shell, condition, what: str) -> dict:
        seen = {}

        def check():
            nonlocal seen
            seen = self.probe(shell, "properties", self.item(shell)) or {}
            return bool(seen) and condition(seen)

        try:
            shell.wait_until(check, what)
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; the last probe: {self.last_probe_error or seen}") from None
        return seen

    def registered_with_watcher(self, shell: Shell) -> bool:
        return self.item(shell) in (self.probe(shell, "items") or [])

    def menu_ids(self, shell: Shell) -> dict[str, int]:
        return {entry["label"]: entry["id"] for entry in self.probe(shell, "menu", self.item(shell))}

    def minimising(self) -> harness.Minimising:
        minimising = harness.Minimising(ARGS.x11_windows, self.display)
        self.addCleanup(minimising.close)
        return minimising

    def control_center_page(self, name: str) -> str:
        """A hosted page that shows the Control Center (whose page then reports every state it hears) and
        says "ready"."""
        return self.scenario(name, 'await openControlCenter(); await report("ready", location.pathname);')

    def wait_tray_connected(self, shell: Shell, connected: bool):
        """Until the last state the Control Center's page read or heard says `connected`."""
        def heard():
            states = [r["value"] for r in self.reports.all() if r["kind"] in ("control-center-ready", "state-changed")]
            return bool(states) and states[-1]["trayConnected"] is connected
        shell.wait_until(heard, f"trayConnected to become {connected}")

    def close_minimises(self, shell: Shell, minimising: harness.Minimising, title: str, count: int = 1):
        shell.close_window(title)
        minimising.expect(title, count)
        time.sleep(0.5)  # long after the close was handled: the window was neither hidden nor destroyed
        self.assertTrue(shell.windows().get(title), f"{title} left the screen")

    def close_hides(self, shell: Shell, title: str):
        shell.close_window(title)
        shell.wait_until(lambda: shell.windows().get(title) is False, f"{title} to hide")

    def test_without_a_watcher_a_minimized_start_and_closes_keep_the_windows_in_the_taskbar(self):
        minimising = self.minimising()
        route = self.control_center_page("no-watcher")
        shell = self.start("--minimized", lastRemoteRoute=route, hideToTray=True, desktop=[])
        # The main window opened minimised at the last route, its page running.
        self.assertEqual(self.reports.expect("ready")["value"], route)
        minimising.expect("Korvanta")
        self.wait_tray_connected(shell, False)

        self.close_minimises(shell, minimising, "Korvanta", count=2)
        self.close_minimises(shell, minimising, "Korvanta Control Center")
        self.assertTrue(shell.running())

        # A panel starts: the watcher's name appears with a host registered.
        shell.peer("status-notifier-watcher")
        shell.peer(*self.HOST)
        self.wait_tray_connected(shell, True)
        shell.wait_until(lambda: self.registered_with_watcher(shell), "the item to register with the watcher")
        self.close_hides(shell, "Korvanta")

    def test_a_watcher_without_a_host_then_a_host_that_quits_and_comes_back(self):
        minimising = self.minimising()
        route = self.control_center_page("watcher-only")
        shell = self.start(lastRemoteRoute=route, hideToTray=True, desktop=[["status-notifier-watcher"]])
        self.assertEqual(self.reports.expect("ready")["value"], route)
        self.wait_tray_connected(shell, False)
        shell.wait_until(lambda: self.registered_with_watcher(shell), "the item to register with the watcher")
        self.close_minimises(shell, minimising, "Korvanta")

        host = shell.peer(*self.HOST)
        self.wait_tray_connected(shell, True)
        self.close_hides(shell, "Korvanta Control Center")
        shell.close_window("Korvanta")  # minimised a moment ago; hidden now
        shell.wait_until(lambda: not self.viewable(shell) & {"Korvanta", "Korvanta Control Center"},
                         "both windows to hide")

        # The host quits (Debian's watcher announces no departure): nothing would show the icon, so the
        # main window comes back into the taskbar.
        quit_at = time.monotonic()
        shell.stop_peer(host)
        self.wait_tray_connected(shell, False)
        noticed = time.monotonic() - quit_at
        minimising.expect("Korvanta", 2)
        shell.wait_until(lambda: "Korvanta" in self.viewable(shell), "the main window to come back")
        self.assertNotIn("Korvanta Control Center", self.viewable(shell))

        shell.peer(*self.HOST)
        self.wait_tray_connected(shell, True)
        self.close_hides(shell, "Korvanta")
        print(f"\n[figure] tray host quit: trayConnected false after {noticed:.2f}s", file=sys.stderr)

    def test_hosts_see_the_icon_the_menu_and_the_counts_and_every_watcher_gets_the_item(self):
        route = self.scenario("counts", """
            await report("synced", await call("desktop_sync_remote_state",
                                              { payload: { unreadCount: 3, criticalAlertCount: 1 } }));
        """)
        shell = self.start(lastRemoteRoute=route, desktop=[])
        self.assertIn("ok", self.reports.expect("synced")["value"])

        item = self.properties_when(shell, lambda p: p["Title"] == "3", "the title to show the unread count")
        self.assertEqual(item["ToolTip"]["title"], "Korvanta • 3 unread • 1 critical")
        self.assertEqual((item["XAyatanaLabel"], item["XAyatanaLabelGuide"]), ("3", "3"))
        self.assertEqual((item["Id"], item["Category"], item["Status"], item["ItemIsMenu"]),
                         ("korvanta-desktop", "ApplicationStatus", "Active", False))
        [pixmap] = item["IconPixmap"]
        self.assertEqual((pixmap["width"], pixmap["height"], pixmap["bytes"]), (32, 32, 32 * 32 * 4))
        self.assertGreater(pixmap["opaque"], 32 * 32 // 2)
        self.assertGreater(pixmap["colours"], 16)

        menu = self.probe(shell, "menu", self.item(shell))
        self.assertEqual([entry["label"] or entry["type"] for entry in menu],
                         ["Open Control Center", "Open Main App", "separator", "Marketplace", "Instances",
                          "Notifications", "separator", "Quit Desktop"])
        self.assertTrue(all(entry["enabled"] for entry in menu))

        # The panel starts after the shell, then restarts.
        watcher = shell.peer("status-notifier-watcher")
        shell.wait_until(lambda: self.registered_with_watcher(shell), "the item to register with the watcher")
        shell.stop_peer(watcher)
        shell.peer("status-notifier-watcher")
        shell.wait_until(lambda: self.registered_with_watcher(shell), "the item to register again")

        if ARGS.artifacts:
            shell.peer("gtk-sni-tray-standalone", "--bottom", "-s", "48")
            time.sleep(3)  # for the picture only: the host draws the icon once it has read it
            shell.screenshot(Path(ARGS.artifacts) / "tray-host.png")

    def test_a_primary_click_shows_the_control_center_at_the_default_route(self):
        route = self.ready_page("activate", """
            await report("shown", await call("desktop_show_control_center", { route: "/desktop/settings" }));""")
        shell = self.start(lastRemoteRoute=route, defaultDesktopRoute="/desktop/links")
        self.assertEqual(self.reports.expect("shown")["value"], {"ok": None})
        # Its page loads on this first show and listens from then on.
        self.assertEqual(self.reports.expect("control-center-ready")["value"]["currentDesktopRoute"], "/desktop/settings")
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to show")
        shell.close_window("Korvanta Control Center")
        shell.wait_until(lambda: "Korvanta Control Center" not in self.viewable(shell), "the Control Center to hide")

        self.properties_when(shell, lambda p: True, "the tray item")
        self.assertTrue(self.probe(shell, "activate", self.item(shell)))
        self.reports.expect("state-changed", where=lambda r: r["value"]["currentDesktopRoute"] == "/desktop/links")
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to return")

    def test_after_a_normal_start_the_control_centers_page_waits_hidden_and_a_click_shows_that_page(self):
        route = self.ready_page("prepared")
        shell = self.start(lastRemoteRoute=route, defaultDesktopRoute="/desktop/links")
        self.reports.expect("ready")
        # Once the main window's page has loaded and the shell has been quiet, the Control Center's page
        # loads and listens without its window ever showing.
        self.reports.expect("control-center-ready")
        web_processes = shell.web_processes()
        self.assertEqual(len(web_processes), 2)
        self.assertEqual(self.viewable(shell), {"Korvanta"})
        self.assertNotIn("Korvanta Control Center", shell.windows())

        # What changes meanwhile reaches it; a click shows that same page at the default route.
        self.server.queue_control_center_call("desktop_update_preferences", {"updates": {"notificationsEnabled": False}})
        self.reports.expect("control-center-call")
        self.properties_when(shell, lambda p: True, "the tray item")
        self.assertTrue(self.probe(shell, "activate", self.item(shell)))
        shown = self.reports.expect("state-changed", where=lambda r: r["value"]["currentDesktopRoute"] == "/desktop/links")
        self.assertFalse(shown["value"]["notificationsEnabled"])
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to show")
        self.assertEqual(len(self.reports.all("control-center-ready")), 1)
        self.assertEqual(shell.web_processes(), web_processes)

    def test_a_control_center_shown_before_it_was_prepared_keeps_its_one_page(self):
        # Shown by the hosted page at once and closed again: the background preparation finds its page.
        route = self.ready_page("shown-early", """
            await report("shown", await call("desktop_show_control_center", {}));""")
        shell = self.start(lastRemoteRoute=route)
        self.reports.expect("control-center-ready")
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to show")
        shell.close_window("Korvanta Control Center")
        shell.wait_until(lambda: "Korvanta Control Center" not in self.viewable(shell), "the Control Center to hide")
        time.sleep(harness.PREPARATION_WAIT)
        self.assertEqual(len(self.reports.all("control-center-ready")), 1)
        self.assertEqual(len(shell.web_processes()), 2)
        self.assertEqual(self.viewable(shell), {"Korvanta"})

    def test_each_menu_item_does_what_its_row_says_and_quit_ends_the_shell_while_hiding_to_tray(self):
        for path in ("/dashboard/marketplace", "/dashboard/instances", "/dashboard/notifications"):
            self.server.add_page(HOSTED_ORIGIN + path, page('await report("ready", location.pathname);'))
        route = self.ready_page("menu")
        shell = self.start(lastRemoteRoute=route, currentDesktopRoute="/desktop/activity",
                           defaultDesktopRoute="/desktop/launch", hideToTray=True)
        self.assertEqual(self.reports.expect("ready")["value"], route)
        self.properties_when(shell, lambda p: True, "the tray item")
        ids = self.menu_ids(shell)

        def click(label: str):
            self.assertTrue(self.probe(shell, "click", self.item(shell), str(ids[label])))

        # The Control Center's page loads as it is first shown, at the default route, and hears every
        # change after.
        click("Open Control Center")
        ready = self.reports.expect("control-center-ready")["value"]
        self.assertEqual(ready["currentDesktopRoute"], "/desktop/launch")
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to show")

        for label, path in [("Marketplace", "/dashboard/marketplace"), ("Instances", "/dashboard/instances"),
                            ("Notifications", "/dashboard/notifications")]:
            click(label)
            self.assertEqual(self.reports.expect("ready")["value"], path)
            state = self.reports.expect("state-changed", where=lambda r, p=path: r["value"]["lastRemoteRoute"] == p)
            self.assertFalse(state["value"]["authRequired"])

        shell.close_window("Korvanta")
        shell.wait_until(lambda: "Korvanta" not in self.viewable(shell), "the main app window to hide")
        click("Open Main App")
        self.assertEqual(self.reports.expect("ready")["value"], "/dashboard/notifications")
        shell.wait_until(lambda: "Korvanta" in self.viewable(shell), "the main app window to return")

        click("Quit Desktop")
        self.assertEqual(shell.wait_exit(), 0)

    def test_the_launcher_icon_shows_the_unread_count_hides_it_at_zero_and_clears_it_on_quit(self):
        route = self.scenario("launcher", """
            await seen("listening");
            for (const unread of [3, 0, 2]) {
              await report("synced", await call("desktop_sync_remote_state", { payload: { unreadCount: unread } }));
              await seen("heard-" + unread);
            }
        """)
        shell = self.start(lastRemoteRoute=route, hideToTray=True)
        launcher = LauncherSignals(shell.bus.address)
        self.addCleanup(launcher.close)
        self.reports.add("test", {"kind": "listening", "value": None})
        uri = f"application://{harness.IDENTIFIER}.desktop"
        seen = 0
        for unread in (3, 0, 2):
            seen = launcher.expect(uri, unread, unread > 0, after=seen)
            self.reports.add("test", {"kind": f"heard-{unread}", "value": None})

        self.properties_when(shell, lambda p: p["Title"] == "2", "the tray to show 2")
        self.assertTrue(self.probe(shell, "click", self.item(shell), str(self.menu_ids(shell)["Quit Desktop"])))
        self.assertEqual(shell.wait_exit(), 0)
        launcher.expect(uri, 0, False, after=seen)


class AlertTest(ShellTestCase):
    """Native alerts through dunst, the notification server of many desktops, on the shell's own bus."""

    def test_a_click_on_an_alert_brings_the_main_window_back_at_the_alerts_route(self):
        self.server.add_page(HOSTED_ORIGIN + "/dashboard/instances/i-7",
                             page('await report("opened", location.pathname);'))
        route = self.scenario("alert", """
            await report("synced", await call("desktop_sync_remote_state", { payload: { unreadCount: 1,
              criticalAlertCount: 1, recentNotifications: [{ id: "n-7", title: "Instance unreachable",
              body: "db-7 stopped answering health checks.", actionUrl: "/dashboard/instances/i-7",
              createdAt: 1700000000, read: false, type: "incident", priority: 3 }] } }));
        """)
        shell = self.start(lastRemoteRoute=route, hideToTray=True)
        dunstrc = self.home / "dunstrc"
        dunstrc.write_text("[global]\n    font = DejaVu Sans 10\n    timeout = 0\n")
        shell.peer("dunst", "-config", str(dunstrc))
        self.assertIn("ok", self.reports.expect("synced")["value"])

        def displayed() -> int:
            done = subprocess.run(["dunstctl", "count", "displayed"], env=shell.env, capture_output=True, text=True)
            return int(done.stdout.strip() or 0) if done.returncode == 0 else 0

        shell.wait_until(lambda: displayed() == 1, "dunst to show the alert")
        if ARGS.artifacts:
            time.sleep(1)  # for the picture only
            shell.screenshot(Path(ARGS.artifacts) / "alert.png")
        shell.close_window("Korvanta")
        shell.wait_until(lambda: "Korvanta" not in self.viewable(shell), "the main window to hide")

        subprocess.run(["dunstctl", "action", "0"], env=shell.env, check=True)
        self.assertEqual(self.reports.expect("opened")["value"], "/dashboard/instances/i-7")
        shell.wait_until(lambda: "Korvanta" in self.viewable(shell), "the main window to come back")
        self.assertEqual(shell.stored_state()["lastRemoteRoute"], "/dashboard/instances/i-7")


class LauncherSignals:
    """The com.canonical.Unity.LauncherEntry signals on a bus, as a dock hears them: (app URI, count,
    count-visible) in arrival order."""

    INTERFACE = "com.canonical.Unity.LauncherEntry"

    def __init__(self, bus_address: str):
        self.process = subprocess.Popen(["stdbuf", "-oL", "dbus-monitor", "--address", bus_address,
                                         f"type='signal',interface='{self.INTERFACE}'"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.signals: list[tuple] = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        # The monitor hears its own probe once it listens.
        deadline = time.monotonic() + harness.WAIT
        while not self._heard("probe"):
            subprocess.run(["dbus-send", f"--bus={bus_address}", "--type=signal", "/probe",
                            f"{self.INTERFACE}.Update", "string:probe"], check=True)
            if time.monotonic() > deadline:
                raise AssertionError("dbus-monitor never listened")
            time.sleep(0.2)

    def _heard(self, uri: str) -> bool:
        with self.cond:
            return any(signal[0] == uri for signal in self.signals)

    def _read(self):
        block = None  # the lines of the Update signal being read
        for line in self.process.stdout:
            if line.startswith("signal "):
                block = [] if "member=Update" in line else None
                continue
            if block is None:
                continue
            block.append(line)
            text = "".join(block)
            uri = re.search(r'string "([^"]*)"', text)
            count = re.search(r'"count"\s+variant\s+int64 (-?\d+)', text)
            visible = re.search(r'"count-visible"\s+variant\s+boolean (true|false)', text)
            if uri and (uri.group(1) == "probe" or (count and visible)):
                with self.cond:
                    self.signals.append((uri.group(1), count and int(count.group(1)),
                                         visible and visible.group(1) == "true"))
                    self.cond.notify_all()
                block = None

    def expect(self, uri: str, count: int, visible: bool, after: int = 0) -> int:
        """Waits for that signal among those from index `after` on; returns the index after it."""
        deadline = time.monotonic() + harness.WAIT
        with self.cond:
            while True:
                for index in range(after, len(self.signals)):
                    if self.signals[index] == (uri, count, visible):
                        return index + 1
                if not self.cond.wait(deadline - time.monotonic()):
                    raise AssertionError(f"no {(uri, count, visible)} among {self.signals[after:]}")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def link_queue(shell: Shell) -> list[str] | None:
    stored = shell.stored_state()
    return stored["pendingDeepLinks"] if stored else None


class SecondLaunchTest(ShellTestCase):
    """Later launches of the program, as a desktop entry or a korvanta:// link starts them: they hand
    over to the running shell and end."""

    def launch(self, shell: Shell, *args) -> subprocess.CompletedProcess:
        done = shell.launch(*args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def wait_for_queue(self, shell: Shell, expected: list[str]):
        shell.wait_until(lambda: link_queue(shell) == expected,
                         f"the stored queue to become {expected} (it is {link_queue(shell)})")

    def test_twenty_one_links_leave_the_twenty_newest_newest_first(self):
        shell = self.start("--minimized")
        shell.wait_started()
        links = [f"korvanta://desktop/links?n={n}" for n in range(1, 22)]
        times = sorted(self.launch(shell, link).elapsed for link in links)
        print(f"\n[figure] 21 second launches handed over and ended: median {times[10]:.2f}s, slowest "
              f"{times[-1]:.2f}s", file=sys.stderr)
        self.wait_for_queue(shell, links[::-1][:20])
        self.assertTrue(shell.running())

    def test_a_repeated_link_keeps_its_place_and_near_copies_are_links_of_their_own(self):
        self.server.add_page(HOSTED_ORIGIN + "/dashboard/billing", page('await report("ready", location.search);'))
        queued = ["korvanta://desktop/settings", "korvanta://dashboard/billing?tab=1"]
        shell = self.start("--minimized", pendingDeepLinks=queued)
        shell.wait_started()
        self.launch(shell)  # shows the Control Center, whose page then hears every change
        self.reports.expect("control-center-ready")

        self.launch(shell, "korvanta://dashboard/billing?tab=1")
        self.assertEqual(self.reports.expect("ready")["value"], "?tab=1")  # opened
        opened = lambda state: (state or {}).get("lastRemoteRoute") == "/dashboard/billing?tab=1"
        broadcast = lambda report: opened(report["value"]) and report["value"]["pendingDeepLinks"] == queued
        self.reports.expect("state-changed", where=broadcast)
        shell.wait_until(lambda: opened(shell.stored_state()), "the opened link's state to be saved")
        self.assertEqual(link_queue(shell), queued)

        near_copies = ["korvanta://dashboard/Billing?tab=1", "korvanta://dashboard/billing/?tab=1",
                       "korvanta://dashboard/%62illing?tab=1", "korvanta://dashboard/billing?TAB=1"]
        for link in near_copies:
            self.launch(shell, link)
        self.wait_for_queue(shell, near_copies[::-1] + queued)

    def test_a_stored_queue_of_thirty_is_shown_whole_and_the_next_link_leaves_twenty(self):
        old = [f"korvanta://desktop/links?old={n}" for n in range(30)]
        shell = self.start("--minimized", pendingDeepLinks=old)
        shell.wait_started()
        self.launch(shell)  # shows the Control Center, whose page reads the state as it loads
        self.assertEqual(self.reports.expect("control-center-ready")["value"]["pendingDeepLinks"], old)
        self.launch(shell, "korvanta://desktop/links?new=1")
        self.wait_for_queue(shell, ["korvanta://desktop/links?new=1"] + old[:19])

    def test_a_minimized_start_with_a_link_shows_that_links_window_and_nothing_else(self):
        shell = self.start("--minimized", "korvanta://desktop/settings", lastRemoteRoute="/dashboard/unopened")
        state = self.reports.expect("control-center-ready")["value"]
        self.assertEqual((state["currentDesktopRoute"], state["pendingDeepLinks"]),
                         ("/desktop/settings", ["korvanta://desktop/settings"]))
        shell.wait_until(lambda: self.viewable(shell) == {"Korvanta Control Center"}, "only the Control Center")
        self.assertNotIn("Korvanta", shell.windows())

    def test_two_start_up_links_are_queued_and_opened_in_order_and_nothing_else_opens(self):
        self.server.add_page(HOSTED_ORIGIN + "/dashboard/instances", page('await report("ready", location.pathname);'))
        route = self.ready_page("never-opened")
        shell = self.start("korvanta://dashboard/instances", "korvanta://desktop/settings", lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("ready")["value"], "/dashboard/instances")
        state = self.reports.expect("control-center-ready")["value"]
        self.assertEqual(state["pendingDeepLinks"], ["korvanta://desktop/settings", "korvanta://dashboard/instances"])
        self.assertEqual(state["currentDesktopRoute"], "/desktop/settings")
        shell.wait_until(lambda: self.viewable(shell) == {"Korvanta", "Korvanta Control Center"}, "both windows")
        self.assertFalse(any(request.endswith(route) for request in self.server.requests))

    def test_a_launch_without_links_brings_the_main_window_back_and_ignores_other_arguments(self):
        route = self.ready_page("back")
        shell = self.start(lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("ready")["value"], route)
        shell.close_window("Korvanta")
        shell.wait_until(lambda: "Korvanta" not in self.viewable(shell), "the main app window to hide")

        ignored = ["hello", "https://korvanta.cloud/dashboard", "korvanta://[broken", "mailto:x@korvanta.cloud"]
        self.launch(shell, "--minimized", *ignored)
        shell.wait_until(lambda: "Korvanta" in self.viewable(shell), "the main app window to return")
        shell.wait_until(lambda: all(f'ignored launch argument "{a}"' in shell.output() for a in ignored),
                         "a line for each argument that is not a link")
        self.assertNotIn("Korvanta Control Center", self.viewable(shell))
        self.assertEqual(link_queue(shell), [])
        self.assertTrue(shell.running())

    def test_a_launch_without_links_shows_the_control_center_at_its_page_when_the_main_window_never_opened(self):
        shell = self.start("--minimized", currentDesktopRoute="/desktop/links", defaultDesktopRoute="/desktop/launch")
        shell.wait_started()
        self.launch(shell)
        shell.wait_until(lambda: "Korvanta Control Center" in self.viewable(shell), "the Control Center to show")
        self.assertEqual(self.reports.expect("control-center-ready")["value"]["currentDesktopRoute"], "/desktop/links")
        self.assertNotIn("Korvanta", shell.windows())

    def test_a_launchs_link_is_queued_and_opened_once(self):
        self.server.add_page(HOSTED_ORIGIN + "/dashboard/instances", page('await report("ready", location.search);'))
        shell = self.start("--minimized")
        shell.wait_started()
        self.launch(shell, "korvanta://dashboard/instances?id=7")
        self.assertEqual(self.reports.expect("ready")["value"], "?id=7")
        self.wait_for_queue(shell, ["korvanta://dashboard/instances?id=7"])
        self.assertEqual(sum(r.endswith("/dashboard/instances") for r in self.server.requests), 1)

    def test_a_burst_of_twenty_launches_leaves_one_instance_with_every_link(self):
        links = [f"korvanta://desktop/links?burst={n}" for n in range(20)]
        started = time.monotonic()
        shell = self.start(links[0])
        launchers = [shell.process] + [shell.spawn(link) for link in links[1:]]
        shell.wait_until(lambda: sorted(link_queue(shell) or []) == sorted(links), "all twenty links to be queued")
        queued_after = time.monotonic() - started
        running = [p for p in launchers if p.poll() is None]
        self.assertEqual(len(running), 1)
        codes = [p.wait(harness.WAIT) for p in launchers if p not in running]
        self.assertEqual(codes, [0] * 19)
        print(f"\n[figure] burst: 20 launches, one instance, last link queued {queued_after:.2f}s after the "
              f"first launch", file=sys.stderr)

    def test_without_a_session_bus_each_launch_runs_alone_and_start_up_fails_for_want_of_a_tray(self):
        self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home,
                           session_bus=False)
        self.assertNotEqual(self.shell.wait_exit(), 0)
        output = self.shell.output()
        self.assertEqual(output.count("runs as an instance of its own"), 1, output)
        self.assertIn("failed to create tray icon: ", output)


def namespaces(pid: int) -> dict[str, str]:
    return {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in ("pid", "mnt")}


def seccomp(pid: int) -> str:
    status = Path(f"/proc/{pid}/status").read_text()
    return re.search(r"^Seccomp:\s*(\d+)", status, re.M).group(1)


UNSANDBOXED = "web content runs without its sandbox"


class SandboxTest(ShellTestCase):
    """The web content in WebKit's bubblewrap sandbox, and the shell's way out where the system cannot
    give it one."""

    def in_namespace_of(self, shell: Shell, pid: int) -> bool:
        return namespaces(pid)["pid"] == namespaces(shell.process.pid)["pid"]

    def test_web_processes_run_in_namespaces_of_their_own_under_seccomp(self):
        route = self.ready_page("sandboxed", 'await openControlCenter(); await report("both", 1);')
        shell = self.start(lastRemoteRoute=route)
        self.reports.expect("both")
        processes = shell.web_processes()
        self.assertGreaterEqual(len(processes), 2, "the main window's and the Control Center's")
        own = namespaces(shell.process.pid)
        for pid in processes:
            found = namespaces(pid)
            self.assertNotEqual(found["pid"], own["pid"])
            self.assertNotEqual(found["mnt"], own["mnt"])
            self.assertEqual(seccomp(pid), "2")
        self.assertNotIn(UNSANDBOXED, shell.output())

    def start_without_sandbox(self, name: str, **options) -> Shell:
        """Starts the shell where the sandbox cannot work; the page must show anyway, unsandboxed."""
        route = self.ready_page(name)
        seed_state(self.home, lastRemoteRoute=route)
        self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home,
                           **options)
        self.assertEqual(self.reports.expect("ready")["value"], route)
        processes = self.shell.web_processes()
        self.assertTrue(processes)
        for pid in processes:
            self.assertTrue(self.in_namespace_of(self.shell, pid))
        self.assertEqual(self.shell.output().count(UNSANDBOXED), 1, self.shell.output())
        return self.shell

    def replace_bubblewrap(self, script: str) -> list[str]:
        """A command prefix that runs the shell in a mount namespace of its own where /usr/bin/bwrap, the
        path WebKit runs, is `script`."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("replacing /usr/bin/bwrap for one process takes root")
        fake = self.home / "bwrap"
        fake.write_text("#!/bin/sh\n" + script)
        fake.chmod(0o755)
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /usr/bin/bwrap && exec "$@"', str(fake)]

    def test_without_user_namespaces_the_pages_run_unsandboxed_and_the_shell_says_why(self):
        refuse = ('echo "bwrap: No permissions to creating new namespace, likely because the kernel does not '
                  'allow non-privileged user namespaces." >&2\nexit 1\n')
        shell = self.start_without_sandbox("no-user-namespaces", wrapper=self.replace_bubblewrap(refuse))
        self.assertIn("bubblewrap cannot create the namespaces (bwrap: No permissions to creating new namespace",
                      shell.output())

    def test_without_a_runtime_directory_the_pages_run_unsandboxed_and_the_shell_says_why(self):
        shell = self.start_without_sandbox("no-runtime-directory", env_changes={"XDG_RUNTIME_DIR": None})
        self.assertIn("XDG_RUNTIME_DIR is not set", shell.output())

    def kill_web_processes_until(self, shell: Shell, message: str, sandboxed_only: bool) -> int:
        """Kills the shell's web processes, each once it has settled, until the shell says `message`;
        returns how many it killed. One that died before telling WebKit its pid would end the whole
        program (WebKit's own choice), which no shell can catch."""
        seen, killed = {}, set()

        def kill() -> bool:
            for pid in shell.web_processes():
                try:
                    if pid in killed or (sandboxed_only and self.in_namespace_of(shell, pid)):
                        continue
                    if time.monotonic() - seen.setdefault(pid, time.monotonic()) >= 1:
                        os.kill(pid, signal.SIGKILL)
                        killed.add(pid)
                except OSError:
                    pass
            return message in shell.output()

        shell.wait_until(kill, f"the shell to say {message!r}")
        return len(killed)

    def test_sandboxed_web_processes_dying_before_their_page_leave_the_sandbox_rather_than_loop(self):
        route = self.ready_page("after-crashes")
        self.server.held[route] = threading.Event()  # no page commits while the processes are killed
        shell = self.start(lastRemoteRoute=route)
        self.assertEqual(self.kill_web_processes_until(shell, "crashed before showing a page", True), 2)
        self.server.held.pop(route).set()
        self.assertEqual(self.reports.expect("ready")["value"], route)
        for pid in shell.web_processes():
            self.assertTrue(self.in_namespace_of(shell, pid))
        self.assertEqual(shell.output().count(UNSANDBOXED), 1, shell.output())
        self.assertTrue(shell.running())

    def test_a_window_whose_web_processes_keep_dying_before_their_page_is_not_loaded_again_until_asked(self):
        route = self.ready_page("keeps-crashing")
        self.server.held[route] = threading.Event()
        seed_state(self.home, lastRemoteRoute=route)
        shell = self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home,
                                   env_changes={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        self.assertEqual(self.kill_web_processes_until(shell, "keeps crashing before it shows a page", False), 3)
        time.sleep(2)
        self.assertEqual(shell.web_processes(), [], "no fourth start")
        # The shell's own navigation (here a link) loads a page again.
        target = self.ready_page("after-the-link")
        self.assertEqual(shell.launch(f"korvanta:/{target}").returncode, 0)
        self.assertEqual(self.reports.expect("ready")["value"], target)
        self.server.held.pop(route).set()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--x11-windows", required=True)
    parser.add_argument("--sni-probe", required=True)
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
