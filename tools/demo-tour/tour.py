#!/usr/bin/env python3
"""The scripted tour of the demo build on a desktop of its own (Xvfb, a private session bus, dunst and a tray
host): what `make run` does where there is no display. It drives the shell only from the outside, as a
user and the desktop would, saves screenshots into one folder, prints a verdict per step, and exits 0 only
when every step did what it should.

    tools/demo-tour/tour.py --shell build/src/korvanta-desktop-demo [--out artifacts/tour]
"""

from __future__ import annotations

import argparse
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from session import (CONTROL_CENTER_TITLE, MAIN_WINDOW_TITLE, TRAY_HOST_TITLE, Notifications, Session,  # noqa: E402
                     SessionError, Shell, Tray, enter_private_network, wait_until)

DEEP_LINK = "korvanta://desktop/links"


class Tour:
    def __init__(self, shell_path: str, out: Path):
        self.out = out
        self.session = Session(out / "session")
        # A virtual display has only software GL, with which WebKit's accelerated compositing reaches the
        # screen seconds late on a busy machine; screenshots would catch stale frames.
        self.session.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.shell = Shell(self.session, shell_path)
        self.alerts = Notifications(self.session)
        self.tray = Tray(self.session)
        self.host = None
        self.verdicts: list[tuple[bool, str, str]] = []
        self.screenshots: list[Path] = []

    def step(self, title: str, needs: str | None = None):
        """Runs the decorated function as one step; its return value is the verdict's detail."""
        def run(function):
            started = time.monotonic()
            if needs and not any(ok and name == needs for ok, name, _ in self.verdicts):
                ok, detail = False, f"not tried: needs the step {needs!r}"
            else:
                try:
                    ok, detail = True, function()
                except (SessionError, AssertionError) as error:
                    ok, detail = False, str(error)
            took = time.monotonic() - started
            self.verdicts.append((ok, title, detail))
            print(f"{'PASS' if ok else 'FAIL'}  {title}: {detail} ({took:.1f} s)", flush=True)
            return function
        return run

    def shot(self, name: str, window: str | None = None, crop: str | None = None) -> Path:
        path = self.session.screenshot(self.out / name, window, crop)
        self.screenshots.append(path)
        return path

    def run(self) -> bool:
        started = time.monotonic()
        try:
            self.steps()
        finally:
            self.session.close()
        print()
        for path in self.screenshots:
            print(f"screenshot  {path}")
        print(f"state file  {self.shell.state_file}")
        print(f"logs        {self.session.logs}")
        passed = sum(ok for ok, _, _ in self.verdicts)
        print(f"\n{passed} of {len(self.verdicts)} steps passed in {time.monotonic() - started:.0f} s")
        return passed == len(self.verdicts)

    def steps(self):
        @self.step("start")
        def _():
            self.host = self.session.start_everything()
            self.shell.start()
            state = self.shell.wait_for_state(
                "the dashboard reporting its notifications",
                lambda s: s.get("lastRemoteRoute", "").startswith("/dashboard") and s.get("recentNotifications"),
                timeout=60)
            wait_until(lambda: MAIN_WINDOW_TITLE in self.session.windows(), "the main window on screen", 20)
            # The dashboard's newest unread notification raised an alert at start; clear the screen for the tour.
            wait_until(lambda: self.alerts.displayed() or self.alerts.history(), "the first alert", 20)
            self.alerts.close_all()
            return f"the main window shows {state['lastRemoteRoute']} with {state['unreadCount']} unread"

        @self.step("critical notification raises a native alert", needs="start")
        def _():
            raised = self.host.raise_notification("critical")
            self.shell.wait_for_state("the shell recording the alert",
                                      lambda s: s.get("lastNativeNotificationId") == raised["id"])
            wait_until(self.alerts.displayed, "the alert on screen", 20)
            time.sleep(0.5)  # dunst draws the alert a moment after counting it
            self.shot("alert.png", "Dunst")
            self.alerts.close_all()
            shown = wait_until(lambda: self.alerts.history(), "dunst's history", 10)[0]
            assert (shown["summary"], shown["body"]) == (raised["title"], raised["body"]), \
                f"dunst showed {shown['summary']!r}: {shown['body']!r}, not {raised['title']!r}"
            time.sleep(1)  # the page re-renders with the new notification
            self.shot("main-window.png", MAIN_WINDOW_TITLE)
            return f"\"{raised['title']}\": \"{raised['body']}\""

        @self.step("tray icon with the counts", needs="start")
        def _():
            self.tray.item()
            tooltip = " ".join(self.tray.texts("ToolTip")).strip()
            assert "critical" in tooltip, f"the tooltip reads {tooltip!r}"
            # The tray host shows the tooltip under the pointer, and the menu on a right click.
            x, y, width, height = self.session.geometry(TRAY_HOST_TITLE)
            icon = (x + width - height // 2 - 2, y + height // 2)
            self.session.pointer(*icon)
            time.sleep(1.5)
            self.shot("tray.png", crop="560x200+1360+880")
            self.session.pointer(*icon, button=3)
            time.sleep(1.5)
            self.shot("tray-menu.png", crop="560x360+1360+720")
            self.session.key("Escape")
            self.session.pointer(960, 540)
            return f"tooltip {tooltip!r}"

        @self.step("tray click opens the Control Center on Overview", needs="tray icon with the counts")
        def _():
            self.tray.activate()
            self.shell.wait_for_state("the Control Center on /desktop",
                                      lambda s: s.get("currentDesktopRoute") == "/desktop")
            wait_until(lambda: CONTROL_CENTER_TITLE in self.session.windows(), "the Control Center on screen", 20)
            time.sleep(4)  # its page loads on this first show, then draws the state it reads
            self.shot("control-center.png", CONTROL_CENTER_TITLE)
            return "Overview"

        @self.step(f"second launch brings in {DEEP_LINK}", needs="start")
        def _():
            status = self.shell.launch_again(DEEP_LINK)
            assert status == 0, f"the second launch ended with status {status}"
            assert self.shell.running(), "the first instance is gone"
            self.shell.wait_for_state("the link queued and the Control Center on Links",
                                      lambda s: (s.get("pendingDeepLinks") or [None])[0] == DEEP_LINK
                                      and s.get("currentDesktopRoute") == "/desktop/links")
            time.sleep(1.5)
            self.shot("control-center-links.png", CONTROL_CENTER_TITLE)
            return "queued, and the Control Center shows Links"

        @self.step("tray menu \"Instances\" over dbusmenu", needs="tray icon with the counts")
        def _():
            self.tray.click("Instances")
            self.shell.wait_for_state("the main window on /dashboard/instances",
                                      lambda s: s.get("lastRemoteRoute") == "/dashboard/instances")
            time.sleep(1.5)
            self.shot("main-window-instances.png", MAIN_WINDOW_TITLE)
            self.shot("desktop.png")
            return "the main window shows /dashboard/instances"

        @self.step("tray menu \"Quit Desktop\" ends the shell with status 0", needs="tray icon with the counts")
        def _():
            self.tray.click("Quit Desktop")
            status = self.shell.wait_exit(20)
            assert status == 0, f"the shell ended with status {status}"
            return "status 0"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="korvanta-desktop of the demo build")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parents[2] / "artifacts/tour"),
                        help="folder for the screenshots, the state file and the logs")
    args = parser.parse_args()
    enter_private_network()
    out = Path(args.out).resolve()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    print(f"Korvanta Desktop tour: {args.shell} against the demo host, on a virtual display\n", flush=True)
    return 0 if Tour(str(Path(args.shell).resolve()), out).run() else 1


if __name__ == "__main__":
    sys.exit(main())
