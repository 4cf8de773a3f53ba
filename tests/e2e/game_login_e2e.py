#!/usr/bin/python3
"""The automatic game login end to end: the real window under Xvfb with the
openbox window manager, the demonstration's fake product site, and the fake
game (orvane-fake-game) started through the launcher's client start and a
stand-in Wine, so the game's window belongs to a child of the launched
process.

Signed in with the game-login option and a character of the roster chosen,
pressing Play starts the game; the launcher finds its login form (the
imported login-screen profile), clicks the account field and types the
account and the password, the game shows its character list, and the
launcher selects the character and clicks Enter World. The page hears the
run's progress; afterwards no file in the launcher's folders, no log line
and no page event holds the password.
"""
import argparse
import json
import os
import random
import subprocess
import sys

from e2e_support import Desktop, Failure, Launcher, check, verdict, wait_for
from play_e2e import demo_site, read, show_logs, wait_page

WIDTH, HEIGHT = 1280, 720
# Pixel colours, blue first as the captures hold them.
DARK = (60, 40, 30)
GOLD = (20, 200, 250)       # the login labels and the screen's masks
GREY = (200, 205, 210)      # the realm name
YELLOW = (0, 180, 230)      # the character names
HIGHLIGHT = (100, 230, 240)  # the selected entry's edges

CHARACTER = "Jaina"


class Picture:
    """A BGRA picture of the game's client area, as the fake game shows it."""

    def __init__(self):
        self.pixels = bytearray(bytes([*DARK, 255]) * (WIDTH * HEIGHT))

    def set(self, x, y, colour):
        at = (y * WIDTH + x) * 4
        self.pixels[at:at + 3] = bytes(colour)

    def paint(self, region, colour):
        for j in range(region["height"]):
            for i in range(region["width"]):
                if region["mask"][j * region["width"] + i]:
                    self.set(region["x"] + i, region["y"] + j, colour)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.pixels)


def text_region(rng, x, y, width, height):
    """A mask that looks like text to the matcher: irregular, a third of it set."""
    return {"x": x, "y": y, "width": width, "height": height,
            "mask": [1 if rng.random() < 1 / 3 else 0 for _ in range(width * height)]}


def game_screens(folder):
    """The login form and the character list (before and after the selection)
    as pictures, and the profiles that describe them."""
    rng = random.Random(12340)
    login = {"width": WIDTH, "height": HEIGHT, "click": [640, 360],
             "regions": [text_region(rng, 550, 320, 180, 17), text_region(rng, 600, 400, 78, 18),
                         text_region(rng, 600, 500, 80, 33)]}
    form = Picture()
    for region in login["regions"]:
        form.paint(region, GOLD)

    names = [{"name": CHARACTER, "glyph": text_region(rng, 1000, 100, 100, 14)},
             {"name": "Thrall", "glyph": text_region(rng, 1000, 160, 100, 14)}]
    characters = {
        "screen": {"width": WIDTH, "height": HEIGHT, "click": [600, 660],
                   "regions": [text_region(rng, 500, 200, 200, 20), text_region(rng, 520, 260, 120, 18),
                               text_region(rng, 560, 600, 80, 30)]},
        "realm": text_region(rng, 1000, 20, 120, 14),
        "names": names, "scan_top": 90, "scan_bottom": 400, "left": 970, "right": 1250,
    }
    listing = Picture()
    for region in characters["screen"]["regions"]:
        listing.paint(region, GOLD)
    listing.paint(characters["realm"], GREY)
    for entry in names:
        listing.paint(entry["glyph"], YELLOW)
    selected = Picture()
    selected.pixels[:] = listing.pixels
    for y in range(100 + 4, 100 + 36):
        selected.set(970, y, HIGHLIGHT)
        selected.set(1250, y, HIGHLIGHT)

    paths = {name: os.path.join(folder, name + ".bgra") for name in ("login", "characters", "selected")}
    form.save(paths["login"])
    listing.save(paths["characters"])
    selected.save(paths["selected"])
    # The game's own boxes: where a click selects the name and where Enter World is.
    boxes = {"name": "1000,100,250,36", "enter": "560,640,80,40"}
    return login, characters, paths, boxes


def start_window_manager(env):
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True)

    def running():
        found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
        return "window id" in found.stdout

    wait_for(running, "the window manager did not start")
    return wm


def game_events(log, kind):
    if not os.path.exists(log):
        return []
    events = []
    for line in read(log).splitlines():
        if line.strip():
            event = json.loads(line)
            if event.get("event") == kind:
                events.append(event)
    return events


def files_holding(folder, secret):
    found = []
    for where, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(where, name)
            try:
                with open(path, "rb") as f:
                    if secret.encode() in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


