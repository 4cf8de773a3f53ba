#!/usr/bin/python3
# A GTK popup menu over a point of the screen, opened as a tray icon or a
# context menu opens one: while it is up, GTK holds the keyboard and the
# pointer. Writes "shown" to the log once it is up, then "key <keycode>" for
# every key press this program receives, until it is killed.
# usage: popup_menu.py <log> <x> <y>
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

log = open(sys.argv[1], "a", buffering=1)
x, y = int(sys.argv[2]), int(sys.argv[3])

menu = Gtk.Menu()
for label in ("Open", "Settings", "Quit"):
    menu.append(Gtk.MenuItem(label=label))
menu.show_all()


# Every event of this program passes here, whichever widget it is for.
def on_event(event):
    if event.type == Gdk.EventType.KEY_PRESS:
        log.write("key %d\n" % event.hardware_keycode)
    Gtk.main_do_event(event)


def pop_up():
    rect = Gdk.Rectangle()
    rect.x, rect.y, rect.width, rect.height = x, y, 1, 1
    menu.popup_at_rect(Gdk.get_default_root_window(), rect, Gdk.Gravity.NORTH_WEST, Gdk.Gravity.NORTH_WEST, None)
    # GTK takes the menu down at once when it cannot have the keyboard.
    log.write("shown\n" if menu.get_visible() else "not shown\n")
    return False


Gdk.event_handler_set(on_event)
GLib.idle_add(pop_up)
Gtk.main()
