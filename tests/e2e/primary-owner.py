"""Owns the X primary selection for window tests, as another program would: offers the targets
named on the command line, each answered with the bytes of its file; with --hold, each answer waits
for a line on standard input. Prints "owned" once it owns the selection, and "asked TARGET" at each
request it answers.

    primary-owner.py [--hold] TARGET FILE [TARGET FILE ...]
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main() -> None:
    args = sys.argv[1:]
    hold = args[:1] == ["--hold"]
    if hold:
        args = args[1:]
    served = {}
    for target, path in zip(args[::2], args[1::2]):
        with open(path, "rb") as file:
            served[target] = file.read()

    window = Gtk.Invisible()
    for info, target in enumerate(served):
        Gtk.selection_add_target(window, Gdk.SELECTION_PRIMARY, Gdk.Atom.intern(target, False), info)

    def answer(_widget, data, _info, _time):
        target = data.get_target().name()
        print("asked", target, flush=True)
        if hold:
            sys.stdin.readline()
        data.set(data.get_target(), 8, served[target])

    window.connect("selection-get", answer)
    window.connect("selection-clear-event", lambda *_: Gtk.main_quit())
    if not Gtk.selection_owner_set(window, Gdk.SELECTION_PRIMARY, Gdk.CURRENT_TIME):
        sys.exit("the primary selection could not be owned")
    print("owned", flush=True)
    Gtk.main()


main()
