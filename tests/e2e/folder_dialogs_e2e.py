#!/usr/bin/python3
"""The client folder's dialogs end to end: the system's own dialogs in the real
window under Xvfb, against the demonstration's fake product site and its
generated client (already chosen), answered with the X keyboard as a player
answers them.

"Папка клиента" opens the folder dialog beside the client in use, with that
folder selected, so "Open" picks it again at once. The checksum list's dialog
opens inside that client, so the bare name of a list lying there, typed after
Ctrl+L, with Enter picks it and the check runs; its verdict names the folder it
hashed. In the folder dialog a path typed after Ctrl+L (GTK completes the name
inline as it is typed, and the completion stays), with Enter, picks that
folder. Esc in either dialog changes nothing on screen: the client line, the
folder button's tooltip and mark, and the messages in Settings stay as they
were. A folder the player may not read, picked from the bar's "Папка клиента",
is refused there, in the Play bar, with its reason, and the folder in use
stays. Screenshots of the open dialogs and of the refusal go to --artifacts.

Run as root, the launcher is started without the rights to read and search
any folder whatever its mode (as an ordinary player has), so that a folder at
mode 000 is unreadable to it.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (Desktop, Failure, Launcher, check, click_element, run, screenshot, verdict, wait_for,
                         wait_for_page, window_geometry)
from play_e2e import demo_site, read, sign_in, wait_page

# A player's rights: no reading or searching past a folder's mode.
WITHOUT_DAC_OVERRIDE = ["--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search", "--"]
FOLDER_TITLE = "Папка установленного клиента"
LIST_TITLE = "Список файлов игры (JSON)"
NO_EXE = "В этой папке нет исполняемого файла игры (.exe)."
UNREADABLE = "Нет прав на чтение папки игры. Проверь права на папку или выбери её заново."


def shown_dialog(launcher):
    reply = launcher.request("file-dialog")
    check(reply["ok"], f"file-dialog: {reply['value']}")
    return reply["value"]


def wait_dialog(launcher, env, title, folder, selected=None):
    """Waits until the dialog titled `title` shows `folder` and, when given,
    `selected` as what "Open" would answer (the listing loads after the
    dialog shows); focuses it and answers its X window."""
    seen = {}

    def shows():
        seen["dialog"] = shown_dialog(launcher)
        d = seen["dialog"]
        if not (d is not None and d["title"] == title and d["folder"] == folder
                and (selected is None or d["selected"] == selected)):
            return False
        seen["windows"] = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"], env=env,
                                         capture_output=True, text=True).stdout.split()
        return len(seen["windows"]) == 1

    try:
        wait_for(shows, "no dialog")
    except Failure:
        raise Failure(f"the dialog {title!r} did not open on {folder}" + (f" with {selected} selected" if selected else "")
                      + f": it shows {seen.get('dialog')} in the X windows {seen.get('windows')}")
    run(["xdotool", "windowfocus", "--sync", seen["windows"][0]], env)
    return seen["windows"][0]


def settled_shot(env, wid, file):
    """Saves the dialog's window once two captures in a row are the same (the
    listing drawn), as the player sees it; the root window, so the launcher
    shows behind it."""
    previous = None
    for _ in range(40):
        run(["import", "-window", wid, file], env)
        with open(file, "rb") as f:
            pixels = hashlib.sha256(f.read()).hexdigest()
        if pixels == previous:
            break
        previous = pixels
        time.sleep(0.25)
    run(["import", "-window", "root", file], env)


def type_location(env, text):
    """Ctrl+L and the text typed, as a player types it: whatever GTK completes
    inline meanwhile stays in the entry."""
    run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env)
    run(["xdotool", "type", "--delay", "15", text], env)


def on_screen(launcher):
    """What the player sees of the client: its line and bar, the folder
    button's tooltip, and the two messages in Settings."""
    return launcher.eval("""
      const text = (id) => document.getElementById(id).textContent;
      return { line: text("client-text"), bar: document.getElementById("client-progress").className,
               tooltip: document.getElementById("portal-folder").title, check: text("check-msg"),
               files: text("manifest-msg"), state: document.getElementById("play-btn").dataset.state };""")


def settled(launcher):
    """Waits until no patch run of the page's is under way: its answer changes
    the client line ("Файлы сервера обновлены…") whenever it comes, and Play
    shows "ready" while a run in the background checks."""
    wait_for(lambda: not launcher.eval("return window.OrvaneLauncherBusy();"), "the page's patch run did not end")


def cancel_changes_nothing(launcher, env, wid, button, title, folder):
    """Esc in the dialog that `button` opens; the screen stays as it was."""
    settled(launcher)
    before = on_screen(launcher)
    click_element(launcher, env, wid, button)
    wait_dialog(launcher, env, title, folder)
    run(["xdotool", "key", "Escape"], env)
    closed(launcher)
    # The dialog's answer reaches the page before a script sent after it closed.
    check(on_screen(launcher) == before, f"Esc in {title!r} changed the screen: {before} became {on_screen(launcher)}")


def closed(launcher):
    wait_for(lambda: shown_dialog(launcher) is None, "the dialog did not close")


def hint(launcher, element):
    return launcher.eval(f'return document.getElementById("{element}").textContent;')


