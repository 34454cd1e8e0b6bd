#!/usr/bin/env python3
"""A long busy session: a page fires ten thousand mixed commands while a hundred korvanta:// links arrive
through second launches and the tray menu is clicked. Afterwards nothing was lost and the file on disk
says what the pages were last told.

usage: soak_test.py --shell EXE --x11-windows EXE --sni-probe EXE [--artifacts DIR] [unittest arguments]"""

import os
import subprocess
import sys
import threading
import time

import desktop_test
import harness
from desktop_test import ShellTestCase

# KORVANTA_SOAK_SCALE shrinks the load for slow builds (a sanitizer's); at least twenty links always arrive.
SCALE = float(os.environ.get("KORVANTA_SOAK_SCALE", "1"))
COMMANDS = int(10_000 * SCALE)
LINKS = max(20, int(100 * SCALE))
CLICKS = max(5, int(50 * SCALE))
IN_FLIGHT = 25  # calls a page keeps open at once

# Each round of five calls applies a sync (its unread count is the call's number), reads the state twice,
# flips a preference and, every tenth round, shows the Control Center at a route.
# The page keeps the last state-changed event it heard and, once its calls are done, reports it whenever it
# changes (one report at a time, so they arrive in order).
PAGE = f"""
    await openControlCenter();  // its page loads on first show, and then hears every change
    let heard = null, version = 0, posted = 0, sent = Promise.resolve();
    await window.korvantaDesktop.listen("korvanta://state-changed", (event) => {{ heard = event.payload; version++; }});
    await seen("go");
    const routes = ["/desktop/activity", "/desktop/settings", "/desktop/links"];
    const one = (i) => {{
      switch (i % 5) {{
        case 0: return call("desktop_sync_remote_state",
                            {{ payload: {{ unreadCount: i, criticalAlertCount: i % 7, isOnline: i % 2 === 0 }} }});
        case 2: return call("desktop_update_preferences",
                            {{ updates: {{ notificationsEnabled: Math.floor(i / 5) % 2 === 0 }} }});
        case 4: return i % 50 === 4 ? call("desktop_show_control_center", {{ route: routes[(i / 50 | 0) % 3] }})
                                    : call("desktop_get_state");
        default: return call("desktop_get_state");
      }}
    }};
    const errors = [];
    let next = 0;
    const worker = async () => {{
      while (next < {COMMANDS}) {{
        const i = next++;
        const answer = await one(i);
        if ("error" in answer) errors.push(i + ": " + answer.error);
      }}
    }};
    await Promise.all(Array.from({{ length: {IN_FLIGHT} }}, worker));
    const last = await call("desktop_sync_remote_state", {{ payload: {{ unreadCount: 424242, criticalAlertCount: 3 }} }});
    await report("done", {{ errors: errors.slice(0, 20), errorCount: errors.length, last }});
    setInterval(() => {{
      if (version === posted) return;
      posted = version;
      const payload = heard;
      sent = sent.then(() => report("heard", payload));
    }}, 300);
"""

# Fields of the stored record that a state-changed event carries under the same name.
SHARED_FIELDS = ["authRequired", "criticalAlertCount", "currentDesktopRoute", "defaultDesktopRoute", "hideToTray",
                 "lastRemoteRoute", "notificationsEnabled", "pendingDeepLinks", "unreadCount", "updaterChannel"]


def javascriptcore_deadlock(stacks: str) -> bool:
    """JavaScriptCore's collector stops the main thread with a signal to scan its stack. In a
    ThreadSanitizer build, which holds signals back, that signal can stay undelivered while the main
    thread waits for the collector, and both wait for ever. Neither stack holds code of ours."""
    return "WTF::Thread::suspend" in stacks and "JSC::Heap::acquireAccessSlow" in stacks


