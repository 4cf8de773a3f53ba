#!/usr/bin/python3
"""The automatic game login end to end: the real window under Xvfb with the
openbox window manager, the demonstration's fake product site, and the fake
game (orvane-fake-game) started through the launcher's client start and a
stand-in Wine, so the game's window belongs to a child of the launched
process.

Signed in with the game-login option and a character of the roster chosen,
Play after Play in one session: with the imported profiles at the window's
size the login is typed (account and password in their fields) and the
character selected and entered; a mouse moved right after the run's click
pauses the run, which then clicks again and finishes; profiles made at
1920x1080 (on a screen larger than that, so the titled window fits) match the
game's screens at that size; a window 10 pixels wider than the profile
is matched too; Esc while the run waits cancels it and no key reaches the
game; a game that exits while the run waits ends the run without a word;
without an imported profile the standard English and Russian forms are read
with text recognition and the login typed. The page hears the runs'
progress; afterwards no file in the launcher's folders, no log line and no
page event holds the password.
"""
import argparse
import json
import os
import random
import shutil
import sys

from e2e_support import Desktop, Failure, Launcher, check, run, start_window_manager, verdict, wait_for
from play_e2e import demo_site, read, wait_page

WIDTH, HEIGHT = 1280, 720
# Pixel colours, blue first as the captures hold them.
DARK = (60, 40, 30)
GOLD = (20, 200, 250)       # the login labels and the screen's masks
GREY = (200, 205, 210)      # the realm name
YELLOW = (0, 180, 230)      # the character names
HIGHLIGHT = (100, 230, 240)  # the selected entry's edges

CHARACTER = "Jaina"
OPENING = "Ожидаю форму входа в активном окне игры. Esc — отменить автовход."
CHARACTER_FRAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "character_screen_frames")
FRAMES = None  # the standard login forms as the recognition tests render them (--frames)


class Picture:
    """A BGRA picture of the game's client area, as the fake game shows it."""

    def __init__(self, width=WIDTH, height=HEIGHT):
        self.width = width
        self.pixels = bytearray(bytes([*DARK, 255]) * (width * height))

    def set(self, x, y, colour):
        at = (y * self.width + x) * 4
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


class Game:
    """The fake game as the launcher starts it: "wine" on the launcher's PATH is
    a shell that runs the game as its child, with the pictures of one Play."""

    def __init__(self, desktop, demo, fake_game):
        self.desktop, self.fake_game = desktop, fake_game
        self.wine = os.path.join(demo["env"]["PATH"].split(os.pathsep)[0], "wine")
        self.folder = None
        self.plays = 0

    def prepare(self, size, *args):
        self.plays += 1
        self.folder = self.desktop.path(f"game-{self.plays}")
        os.makedirs(self.folder)
        self.log = os.path.join(self.folder, "game.log")
        options = " ".join(f"'{a}'" for a in args)
        if os.path.lexists(self.wine):
            os.remove(self.wine)
        with open(self.wine, "w") as f:
            f.write(f"#!/bin/sh\n'{self.fake_game}' --log '{self.log}' --size {size} --position 300,200 {options} &\nwait\n")
        os.chmod(self.wine, 0o755)

    def events(self, kind):
        return game_events(self.log, kind)

    def quit(self):
        """The game ends when its log's folder disappears."""
        shutil.rmtree(self.folder, ignore_errors=True)


def statuses(launcher):
    return launcher.eval("return window.__E2E_LOGIN__;")


def play(launcher, game):
    """Presses Play and waits until the game's window is up; answers the
    number of page events heard before."""
    before = len(statuses(launcher))
    exits = len(launcher.eval("return window.__E2E_EXITS__;"))
    launcher.eval('document.getElementById("play-btn").click(); return null;')

    def started_or_asked():
        if page_state_open(launcher):
            launcher.eval('document.getElementById("realm-yes").click(); return null;')
        return bool(game.events("ready"))

    wait_for(started_or_asked, "the fake game was not started")
    return before, exits


def end_game(launcher, game, exits):
    game.quit()
    wait_for(lambda: len(launcher.eval("return window.__E2E_EXITS__;")) > exits, "the launcher missed the game's exit")
    wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play not idle after the game")


def wait_phase(launcher, before, phase):
    wait_for(lambda: any(s["phase"] == phase for s in statuses(launcher)[before:]),
             f"no {phase}; the page heard " + json.dumps(statuses(launcher)[before:], ensure_ascii=False))
    return statuses(launcher)[before:]


def check_login_typed(game, account):
    wait_for(lambda: game.events("submit"), "the game never received the login")
    submits = game.events("submit")
    check(len(submits) == 1, "the login was typed more than once")
    check(submits[0]["account"] == account["username"].upper(), f"account field: {submits[0]['account']!r}")
    check(submits[0]["password"] == account["password"], "the password field did not receive the password")


