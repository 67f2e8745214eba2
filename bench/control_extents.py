#!/usr/bin/python3
"""Where a running program's controls are on the screen, read from the accessibility tree as a
user's tools would see them: for each LABEL ROLE NAME triple, the first showing element of that
role and accessible name in the application APP, printed as "LABEL x y width height". Waits up to
10 s for all of them to show; exits 1 naming the ones that did not.
Usage: control_extents.py APP LABEL ROLE NAME [LABEL ROLE NAME...]"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(app, wanted):
    found = {}
    todo = [app]
    while todo:
        node = todo.pop(0)
        try:
            role, name = node.get_role_name(), node.get_name()
            showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
            for label, (want_role, want_name) in wanted.items():
                if label not in found and showing and role == want_role and name == want_name:
                    e = node.get_extents(Atspi.CoordType.SCREEN)
                    found[label] = (e.x, e.y, e.width, e.height)
            todo.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue  # an element that went away while it was read
    return found


def main():
    app_name, args = sys.argv[1], sys.argv[2:]
    wanted = {args[i]: (args[i + 1], args[i + 2]) for i in range(0, len(args) - 2, 3)}
    found = {}
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == app_name:
                found = find(app, wanted)
        if len(found) == len(wanted):
            for label in wanted:
                print(label, *found[label])
            return 0
        time.sleep(0.1)
    missing = [f"{r} {n!r}" for label, (r, n) in wanted.items() if label not in found]
    print(f"control_extents.py: not showing in {app_name} after 10 s: {', '.join(missing)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
