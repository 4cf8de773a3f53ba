#!/usr/bin/python3
"""The frameless window moves with the pointer only while the press on its
title bar is down, under a window manager (run inside support/with-x-desktop:
Xvfb and openbox).

The page asks for the move from its mousedown handler, and the answer may come
after the button is up (a quick click, a touchpad tap). A move started then
never sees its release: the window manager keeps the window on the pointer
until the next click. Four cases on an empty point of the title bar, the
pointer then moved by MOVE:
  - a tap (press and release at once): the page's own request comes after the
    release; the window stays where it was;
  - a request made once the page has seen the release: the window stays;
  - a press held while the pointer moves: the window follows the pointer;
  - the tap again, its release held in the queue behind the request (below):
    the window stays.
A case where the window must stay waits until the page sees the pointer at
its new place (no move holds the pointer) or the window has moved (a move
holds it), so it needs no fixed wait.

Which comes first to the shell, the tap's release or the page's request, is
the scheduler's choice in the first case: so far the release has always come
first, and the shell forgot the press before the request asked for it. So the
tap is made once more with ORVANE_E2E_RELEASE_LATE (tests/e2e/late_release.cpp):
the release is done on the X server and waits in our event queue while the
request is handled. Only the X server's word that the button is up keeps the
window in place then.
"""
import argparse
import os
import sys

from e2e_support import Launcher, check, run, verdict, visible_window_ids, wait_for, window_geometry

MOVE = (150, 100)  # keeps the 1180x720 window away from the screen's edges

# Pointer events as the page sees them, in window pixels.
RECORD_POINTER = """
  window.__E2E_POINTER__ = [];
  for (const type of ["mousedown", "mouseup", "mousemove"])
    document.addEventListener(type, (e) => window.__E2E_POINTER__.push(
      [type, Math.round(e.clientX * devicePixelRatio), Math.round(e.clientY * devicePixelRatio)]), true);
  return null;"""

# A point of the title bar that moves the window: in a drag region and on no
# control (the page's own rule for starting a move).
EMPTY_TITLE_BAR = """
  const bar = document.querySelector("[data-drag-region]").getBoundingClientRect();
  for (let x = bar.left + 8; x < bar.right - 8; x += 8) {
    const hit = document.elementFromPoint(x, bar.top + bar.height / 2);
    if (hit && hit.closest("[data-drag-region]") && !hit.closest("button, a, input, select, textarea, [role=tab]"))
      return [Math.round(x * devicePixelRatio), Math.round((bar.top + bar.height / 2) * devicePixelRatio)];
  }
  return null;"""


class Window:
    def __init__(self, launcher, env):
        self.launcher, self.env = launcher, env
        self.id, _ = window_geometry(env)
        launcher.eval(RECORD_POINTER)
        self.press = launcher.eval(EMPTY_TITLE_BAR)
        check(self.press is not None, "no empty point on the title bar")
        self.moved_to = [self.press[0] + MOVE[0], self.press[1] + MOVE[1]]

    def position(self):
        return window_geometry(self.env)[1][:2]

    def pointer(self, *steps):
        run(["xdotool", *steps], self.env)

    def point_at(self, at, *then):
        self.pointer("mousemove", "--window", self.id, str(at[0]), str(at[1]), *then)

    def seen(self, event, at):
        """Whether the page has seen `event` at `at` since the last forget()."""
        return [event, *at] in self.launcher.eval("return window.__E2E_POINTER__;")

    def forget(self):
        self.launcher.eval("window.__E2E_POINTER__.length = 0; return null;")

    def tap(self):
        """Press and release at once; answers when the page has seen the release."""
        self.forget()
        self.point_at(self.press, "mousedown", "1", "mouseup", "1")
        wait_for(lambda: self.seen("mouseup", self.press), "the page never saw the release")

    def stays_after_pointer_move(self, case):
        start = self.position()
        self.forget()
        self.point_at(self.moved_to)
        wait_for(lambda: self.seen("mousemove", self.moved_to) or self.position() != start,
                 f"{case}: neither did the page see the pointer move nor did the window move")
        check(self.position() == start,
              f"{case}: the window followed the pointer after the release, from {start} to {self.position()}")
        self.point_at(self.press)


def tap_then_request(window):
    window.tap()
    window.launcher.eval("await window.__ORVANE_BRIDGE__.window.startDragging(); return null;")


CASES_THAT_STAY = (
    # The page's own request from its mousedown handler; the tap's release
    # usually comes before it (the scheduler's choice, see RELEASE_BEHIND_REQUEST).
    # Its answer precedes the page's report of the release.
    ("a tap on the title bar", lambda window: window.tap()),
    ("a request after the release", tap_then_request),
)

# The tap once more, its release held in the launcher's queue until the page's
# request has been handled: the request meets a press the shell still takes to
# be down, and only the X server knows better. Certain on every run.
RELEASE_BEHIND_REQUEST = ("a tap whose release waits behind the page's request "
                          "(a move began without asking the X server whether the button is still down)")


def held_press_moves(window):
    start = window.position()
    window.forget()
    window.point_at(window.press, "mousedown", "1")
    try:
        wait_for(lambda: window.seen("mousedown", window.press), "the page never saw the press")
        wanted = (start[0] + MOVE[0], start[1] + MOVE[1])
        # On the screen, not in the window: the window moves under the pointer.
        target = [start[0] + window.moved_to[0], start[1] + window.moved_to[1]]
        # The window manager takes the pointer some time after the press: until
        # then a pointer move is the page's. Steps of one pixel around the
        # target go on until the window follows.
        nudge = [0]

        def follows():
            nudge[0] ^= 1
            window.pointer("mousemove", str(target[0] + nudge[0]), str(target[1]))
            return window.position() != start

        wait_for(follows, "the window did not follow the pointer while the press was held")
        window.pointer("mousemove", *map(str, target))
        wait_for(lambda: window.position() == wanted,
                 f"the held press moved the window to {window.position()}, not {wanted}")
    finally:
        window.pointer("mouseup", "1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    def checks():
        check(os.environ.get("DISPLAY"), "run inside tests/support/with-x-desktop")
        env = dict(os.environ, ORVANE_ANALYTICS="off", NO_AT_BRIDGE="1")
        launcher = Launcher(args.program, env)
        try:
            window = Window(launcher, env)
            for case, act in CASES_THAT_STAY:
                act(window)
                window.stays_after_pointer_move(case)
            held_press_moves(window)
        finally:
            launcher.kill()
        wait_for(lambda: visible_window_ids(env) == [], "the first launcher's window stayed on screen")
        # Every press of this launcher's must be on the title bar: the switch
        # holds a release until the page asks for a move.
        launcher = Launcher(args.program, {**env, "ORVANE_E2E_RELEASE_LATE": "1"})
        try:
            window = Window(launcher, env)
            window.tap()
            window.stays_after_pointer_move(RELEASE_BEHIND_REQUEST)
        finally:
            launcher.kill()

    return verdict("window move", checks)


if __name__ == "__main__":
    sys.exit(main())