def check_entered_world(game, where):
    """The character was selected and entered once. The run reports Enter
    World as soon as its click is sent; the game records the click only when
    it has taken it from the X server, so its own record is awaited."""
    try:
        wait_for(lambda: game.events("enter_world"), "")
    except Failure:
        raise Failure(f"{where}: the game took no Enter World click: {game.events('click')}")
    check(len(game.events("selected")) == 1 and len(game.events("enter_world")) == 1,
          f"{where}: the character was not selected and entered once: {game.events('click')}")


def game_login(program, fake_game, desktop, site, demo):
    env = {**desktop.env, **demo["env"]}
    account = demo["account"]
    config = demo["configDir"]
    check(site.ask(f"characters {CHARACTER},Thrall")["characters"] == [CHARACTER, "Thrall"], "roster not set")
    login, characters, pictures, boxes = game_screens(desktop.path())
    game = Game(desktop, demo, fake_game)

    def write_profiles(login_profile, character_profile):
        for name, profile in (("login-screen.json", login_profile), ("character-screen.json", character_profile)):
            path = os.path.join(config, name)
            if profile is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, "w") as f:
                    json.dump(profile, f)

    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        launcher.eval(f"""
          window.__E2E_LOGIN__ = [];
          window.__E2E_EXITS__ = [];
          await window.__ORVANE_BRIDGE__.listen("orvane-game-login", (e) => window.__E2E_LOGIN__.push(e.payload));
          await window.__ORVANE_BRIDGE__.listen("orvane-client-exit", (e) => window.__E2E_EXITS__.push(e.payload));
          document.getElementById("login-user").value = {json.dumps(account["username"])};
          document.getElementById("login-pass").value = {json.dumps(account["password"])};
          document.getElementById("login-game").checked = true;
          document.getElementById("login-btn").click();
          return null;""")
        wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"],
                  "sign-in did not finish")
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")

        # 1. Imported profiles at the window's size: login typed, character selected, Enter World.
        write_profiles(login, characters)
        game.prepare(f"{WIDTH}x{HEIGHT}", "--login", pictures["login"], "--characters", pictures["characters"],
                     "--characters-selected", pictures["selected"], "--name-box", boxes["name"],
                     "--enter-box", boxes["enter"])
        before, exits = play(launcher, game)
        check_login_typed(game, account)
        heard = wait_phase(launcher, before, "enter_world_sent")
        check_entered_world(game, "at the window's size")
        clicks = game.events("click")
        check((clicks[0]["x"], clicks[0]["y"]) == (640, 360), f"first click at {clicks[0]}")
        phases = [s["phase"] for s in heard]
        check(phases[0] == "waiting_input" and phases[-1] == "enter_world_sent" and "sent_unconfirmed" in phases,
              f"page heard {phases}")
        end_game(launcher, game, exits)

        # 1b. The player moves the mouse right after the run's click: the run
        #     pauses, waits for quiet input, clicks again and finishes. The run
        #     rechecks 200 ms after its click, so the move must come within
        #     that: the game itself makes it as it takes the click (a move sent
        #     from here after seeing the click in the game's log came too late
        #     on a loaded machine).
        game.prepare(f"{WIDTH}x{HEIGHT}", "--login", pictures["login"], "--characters", pictures["characters"],
                     "--characters-selected", pictures["selected"], "--name-box", boxes["name"],
                     "--enter-box", boxes["enter"], "--move-after-first-click", "40,40")
        before, exits = play(launcher, game)
        wait_for(lambda: game.events("moved"), "the run never clicked")
        heard = wait_phase(launcher, before, "paused")
        paused = next(s for s in heard if s["phase"] == "paused")
        check(paused["text"] == "Ввод приостановлен: останови мышь, и автовход продолжится.", f"paused with {paused}")
        check_login_typed(game, account)
        order = [json.loads(line)["event"] for line in read(game.log).splitlines()
                 if line.strip() and json.loads(line)["event"] in ("click", "submit")]
        check(order.index("submit") > 1,
              f"the login was typed before the second click: {order}")
        heard = wait_phase(launcher, before, "enter_world_sent")
        phases = [s["phase"] for s in heard]
        check(phases.index("paused") < phases.index("sent_unconfirmed"), f"page heard {phases}")
        check_entered_world(game, "after the pause")
        check(len(game.events("click")) >= 2, f"no second click: {game.events('click')}")
        end_game(launcher, game, exits)

        # 1c. Profiles made at 1920x1080, the size of a full-HD screen: the
        #     character screen as the game draws it at that size.
        big_rng = random.Random(1080)
        big_login = {"width": 1920, "height": 1080, "click": [960, 540],
                     "regions": [text_region(big_rng, 825, 480, 270, 26), text_region(big_rng, 900, 600, 117, 27),
                                 text_region(big_rng, 900, 750, 120, 50)]}
        big_form = Picture(1920, 1080)
        for region in big_login["regions"]:
            big_form.paint(region, GOLD)
        big_form.save(desktop.path("login-1920x1080.bgra"))
        frames = desktop.path("frames-1920x1080")
        run([CHARACTER_FRAMES, frames, "1920x1080", "Realm", CHARACTER, "Thrall"], env)
        with open(os.path.join(frames, "characters-1920x1080.json")) as f:
            big = json.load(f)
        write_profiles(big_login, big["profile"])
        game.prepare("1920x1080", "--login", desktop.path("login-1920x1080.bgra"),
                     "--characters", os.path.join(frames, "characters-1920x1080.bgra"),
                     "--characters-selected", os.path.join(frames, "characters-selected-1920x1080.bgra"),
                     "--name-box", ",".join(map(str, big["name_box"])),
                     "--enter-box", ",".join(map(str, big["enter_box"])))
        before, exits = play(launcher, game)
        check_login_typed(game, account)
        wait_phase(launcher, before, "enter_world_sent")
        check_entered_world(game, "at 1920x1080")
        check((game.events("click")[0]["x"], game.events("click")[0]["y"]) == (960, 540),
              f"first click at {game.events('click')[0]}")
        end_game(launcher, game, exits)

        # 2. The game's window 10 pixels wider than the profile: the form, kept
        #    centred, is found 5 pixels further right. No character profile.
        write_profiles(login, None)
        wider = Picture(WIDTH + 10)
        for region in login["regions"]:
            wider.paint({**region, "x": region["x"] + 5}, GOLD)
        wider_file = desktop.path("wider.bgra")
        wider.save(wider_file)
        game.prepare(f"{WIDTH + 10}x{HEIGHT}", "--login", wider_file)
        before, exits = play(launcher, game)
        check_login_typed(game, account)
        heard = wait_phase(launcher, before, "sent_unconfirmed")
        clicks = game.events("click")
        check((clicks[0]["x"], clicks[0]["y"]) == (645, 360), f"first click at {clicks[0]}")
        end_game(launcher, game, exits)

        # 3. Esc while the run waits (a window without the form): cancelled,
        #    and the key never reaches the game.
        write_profiles(None, None)
        game.prepare(f"{WIDTH}x{HEIGHT}")
        before, exits = play(launcher, game)
        wait_phase(launcher, before, "waiting_input")
        run(["xdotool", "key", "Escape"], env)
        heard = wait_phase(launcher, before, "cancelled")
        check(heard[-1]["text"] == "Автовход отменён клавишей Esc.", f"cancelled with {heard[-1]}")
        check(game.events("key") == [], f"keys reached the game: {game.events('key')}")
        end_game(launcher, game, exits)

        # 4. The game exits while the run waits: the run ends without a word.
        #    Had it gone on, its next poll would report the window missing
        #    before the next Play's run could start.
        game.prepare(f"{WIDTH}x{HEIGHT}")
        before, exits = play(launcher, game)
        wait_for(lambda: len(statuses(launcher)) - before >= 2, "the run reported no waiting text")
        end_game(launcher, game, exits)
        after_exit = len(statuses(launcher))

        # 5 and 6. No imported profile: the standard English and Russian forms
        #    are read with text recognition.
        for form in ("english-1276x717", "russian-1028x768"):
            game.prepare(form.split("-")[1], "--login", os.path.join(FRAMES, form + ".bgra"))
            before, exits = play(launcher, game)
            wait_for(lambda: len(statuses(launcher)) > after_exit, "the new run reported nothing")
            check(statuses(launcher)[after_exit]["text"] == OPENING, "the run of the exited game reported: "
                  + json.dumps(statuses(launcher)[after_exit:before + 1], ensure_ascii=False))
            after_exit = before
            check_login_typed(game, account)
            wait_phase(launcher, before, "sent_unconfirmed")
            end_game(launcher, game, exits)

        log = read(demo["logFile"])
        check("game login: enter_world_sent: " in log, f"launcher.log lacks the login's end:\n{log}")
        secret = account["password"]
        for status in statuses(launcher):
            check(secret not in status["text"], "a page event holds the password")
        for folder in (desktop.env["XDG_CONFIG_HOME"], desktop.env["XDG_DATA_HOME"], desktop.env["XDG_CACHE_HOME"],
                       desktop.env["HOME"]):
            holding = files_holding(folder, secret)
            check(not holding, f"files hold the password: {holding}")
    finally:
        launcher.kill()


def page_state_open(launcher):
    return launcher.eval('return document.getElementById("realm-confirm").hasAttribute("open");')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--fake-game", required=True)
    parser.add_argument("--frames", required=True)
    args = parser.parse_args()
    global FRAMES
    FRAMES = args.frames

    def checks():
        # Larger than full HD, so a titled 1920x1080 game window fits.
        with Desktop(screen="2560x1440") as desktop:
            wm = start_window_manager(desktop)
            try:
                with demo_site(desktop, args.build) as (site, demo):
                    game_login(args.program, args.fake_game, desktop, site, demo)
            finally:
                os.killpg(wm.pid, 9)
                wm.wait()

    return verdict("game login", checks)


if __name__ == "__main__":
    sys.exit(main())
