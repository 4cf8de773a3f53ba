#!/usr/bin/python3
"""The page's features that live on the seam with the native side, end to end:
the real window under Xvfb against the demonstration's fake product site, with
a notification service of our own on the private session bus.

- A first sign-in on a fresh profile shows "Что нового с прошлого входа" with
  the site's news; "Понятно" stores the news mark in prefs.json.
- The title bar's cart counts what the store put in the cart and, pressed on
  the home tab, opens the cart.
- A double-click on an empty part of the title bar selects no text: not the
  tab labels beside it, not the account name, at any empty point.
- Switched on with the X pointer, the settings' notification switch gets the
  system's permission; an event whose reminder is due a few seconds later
  raises exactly one notification, seen by the service on the bus. The
  service reads the body as markup, as many desktops do: the event's title,
  which holds markup, a link and an image from the server, arrives escaped
  (it shows as the text the page shows), and the notice asks for no sound.
"""
import argparse
import html
import json
import os
import queue
import subprocess
import sys
import threading

from e2e_support import Desktop, Failure, Launcher, check, click_element, run, verdict, wait_for, window_geometry
from play_e2e import Background, demo_site, read, sign_in

HERE = os.path.dirname(os.path.abspath(__file__))
# An event title as a server could send it: markup, a link elsewhere and a local image.
MARKUP_TITLE = 'Сбор <b>у</b> костра & <a href="https://elsewhere.example/">ссылка</a> <img src="file:///etc/hostname"/>'
NEWS_TITLES = ["Зимний патч 0.9", "Эхо келла стало громче", "Экспедиция на север"]


class Notifications:
    """notification_service.py on the session bus; the notifications it was shown."""

    def __init__(self, env):
        self.service = Background(["/usr/bin/python3", os.path.join(HERE, "notification_service.py")], env,
                                  lambda line: line.strip() == "ready")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.shown = []

    def _read(self):
        for line in self.service.proc.stdout:
            self.lines.put(json.loads(line))

    def seen(self):
        while not self.lines.empty():
            self.shown.append(self.lines.get())
        return self.shown

    def stop(self):
        self.service.stop()


def page(launcher, js):
    return launcher.eval(js)


def whats_new(launcher, env, wid, demo):
    wait_for(lambda: page(launcher, 'return !document.getElementById("whats-new").hidden;'),
             "the what's-new panel never showed after the first sign-in")
    titles = page(launcher, '''return [...document.querySelectorAll("#whats-new-list li strong")].map((n) => n.textContent);''')
    check(titles == NEWS_TITLES, f"the panel lists {titles}")
    click_element(launcher, env, wid, "#whats-new-ok")
    prefs = os.path.join(demo["configDir"], "prefs.json")

    def marked():
        return os.path.exists(prefs) and (json.loads(read(prefs)).get("news_marker") or {}).get("date") == "2026-12-10"

    wait_for(marked, "closing the panel did not store the news mark")
    check(page(launcher, 'return document.getElementById("whats-new").hidden;'), "the panel stayed open")


def title_bar_cart(launcher, env, wid):
    count = 'return document.getElementById("cart-count").textContent;'
    check(page(launcher, count) == "0", "the cart count did not start at 0")
    click_element(launcher, env, wid, "#tabbtn-store")
    # The store's own button puts the item in the cart (the page's click on the
    # node of the moment: showing the tab reloads the catalog and redraws the
    # cards, so a pointer press could land on a card being replaced).
    buy = '#store-grid .store-card[data-sku="cos-pet-bombay"] .store-buy'
    wait_for(lambda: page(launcher, f"return !!document.querySelector({json.dumps(buy)});"), "the store shows no cards")
    page(launcher, f"document.querySelector({json.dumps(buy)}).click(); return null;")
    wait_for(lambda: page(launcher, 'return document.getElementById("store-cart").open;'), "the cart did not open")
    check(page(launcher, count) == "1", f"the title bar counts {page(launcher, count)}")
    click_element(launcher, env, wid, "#store-cart .store-close")
    wait_for(lambda: not page(launcher, 'return document.getElementById("store-cart").open;'), "the cart did not close")
    click_element(launcher, env, wid, "#tabbtn-home")
    click_element(launcher, env, wid, "#cart-toggle")
    wait_for(lambda: page(launcher, 'return document.getElementById("store-cart").open;'),
             "the title bar's cart did not open the cart")
    check(page(launcher, 'return document.body.dataset.view;') == "store", "the cart opened outside the store")
    check("бомбейская кошка" in page(launcher, 'return document.getElementById("store-cart").textContent;').lower(),
          "the cart does not hold the item")
    click_element(launcher, env, wid, "#store-cart .store-close")
    click_element(launcher, env, wid, "#tabbtn-home")


