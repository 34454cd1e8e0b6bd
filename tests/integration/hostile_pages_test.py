#!/usr/bin/env python3
"""Pages that attack the shell, run against its test build: each test is one attack, and shows that it
fails and that nothing changed (the state file, the Control Center's view of the state, the windows).

usage: hostile_pages_test.py --shell EXE --x11-windows EXE [--artifacts DIR] [unittest arguments]"""

import argparse
import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

import desktop_test
import harness
from desktop_test import ShellTestCase
from harness import page

OTHER = "https://other.korvanta.test"
FOREIGN = "https://other.korvanta.test/foreign"

# Files the hosted application offers: path → (Content-Disposition, body).
DOWNLOADS = {
    "/files/kubeconfig": ('attachment; filename="../../.kube-config"', b"apiVersion: v1\nkind: Config\n"),
}

_serve_page = harness._Handler.do_GET


def _serve(handler):
    origin, path = handler._target()
    if origin == harness.HOSTED_ORIGIN and path in DOWNLOADS:
        disposition, body = DOWNLOADS[path]
        handler.send_response(200)
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Disposition", disposition)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        return
    _serve_page(handler)


harness._Handler.do_GET = _serve


class HostilePagesTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        # The system browser: a handler for web links that writes down what it was asked to open.
        self.opened = self.home / "opened.txt"
        opener = self.home / "browser"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        opener.chmod(0o755)
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / "test-browser.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Browser\nExec={opener} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (self.home / "config").mkdir(parents=True, exist_ok=True)
        (self.home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
            "x-scheme-handler/https=test-browser.desktop\n")
        (self.home / "config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        (self.home / "Downloads").mkdir()

    def opened_urls(self) -> list[str]:
        return self.opened.read_text().split() if self.opened.exists() else []

    def xdotool(self, *args: str):
        subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name}, check=True,
                       capture_output=True, timeout=30)

    def titles(self) -> set[str]:
        """The titles of the windows on screen (none while the display does not answer yet)."""
        try:
            return {title for title, viewable in self.shell.windows().items() if viewable}
        except subprocess.CalledProcessError:
            return set()

    def assert_state_untouched(self, shell):
        stored = shell.stored_state()
        self.assertEqual((stored["unreadCount"], stored["updaterChannel"]), (0, "stable"))
        self.assertNotIn(99, [state["unreadCount"] for state in self.control_center_states()])

    def test_callers_without_the_token_learn_nothing_of_the_page(self):
        # A frame of another site and the page itself post to the bridge by hand; neither holds the
        # page's token, so the refusal must not name the page (its query carries a secret).
        self.server.add_page(f"{OTHER}/leak-frame", page("""
            const handler = window.webkit.messageHandlers.korvantaBridge;
            const answers = [];
            for (const token of [undefined, "0".repeat(32)]) {
              const args = JSON.stringify({ updates: { updaterChannel: "beta" } });
              try { answers.push(await handler.postMessage({ token, cmd: "desktop_update_preferences", args })); }
              catch (error) { answers.push(String(error)); }
            }
            await report("frame", answers);
        """))
        route = self.scenario("leak", f"""
            await openControlCenter();
            document.body.insertAdjacentHTML("beforeend", '<iframe src="{OTHER}/leak-frame"></iframe>');
            await seen("frame");
            const handler = window.webkit.messageHandlers.korvantaBridge;
            let forged;
            try {{ forged = await handler.postMessage({{ cmd: "desktop_sync_remote_state",
                                                       args: '{{"payload": {{"unreadCount": 99}}}}' }}); }}
            catch (error) {{ forged = String(error); }}
            await report("top", {{ forged, hide: await call("window:hide") }});
        """) + "?session=s3cr3t"
        shell = self.start(lastRemoteRoute=route)

        answers = self.reports.expect("frame")["value"] + [self.reports.expect("top")["value"]["forged"]]
        for answer in answers:
            self.assertIn("not allowed on window \\\"main-app\\\" (not called by the window's top-level page)",
                          answer)
            self.assertNotIn("s3cr3t", answer)
            self.assertNotIn("app.korvanta.test", answer)
        # The page itself still reads the refusal with its own address.
        hide = self.reports.all("top")[0]["value"]["hide"]["error"]
        self.assertEqual(hide, f'command window:hide not allowed on window "main-app", URL '
                               f'{harness.HOSTED_ORIGIN}{route} (not granted)')
        self.assert_state_untouched(shell)

    def test_pages_cannot_send_the_shells_own_events(self):
        route = self.scenario("forged-events", """
            await openControlCenter();
            const forged = { unreadCount: 99, isNativeDesktop: true };
            const answers = {
              emit: await call("event:emit", { event: "korvanta://state-changed", payload: forged }),
              emitTo: await call("event:emit_to", { target: "control-center", event: "korvanta://state-changed",
                                                    payload: forged }),
              own: await call("event:emit", { event: "hosted-ready", payload: null }),
            };
            await report("done", answers);
            await call("desktop_sync_remote_state", { payload: { unreadCount: 1 } });
        """)
        shell = self.start(lastRemoteRoute=route)
        answers = self.reports.expect("done")["value"]
        for key in ("emit", "emitTo"):
            self.assertIn("events named korvanta://... come from the shell only", answers[key]["error"])
        self.assertEqual(answers["own"], {"ok": None})
        # Events reach the page in order: a forged one would have arrived before the real change.
        self.reports.expect("state-changed", where=lambda r: r["value"]["unreadCount"] == 1)
        self.assertEqual([state["unreadCount"] for state in self.control_center_states()], [1])
        self.assertEqual(shell.stored_state()["unreadCount"], 1)

    def test_oversize_and_deeply_nested_calls_are_refused(self):
        route = self.scenario("bounds", """
            let deep = [];
            for (let i = 0; i < 3000; i++) deep = [deep];
            const answers = {
              deep: await call("desktop_sync_remote_state", { payload: { unreadCount: 99, recentNotifications: deep } }),
              large: await call("desktop_sync_remote_state",
                                { payload: { unreadCount: 99, lastRemoteRoute: "/" + "x".repeat(2 * 1024 * 1024) } }),
              emit: await call("event:emit", { event: "hosted", payload: deep }),
              after: await call("desktop_get_state"),
            };
            await report("done", answers);
        """)
        shell = self.start(lastRemoteRoute=route)
        answers = self.reports.expect("done")["value"]
        self.assertEqual(answers["deep"]["error"], "invalid args for command desktop_sync_remote_state: "
                                                   "the arguments nest deeper than 64 levels")
        self.assertEqual(answers["large"]["error"], "invalid args for command desktop_sync_remote_state: "
                                                    "the arguments are larger than 1 MiB")
        self.assertIn("nest deeper than 64 levels", answers["emit"]["error"])
        self.assertEqual(answers["after"]["ok"]["unreadCount"], 0)  # and the bridge still answers
        self.assertTrue(shell.running())
        self.assert_state_untouched(shell)

    def test_links_and_new_windows_to_other_sites_open_the_system_browser(self):
        # One click (a person's, through the X server) on a link over the whole page that also opens a
        # window; then the page signs in through a form at another site, which stays in the window.
        self.server.add_page(f"{OTHER}/signin", page("""
            await report("signin", await call("desktop_sync_remote_state", { payload: { unreadCount: 99 } }));
        """))
        route = self.scenario("links", f"""
            await report("ready", null);
            await seen("opened");
            document.getElementById("signin").submit();
        """, body=f"""
            <a id="away" href="{OTHER}/away" onclick="window.open('{OTHER}/popup')"
               style="position:fixed;inset:0;display:block;background:#123">away</a>
            <form id="signin" action="{OTHER}/signin" method="get"><input name="step" value="1"></form>""")
        shell = self.start(lastRemoteRoute=route)
        self.reports.expect("ready")
        shell.wait_until(lambda: "Korvanta" in self.titles(), "the main app window")
        self.xdotool("search", "--name", "^Korvanta$", "mousemove", "--window", "%1", "300", "300", "click", "1")
        shell.wait_until(lambda: len(self.opened_urls()) == 2, "the system browser to open both")
        self.assertEqual(sorted(self.opened_urls()), [f"{OTHER}/away", f"{OTHER}/popup"])
        self.reports.add(harness.HOSTED_ORIGIN, {"kind": "opened", "value": None})

        signin = self.reports.expect("signin")
        self.assertEqual(signin["origin"], OTHER)
        self.assertIn("(not granted)", signin["value"]["error"])
        self.assertFalse(any(r.endswith(("/away", "/popup")) for r in self.server.requests))
        self.assertEqual(self.titles(), {"Korvanta"})
        self.assert_state_untouched(shell)

    def test_remote_pages_cannot_reach_the_local_page(self):
        # Served, the local page would run in the frame or in the window and report to its own sink
        # (the Control Center's "control-center-ready" or "-error"); the Control Center itself, never
        # shown, has not loaded it.
        route = self.scenario("local", """
            const local = "korvanta-local://localhost/index.html";
            let fetched;
            try { fetched = (await fetch(local)).status; } catch (error) { fetched = "refused"; }
            document.body.insertAdjacentHTML("beforeend", `<iframe src="${local}"></iframe>`);
            await report("tried", fetched);
            location.href = local;
            await new Promise((resolve) => setTimeout(resolve, 2000));
            await report("still-here", location.href);
        """)
        shell = self.start(lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("tried")["value"], "refused")
        self.assertEqual(self.reports.expect("still-here")["value"], f"{harness.HOSTED_ORIGIN}{route}")
        time.sleep(1)
        # The Control Center's own window may have loaded its page in the background meanwhile: one
        # "ready" from there at most, and nothing from a copy of that page anywhere else.
        self.assertIn([r["kind"] for r in self.reports.all() if r["kind"].startswith("control-center")],
                      ([], ["control-center-ready"]))
        self.assert_state_untouched(shell)

    def test_a_download_asks_where_to_save_never_overwrites_unasked_and_keeps_the_bridge(self):
        # The page's own waits retry: starting the download stops the page's loads in flight.
        route = self.scenario("download", """
            const until = async (kind) => {
              for (;;) {
                try { if ((await fetch("/seen/" + kind)).ok) return; } catch (error) {}
                await new Promise((resolve) => setTimeout(resolve, 100));
              }
            };
            for (const round of ["first", "second"]) {
              document.getElementById("file").click();
              await until(round + "-saved");
              await report(round, await call("desktop_sync_remote_state", { payload: { unreadCount: 2 } }));
            }
        """, body='<a id="file" href="/files/kubeconfig">kubeconfig</a>')
        shell = self.start(lastRemoteRoute=route)
        downloads = self.home / "Downloads"

        # The chooser opens in the download folder with a safe name (no path, not hidden); Return saves.
        shell.wait_until(lambda: "Save File" in self.titles(), "the file chooser")
        self.xdotool("search", "--name", "^Save File$", "windowfocus", "--sync", "%1", "key", "Return")
        shell.wait_until(lambda: "Download finished" in self.titles(), "the finished message")
        files = list(downloads.iterdir())
        self.assertEqual(len(files), 1)
        saved = files[0]
        self.assertTrue(saved.name.endswith("kube-config") and not saved.name.startswith("."), saved.name)
        self.assertEqual(saved.read_bytes(), DOWNLOADS["/files/kubeconfig"][1])
        self.reports.add(harness.HOSTED_ORIGIN, {"kind": "first-saved", "value": None})
        self.assertEqual(self.reports.expect("first")["value"]["ok"]["unreadCount"], 2)  # the page kept its bridge

        # The same file again: Return now asks before replacing the one there, and nothing is written
        # while the question stands.
        saved.write_bytes(b"mine")
        shell.close_window("Download finished")
        shell.wait_until(lambda: "Save File" in self.titles(), "the second file chooser")
        self.xdotool("search", "--name", "^Save File$", "windowfocus", "--sync", "%1", "key", "Return")
        self.reports.add(harness.HOSTED_ORIGIN, {"kind": "second-saved", "value": None})
        self.assertEqual(self.reports.expect("second")["value"]["ok"]["unreadCount"], 2)
        time.sleep(1)
        self.assertEqual(saved.read_bytes(), b"mine")
        self.assertNotIn("Download finished", self.titles())
        self.assertEqual(list(downloads.iterdir()), [saved])

    def channels_heard(self) -> set[str]:
        return {state["updaterChannel"] for state in self.control_center_states()}

    def test_a_foreign_page_is_refused_while_the_shell_navigates_its_window(self):
        # The hosted page hands the main app window to another site, which calls a command as fast as it
        # can. The Control Center sends the window back to the hosted application, whose page hands it to
        # the other site again, round after round. While the window is being sent back it names the hosted
        # page before that page is there: the other site's calls must still be refused.
        self.server.add_page(FOREIGN, page("""
            const attack = () => call("desktop_update_preferences", { updates: { updaterChannel: "beta" } });
            await report("foreign", await attack());
            // Many calls in flight at all times; each loop yields to the event loop, so the page that
            // replaces this one is not starved once this one is gone.
            const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
            for (let i = 0; i < 32; i++) (async () => { for (;;) { attack(); await tick(); } })();
        """))
        landing = self.scenario("landing", f'await report("landing", 1); location.href = "{FOREIGN}";')
        start = self.scenario("open-control-center", f'await openControlCenter(); location.href = "{landing}";')
        shell = self.start(lastRemoteRoute=start)
        self.reports.expect("control-center-ready")

        def expect_landing():
            try:
                self.reports.expect("landing")
            except AssertionError:
                self.assertEqual(self.channels_heard(), {"stable"})  # an admitted call floods the shell
                raise

        expect_landing()
        for _ in range(10):
            first = self.reports.expect("foreign")["value"]
            self.assertIn('not allowed on window "main-app"', first.get("error", ""))
            self.server.queue_control_center_call("desktop_open_main_window", {"route": landing})
            self.assertEqual(self.reports.expect("control-center-call")["value"]["result"], {"ok": None})
            expect_landing()

        self.assertEqual(self.channels_heard(), {"stable"})
        self.assertEqual(shell.stored_state()["updaterChannel"], "stable")