def bar(launcher):
    """The Play bar's refusal line, Play's state and the folder button's tooltip."""
    return launcher.eval("""
      const refusal = document.getElementById("client-refusal");
      return { refusal: refusal.hidden ? null : refusal.textContent, state: document.getElementById("play-btn").dataset.state,
               tooltip: document.getElementById("portal-folder").title };""")


def folder_dialogs(program, desktop, demo, shots):
    client = os.path.realpath(demo["client"])
    # No settings daemon runs: the dialogs keep GTK's settings in memory, as the demonstration's own session does.
    env = {**desktop.env, **demo["env"], "GSETTINGS_BACKEND": "memory"}
    elsewhere = desktop.path("elsewhere")
    os.makedirs(elsewhere)
    exe = os.path.join(client, "Wow.exe")
    with open(os.path.join(client, "files.json"), "w") as f:
        json.dump({"schema": 1, "build": 12340, "files": [
            {"path": "Wow.exe", "size": os.path.getsize(exe), "sha256": hashlib.sha256(read(exe, "rb")).hexdigest()}]}, f)

    locked = desktop.path("locked")
    os.makedirs(locked)
    os.chmod(locked, 0)
    arguments = [f"--dev-settings={demo['settingsFile']}"]
    if os.geteuid() == 0:
        arguments = [*WITHOUT_DAC_OVERRIDE, program, *arguments]
        program = shutil.which("setpriv")
        check(program, "setpriv is needed to run the launcher with a player's rights")
    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, arguments, stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")

        # "Папка клиента": beside the client in use, with it selected; "Open" picks it.
        click_element(launcher, env, wid, "#portal-folder")
        dialog = wait_dialog(launcher, env, FOLDER_TITLE, os.path.dirname(client), client)
        settled_shot(env, dialog, os.path.join(shots, "1-client-folder-dialog.png"))
        run(["xdotool", "key", "--clearmodifiers", "alt+o"], env)
        closed(launcher)
        wait_for(lambda: hint(launcher, "check-msg") == "Wow.exe 3.3.5.12340 — совместим (3.3.5a, сборка 12340).",
                 f"the folder in use was not picked again: {hint(launcher, 'check-msg')!r}")
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play was not ready after the pick")
        cancel_changes_nothing(launcher, env, wid, "#portal-folder", FOLDER_TITLE, os.path.dirname(client))

        # The checksum list's dialog opens inside the client: a bare name picks the list there.
        click_element(launcher, env, wid, "#tabbtn-settings")
        click_element(launcher, env, wid, "#manifest-btn")
        dialog = wait_dialog(launcher, env, LIST_TITLE, client)
        type_location(env, "files.json")
        settled_shot(env, dialog, os.path.join(shots, "2-checksum-list-dialog.png"))
        run(["xdotool", "key", "Return"], env)
        closed(launcher)
        wait_for(lambda: hint(launcher, "manifest-msg") == f"Файлы игры в папке {client}: все файлы на месте.",
                 f"the list beside the client was not checked: {hint(launcher, 'manifest-msg')!r}")
        cancel_changes_nothing(launcher, env, wid, "#manifest-btn", LIST_TITLE, client)
        cancel_changes_nothing(launcher, env, wid, "#check-btn", FOLDER_TITLE, os.path.dirname(client))

        # A path typed into the folder dialog as a player types it, with Enter, picks that folder.
        click_element(launcher, env, wid, "#check-btn")
        dialog = wait_dialog(launcher, env, FOLDER_TITLE, os.path.dirname(client), client)
        type_location(env, elsewhere)
        settled_shot(env, dialog, os.path.join(shots, "3-typed-path.png"))
        run(["xdotool", "key", "Return"], env)
        closed(launcher)
        wait_for(lambda: hint(launcher, "check-msg").startswith(NO_EXE),
                 f"the typed folder was not picked: {hint(launcher, 'check-msg')!r}")

        # A folder the player may not read, from the bar: refused where the player is, the client in use kept.
        click_element(launcher, env, wid, "#tabbtn-home")
        saved = read(os.path.join(demo["configDir"], "client.json"))
        click_element(launcher, env, wid, "#portal-folder")
        dialog = wait_dialog(launcher, env, FOLDER_TITLE, os.path.dirname(client), client)
        type_location(env, locked)
        settled_shot(env, dialog, os.path.join(shots, "4-unreadable-folder-typed.png"))
        run(["xdotool", "key", "Return"], env)
        closed(launcher)
        # The refusal of the folder picked before gives way to this one's.
        wait_for_page(lambda: bar(launcher), lambda b: b["refusal"] == UNREADABLE, "the bar does not say why the folder was refused")
        check(bar(launcher) == {"refusal": UNREADABLE, "state": "ready", "tooltip": "Папка клиента не изменилась: " + client},
              f"the bar after the unreadable folder: {bar(launcher)}")
        check(read(os.path.join(demo["configDir"], "client.json")) == saved, "the folder in use changed")
        screenshot(env, wid, os.path.join(shots, "5-unreadable-folder-refused.png"))
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "folder-dialogs-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (_, demo):
            folder_dialogs(args.program, desktop, demo, shots)

    return verdict("folder dialogs", checks)


if __name__ == "__main__":
    sys.exit(main())
