#!/usr/bin/env python3
"""The shell's test build run for real: WebKitGTK windows on a display of the test's own, a private
session bus and XDG tree, and a local server as the hosted application. Pages drive the commands through
window.korvantaDesktop and report what they got back to the server.

usage: desktop_test.py --shell EXE --x11-windows EXE [--artifacts DIR] [unittest arguments]"""

import argparse
import json
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import HOSTED_ORIGIN, Display, Server, Shell, page, seed_state

ARGS = None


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
            self.shell.stop()
            if failed:
                print(f"\n--- shell output of {self.id()} ---\n{self.shell.output()}", file=sys.stderr)
                print(f"--- reports ---\n{json.dumps(self.reports.all(), indent=1)[:4000]}", file=sys.stderr)
                print(f"--- requests ---\n{self.server.requests}", file=sys.stderr)
        self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, **stored):
        """Starts the shell over a state file holding `stored` (when given)."""
        if stored:
            seed_state(self.home, **stored)
        self.shell = Shell(ARGS.shell, ARGS.x11_windows, self.display, self.server, self.cert, self.home, args)
        return self.shell

    def scenario(self, name: str, script: str, origin: str = HOSTED_ORIGIN, body: str = "") -> str:
        """Serves a page running `script` and returns its route."""
        route = f"/scenario/{name}"
        self.server.add_page(origin + route, page(script, body))
        return route

    def control_center_states(self) -> list[dict]:
        return [r["value"] for r in self.reports.all("state-changed")]


class HostedApplicationTest(ShellTestCase):
    def test_synced_state_is_returned_saved_and_broadcast(self):
        route = self.scenario("sync", """
            await seen("control-center-ready");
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
            await seen("control-center-ready");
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


class WindowsTest(ShellTestCase):
    # A window that was never shown has no X window yet: the hidden Control Center of a fresh start is
    # not listed at all.

    def ready_page(self, name: str, then: str = "") -> str:
        return self.scenario(name, f'await report("ready", location.pathname); {then}')

    def viewable(self, shell: Shell) -> set[str]:
        return {title for title, viewable in shell.windows().items() if viewable}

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

    def test_minimized_start_shows_no_window(self):
        route = self.ready_page("minimized")
        shell = self.start("--minimized", lastRemoteRoute=route)
        ready = self.reports.expect("control-center-ready")
        self.assertEqual(ready["value"]["lastRemoteRoute"], route)
        self.assertEqual(self.viewable(shell), set())
        self.assertNotIn("Korvanta", shell.windows())
        self.assertFalse(any(request.endswith(route) for request in self.server.requests))
        self.assertTrue(shell.running())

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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--x11-windows", required=True)
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
