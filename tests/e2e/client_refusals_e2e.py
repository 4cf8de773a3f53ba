#!/usr/bin/python3
"""What the client folder's file system refuses the launcher, end to end, as a
player meets it: the real window under Xvfb, driven with the X pointer and
keyboard, against the demonstration's fake product site (tools/demo/demo.js
--serve-only) and its generated client.

- A full disk: the client folder on a file system of its own with 60 KiB
  free (a small tmpfs in a private mount namespace, over the client's path).
  The start's patch check fails to install: the Play row says the disk with
  the client folder is full and keeps "Повторить"; the log reads
  step=install code=disk; the folder holds no patch file. Space freed,
  "Повторить" installs the patch, and no empty backup folder stays.
- The launcher may not override file modes (as root it runs without
  capabilities), as a player's launcher cannot. With 0.9.1 installed by the
  start's check and 0.9.2 published, Play over a Data folder and locale
  folder the player may not write: the row says the client folder refuses
  the writes and offers "Указать папку", the log reads step=uninstall
  code=read_only, and the 0.9.1 archives and journal stay as they were.
- The same upgrade with an old archive the player may not read, met by the
  next start's check: its own row, step=uninstall code=unreadable, the
  archive kept. The file check by a checksum list that names it goes on
  through the list: the verdict names it, "нет прав на чтение", beside a
  file that differs and one that is missing.
- The same upgrade with the set's first archive unreadable, which the removal
  of the old set meets last: refused before any file of the set is removed
  (the locale archive and the journal stay as they were). Settings' patch
  check names the archive "нет прав на чтение", not changed, and offers no
  repair.
- Play without the patch over a locale folder and realm file the player may
  not write: "Записать и играть" fails with the rights named and "Указать
  папку" beside the retry; the log names the backup copy's refusal; the
  realm file stays as it was.
Screenshots of each row go to --artifacts.
"""
import argparse
import hashlib
import json
import os
import re
import sys

from e2e_support import (Desktop, Failure, Launcher, check, click_element, run, screenshot, verdict, wait_for,
                         wait_for_page, window_geometry)
from folder_dialogs_e2e import LIST_TITLE, closed, type_location, wait_dialog
from play_e2e import demo_site, installed_digests, page_state, read, sign_in, wait_page
from settings_e2e import wait_line

FREE_KIB = 60
NO_WRITE_ROW = "Нет прав на запись в папку клиента: патч сервера не установлен."
NO_READ_ROW = "Нет прав на чтение файла в папке клиента: патч сервера не установлен."
FULL_DISK_ROW = "Нет места на диске с папкой клиента: патч сервера не установлен."

# Runs the launcher (the arguments after the two of its own) with the client
# folder $1 on a tmpfs of its own, in the mount namespace unshare made: the
# client's files are copied onto it, and a filler leaves $2 KiB free.
SMALL_DISK = r"""
client=$1; free_kib=$2; shift 2
stash=$(mktemp -d)
cp -a "$client/." "$stash/"
used_kib=$(du -sk "$stash" | cut -f1)
mount -t tmpfs -o "size=$((used_kib + free_kib + 1024))k,mode=0755" orvane-small-disk "$client"
cp -a "$stash/." "$client/"
rm -rf "$stash"
avail_kib=$(df -k --output=avail "$client" | tail -n 1)
head -c "$(( (avail_kib - free_kib) * 1024 ))" /dev/zero > "$client/filler"
exec "$@"
"""


def without_file_rights(program):
    """The launcher started so that file modes bind it as they bind a player:
    as root, with no capability (CAP_DAC_OVERRIDE among them) in its bounding
    set; as anyone else, as it is."""
    if os.geteuid() != 0:
        return program, []
    return "setpriv", ["--inh-caps=-all", "--bounding-set=-all", "--", program]


def play_row(launcher):
    return launcher.eval("""
      const play = document.getElementById("play-btn"), recovery = document.getElementById("play-recovery"),
            second = document.getElementById("play-second-recovery");
      return { state: play.dataset.state, action: play.dataset.action, busy: window.OrvaneLauncherBusy(),
               hint: document.getElementById("play-hint").textContent,
               bad: document.getElementById("play-hint").classList.contains("bad-text"),
               recovery: recovery.hidden ? null : recovery.textContent, recoveryAction: recovery.dataset.action || null,
               second: second.hidden ? null : second.dataset.action || null };""")


def wait_row(launcher, state, message):
    return wait_for_page(lambda: play_row(launcher), lambda s: s["state"] == state and not s["busy"], message)


