#!/usr/bin/python3
"""The Play road end to end: the real window under Xvfb against the
demonstration's fake product site (tools/demo/demo.js --serve-only) and its
generated client, with a tray host on the private session bus.

Signed in through the page and with "minimise to tray" switched on in the
settings with the X pointer (the check at
start has installed the server's patch, and the server then publishes a newer
one), pressing Play installs the newer patch into the client, asks before the realm address
changes (nothing written or started while the question is open), writes the
realm file after "yes", clears Cache/WDB, writes the account-name hint and
starts the stand-in client; the window hides. When the stand-in game ends,
the window comes back and Play is idle again. A tooltip shown over Play
under the resting pointer changes with the button (or goes) when the road
starts. The launcher log holds the road's lines. Screenshots of the key states go to --artifacts.
"""
import argparse
import contextlib
import hashlib
import json
import os
import re
import subprocess
import sys

from e2e_support import (Desktop, Failure, Launcher, check, click_element, point_at, screenshot, shown_tooltip, verdict,
                         visible_window_ids, wait_for, wait_for_page, window_geometry)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = os.path.dirname(os.path.abspath(__file__))


class Background:
    """A helper process in its own group whose first useful stdout line is awaited."""

    def __init__(self, cmd, env, ready):
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True, text=True, bufsize=1)
        for line in self.proc.stdout:
            if ready(line):
                self.line = line
                return
        raise Failure(f"{cmd[1]} ended before it was ready")

    def ask(self, line):
        """Sends one command line and returns the next output line as JSON."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
        self.proc.wait()


@contextlib.contextmanager
def demo_site(desktop, build):
    """The demonstration's fake product site and generated client (demo.js
    --serve-only) in the desktop's folder: yields the site and what it is ready with."""
    site = Background(["node", os.path.join(REPO, "tools", "demo", "demo.js"), "--serve-only",
                       "--build", build, "--root", desktop.path("demo")], desktop.env, lambda line: line.startswith("{"))
    try:
        yield site, json.loads(site.line)["ready"]
    finally:
        site.stop()


def page_state(launcher):
    return launcher.eval("""
      const play = document.getElementById("play-btn"), dialog = document.getElementById("realm-confirm");
      return { state: play.dataset.state, disabled: play.disabled, label: play.textContent,
               hint: document.getElementById("play-hint").textContent, realmDialog: dialog.hasAttribute("open"),
               user: document.getElementById("session-user").textContent, gated: document.body.classList.contains("gated") };""")


def wait_page(launcher, wanted, message):
    wait_for_page(lambda: page_state(launcher), wanted, message)


def sign_in(launcher, account):
    launcher.eval(f"""
      document.getElementById("login-user").value = {json.dumps(account["username"])};
      document.getElementById("login-pass").value = {json.dumps(account["password"])};
      document.getElementById("login-game").checked = false;
      document.getElementById("login-btn").click();
      return null;""")
    wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"], "sign-in did not finish")


def choose_in_settings(launcher, env, wid, config_dir):
    """Switches "reduce motion" and "minimise to tray" on in the settings'
    interface section with the X pointer; both are saved to prefs.json."""
    click_element(launcher, env, wid, "#tabbtn-settings")
    click_element(launcher, env, wid, '.settings-nav [aria-controls="group-set-general-h"]')
    for switch in ("#pref-motion", "#pref-tray"):
        check(launcher.eval(f'return document.querySelector("{switch}").checked;') is False, f"{switch} was already on")
        click_element(launcher, env, wid, switch)
        wait_for(lambda: launcher.eval(f'return document.querySelector("{switch}").checked;'), f"{switch} did not switch on")
    prefs = os.path.join(config_dir, "prefs.json")
    saved = {}

    def stored():
        saved.update(json.loads(read(prefs)) if os.path.exists(prefs) else {})
        return saved.get("minimize_to_tray") is True and saved.get("reduce_motion") is True

    wait_for(stored, f"the switches were not saved: {saved}")
    check(launcher.eval('return document.getElementById("prefs-msg").textContent;') == "Настройки сохранены на этом компьютере.",
          "the settings did not say the switches were saved")
    click_element(launcher, env, wid, "#tabbtn-home")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def sha256(path):
    return hashlib.sha256(read(path, "rb")).hexdigest()


