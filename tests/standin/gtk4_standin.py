#!/usr/bin/python3
"""A GTK 4 stand-in for the messenger, with the GTK stand-in's files:
  <dir>/events    one line per icon or save click ("icon", "save")
  <dir>/saved     the field's text at the last save
  <dir>/geometry  "<name> x y width height" of each control inside the window (GTK 4 tells no
                  window's place on the screen), "window 0 0 width height", then "ready"
  <dir>/input     one line per key or pointer button pressed in its window ("key", "button")
Its controls carry the same accessible names: "Set a status", "Status", "Save".
Usage: gtk4_standin.py <dir> <window title> [initial text]"""
import os
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, title = sys.argv[1], sys.argv[2]
    text = sys.argv[3] if len(sys.argv) > 3 else "Старый статус"
    Gtk.init()
    loop = GLib.MainLoop()

    def append(name, line):
        with open(os.path.join(folder, name), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    window = Gtk.Window(title=title)
    window.set_default_size(480, 300)
    window.set_resizable(False)
    window.connect("close-request", lambda *_: loop.quit() or False)
    # Every press in the window, seen before its widgets take it.
    keys = Gtk.EventControllerKey()
    keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
    keys.connect("key-pressed", lambda *_: append("input", "key") or False)
    window.add_controller(keys)
    clicks = Gtk.GestureClick()
    clicks.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
    clicks.connect("pressed", lambda *_: append("input", "button"))
    window.add_controller(clicks)

    fixed = Gtk.Fixed()
    window.set_child(fixed)
    icon = Gtk.Button(label="☺")
    icon.update_property([Gtk.AccessibleProperty.LABEL], ["Set a status"])
    icon.set_size_request(48, 48)
    icon.connect("clicked", lambda *_: append("events", "icon"))
    fixed.put(icon, 24, 24)
    field = Gtk.Entry()
    field.set_text(text)
    field.update_property([Gtk.AccessibleProperty.LABEL], ["Status"])
    field.set_size_request(360, 34)
    fixed.put(field, 24, 120)
    save = Gtk.Button(label="Save")
    save.set_size_request(100, 34)

    def on_save(*_):
        with open(os.path.join(folder, "saved"), "wb") as f:
            f.write(field.get_text().encode("utf-8"))
        append("events", "save")

    save.connect("clicked", on_save)
    fixed.put(save, 24, 200)

    def report():
        lines = []
        for name, w in (("icon", icon), ("field", field), ("save", save)):
            ok, bounds = w.compute_bounds(window)
            if not ok:
                return True
            lines.append(
                f"{name} {round(bounds.origin.x)} {round(bounds.origin.y)} "
                f"{round(bounds.size.width)} {round(bounds.size.height)}"
            )
        lines.append(f"window 0 0 {window.get_width()} {window.get_height()}")
        lines.append("ready")
        with open(os.path.join(folder, "geometry"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return False

    window.present()
    GLib.timeout_add(500, report)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