def check_row(row, state, text, recovery, recovery_action, second=None):
    check((row["state"], row["hint"], row["bad"], row["action"], row["recovery"], row["recoveryAction"], row["second"]) ==
          (state, text, True, "play_unpatched", recovery, recovery_action, second), f"the Play row reads {row}")


def log_says(demo, line):
    log = read(demo["logFile"])
    check(re.search(r"^\d+ " + re.escape(line) + "$", log, re.M), f"launcher.log lacks {line!r}:\n{log}")


def backup_folders(client):
    service = os.path.join(client, "OrvaneKell")
    return sorted(n for n in os.listdir(service) if n.startswith("backup-")) if os.path.isdir(service) else []


def start(program, desktop, env, demo, name, wrap=None):
    command, args = wrap if wrap else (program, [])
    with open(desktop.path(f"launcher-{name}.stderr"), "w") as stderr:
        launcher = Launcher(command, env, [*args, f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
    except BaseException:
        launcher.kill()
        raise
    return launcher, wid


def check_files(launcher, env, wid, client, name, verdict_text, state):
    """The file check by the list `name` beside the client, picked in its
    dialog as a player picks it; waits for its verdict and the Play row."""
    click_element(launcher, env, wid, "#manifest-btn")
    wait_dialog(launcher, env, LIST_TITLE, client)
    type_location(env, name)
    run(["xdotool", "key", "Return"], env)
    closed(launcher)
    expected = f"Файлы игры в папке {client}: {verdict_text}"
    seen = {}

    def shown():
        seen["verdict"] = launcher.eval('return document.getElementById("manifest-msg").textContent;')
        seen["state"] = play_row(launcher)["state"]
        return seen["verdict"] == expected and seen["state"] == state

    try:
        wait_for(shown, "")
    except Failure:
        raise Failure(f"the file check by {name} shows {seen}")


def full_disk(program, desktop, env, demo, shots):
    """The start's check meets a full disk under a client with no patch yet;
    "Повторить" installs once space is freed."""
    client = os.path.realpath(demo["client"])
    small_disk = ["--user", "--map-current-user", "--mount", "--propagation", "private", "--",
                  "/bin/sh", "-ec", SMALL_DISK, "small-disk", client, str(FREE_KIB), program]
    launcher, wid = start(program, desktop, env, demo, "full-disk", ("unshare", small_disk))
    try:
        # The client as the launcher sees it, on its small file system.
        seen = f"/proc/{launcher.proc.pid}/root{client}"
        wait_for(lambda: os.path.exists(os.path.join(seen, "filler")), "the client is not on its small file system")
        row = wait_row(launcher, "patch_disk_full", "the start's check did not say the disk is full")
        check_row(row, "patch_disk_full", FULL_DISK_ROW, "Повторить", "patch_retry")
        log_says(demo, "server patch sync failed: step=install code=disk")
        leftovers = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(seen, "Data")) for f in files
                     if f.lower().startswith("patch-") or f.endswith(".orvanekell-tmp")]
        check(leftovers == [], f"the failed installation left {leftovers}")
        check(not os.path.exists(os.path.join(seen, "OrvaneKell", "patch-state.json")), "a journal stayed")
        screenshot(env, wid, os.path.join(shots, "1-full-disk.png"))

        os.remove(os.path.join(seen, "filler"))
        click_element(launcher, env, wid, "#play-recovery")
        wait_row(launcher, "ready", "the retry with space freed did not end ready")
        check(installed_digests(seen, demo["patch"]) == demo["patch"], "the retry did not install the patch")
        check(backup_folders(seen) == [], f"the installation left {backup_folders(seen)} in OrvaneKell")
        screenshot(env, wid, os.path.join(shots, "2-space-freed.png"))
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()