def wdb_files(client):
    cache = os.path.join(client, "Cache", "WDB")
    return sorted(os.path.join(d, f) for d, _, files in os.walk(cache) for f in files if f.endswith(".wdb"))


def installed_digests(client, names):
    found = {}
    for name in names:
        file = os.path.join(client, "Data", name)
        found[name] = sha256(file) if os.path.isfile(file) else None
    return found


def play_road(program, desktop, site, demo, shots):
    client, game = demo["client"], demo["game"]
    env = {**desktop.env, **demo["env"]}
    realm_file = os.path.join(client, "Data", "ruRU", "realmlist.wtf")
    old_realm = read(realm_file, "rb")
    check(len(wdb_files(client)) == 3, "the generated client has no filled cache")

    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
        choose_in_settings(launcher, env, wid, demo["configDir"])
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")
        # The check at start installed the server's patch; now the server publishes a newer one.
        wait_for(lambda: installed_digests(client, demo["patch"]) == demo["patch"], "the patch was not installed at start")
        newer = site.ask("publish 0.9.2")["published"]
        check(newer.keys() == demo["patch"].keys() and newer != demo["patch"], f"publish: {newer}")
        screenshot(env, wid, os.path.join(shots, "1-ready.png"))
        launcher.eval("""
          window.__E2E_EXITS__ = [];
          await window.__ORVANE_BRIDGE__.listen("orvane-client-exit", (e) => window.__E2E_EXITS__.push(e.payload));
          return null;""")

        # The pointer rests on Play until its tooltip shows. Play is pressed
        # through the page, so the button changes under a pointer that stays put.
        point_at(launcher, env, wid, "#play-btn")
        wait_for(lambda: shown_tooltip(launcher) == "Играть", "no tooltip over Play under the resting pointer")

        # Play: client check, patch, then the realm question, with nothing written yet.
        launcher.eval('document.getElementById("play-btn").click(); return null;')
        wait_page(launcher, lambda s: s["realmDialog"], "the realm confirmation did not open")
        check_tooltip_follows_play(launcher)
        check(installed_digests(client, newer) == newer, "Play did not install the newer patch")
        check(read(realm_file, "rb") == old_realm, "the realm file changed before the confirmation")
        check(not os.path.exists(game["runs"]), "the client started before the confirmation")
        check(len(wdb_files(client)) == 3, "the cache was cleared before the confirmation")
        screenshot(env, wid, os.path.join(shots, "2-realm-confirm.png"))

        launcher.eval('document.getElementById("realm-yes").click(); return null;')
        # The stand-in appends its line to a file it creates: wait for the whole line.
        wait_for(lambda: os.path.exists(game["runs"]) and read(game["runs"]).endswith("\n"),
                 "the stand-in client was not started")
        run = json.loads(read(game["runs"]).splitlines()[0])
        check(run["exe"] == os.path.join(client, "Wow.exe") and run["cwd"] == client, f"started as {run}")
        account = demo["account"]["username"].upper()
        check(f'SET accountName "{account}"' in (run["config"] or ""), f"no account hint at start: {run['config']!r}")
        check(read(realm_file, "rb") == b"set realmlist 127.0.0.1\r\n", f"realm file: {read(realm_file, 'rb')!r}")
        check(any(n.startswith("realmlist.wtf.") and n.endswith(".bak") for n in os.listdir(os.path.dirname(realm_file))),
              "no backup of the old realm file")
        check(wdb_files(client) == [], f"cache not cleared: {wdb_files(client)}")

        # The player chose the tray: the window is gone while the game runs.
        wait_for(lambda: visible_window_ids(env) == [], "the window stayed on screen while the game runs")
        wait_page(launcher, lambda s: s["state"] != "ready", "Play looked idle while the game runs")

        # The game ends: the window is back and Play is idle again.
        with open(game["quit"], "w"):
            pass
        wait_for(lambda: visible_window_ids(env) != [], "the window did not come back after the game")
        wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play not idle after the game")
        screenshot(env, window_geometry(env)[0], os.path.join(shots, "3-back.png"))
        pid = run["pid"]
        check(launcher.eval("return window.__E2E_EXITS__;") == [pid], "the page did not hear the client's exit")

        log = read(demo["logFile"])
        for line in ("launcher started", "realmlist written", "wdb cache: cleared 3",
                     "login hint written", f"client started pid={pid}", f"client exited pid={pid} code=Some(0)"):
            check(re.search(r"^\d+ " + re.escape(line) + "$", log, re.M), f"launcher.log lacks {line!r}:\n{log}")
        # Play installed the newer patch: the line says so, with what was written.
        check(re.search(r"^\d+ server patch synced: version \S+, files written: [1-9]\d*$", log, re.M),
              f"launcher.log does not say Play's patch was installed:\n{log}")
        order = [log.index(line) for line in ("server patch synced", "realmlist written", "wdb cache:",
                                              "client started", "client exited")]
        check(order == sorted(order), f"launcher.log out of order:\n{log}")
        check_report(launcher, desktop, site, demo)
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()