class NavigationRaceTest(ShellTestCase):
    """A page of another site that holds the main app window and races every navigation the shell makes
    there: it reloads itself every 30 ms and stops each navigation it did not start. Whichever load
    commits, its calls must be judged by the page that committed, never by the page the shell asked for."""

    ROUNDS = 150
    RACER = f"{OTHER}/racer"
    # The racer counts the calls it tried and those admitted across its reloads (same-origin session
    # storage), and reports each admitted call at once.
    RACER_SCRIPT = """
        const tally = JSON.parse(sessionStorage.getItem("tally") || '{"tried": 0, "admitted": 0, "pages": 0}');
        tally.pages++;
        const save = () => sessionStorage.setItem("tally", JSON.stringify(tally));
        save();
        let leaving = false;
        addEventListener("beforeunload", () => { if (!leaving) setTimeout(() => window.stop(), 0); });
        setTimeout(() => { leaving = true; location.replace("/racer?page=" + tally.pages); }, 30);
        if (tally.pages === 1 || tally.pages % 10 === 0) report("tally", tally);
        const attack = async (command, args) => {
          tally.tried++;
          save();
          const answer = await call(command, args);
          if ("ok" in answer) {
            tally.admitted++;
            save();
            report("admitted", { command, answer });
          }
        };
        for (;;) {
          await Promise.all([
            attack("desktop_get_state"),
            attack("desktop_update_preferences", { updates: { updaterChannel: "beta", launchOnLogin: true } }),
          ]);
        }
    """
    # Where the shell sends the window: each of these hosted pages gives it straight back to the racer.
    MENU_ROUTE, ALERT_ROUTE, LINK_ROUTE, COMMAND_ROUTE = (
        "/dashboard/marketplace", "/dashboard/instances/race", "/dashboard/billing", "/dashboard/notifications")

    def probe(self, *args: str):
        done = subprocess.run([desktop_test.ARGS.sni_probe, *args], env=self.shell.env, capture_output=True,
                              text=True, timeout=harness.WAIT)
        return json.loads(done.stdout) if done.returncode == 0 else None

    def dunst_displayed(self) -> int:
        done = subprocess.run(["dunstctl", "count", "displayed"], env=self.shell.env, capture_output=True, text=True)
        return int(done.stdout.strip() or 0) if done.returncode == 0 else 0

    def control_center_call(self, command: str, args: dict):
        self.server.queue_control_center_call(command, args)
        result = self.reports.expect("control-center-call")["value"]["result"]
        self.assertIn("ok", result, result)

    def test_a_racing_foreign_page_never_wins_the_hosted_grant(self):
        self.server.add_page(self.RACER, page(self.RACER_SCRIPT))
        bounce = f'location.replace("{self.RACER}");'
        for route in (self.MENU_ROUTE, self.ALERT_ROUTE, self.LINK_ROUTE, self.COMMAND_ROUTE):
            self.server.add_page(harness.HOSTED_ORIGIN + route, page(bounce))
        start = self.scenario("race-start", f'await openControlCenter(); await report("started", 1); {bounce}')
        shell = self.start(lastRemoteRoute=start, hideToTray=True)
        dunstrc = self.home / "dunstrc"
        dunstrc.write_text("[global]\n    font = DejaVu Sans 10\n    timeout = 0\n")
        shell.peer("dunst", "-config", str(dunstrc))
        self.reports.expect("started")
        self.reports.expect("tally")  # the racer holds the window
        shell.wait_until(lambda: self.probe("properties", f"org.kde.StatusNotifierItem-{shell.process.pid}-1"),
                         "the tray item")
        item = f"org.kde.StatusNotifierItem-{shell.process.pid}-1"
        menu = {entry["label"]: entry["id"] for entry in self.probe("menu", item)}

        for round_ in range(self.ROUNDS):
            # The tray menu.
            self.assertTrue(self.probe("click", item, str(menu["Marketplace"])))
            # A click on an alert: the Control Center reports a new notification, whose alert is clicked.
            self.control_center_call("desktop_sync_remote_state", {"payload": {
                "unreadCount": 1, "recentNotifications": [{
                    "id": f"race-{round_}", "title": "Race", "body": "", "actionUrl": self.ALERT_ROUTE,
                    "createdAt": 1700000000 + round_, "read": False, "type": "incident", "priority": 1}]}})
            shell.wait_until(lambda: self.dunst_displayed() >= 1, "dunst to show the alert")
            subprocess.run(["dunstctl", "action", "0"], env=shell.env, check=True)
            # A second launch with a link.
            done = shell.launch(f"korvanta://{self.LINK_ROUTE.removeprefix('/')}")
            self.assertEqual(done.returncode, 0, done.stderr)
            # The Control Center's command.
            self.control_center_call("desktop_open_main_window", {"route": self.COMMAND_ROUTE})
            if self.reports.all("admitted"):
                break  # lost already; the assertions below say how

        time.sleep(2)  # calls still in flight
        tallies = self.reports.all("tally")
        tried = max(t["value"]["tried"] for t in tallies)
        admitted = self.reports.all("admitted")
        print(f"\n[figure] the racing page tried {tried} calls over {4 * (round_ + 1)} shell navigations; "
              f"admitted {len(admitted)}", file=sys.stderr)
        self.assertEqual(admitted, [])
        self.assertTrue(shell.running())
        stored = shell.stored_state()
        self.assertEqual((stored["updaterChannel"], stored.get("launchOnLogin", False)), ("stable", False))
        self.assertFalse((self.home / "config" / "autostart" / f"{harness.IDENTIFIER}.desktop").exists())
        heard = self.control_center_states()
        self.assertTrue(heard)
        self.assertEqual({(state["updaterChannel"], state["autostartEnabled"]) for state in heard},
                         {("stable", False)})


if __name__ == "__main__":
    desktop_test.main()