def refused_upgrade(program, desktop, env, site, demo, shots):
    """Play over Data and its locale folder the player may not write, with a
    newer patch published: the row names the rights, nothing changes."""
    client = os.path.realpath(demo["client"])
    launcher, wid = start(program, desktop, env, demo, "no-write", without_file_rights(program))
    try:
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")
        wait_for(lambda: installed_digests(client, demo["patch"]) == demo["patch"], "the patch was not installed at start")
        check(backup_folders(client) == [], f"the start's installation left {backup_folders(client)} in OrvaneKell")
        journal = read(os.path.join(client, "OrvaneKell", "patch-state.json"))
        newer = site.ask("publish 0.9.2")["published"]
        check(newer.keys() == demo["patch"].keys() and newer != demo["patch"], f"publish: {newer}")
        folders = [os.path.join(client, "Data"), os.path.join(client, "Data", "ruRU")]
        try:
            for folder in folders:
                os.chmod(folder, 0o555)
            click_element(launcher, env, wid, "#play-btn")
            row = wait_row(launcher, "patch_read_only", "Play over a read-only client did not name the rights")
            check_row(row, "patch_read_only", NO_WRITE_ROW, "Повторить", "patch_retry", "pick_folder")
            log_says(demo, "server patch sync failed: step=uninstall code=read_only")
            check(installed_digests(client, demo["patch"]) == demo["patch"], "the installed archives changed")
            check(read(os.path.join(client, "OrvaneKell", "patch-state.json")) == journal, "the journal changed")
            screenshot(env, wid, os.path.join(shots, "3-no-write-rights.png"))
        finally:
            for folder in folders:
                os.chmod(folder, 0o755)
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()


def start_over_unreadable(program, desktop, env, demo, name):
    """A launcher held to file modes whose start's check meets, at an upgrade,
    an archive of the installed set it may not read: its row and log line."""
    launcher, wid = start(program, desktop, env, demo, name, without_file_rights(program))
    try:
        row = wait_row(launcher, "patch_unreadable", "the start's check did not name the unreadable archive")
        check_row(row, "patch_unreadable", NO_READ_ROW, "Повторить", "patch_retry", "pick_folder")
        log_says(demo, "server patch sync failed: step=uninstall code=unreadable")
    except BaseException:
        launcher.kill()
        raise
    return launcher, wid


def unreadable_archive(program, desktop, env, demo, shots):
    """An archive of the installed set the player may not read: the next
    start's check names it; the file check by a list names it too."""
    client = os.path.realpath(demo["client"])
    archive = os.path.join(client, "Data", "ruRU", "patch-ruRU-O.MPQ")
    kept = read(archive, "rb")
    exe = os.path.join(client, "Wow.exe")
    realm = os.path.join(client, "Data", "ruRU", "realmlist.wtf")
    entry = lambda path, size, digest: {"path": path, "size": size, "sha256": digest}
    game = entry("Wow.exe", os.path.getsize(exe), hashlib.sha256(read(exe, "rb")).hexdigest())
    unreadable = entry("Data/ruRU/patch-ruRU-O.MPQ", len(kept), hashlib.sha256(kept).hexdigest())
    lists = {"files.json": [game, unreadable, entry("Data/ruRU/realmlist.wtf", os.path.getsize(realm), "0" * 64),
                            entry("Data/common.MPQ", 1, "0" * 64)],
             "one.json": [game, unreadable]}
    for name, files in lists.items():
        with open(os.path.join(client, name), "w") as f:
            json.dump({"schema": 1, "build": 12340, "files": files}, f)
    os.chmod(archive, 0)
    try:
        launcher, wid = start_over_unreadable(program, desktop, env, demo, "no-read")
        try:
            screenshot(env, wid, os.path.join(shots, "4-unreadable-archive.png"))

            # "Папка клиента": the folder in use picked again, then the list beside it.
            click_element(launcher, env, wid, "#portal-folder")
            wait_dialog(launcher, env, "Папка установленного клиента", os.path.dirname(client), client)
            run(["xdotool", "key", "--clearmodifiers", "alt+o"], env)
            closed(launcher)
            click_element(launcher, env, wid, "#tabbtn-settings")
            # A list where the file it may not read stands beside files that differ or are missing ...
            check_files(launcher, env, wid, client, "files.json",
                        "есть отличия — нет прав на чтение: Data/ruRU/patch-ruRU-O.MPQ; изменён: Data/ruRU/realmlist.wtf; "
                        "нет файла Data/common.MPQ.", "client_verify_failed")
            screenshot(env, wid, os.path.join(shots, "5-file-check.png"))
            # ... and one where it is the only problem: not compared, so no difference is claimed.
            check_files(launcher, env, wid, client, "one.json",
                        "не удалось сравнить — нет прав на чтение: Data/ruRU/patch-ruRU-O.MPQ.", "client_verify_unreadable")
            check(play_row(launcher)["hint"] == "Часть файлов клиента не удалось прочитать.", f"the Play row reads {play_row(launcher)}")
            screenshot(env, wid, os.path.join(shots, "6-file-check-unreadable-only.png"))
            check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
        finally:
            launcher.kill()
    finally:
        os.chmod(archive, 0o644)
    check(read(archive, "rb") == kept, "the unreadable archive changed")