def check_tooltip_follows_play(launcher):
    """The tooltip on screen keeps no text that Play no longer has: soon it
    reads Play's name, or none shows (Play is out of reach behind a dialog)."""
    seen = {}

    def current():
        seen["tooltip"] = shown_tooltip(launcher)
        seen["play"] = launcher.eval('return document.getElementById("play-btn").getAttribute("aria-label");')
        return seen["tooltip"] in (None, seen["play"])

    try:
        wait_for(current, "")  # a stale tooltip stays until the pointer moves: no load hides that
    except Failure:
        raise Failure(f"the tooltip over Play reads {seen['tooltip']!r} while Play reads {seen['play']!r}")


def check_report(launcher, desktop, site, demo):
    """A report saved after the road holds neither the password nor a token."""
    downloads = os.path.join(desktop.env["HOME"], "Downloads")
    os.makedirs(downloads, exist_ok=True)
    answer = launcher.eval("""return await window.__ORVANE_BRIDGE__.invoke("report_save",
                                { api: { source: "api", auth: "online", world: null } });""")
    check(answer.startswith("%USERPROFILE%/Downloads/orvane-kell-report-"), f"report_save answered {answer!r}")
    folder = os.path.join(downloads, os.path.basename(answer))
    check(sorted(os.listdir(folder)) == ["README.txt", "launcher-log.txt", "report.json"],
          f"report folder holds {os.listdir(folder)}")
    report = json.loads(read(os.path.join(folder, "report.json")))
    check(report["client_check"]["info"]["compatible"] is True, f"report's client check: {report['client_check']}")
    tokens = site.ask("sessions")["sessions"]
    check(tokens, "the site handed out no API token")
    secrets = [demo["account"]["password"], *tokens]
    for name in os.listdir(folder):
        content = read(os.path.join(folder, name))
        for secret in secrets:
            check(secret not in content, f"{name} holds a secret")
        check(desktop.env["HOME"] not in content, f"{name} holds the home folder")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "play-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop:
            tray = Background(["/usr/bin/python3", os.path.join(HERE, "tray_host.py")], desktop.env,
                              lambda line: line.strip() == "ready")
            try:
                with demo_site(desktop, args.build) as (site, demo):
                    play_road(args.program, desktop, site, demo, shots)
            finally:
                tray.stop()

    return verdict("play road", checks)


if __name__ == "__main__":
    sys.exit(main())
