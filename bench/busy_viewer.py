#!/usr/bin/python3
"""A messenger whose window fills the screen with real busy screenshots: a maximised GTK 3 window
showing the first screenshot's left part on its left half and the second's right part on its
right half, each scaled to the window's height, so that every control in them shows once.
  <dir>/geometry  "window x y width height" (the drawn area on the screen), then per picture
                  "picture INDEX x y scale crop_x": its pixel (px, py) is on the screen at
                  (x + (px - crop_x) * scale, y + py * scale); then "ready"
  <dir>/clicks    "x y" on the screen for each pointer button pressed in the window
Its process is named busy_viewer, as a messenger's own program would be.
Usage: busy_viewer.py DIR TITLE SCREENSHOT SCREENSHOT"""
import ctypes
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

PR_SET_NAME = 15


def main():
    folder, title, shots = sys.argv[1], sys.argv[2], sys.argv[3:5]
    # The program finds the messenger by its process name; an interpreter's would be python3.
    ctypes.CDLL(None).prctl(PR_SET_NAME, b"busy_viewer", 0, 0, 0)
    pictures = [GdkPixbuf.Pixbuf.new_from_file(p) for p in shots]
    window = Gtk.Window(title=title)
    window.set_default_size(800, 600)
    area = Gtk.DrawingArea()
    window.add(area)
    window.connect("destroy", Gtk.main_quit)
    scaled = {}  # (width, height) -> [(pixbuf, x)]: scaled once per size, not per frame

    def layout(width, height):
        if (width, height) not in scaled:
            half = width // 2
            parts = []
            for i, pic in enumerate(pictures):
                scale = height / pic.get_height()
                w = min(half if i == 0 else width - half, round(pic.get_width() * scale))
                crop = 0 if i == 0 else pic.get_width() - w / scale
                big = pic.scale_simple(round(pic.get_width() * scale), height, GdkPixbuf.InterpType.BILINEAR)
                part = big.new_subpixbuf(0 if i == 0 else big.get_width() - w, 0, w, height)
                parts.append((part, 0 if i == 0 else half, scale, crop))
            scaled[(width, height)] = parts
        return scaled[(width, height)]

    def draw(widget, cr):
        for part, x, _, _ in layout(widget.get_allocated_width(), widget.get_allocated_height()):
            Gdk.cairo_set_source_pixbuf(cr, part, x, 0)
            cr.paint()
        return False

    area.connect("draw", draw)

    def pressed(widget, event):
        with open(os.path.join(folder, "clicks"), "a", encoding="utf-8") as f:
            f.write(f"{round(event.x_root)} {round(event.y_root)}\n")
        return False

    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    area.connect("button-press-event", pressed)

    # The geometry is written once the window manager has maximised the window and it was
    # drawn at that size: a map at the first size and a maximise after it give two sizes.
    def report():
        if not window.is_maximized() or area.get_window() is None:
            return True
        width, height = area.get_allocated_width(), area.get_allocated_height()
        _, x, y = area.get_window().get_origin()
        lines = [f"window {x} {y} {width} {height}"]
        for i, (_, px, scale, crop) in enumerate(layout(width, height)):
            lines.append(f"picture {i} {x + px} {y} {scale:.6f} {crop:.3f}")
        with open(os.path.join(folder, "geometry"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines + ["ready"]) + "\n")
        return False

    window.maximize()
    window.show_all()
    GLib.timeout_add(200, report)
    Gtk.main()


if __name__ == "__main__":
    main()
