#!/usr/bin/python3
"""A small Qt 5 application for the desktop backend's tests.

Usage: qt_probe.py [--main-window]

One window titled "Qt Probe", 480 x 320: a menu bar (File: Count, Quit), a
frame (QFrame) holding a text field "Name" that has the focus, a
non-editable combo box "Kind" (Alpha, Beta, Gamma; Beta chosen) and a button
"Count" whose presses, like the menu's Count, count up in the label "Count:
N". By default the window is a plain QWidget, which Qt's accessibility
bridge presents as a filler; with --main-window it is a QMainWindow (a
frame). Qt's bridge is only on with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 or
the session's accessibility switch on.
"""
import argparse
import sys

from PyQt5.QtWidgets import (QApplication, QComboBox, QFrame, QLabel, QLineEdit, QMainWindow, QMenuBar,
                             QPushButton, QVBoxLayout, QWidget)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--main-window", action="store_true")
    args, qt_args = parser.parse_known_args()
    app = QApplication([sys.argv[0]] + qt_args)

    content = QWidget()
    layout = QVBoxLayout(content)
    frame = QFrame()
    frame.setFrameShape(QFrame.StyledPanel)
    inner = QVBoxLayout(frame)
    name = QLineEdit()
    name.setAccessibleName("Name")
    inner.addWidget(name)
    layout.addWidget(frame)
    kind = QComboBox()
    kind.setAccessibleName("Kind")
    kind.addItems(["Alpha", "Beta", "Gamma"])
    kind.setCurrentIndex(1)
    layout.addWidget(kind)
    count = QLabel("Count: 0")
    presses = [0]

    def press():
        presses[0] += 1
        count.setText("Count: %d" % presses[0])

    button = QPushButton("Count")
    button.clicked.connect(press)
    layout.addWidget(button)
    layout.addWidget(count)

    menubar = QMenuBar()
    file_menu = menubar.addMenu("File")
    file_menu.addAction("Count").triggered.connect(press)
    file_menu.addAction("Quit").triggered.connect(app.quit)

    if args.main_window:
        window = QMainWindow()
        window.setMenuBar(menubar)
        window.setCentralWidget(content)
    else:
        window = content
        layout.setMenuBar(menubar)
    window.setWindowTitle("Qt Probe")
    window.resize(480, 320)
    window.show()
    name.setFocus()
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