class SoakTest(ShellTestCase):
    def stuck(self, shell, what: str):
        """Fails with every thread's stack, or skips when the stacks show the sanitizer's deadlock above."""
        stacks = shell.stacks()
        if javascriptcore_deadlock(stacks):
            print(f"\n{what}; the shell's threads:\n{stacks}", file=sys.stderr)
            self.skipTest(f"{what}: JavaScriptCore's collector and the main thread wait for each other under "
                          f"ThreadSanitizer (stacks above)")
        self.fail(f"{what}; the shell runs on, its threads:\n{stacks}")

    def test_ten_thousand_commands_a_hundred_links_and_tray_clicks_lose_nothing(self):
        route = self.scenario("soak", PAGE)
        shell = self.start(lastRemoteRoute=route, hideToTray=True)
        self.reports.expect("control-center-ready", timeout=120)
        tray = desktop_test.TrayTest()
        tray.properties_when(shell, lambda p: True, "the tray item")
        menu = tray.menu_ids(shell)

        links = [f"korvanta://desktop/links?soak={n}" for n in range(LINKS)]
        failures: list[str] = []

        def launch_links():
            for link in links:  # one after another, so "newest" is well defined
                done = shell.launch(link)
                if done.returncode != 0:
                    failures.append(f"launch {link}: {done.returncode} {done.stderr}")

        click_waits: list[float] = []

        def click_tray():
            for n in range(CLICKS):
                clicked = time.monotonic()
                answered = tray.probe(shell, "click", tray.item(shell), str(menu["Open Control Center"]))
                click_waits.append(time.monotonic() - clicked)
                if not answered:
                    failures.append(f"tray click {n}: {tray.last_probe_error}")
                time.sleep(0.2)

        started = time.monotonic()
        others = [threading.Thread(target=launch_links), threading.Thread(target=click_tray)]
        self.server.reports.add("test", {"kind": "go", "value": None})
        for thread in others:
            thread.start()
        try:
            done = self.reports.expect("done", timeout=900)["value"]
        except AssertionError as timed_out:
            self.stuck(shell, str(timed_out)[:300])
        for thread in others:
            thread.join(600)
        elapsed = time.monotonic() - started

        self.assertEqual(done["errorCount"], 0, done["errors"])
        self.assertEqual(failures, [])
        self.assertEqual(done["last"]["ok"]["unreadCount"], 424242)
        self.assertTrue(shell.running())

        expected_queue = links[::-1][:20]
        shell.wait_until(lambda: (shell.stored_state() or {}).get("pendingDeepLinks") == expected_queue,
                         "the stored queue to hold the twenty newest links", timeout=120)
        # The pages were told of the last change, and the file holds the same.
        def last_broadcast() -> dict:
            heard = self.reports.all("heard")
            return heard[-1]["value"] if heard else {}
        shell.wait_until(lambda: last_broadcast().get("pendingDeepLinks") == expected_queue and
                         last_broadcast().get("unreadCount") == 424242, "the last broadcast", timeout=120)

        # What counts is that the click quits; its answer says where it went wrong when it did not. Under
        # a sanitizer the main thread can be busy for longer than the probe waits, so an unanswered click
        # is sent again; a shell that answers none of three is stuck, and its threads show where.
        quit_clicked, quit_tries = None, 0
        while quit_clicked is None and quit_tries < 3 and shell.running():
            quit_tries += 1
            quit_clicked = tray.probe(shell, "click", tray.item(shell), str(menu["Quit Desktop"]))
        try:
            exit_code = shell.wait_exit(120)
        except subprocess.TimeoutExpired:
            self.stuck(shell, f"the quit click: {quit_clicked or tray.last_probe_error}")
        self.assertEqual(exit_code, 0, f"the quit click: {quit_clicked}\n" + shell.output()[-4000:])
        stored = shell.stored_state()
        final = last_broadcast()
        self.assertEqual({k: stored[k] for k in SHARED_FIELDS}, {k: final[k] for k in SHARED_FIELDS})
        self.assertEqual((stored["unreadCount"], stored["criticalAlertCount"]), (424242, 3))
        self.assertEqual(stored["pendingDeepLinks"], expected_queue)
        self.assertEqual(shell.unfinished_saves(), [])
        print(f"\n[figure] soak: {COMMANDS} commands ({IN_FLIGHT} in flight), {LINKS} links by second launch and "
              f"{CLICKS} tray clicks (the slowest answered in {max(click_waits):.1f}s) in {elapsed:.1f}s, quit in "
              f"{quit_tries} click(s); {len(self.control_center_states())} state-changed "
              f"events had reached the Control Center page", file=sys.stderr)


if __name__ == "__main__":
    desktop_test.main()
