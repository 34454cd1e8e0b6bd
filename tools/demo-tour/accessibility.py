"""Presses a button of a running application the way assistive technology does, over AT-SPI: finds the
accessible object of that name (a button, a switch, a link) and runs its first action. Also lists the
application's windows on screen, where the display server cannot be asked (a Wayland compositor).

    /usr/bin/python3 accessibility.py press "Launch on login" --application cloud.korvanta.desktop.demo
    /usr/bin/python3 accessibility.py windows [--sizes] --application cloud.korvanta.desktop.demo

Runs with Debian's Python, which has the GObject bindings (python3-gi, gir1.2-atspi-2.0). Exit status 0
when pressed, 1 when no such object appeared within the timeout.
"""

import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PRESSABLE = {"push button", "toggle button", "switch", "link", "check box", "menu item", "radio button"}


def find(node, name: str):
    try:
        if node.get_name() == name and node.get_role_name() in PRESSABLE:
            return node
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return None  # the object went away while we looked
    for index in range(count):
        child = node.get_child_at_index(index)
        found = child and find(child, name)
        if found:
            return found
    return None


def press(name: str, application: str, timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(index)
                if app is None or app.get_name() != application:
                    continue
            except gi.repository.GLib.Error:
                continue  # an application that ended
            target = find(app, name)
            if target is not None and target.do_action(0):
                return True
        time.sleep(0.2)
    return False


def showing_windows(application: str, sizes: bool = False) -> list[str]:
    """Titles of the application's top-level windows that are on screen; with `sizes`, each followed by a
    tab and its width and height as the toolkit reports them ("1200x800")."""
    titles = []
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(index)
            if app is None or app.get_name() != application:
                continue
            for window_index in range(app.get_child_count()):
                window = app.get_child_at_index(window_index)
                if window is not None and window.get_state_set().contains(Atspi.StateType.SHOWING):
                    title = window.get_name()
                    if sizes:
                        extents = window.get_extents(Atspi.CoordType.SCREEN)
                        title += f"\t{extents.width}x{extents.height}"
                    titles.append(title)
        except gi.repository.GLib.Error:
            pass  # an application that ended, or a window that went away while we looked
    return titles


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["press", "windows"])
    parser.add_argument("name", nargs="?")
    parser.add_argument("--application", required=True, help="the application's name on the bus (its prgname)")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--sizes", action="store_true", help="windows: each with its width and height")
    args = parser.parse_args()
    if args.action == "windows":
        print("\n".join(showing_windows(args.application, args.sizes)))
        return 0
    if press(args.name, args.application, args.timeout):
        return 0
    print(f"no {args.name!r} to press in {args.application} within {args.timeout:.0f} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
