#!/usr/bin/python3
"""A Qt 5 window with a large accessibility tree, for the time limits of lookups:
a button "Early" first, then a panel of <count> labels ("Label 0", "Label 1", ...).
With --combo instead: a closed combo box with the items "First", "Second", "Third".
Writes <dir>/ready once shown.
Usage: big_tree.py <dir> <window title> <count> | big_tree.py <dir> <window title> --combo"""
import os
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QComboBox, QLabel, QPushButton, QWidget


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    folder, title = sys.argv[1], sys.argv[2]
    app = QApplication(sys.argv[:1])
    window = QWidget()
    window.setWindowTitle(title)
    window.setFixedSize(480, 300)
    if sys.argv[3] == "--combo":
        combo = QComboBox(window)
        combo.setAccessibleName("Choice")
        combo.addItems(["First", "Second", "Third"])
        combo.setGeometry(24, 24, 200, 34)
    else:
        early = QPushButton("Early", window)
        early.setAccessibleName("Early")
        early.setGeometry(24, 24, 100, 34)
        # Labels without a layout: placing 20,000 in one takes Qt minutes.
        panel = QWidget(window)
        panel.setGeometry(0, 80, 480, 220)
        for i in range(int(sys.argv[3])):
            label = QLabel(f"Label {i}", panel)
            label.setGeometry((i % 6) * 80, (i // 6) % 10 * 20, 80, 20)
    window.show()

    def ready():
        with open(os.path.join(folder, "ready"), "w", encoding="utf-8") as f:
            f.write("ready\n")

    QTimer.singleShot(300, ready)
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
