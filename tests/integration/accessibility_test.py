#!/usr/bin/env python3
"""The shell as a screen reader sees it: with the accessibility bus on, the windows, their web content and
the shell's own controls appear over AT-SPI with their roles and names, and a button can be pressed
through its action.

usage: accessibility_test.py --shell EXE --x11-windows EXE --sni-probe EXE [--artifacts DIR] [unittest arguments]"""

import json
import subprocess
from pathlib import Path

import desktop_test
import harness
from desktop_test import ShellTestCase
from harness import HOSTED_ORIGIN, Shell, seed_state

PROBE = str(Path(__file__).with_name("atspi_probe.py"))
# Debian's own Python: it has the GObject bindings for AT-SPI.
SYSTEM_PYTHON = "/usr/bin/python3"


def named(tree: list[dict]) -> set[tuple[str, str]]:
    return {(node["role"], node["name"]) for node in tree if node["name"]}


class AccessibilityTest(ShellTestCase):
    def start_accessible(self, **stored) -> Shell:
        seed_state(self.home, **stored)
        self.shell = Shell(desktop_test.ARGS.shell, desktop_test.ARGS.x11_windows, self.display, self.server,
                           self.cert, self.home, desktop=desktop_test.tray_desktop(), accessible=True)
        return self.shell

    def probe(self, shell: Shell, *args) -> subprocess.CompletedProcess:
        return subprocess.run([SYSTEM_PYTHON, PROBE, args[0], str(shell.process.pid), *args[1:]], env=shell.env,
                              capture_output=True, text=True, timeout=harness.WAIT)

    def tree_with(self, shell: Shell, wanted: set[tuple[str, str]], what: str) -> list[dict]:
        tree: list[dict] = []

        def check():
            nonlocal tree
            done = self.probe(shell, "tree")
            tree = json.loads(done.stdout) if done.returncode == 0 else []
            return wanted <= named(tree)

        try:
            shell.wait_until(check, what)
        except AssertionError:
            missing = wanted - named(tree)
            raise AssertionError(f"{what}: missing {sorted(missing)} in {sorted(named(tree))}") from None
        return tree

    def test_a_screen_reader_finds_both_windows_their_pages_and_the_find_bar_by_name(self):
        route = self.scenario(
            "a11y", 'await report("shown", await call("desktop_show_control_center", {}));',
            body="<main><h1>Instances</h1><button>Launch instance</button>"
                 "<button aria-label='Close panel'>&times;</button></main>")
        shell = self.start_accessible(lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("shown")["value"], {"ok": None})
        self.tree_with(shell, {
            # The main window and its page's heading and buttons, named by their text or their label.
            ("frame", "Korvanta"), ("heading", "Instances"), ("push button", "Launch instance"),
            ("push button", "Close panel"),
            # Its find bar: the entry and the icon-only buttons have names of their own.
            ("text", "Find in page"), ("push button", "Previous match"), ("push button", "Next match"),
            ("push button", "Close find bar"),
            # The Control Center window and its page.
            ("frame", "Korvanta Control Center"), ("heading", "Control Center (integration tests)"),
        }, "the windows and their contents over AT-SPI")

    def test_the_bar_over_another_sites_page_is_an_alert_with_named_buttons(self):
        other = "https://other.korvanta.test"
        self.server.add_page(other + "/sign-in", harness.page('await report("elsewhere", location.origin);'))
        route = self.scenario("leaves", f'location.replace("{other}/sign-in");')
        shell = self.start_accessible(lastRemoteRoute=route)
        self.assertEqual(self.reports.expect("elsewhere")["value"], other)
        self.tree_with(shell, {
            ("alert", f"This page is not part of Korvanta. It comes from {other}."),
            ("push button", "Open in Browser"), ("push button", "Back to Korvanta"),
        }, "the bar over the other site's page")

        pressed = self.probe(shell, "press", "push button", "Back to Korvanta")
        self.assertEqual(pressed.returncode, 0, pressed.stderr)
        shell.wait_until(lambda: self.server.requests.count(HOSTED_ORIGIN + route) >= 2, "the hosted page again")

    def test_the_offline_pages_retry_is_a_button_that_assistive_technology_can_press(self):
        route = self.scenario("retried", 'await report("loaded", location.pathname);')
        self.server.dropped.add((HOSTED_ORIGIN, route))
        shell = self.start_accessible(lastRemoteRoute=route)
        self.tree_with(shell, {("push button", "Retry")}, "the error page's Retry button")
        self.assertEqual(self.reports.all("loaded"), [])

        self.server.dropped.clear()
        pressed = self.probe(shell, "press", "push button", "Retry")
        self.assertEqual(pressed.returncode, 0, pressed.stderr)
        self.assertEqual(self.reports.expect("loaded")["value"], route)


if __name__ == "__main__":
    desktop_test.main()
