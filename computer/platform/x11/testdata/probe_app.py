#!/usr/bin/python3
"""A small GTK 3 application for the desktop backend's tests.

Usage: probe_app.py [--grid N] [--list N] [--menus N] [--drag] [--title T] [--app-id ID]

The default window has a menu bar, a text field, a password field and a
button that opens a dialog attached to the window. The menu bar holds File
(Open, Details… which opens the dialog too, Quit), Edit (Undo, disabled;
Show Ruler, which toggles its label to Hide Ruler) and Help. --menus N adds
menus of 30 items each up to N items more (for the menu benchmark). --grid N
instead fills a 1000 x 800 window with N groups of label, entry and button
(for the benchmark). --list N instead shows a 320 x 300 window scrolling
a column of N buttons "Item 1" to "Item N". --drag instead shows two undecorated 400 x 300 windows:
"Drag Source" with a slider "Level" (0 to 100, at 20), a button "Card" that
can be dragged (as the text "card") and a label counting the presses on it,
and "Drop Target" with a label "Drop here" that shows what is dropped on it.
Lines on standard input act on the running application:
  dialog   open the attached dialog (modal; "dialog modeless": not modal)
  close    close the dialog
  text S   set the text field to S
  guard N  once N more characters arrive in the text field, move the focus
           to the password field (as a login form does after a user name)
  add      add a button "Added" below the form (once)
  helper   show a second window "Helper" of another class (ProbeHelper)
  scroll   scroll the list to its end (--list)
  cover    show a third undecorated 200 x 200 window "Cover" (--drag)
  reset    set the drop label back to "Drop here" (--drag)
  quit     end the application
"""
import argparse
import os
import stat
import sys
import time
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def menu(menubar, title, items):
    """A menu bar item with its menu; `items` are Gtk.MenuItem."""
    item = Gtk.MenuItem(label=title)
    submenu = Gtk.Menu()
    for entry in items:
        submenu.append(entry)
    item.set_submenu(submenu)
    menubar.append(item)


def toggle_ruler(item):
    item.set_label("Hide Ruler" if item.get_label() == "Show Ruler" else "Show Ruler")


def build_menus(window, state, extra):
    menubar = Gtk.MenuBar()
    details = Gtk.MenuItem(label="Details…")
    details.connect("activate", lambda _i: open_dialog(window, state))
    menu(menubar, "File", [Gtk.MenuItem(label="Open"), details, Gtk.MenuItem(label="Quit")])
    undo = Gtk.MenuItem(label="Undo")
    undo.set_sensitive(False)
    ruler = Gtk.MenuItem(label="Show Ruler")
    ruler.connect("activate", toggle_ruler)
    menu(menubar, "Edit", [undo, ruler])
    menubar.append(Gtk.MenuItem(label="Help"))
    for first in range(0, extra, 30):
        menu(menubar, "Set %d" % (first // 30 + 1),
             [Gtk.MenuItem(label="Item %d" % n) for n in range(first + 1, min(first + 30, extra) + 1)])
    return menubar


def build_form(window, state, extra_menus=0):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    window.add(box)
    box.pack_start(build_menus(window, state, extra_menus), False, False, 0)

    grid = Gtk.Grid(column_spacing=8, row_spacing=8, margin=12)
    box.pack_start(grid, True, True, 0)

    name_label = Gtk.Label(label="Name")
    name = Gtk.Entry()
    name.set_text("Ada")
    name_label.set_mnemonic_widget(name)
    grid.attach(name_label, 0, 0, 1, 1)
    grid.attach(name, 1, 0, 1, 1)

    secret_label = Gtk.Label(label="Password")
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    secret_label.set_mnemonic_widget(secret)
    grid.attach(secret_label, 0, 1, 1, 1)
    grid.attach(secret, 1, 1, 1, 1)

    button = Gtk.Button(label="Details")
    button.connect("clicked", lambda _b: open_dialog(window, state))
    grid.attach(button, 1, 2, 1, 1)
    state["name"] = name
    state["secret"] = secret

    def inserted(_entry, text, _length, _position):
        state["inserted"] = state.get("inserted", 0) + len(text)

    def changed(_entry):
        guard = state.get("guard")
        if guard is not None and state.get("inserted", 0) >= guard:
            state["guard"] = None
            secret.grab_focus()

    name.connect("insert-text", inserted)
    name.connect("changed", changed)
    state["grid"] = grid


def build_grid(window, count):
    """count groups of label, entry and button, three groups to a row."""
    grid = Gtk.Grid(column_spacing=6, row_spacing=4, margin=8)
    window.add(grid)
    for item in range(count):
        row, column = divmod(item, 3)
        grid.attach(Gtk.Label(label="Field %d" % item), column * 3, row, 1, 1)
        entry = Gtk.Entry(width_chars=14)
        entry.set_text("value %d" % item)
        grid.attach(entry, column * 3 + 1, row, 1, 1)
        grid.attach(Gtk.Button(label="Apply %d" % item), column * 3 + 2, row, 1, 1)


def build_drag_windows(state):
    source = Gtk.Window(title="Drag Source")
    source.set_decorated(False)
    source.set_default_size(400, 300)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12, margin=20)
    source.add(box)
    level = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1)
    level.set_value(20)
    level.set_draw_value(False)
    level.get_accessible().set_name("Level")
    box.pack_start(level, False, False, 0)
    card = Gtk.Button(label="Card")
    card.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    card.drag_source_add_text_targets()
    card.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_text("card", -1))
    presses = Gtk.Label(label="presses: 0")

    def pressed(_widget, _event):
        state["presses"] = state.get("presses", 0) + 1
        presses.set_text("presses: %d" % state["presses"])
        return False

    card.connect("button-press-event", pressed)
    box.pack_start(card, False, False, 0)
    box.pack_start(presses, False, False, 0)

    target = Gtk.Window(title="Drop Target")
    target.set_decorated(False)
    target.set_default_size(400, 300)
    area = Gtk.EventBox()
    dropped = Gtk.Label(label="Drop here")
    area.add(dropped)
    area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
    area.drag_dest_add_text_targets()
    area.connect("drag-data-received", lambda _w, _c, _x, _y, data, _i, _t: dropped.set_text("Dropped " + data.get_text()))
    state["dropped"] = dropped
    target.add(area)
    for window in (source, target):
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
    return source


