"""What a screen reader sees of one running program, over AT-SPI.

    /usr/bin/python3 atspi_probe.py tree PID        the program's accessible objects as JSON
    /usr/bin/python3 atspi_probe.py press PID ROLE NAME
                                                    runs the first action of that object

Runs with Debian's Python, which has the GObject bindings (python3-gi, gir1.2-atspi-2.0); it finds the
accessibility bus through the session bus of its environment. `tree` prints a list of
{"role", "name", "depth", "showing"} in document order, windows and web content alike (a web view's
content lives in its web process and is reached through the view). Exit status 1 when the program has
no accessible objects, or nothing of that role and name.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_DEPTH = 60


def application(pid: int):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue  # a program that went away while we looked
    return None


def walk(node, depth=0):
    try:
        states = node.get_state_set()
        yield node, {"role": node.get_role_name(), "name": node.get_name() or "", "depth": depth,
                     "showing": states.contains(Atspi.StateType.SHOWING)}
        count = node.get_child_count() if depth < MAX_DEPTH else 0
    except GLib.Error:
        return  # the object went away while we looked
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def main() -> int:
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print(f"no accessible program with pid {pid}", file=sys.stderr)
        return 1
    if command == "tree":
        print(json.dumps([seen for _, seen in walk(app)]))
        return 0
    if command == "press":
        role, name = sys.argv[3], sys.argv[4]
        for node, seen in walk(app):
            if seen["role"] == role and seen["name"] == name:
                return 0 if node.do_action(0) else 1
        print(f"no {role} named {name!r}", file=sys.stderr)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