# Empty points of the title bar (on no control), in window pixels with what
# lies under each: the first, middle and last point of every element found
# along its middle line.
EMPTY_TITLE_BAR_POINTS = """
  const bar = document.querySelector("header.titlebar").getBoundingClientRect();
  const y = bar.top + bar.height / 2;
  const runs = new Map();
  for (let x = bar.left + 2; x < bar.right - 2; x += 4) {
    const hit = document.elementFromPoint(x, y);
    if (!hit || !hit.closest("header.titlebar") || hit.closest("button, a, input, select, textarea, img, [role=tab]")) continue;
    const what = hit.id || hit.className || hit.tagName;
    if (!runs.has(what)) runs.set(what, []);
    runs.get(what).push([Math.round(x * devicePixelRatio), Math.round(y * devicePixelRatio)]);
  }
  const points = [];
  for (const [what, xs] of runs) for (const at of new Set([xs[0], xs[xs.length >> 1], xs[xs.length - 1]])) points.push([what, at]);
  // The place of each press in its series (a press on the title bar may start
  // a window move, and then no "dblclick" follows; the selection is made on the
  // press).
  document.addEventListener("mousedown", (e) => window.__E2E_PRESSES__.push(e.detail), true);
  window.__E2E_PRESSES__ = [];
  return points;"""


def double_click(launcher, env, wid, what, at):
    """Double-clicks at `at` until the page's last press there belongs to a
    series. The X server stamps each press as it handles it, and two presses
    make a double-click only when their stamps lie within the double-click time
    (400 ms): on a busy machine the second of xdotool's two clicks can come
    later, and the page sees two single clicks (a single click last would also
    clear what a series before it selected). A press on the title bar also
    starts a window move, and the window manager may take the next press to
    end it: the page need not see every press. Each try waits until the page
    has seen a press of its own, then reads the last."""
    page(launcher, "window.__E2E_PRESSES__ = []; return null;")

    def presses():
        return page(launcher, "return window.__E2E_PRESSES__;")

    def double_clicked():
        before = len(presses())
        run(["xdotool", "mousemove", "--window", wid, str(at[0]), str(at[1]), "click", "--repeat", "2", "--delay", "60", "1"], env)
        try:
            wait_for(lambda: len(presses()) > before, "", seconds=10)
        except Failure:
            return False  # both went to a window move: try again
        return presses()[-1] >= 2

    wait_for(double_clicked, f"the page never saw a double-click on {what}")


def title_bar_selects_nothing(launcher, env, wid):
    click_element(launcher, env, wid, "#tabbtn-home")
    points = page(launcher, EMPTY_TITLE_BAR_POINTS)
    check(any(what == "tabs" for what, _ in points), f"no empty point beside the tabs: {points}")
    faults = []
    for what, at in points:
        page(launcher, "window.getSelection().removeAllRanges(); return null;")
        double_click(launcher, env, wid, what, at)
        selected = page(launcher, "return window.getSelection().toString();")
        if selected:
            faults.append(f"a double-click on {what} at {at} selected {selected!r}")
    check(not faults, "; ".join(faults))


def reminder(launcher, env, wid, site, notifications):
    click_element(launcher, env, wid, "#tabbtn-settings")
    click_element(launcher, env, wid, '.settings-nav [aria-controls="group-set-general-h"]')
    click_element(launcher, env, wid, "#pref-notify")
    message = 'return document.getElementById("prefs-msg").textContent;'
    wait_for(lambda: page(launcher, message) == "Уведомления включены.",
             "the system did not grant notifications to the page")
    check(page(launcher, "return Notification.permission;") == "granted", "the permission is not kept")
    click_element(launcher, env, wid, "#tabbtn-home")
    event = site.ask(f"event-reminder 6 {MARKUP_TITLE}")["event"]
    check(event["title"] == MARKUP_TITLE, f"the site made the event {event}")
    page(launcher, "window.OrvaneEventsCard.load(); return null;")

    def reminded():
        return any(n["summary"] == "Ближайшие события" for n in notifications.seen())

    wait_for(reminded, "no notification reached the notification service", seconds=60)
    line = page(launcher, 'return document.getElementById("events-reminder").textContent;')
    check(line.startswith(event["title"] + " — через 15 минут · "), f"the reminder line reads {line!r}")
    ours = [n for n in notifications.seen() if n["summary"] == "Ближайшие события"]
    check(len(ours) == 1, f"the service was shown {ours}")
    body, hints = ours[0]["body"], ours[0]["hints"]
    faults = [fault for fault, shown in [
        # Markup text: no tag in it, and read as markup it is the page's line.
        (f"the body {body!r} is not the markup form of the line {line!r}",
         "<" in body or ">" in body or html.unescape(body) != line),
        (f"the notice was sent with the hints {hints}, not a quiet one", hints.get("suppress-sound") is not True),
    ] if shown]
    check(not faults, "; ".join(faults))


def seams(program, desktop, site, demo, notifications):
    env = {**desktop.env, **demo["env"]}
    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
        whats_new(launcher, env, wid, demo)
        title_bar_cart(launcher, env, wid)
        title_bar_selects_nothing(launcher, env, wid)
        reminder(launcher, env, wid, site, notifications)
    finally:
        launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            notifications = Notifications(desktop.env)
            try:
                with demo_site(desktop, args.build) as (site, demo):
                    seams(args.program, desktop, site, demo, notifications)
            finally:
                notifications.stop()

    return verdict("page seams", checks)


if __name__ == "__main__":
    sys.exit(main())
