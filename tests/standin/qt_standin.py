#!/usr/bin/python3
"""A Qt 5 stand-in for the messenger, with the GTK stand-in's files:
  <dir>/events    one line per icon or save click ("icon", "save")
  <dir>/saved     the field's text at the last save
  <dir>/geometry  "<name> x y width height" of each control inside the window, then "ready"
  <dir>/input     one line per key or pointer button pressed in its windows ("key", "button")
Its controls carry the same accessible names: "Set a status", "Status", "Save".
Usage: qt_standin.py <dir> <window title> [initial text]"""
import os
import sys

from PyQt5.QtCore import QEvent, QObject, QPoint, QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit, QPushButton, QWidget


class InputRecorder(QObject):
    """Sees every event of the application before its widgets do."""

    def __init__(self, folder):
        super().__init__()
        self.folder = folder

    def eventFilter(self, obj, event):
        # A press the widget leaves goes on to its parent and is seen again: the lines count
        # deliveries, which is enough to tell whether anything was pressed at all.
        if obj.isWidgetType():
            what = {QEvent.KeyPress: "key", QEvent.MouseButtonPress: "button"}.get(event.type())
            if what:
                with open(os.path.join(self.folder, "input"), "a", encoding="utf-8") as f:
                    f.write(what + "\n")
        return False


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, title = sys.argv[1], sys.argv[2]
    text = sys.argv[3] if len(sys.argv) > 3 else "Старый статус"
    app = QApplication(sys.argv[:1])
    recorder = InputRecorder(folder)
    app.installEventFilter(recorder)
    window = QWidget()
    window.setWindowTitle(title)
    window.setFixedSize(480, 300)

    def event(what):
        with open(os.path.join(folder, "events"), "a", encoding="utf-8") as f:
            f.write(what + "\n")

    icon = QPushButton("☺", window)
    icon.setAccessibleName("Set a status")
    icon.setGeometry(24, 24, 48, 48)
    icon.clicked.connect(lambda: event("icon"))
    field = QLineEdit(text, window)
    field.setAccessibleName("Status")
    field.setGeometry(24, 120, 360, 34)
    save = QPushButton("Save", window)
    save.setAccessibleName("Save")
    save.setGeometry(24, 200, 100, 34)

    def on_save():
        with open(os.path.join(folder, "saved"), "wb") as f:
            f.write(field.text().encode("utf-8"))
        event("save")

    save.clicked.connect(on_save)

    def report():
        lines = []
        for name, w in (("icon", icon), ("field", field), ("save", save)):
            p = w.mapTo(window, QPoint(0, 0))
            lines.append(f"{name} {p.x()} {p.y()} {w.width()} {w.height()}")
        origin = window.mapToGlobal(QPoint(0, 0))
        lines.append(f"window {origin.x()} {origin.y()} {window.width()} {window.height()}")
        lines.append("ready")
        with open(os.path.join(folder, "geometry"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    window.show()
    QTimer.singleShot(500, report)
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
