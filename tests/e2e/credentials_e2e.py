#!/usr/bin/python3
"""Remembered sign-in end to end: the real window under Xvfb against the
demonstration's fake product site, with a real gnome-keyring-daemon on the
private session bus (run under tests/support/with-secret-service --keyring).

Signing in with "Запомнить меня" and the game-login option shows no error and
leaves the token and the remembered game account in the keyring; a second
start comes back signed in without the form, with the game login restored,
and Play starts the client with the account's login hint; signing out removes both entries.
Afterwards no file the launcher wrote in its folders holds the password or
the token.
"""
import argparse
import json
import os
import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

from e2e_support import Desktop, Launcher, check, verdict, wait_for  # noqa: E402
from play_e2e import demo_site, read, wait_page  # noqa: E402


SCHEMA = Secret.Schema.new("local.orvanekell.launcher.Secret", Secret.SchemaFlags.NONE,
                           {"service": Secret.SchemaAttributeType.STRING, "user": Secret.SchemaAttributeType.STRING})
TOKEN_ENTRY = {"service": "local.orvanekell.launcher", "user": "api-session-token"}
GAME_ENTRY = {"service": "local.orvanekell.launcher.game-login.v1", "user": "remembered-game-account"}
FAILURE_WORDS = ("не получилось", "Не удалось", "не удалось")


def keyring(entry):
    return Secret.password_lookup_sync(SCHEMA, entry, None)


def messages(launcher):
    return launcher.eval("""return ["session-msg", "login-msg"].map((id) => document.getElementById(id).textContent);""")


def start(program, env, demo, desktop, name):
    with open(desktop.path(f"launcher-{name}.stderr"), "w") as stderr:
        return Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)


def no_error(launcher, when):
    shown = messages(launcher)
    check(not any(word in text for text in shown for word in FAILURE_WORDS), f"{when}: the page shows {shown}")


def remembered_road(program, desktop, site, demo):
    env = {**desktop.env, **demo["env"]}
    account = demo["account"]
    game = demo["game"]

    # First start: registration first, then sign in remembering both.
    launcher = start(program, env, demo, desktop, "first")
    try:
        wait_page(launcher, lambda s: s["gated"], "the first start did not ask for a sign-in")
        launcher.eval(f"""
          document.getElementById("login-user").value = {json.dumps(account["username"])};
          document.getElementById("login-pass").value = {json.dumps(account["password"])};
          for (const id of ["login-remember", "login-game", "login-game-remember"]) document.getElementById(id).checked = true;
          document.getElementById("login-btn").click();
          return null;""")
        wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"], "sign-in did not finish")
        wait_for(lambda: keyring(GAME_ENTRY) is not None, "the game login was not remembered in the keyring")
        no_error(launcher, "after sign-in")
        token = keyring(TOKEN_ENTRY)
        check(token and token in site.ask("sessions")["sessions"], "the keyring holds no live API token")
        record = json.loads(keyring(GAME_ENTRY))
        check(list(record) == ["version", "account", "token_hash", "password"] and record["version"] == 1
              and record["account"] == account["username"].upper() and record["password"] == account["password"],
              "the remembered record is not the one expected")
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()

    # Second start: signed in from the keyring, game login restored, Play's hint.
    launcher = start(program, env, demo, desktop, "second")
    try:
        wait_page(launcher, lambda s: not s["gated"] and s["state"] == "ready" and not s["disabled"],
                  "the second start did not come back signed in and ready")
        wait_for(lambda: messages(launcher)[0] == "Сессия и игровой вход восстановлены из связки ключей системы (Secret Service).",
                 f"game_login_restore did not restore the game login: {messages(launcher)}")
        no_error(launcher, "after the second start")
        launcher.eval('document.getElementById("play-btn").click(); return null;')
        wait_page(launcher, lambda s: s["realmDialog"], "the realm confirmation did not open")
        launcher.eval('document.getElementById("realm-yes").click(); return null;')
        wait_for(lambda: os.path.exists(game["runs"]), "the stand-in client was not started")
        # The page knows a restored session by no account name: the launch
        # takes the restored game login's account for the login hint.
        config_wtf = read(os.path.join(demo["client"], "WTF", "Config.wtf"))
        check(f'SET accountName "{account["username"].upper()}"' in config_wtf.splitlines(),
              f"Play wrote no login hint for the restored account: {config_wtf!r}")
        with open(game["quit"], "w"):
            pass
        wait_page(launcher, lambda s: s["state"] == "ready", "Play not idle after the game")

        # Sign out: both entries are gone.
        launcher.eval('document.getElementById("logout-btn").click(); return null;')
        wait_page(launcher, lambda s: s["gated"], "sign-out did not show the sign-in form")
        wait_for(lambda: keyring(TOKEN_ENTRY) is None and keyring(GAME_ENTRY) is None,
                 "sign-out left an entry in the keyring")
        no_error(launcher, "after sign-out")
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()
    return [account["password"], token]


def files_hold_no_secret(desktop, env, secrets):
    """Every file under the launcher's folders and its own output."""
    roots = [env[k] for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR")]
    files = [desktop.path(n) for n in os.listdir(desktop.root) if n.endswith(".stderr")]
    for root in roots:
        files += [os.path.join(d, f) for d, _, names in os.walk(root) for f in names]
    check(any("launcher.log" in f for f in files), "the launcher wrote no log to search")
    for file in files:
        if os.path.islink(file) or not os.path.isfile(file):
            continue
        content = read(file, "rb")
        for secret in secrets:
            check(secret.encode() not in content, f"{file} holds a secret")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            secrets = remembered_road(args.program, desktop, site, demo)
            files_hold_no_secret(desktop, {**desktop.env, **demo["env"]}, secrets)

    return verdict("remembered sign-in", checks)


if __name__ == "__main__":
    sys.exit(main())