def build_list(window, state, count):
    scrolled = Gtk.ScrolledWindow()
    window.add(scrolled)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4, margin=8)
    for item in range(1, count + 1):
        box.pack_start(Gtk.Button(label="Item %d" % item), False, False, 0)
    scrolled.add(box)
    state["scrolled"] = scrolled


def scroll_to_end(state):
    adjustment = state["scrolled"].get_vadjustment()
    adjustment.set_value(adjustment.get_upper() - adjustment.get_page_size())


def open_cover(state):
    if state.get("cover"):
        return
    cover = Gtk.Window(title="Cover")
    cover.set_decorated(False)
    cover.set_default_size(200, 200)
    cover.add(Gtk.Label(label="In the way"))
    cover.show_all()
    state["cover"] = cover


def open_dialog(window, state, modal=True):
    if state.get("dialog"):
        return
    dialog = Gtk.Dialog(title="Details", transient_for=window, modal=modal)
    dialog.add_button("OK", Gtk.ResponseType.OK)
    dialog.get_content_area().add(Gtk.Label(label="Nothing more to say."))
    dialog.connect("response", lambda d, _r: close_dialog(state))
    dialog.show_all()
    state["dialog"] = dialog


def add_button(state):
    if state.get("added") or "grid" not in state:
        return
    added = Gtk.Button(label="Added")
    state["grid"].attach(added, 1, 3, 1, 1)
    added.show()
    state["added"] = added


def open_helper(state):
    if state.get("helper"):
        return
    helper = Gtk.Window(title="Helper")
    helper.set_wmclass("probe-helper", "ProbeHelper")
    helper.set_default_size(200, 120)
    helper.add(Gtk.Label(label="Another class"))
    helper.show_all()
    state["helper"] = helper


def close_dialog(state):
    dialog = state.pop("dialog", None)
    if dialog:
        dialog.destroy()


def on_line(source, _condition, window, state):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    command, _, argument = line.rstrip("\n").partition(" ")
    if command == "dialog":
        open_dialog(window, state, argument != "modeless")
    elif command == "close":
        close_dialog(state)
    elif command == "cover":
        open_cover(state)
    elif command == "reset" and "dropped" in state:
        state["dropped"].set_text("Drop here")
    elif command == "scroll" and "scrolled" in state:
        scroll_to_end(state)
    elif command == "helper":
        open_helper(state)
    elif command == "add":
        add_button(state)
    elif command == "text" and "name" in state:
        state["name"].set_text(argument)
    elif command == "guard" and "name" in state:
        state["guard"] = state.get("inserted", 0) + int(argument)
    elif command == "stall":
        # "stall MS PATH": the main loop stops answering for MS
        # milliseconds, once PATH exists (a busy toolkit on a loaded machine).
        milliseconds, _, path = argument.partition(" ")
        open(path, "w").close()
        time.sleep(int(milliseconds) / 1000)
    elif command == "quit":
        Gtk.main_quit()
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grid", type=int, default=0)
    parser.add_argument("--list", type=int, default=0)
    parser.add_argument("--menus", type=int, default=0)
    parser.add_argument("--drag", action="store_true")
    parser.add_argument("--title", default="Probe")
    parser.add_argument("--app-id", default="org.example.ProbeApp")
    args = parser.parse_args()

    GLib.set_prgname(args.app_id)
    # Still pixels: two captures of an unchanged window must agree.
    settings = Gtk.Settings.get_default()
    settings.set_property("gtk-cursor-blink", False)
    settings.set_property("gtk-enable-animations", False)
    state = {}
    if args.drag:
        window = build_drag_windows(state)
    else:
        window = Gtk.Window(title=args.title)
        window.set_wmclass(args.app_id, args.app_id)
        if args.grid:
            window.set_default_size(1000, 800)
            build_grid(window, args.grid)
        elif args.list:
            window.set_default_size(320, 300)
            build_list(window, state, args.list)
        else:
            window.set_default_size(420, 260)
            build_form(window, state, args.menus)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
    # Commands come from a test's pipe, whose end ends the probe; started from
    # its desktop entry, standard input is /dev/null, which ends nothing.
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                          lambda ch, cond: on_line(sys.stdin, cond, window, state))
    Gtk.main()


if __name__ == "__main__":
    main()
