#!/usr/bin/python3
"""A GTK text entry in a process of its own: the application that keys and pastes land in, in tests under
the test display (scripts/test-env.sh). C++ tests drive it through key_target.h.

  key_target.py LOG [TITLE]

One line per happening is appended to LOG and flushed at once:
  ready <window id>              the window is shown
  focus in | focus out           the window gained or lost the keyboard focus
  press <key name> <keycode>     a key press reached the window (GDK key name, e.g. Control_L, space, v)
  release <key name> <keycode>   a key release reached the window
  text <JSON string>             the entry's text, in answer to "text"
Standard input takes one command a line: "text" (log the entry's text), "clear" (empty the entry),
"focus" (present the window), "refocus" (the focus off the entry and back, inside the window), "quit".
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")


def note(line):
    log.write(line + "\n")
    log.flush()


window = Gtk.Window(title=sys.argv[2] if len(sys.argv) > 2 else "key target")
window.set_default_size(400, 80)
entry = Gtk.Entry()
window.add(entry)


def on_key(_widget, event):
    kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
    note(f"{kind} {Gdk.keyval_name(event.keyval)} {event.hardware_keycode}")
    return False


window.connect("key-press-event", on_key)
window.connect("key-release-event", on_key)
window.connect("focus-in-event", lambda *_: note("focus in") or False)
window.connect("focus-out-event", lambda *_: note("focus out") or False)
window.connect("map-event", lambda w, _e: note(f"ready {w.get_window().get_xid()}") or False)
window.connect("destroy", Gtk.main_quit)


def on_command(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = line.strip()
    if command == "text":
        note("text " + json.dumps(entry.get_text()))
    elif command == "clear":
        entry.set_text("")
    elif command == "focus":
        window.present_with_time(GdkX11.x11_get_server_time(window.get_window()))
        entry.grab_focus()
    elif command == "refocus":
        window.set_focus(None)
        entry.grab_focus()
    elif command == "quit":
        Gtk.main_quit()
        return False
    return True


GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_command)
window.show_all()
entry.grab_focus()
Gtk.main()