def upgrade_refused_before_removing(program, desktop, env, demo, shots):
    """The set's first archive unreadable at an upgrade: the removal of the
    old set, which would meet it last, removes nothing; the patch check in
    the settings names it as unreadable, without a repair."""
    client = os.path.realpath(demo["client"])
    archive = os.path.join(client, "Data", "patch-O.MPQ")
    journal_file = os.path.join(client, "OrvaneKell", "patch-state.json")
    journal = read(journal_file)
    os.chmod(archive, 0)
    try:
        launcher, wid = start_over_unreadable(program, desktop, env, demo, "no-read-first")
        try:
            check(installed_digests(client, demo["patch"]) == demo["patch"], "an archive of the installed set was removed")
            check(read(journal_file) == journal, "the journal changed")
            screenshot(env, wid, os.path.join(shots, "7-upgrade-refused-before-removing.png"))

            click_element(launcher, env, wid, "#tabbtn-settings")
            unreadable = "Нет прав на чтение файлов патча (1). Проверь права на эти файлы в папке клиента."
            wait_line(launcher, unreadable, "the patch block did not name the unreadable archive")
            click_element(launcher, env, wid, "#patch-verify")
            seen = wait_line(launcher, unreadable, "the player's check did not name the unreadable archive")
            check(seen["bad"] and seen["damaged"] == ["Data/patch-O.MPQ — нет прав на чтение"], f"the patch block shows {seen}")
            check(launcher.eval('return document.getElementById("patch-repair").hidden;'), "a repair is offered")
            screenshot(env, wid, os.path.join(shots, "8-patch-check-unreadable.png"))
            check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
        finally:
            launcher.kill()
    finally:
        os.chmod(archive, 0o644)
    check(installed_digests(client, demo["patch"]) == demo["patch"], "the installed archives changed")


def realm_write_refused(program, desktop, env, demo, shots):
    """Play without the patch over a locale folder and realm file the player
    may not write: the realm write's refusal names the rights and offers the
    folder; the log names the step and the reason."""
    client = os.path.realpath(demo["client"])
    locale = os.path.join(client, "Data", "ruRU")
    realm = os.path.join(locale, "realmlist.wtf")
    kept = read(realm, "rb")
    names = sorted(os.listdir(locale))
    os.chmod(realm, 0o444)
    os.chmod(locale, 0o555)
    try:
        launcher, wid = start(program, desktop, env, demo, "no-realm-write", without_file_rights(program))
        try:
            wait_row(launcher, "patch_read_only", "the start's check did not name the rights")
            click_element(launcher, env, wid, "#play-btn")
            wait_page(launcher, lambda s: s["realmDialog"], "the realm confirmation did not open")
            launcher.eval('document.getElementById("realm-yes").click(); return null;')
            row = wait_row(launcher, "launch_failed", "the refused realm write did not end the start")
            check_row(row, "launch_failed", "Не запустилось: Нет прав на запись в папку клиента: адрес сервера не записан.",
                      "Повторить", "patch_retry", "pick_folder")
            check(page_state(launcher)["label"] == "Ещё раз", f"Play reads {page_state(launcher)}")
            log_says(demo, "realmlist write refused: backup copy: Permission denied (os error 13)")
            check(not os.path.exists(demo["game"]["runs"]), "the game was started")
            screenshot(env, wid, os.path.join(shots, "9-realm-write-refused.png"))
            check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
        finally:
            launcher.kill()
    finally:
        os.chmod(locale, 0o755)
        os.chmod(realm, 0o644)
    check(read(realm, "rb") == kept and sorted(os.listdir(locale)) == names, "the realm file or its folder changed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "client-refusals-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            # No settings daemon runs: the dialogs keep GTK's settings in memory.
            env = {**desktop.env, **demo["env"], "GSETTINGS_BACKEND": "memory"}
            # The full disk first, while the client has no patch: its namespace,
            # and the patch installed there, end with that launcher.
            full_disk(args.program, desktop, env, demo, shots)
            refused_upgrade(args.program, desktop, env, site, demo, shots)
            unreadable_archive(args.program, desktop, env, demo, shots)
            upgrade_refused_before_removing(args.program, desktop, env, demo, shots)
            realm_write_refused(args.program, desktop, env, demo, shots)

    return verdict("client refusals", checks)


if __name__ == "__main__":
    sys.exit(main())
