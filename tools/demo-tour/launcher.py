"""A launcher as a Wayland desktop has one: a window that, on a key press, asks the compositor for an
xdg-activation token (which needs the serial of a real input event) and prints it, as a launcher does
before it starts a program or hands a link on. Runs with Debian's Python, which has the GTK bindings.

    /usr/bin/python3 launcher.py     # then a key press into its window, e.g. `wtype x`
"""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402


def pressed(window, _event):
    info = Gio.AppInfo.create_from_commandline("true", None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    print(window.get_display().get_app_launch_context().get_startup_notify_id(info, []), flush=True)
    Gtk.main_quit()


window = Gtk.Window(title="launcher")
window.connect("key-press-event", pressed)
window.show_all()
Gtk.main()