def game_login(program, fake_game, desktop, site, demo):
    env = {**desktop.env, **demo["env"]}
    account = demo["account"]
    check(site.ask(f"characters {CHARACTER},Thrall")["characters"] == [CHARACTER, "Thrall"], "roster not set")

    login, characters, pictures, boxes = game_screens(desktop.path())
    with open(os.path.join(demo["configDir"], "login-screen.json"), "w") as f:
        json.dump(login, f)
    with open(os.path.join(demo["configDir"], "character-screen.json"), "w") as f:
        json.dump(characters, f)

    # Wine as the launcher starts it: a shell that runs the game as its child.
    game_folder = desktop.path("game")
    os.makedirs(game_folder)
    game_log = os.path.join(game_folder, "game.log")
    wine = os.path.join(demo["env"]["PATH"].split(os.pathsep)[0], "wine")
    os.remove(wine)
    with open(wine, "w") as f:
        f.write(f"""#!/bin/sh
'{fake_game}' --log '{game_log}' --size {WIDTH}x{HEIGHT} --position 300,200 --login '{pictures["login"]}' \\
  --characters '{pictures["characters"]}' --characters-selected '{pictures["selected"]}' \\
  --name-box {boxes["name"]} --enter-box {boxes["enter"]} &
wait
""")
    os.chmod(wine, 0o755)

    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        launcher.eval(f"""
          window.__E2E_LOGIN__ = [];
          await window.__ORVANE_BRIDGE__.listen("orvane-game-login", (e) => window.__E2E_LOGIN__.push(e.payload));
          document.getElementById("login-user").value = {json.dumps(account["username"])};
          document.getElementById("login-pass").value = {json.dumps(account["password"])};
          document.getElementById("login-game").checked = true;
          document.getElementById("login-btn").click();
          return null;""")
        wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"],
                  "sign-in did not finish")
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")

        launcher.eval('document.getElementById("play-btn").click(); return null;')

        def started_or_asked():
            if page_state_open(launcher):
                launcher.eval('document.getElementById("realm-yes").click(); return null;')
            return bool(game_events(game_log, "ready"))

        wait_for(started_or_asked, "the fake game was not started")
        ready = game_events(game_log, "ready")[0]

        wait_for(lambda: game_events(game_log, "submit"), "the game never received the login")
        submit = game_events(game_log, "submit")[0]
        check(submit["account"] == account["username"].upper(), f"account field: {submit['account']!r}")
        check(submit["password"] == account["password"], "the password field did not receive the password")
        wait_for(lambda: game_events(game_log, "enter_world"), "Enter World was never clicked: "
                 + json.dumps(launcher.eval("return window.__E2E_LOGIN__;"), ensure_ascii=False))
        check(len(game_events(game_log, "selected")) == 1, "the character entry was not clicked once")
        check(len(game_events(game_log, "submit")) == 1, "the login was typed more than once")
        clicks = game_events(game_log, "click")
        check(clicks[0]["x"] == 640 and clicks[0]["y"] == 360, f"first click at {clicks[0]}")

        statuses = launcher.eval("return window.__E2E_LOGIN__;")
        phases = [s["phase"] for s in statuses]
        check(phases[0] == "waiting_input" and phases[-1] == "enter_world_sent", f"page heard {phases}")
        check("sent_unconfirmed" in phases, f"page heard {phases}")

        log = read(demo["logFile"])
        check(f"client started pid=" in log, "no client start in the log")
        check("game login: enter_world_sent: " in log, f"launcher.log lacks the login's end:\n{log}")
        secret = account["password"]
        for status in statuses:
            check(secret not in status["text"], "a page event holds the password")
        for folder in (os.path.join(desktop.env["XDG_CONFIG_HOME"]), os.path.join(desktop.env["XDG_DATA_HOME"]),
                       os.path.join(desktop.env["XDG_CACHE_HOME"]), desktop.env["HOME"]):
            holding = files_holding(folder, secret)
            check(not holding, f"files hold the password: {holding}")
        print(f"game window {ready['window']} pid {ready['pid']}; page heard {phases}", file=sys.stderr)
    finally:
        launcher.kill()


def page_state_open(launcher):
    return launcher.eval('return document.getElementById("realm-confirm").hasAttribute("open");')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--fake-game", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            wm = start_window_manager(desktop.env)
            try:
                with demo_site(desktop, args.build) as (site, demo):
                    try:
                        game_login(args.program, args.fake_game, desktop, site, demo)
                    except Failure:
                        show_logs(demo["logFile"], desktop.path("launcher.stderr"))
                        raise
            finally:
                os.killpg(wm.pid, 9)
                wm.wait()

    return verdict("game login", checks)


if __name__ == "__main__":
    sys.exit(main())
