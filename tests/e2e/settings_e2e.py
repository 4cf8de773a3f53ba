#!/usr/bin/python3
"""The settings' server patch block end to end: the real window under Xvfb
against the demonstration's fake product site and its generated client,
every step taken with the X pointer and keyboard as a player takes it.

The check at start installs the server's patch; "Проверить файлы патча"
finds every file in place; one byte of an installed archive is changed and
the next check names that file; "Восстановить файлы патча…" in the real
folder dialog, given a signed local patch folder, puts the bytes back.
"""
import argparse
import os
import subprocess
import sys
import time

from e2e_support import (Desktop, Failure, Launcher, check, click_element, run, screenshot, verdict, wait_for,
                         window_geometry)
from play_e2e import demo_site, installed_digests, read, sha256, sign_in, wait_page

MAIN_TITLE = "Orvane Kell"
INTACT = "Файлы патча проверены: все 2 на месте."


def patch_line(launcher):
    return launcher.eval("""
      const line = document.getElementById("patch-msg");
      return { text: line.textContent, bad: line.classList.contains("bad-text"),
               damaged: [...document.querySelectorAll("#patch-files li.damaged")].map((li) => li.textContent),
               busy: document.getElementById("patch-verify").disabled };""")


def wait_line(launcher, text, message):
    seen = {}

    def holds():
        seen.update(patch_line(launcher))
        return seen["text"] == text and not seen["busy"]

    try:
        wait_for(holds, message)
    except Failure:
        raise Failure(f"{message}; the block shows {seen}")
    return seen


def dialog_windows(env):
    """The visible top-level windows other than the launcher's own: (id, title)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env, capture_output=True, text=True)
    windows = []
    for wid in found.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True, text=True).stdout.strip()
        if name and name != MAIN_TITLE:
            windows.append((wid, name))
    return windows


def choose_folder(env, title, folder, shot):
    """Answers the system's folder dialog as a player does: the location typed, then Enter."""
    shown = []

    def dialog_open():
        shown[:] = [w for w in dialog_windows(env) if w[1] == title]
        return bool(shown)

    wait_for(dialog_open, f"no folder dialog titled {title!r} (open: {dialog_windows(env)})")
    wid = shown[0][0]
    run(["xdotool", "windowfocus", "--sync", wid], env)
    run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env)
    run(["xdotool", "type", "--delay", "15", folder], env)
    # The entry completes a folder's only subfolder inline (selected): Delete
    # drops that before Enter. The first Enter may only open the typed folder;
    # the next one chooses the folder shown.
    for attempt in range(3):
        time.sleep(0.5)
        if not dialog_open():
            return
        run(["import", "-window", "root", shot.replace(".png", f"-{attempt}.png")], env)
        run(["xdotool", "key", "Delete", "Return"], env)
    try:
        wait_for(lambda: not dialog_open(), "the folder dialog did not close")
    except Failure:
        run(["import", "-window", "root", shot], env)
        raise Failure(f"the folder dialog did not close: see {shot}")


def patch_block(program, desktop, site, demo, shots):
    client = demo["client"]
    env = {**desktop.env, **demo["env"]}
    archive = os.path.join(client, "Data", "patch-O.MPQ")

    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")
        wait_for(lambda: installed_digests(client, demo["patch"]) == demo["patch"], "the patch was not installed at start")

        # The settings open on the game section, whose patch block shows the
        # patch that the check at start installed after the page had loaded.
        click_element(launcher, env, wid, "#tabbtn-settings")
        wait_for(lambda: launcher.eval('return !document.getElementById("group-client-h").hidden;'),
                 "the settings did not open on the game section")
        # The demonstration's client had no patch before: no file was replaced, none kept.
        wait_line(launcher, "Патч установлен (2 файла).", "the patch block did not show the installed patch")
        click_element(launcher, env, wid, "#patch-verify")
        wait_line(launcher, INTACT, "the check of the installed patch did not pass")

        # One byte of an installed archive changes: the next check names it.
        with open(archive, "r+b") as f:
            f.seek(4096)
            byte = f.read(1)
            f.seek(4096)
            f.write(bytes([byte[0] ^ 0xFF]))
        click_element(launcher, env, wid, "#patch-verify")
        seen = wait_line(launcher, "Файлы патча изменены или удалены (1). Нажми «Восстановить» и выбери папку патча.",
                         "the check did not find the changed archive")
        check(seen["bad"], "the fault is not shown as one")
        check(len(seen["damaged"]) == 1 and seen["damaged"][0].endswith("patch-O.MPQ — изменён или удалён"),
              f"the damaged file is not named: {seen['damaged']}")
        screenshot(env, wid, os.path.join(shots, "1-patch-damaged.png"))

        # Repair from a signed local patch folder, chosen in the real dialog.
        folder = site.ask(f"patch-folder {desktop.path('local-patch')}")["folder"]
        click_element(launcher, env, wid, "#patch-repair")
        choose_folder(env, "Папка с тем же патчем Orvane Kell", folder, os.path.join(shots, "folder-dialog.png"))
        wait_line(launcher, "Файлы патча восстановлены (1).", "the repair did not finish")
        check(sha256(archive) == demo["patch"]["patch-O.MPQ"], "the repair did not put the archive's bytes back")
        check(launcher.eval('return document.getElementById("patch-repair").hidden;'), "the repair button stayed")
        click_element(launcher, env, wid, "#patch-verify")
        wait_line(launcher, INTACT, "the check after the repair did not pass")
        screenshot(env, wid, os.path.join(shots, "2-patch-repaired.png"))

        log = read(demo["logFile"])
        check("patch repaired" in log, f"launcher.log lacks the repair:\n{log}")
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "settings-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            patch_block(args.program, desktop, site, demo, shots)

    return verdict("settings patch block", checks)


if __name__ == "__main__":
    sys.exit(main())
