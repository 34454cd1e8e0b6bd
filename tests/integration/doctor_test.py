#!/usr/bin/env python3
"""`korvanta-desktop --doctor` on desktops that have, or lack, what the shell relies on: a display, a
session bus, a tray watcher and host, a notification server, the link handler's entry, an autostart
entry, a writable data directory, what the web content's sandbox needs.

usage: doctor_test.py --shell EXE [unittest arguments]"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import IDENTIFIER, NO_BUS, Display

ARGS = None

# A session bus that starts nothing on demand, so a peer is there only when the test starts it.
BARE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
    <allow own="*"/></policy>
</busconfig>
"""


class DoctorTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.temp_home()
        self.peers: list[subprocess.Popen] = []
        self.display = None
        self.bus = None
        self.env = {key: value for key, value in os.environ.items() if key not in ("WAYLAND_DISPLAY", "DISPLAY")}
        runtime = self.home / "run"
        runtime.mkdir(mode=0o700)
        self.env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"),
                        XDG_CONFIG_HOME=str(self.home / "config"), XDG_CACHE_HOME=str(self.home / "cache"),
                        XDG_RUNTIME_DIR=str(runtime), DBUS_SESSION_BUS_ADDRESS=NO_BUS, NO_AT_BRIDGE="1",
                        XDG_DATA_DIRS=str(self.home / "system"))

    def tearDown(self):
        for peer in self.peers:
            harness._end(peer)
        if self.bus:
            harness._end(self.bus)
            self.bus.stdout.close()
        if self.display:
            self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def with_display(self):
        self.display = Display()
        self.env["DISPLAY"] = self.display.name

    def with_bus(self):
        config = self.home / "bus.conf"
        config.write_text(BARE_BUS_CONFIG)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()

    def peer(self, *command):
        """Starts a peer and returns once it is ready."""
        # Peers read their schemas and themes from the system's data directories.
        env = {**self.env, "XDG_DATA_DIRS": "/usr/local/share:/usr/share"}

        def start():
            self.peers.append(subprocess.Popen(list(command), env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))
            return self.peers[-1]

        harness.start_peer(start, list(command), env)

    def doctor(self) -> tuple[int, dict[str, tuple[str, str]]]:
        done = subprocess.run([ARGS.shell, "--doctor"], env=self.env, capture_output=True, text=True,
                              timeout=harness.WAIT)
        rows = {}
        for line in done.stdout.splitlines():
            what, verdict, detail = (re.split(r"\s{2,}", line, maxsplit=2) + [""])[:3]
            rows[what] = (verdict, detail)
        return done.returncode, rows

    def doctor_when(self, condition, what: str):
        deadline = time.monotonic() + harness.WAIT
        while True:
            code, rows = self.doctor()
            if condition(rows) or time.monotonic() > deadline:
                self.assertTrue(condition(rows), f"{what}: {rows}")
                return code, rows
            time.sleep(0.3)

    def test_without_a_display_or_a_session_bus_it_says_so_and_fails(self):
        code, rows = self.doctor()
        self.assertEqual(code, 1)
        self.assertEqual(rows["display"][0], "MISSING")
        self.assertEqual(rows["session bus"][0], "MISSING")
        self.assertNotIn("tray watcher", rows)  # nothing to ask without a bus
        self.assertRegex(rows["web engine"][1], r"^WebKitGTK 2\.\d+\.\d+, GTK 3\.\d+\.\d+$")

        self.with_display()
        code, rows = self.doctor()
        self.assertEqual((code, rows["display"][0]), (1, "ok"))

    def test_a_bare_session_runs_but_names_every_missing_peer(self):
        self.with_display()
        self.with_bus()
        code, rows = self.doctor()
        self.assertEqual(code, 0, rows)
        self.assertEqual(rows["session bus"][0], "ok")
        for what in ("tray watcher", "tray host", "notifications", "korvanta:// handler"):
            self.assertEqual(rows[what][0], "warning", what)
        self.assertEqual(rows["launch at login"], ("ok", "off"))
        self.assertEqual(rows["installation"][0], "note")
        self.assertIn("no self-updates", rows["installation"][1])
        self.assertEqual(rows["data directory"], ("ok", str(self.home / "data" / IDENTIFIER)))
        # Which desktop this is: GNOME by its name, and without a tray host.
        self.env["XDG_CURRENT_DESKTOP"] = "ubuntu:GNOME"
        desktop = self.doctor()[1]["desktop"]
        self.assertEqual(desktop[0], "note")
        self.assertIn("GNOME without a tray host", desktop[1])

    def test_a_full_desktop_names_its_peers_and_the_entries_that_point_elsewhere(self):
        self.with_display()
        self.with_bus()
        self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        # The link handler: this program's entry, made the default for the scheme.
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / f"{IDENTIFIER}.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Korvanta\nExec={ARGS.shell} %u\n"
            "MimeType=x-scheme-handler/korvanta;\n")
        (self.home / "config").mkdir()
        (self.home / "config" / "mimeapps.list").write_text(
            f"[Default Applications]\nx-scheme-handler/korvanta={IDENTIFIER}.desktop\n")
        # Launch at login from an older place of the program.
        autostart = self.home / "config" / "autostart"
        autostart.mkdir()
        (autostart / f"{IDENTIFIER}.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"/opt/old/korvanta-desktop\" \"--minimized\"\n")

        self.peer("status-notifier-watcher")
        self.peer("gtk-sni-tray-standalone", "--bottom")
        self.peer("dunst")
        code, rows = self.doctor_when(
            lambda rows: all(rows[what][0] == "ok" for what in ("tray watcher", "tray host", "notifications")),
            "the peers to answer")
        self.assertEqual(code, 0)
        self.assertRegex(rows["notifications"][1], r"^dunst .*; capabilities: .*\bbody\b")
        self.assertEqual(rows["desktop"][0], "ok")
        self.assertIn("GNOME with a tray host", rows["desktop"][1])
        self.assertEqual(rows["korvanta:// handler"], ("ok", f"{IDENTIFIER}.desktop"))
        self.assertEqual(rows["launch at login"][0], "warning")
        self.assertIn("starts /opt/old/korvanta-desktop, not this program", rows["launch at login"][1])

        # The same entry pointing at this program is fine.
        (autostart / f"{IDENTIFIER}.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"{Path(ARGS.shell).resolve()}\" \"--minimized\"\n")
        self.assertEqual(self.doctor()[1]["launch at login"][0], "ok")

    def test_the_web_sandbox_is_on_where_bubblewrap_works_and_a_warning_with_the_reason_where_not(self):
        code, rows = self.doctor()
        self.assertEqual(rows["web sandbox"][0], "ok", rows)
        for change, reason in (({"XDG_RUNTIME_DIR": None}, "off: XDG_RUNTIME_DIR is not set"),
                               ({"XDG_RUNTIME_DIR": str(self.home / "none")}, "is not a directory of this user's"),
                               ({"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}, "off: WEBKIT_DISABLE_SANDBOX")):
            with self.subTest(reason):
                env = {name: value for name, value in {**self.env, **change}.items() if value is not None}
                done = subprocess.run([ARGS.shell, "--doctor"], env=env, capture_output=True, text=True,
                                      timeout=harness.WAIT)
                row = next(line for line in done.stdout.splitlines() if line.startswith("web sandbox"))
                self.assertIn("warning", row)
                self.assertIn(reason, row)
                self.assertEqual(done.returncode, code, "a warning, not a failure")

    def test_a_data_directory_it_cannot_make_fails_the_check(self):
        self.with_display()
        self.with_bus()
        (self.home / "data").mkdir()
        (self.home / "data" / IDENTIFIER).write_text("a file where the directory belongs")
        code, rows = self.doctor()
        self.assertEqual((code, rows["data directory"][0]), (1, "MISSING"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.shell = str(Path(ARGS.shell).resolve())
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
