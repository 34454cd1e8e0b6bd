#!/usr/bin/env python3
"""Hostile pages against the shell's test build: each test is an attack that must fail and change
nothing (the state file, what the pages heard, the windows).

usage: hostile_test.py --shell EXE --x11-windows EXE [--artifacts DIR] [unittest arguments]"""

from desktop_test import ShellTestCase, main
from harness import page

FOREIGN = "https://other.korvanta.test/foreign"


class HostilePagesTest(ShellTestCase):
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
        shell = self.start(lastRemoteRoute=landing)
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


if __name__ == "__main__":
    main()
