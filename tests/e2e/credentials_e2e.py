#!/usr/bin/python3
"""Remembered sign-in end to end: the real window under Xvfb against the
demonstration's fake product site, with a real gnome-keyring-daemon on the
private session bus (run under tests/support/with-secret-service --keyring).

Signing in with "Запомнить меня" and the game-login option shows no error and
leaves the token and the remembered game account in the keyring. The sign-in is
made as a player makes it, under openbox with the X keyboard and pointer, on a
page slowed as on a busy machine: the password typed and "Запомнить меня"
clicked at once, so the click reaches the page before the last keys; the site
still receives the whole password. A second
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

from e2e_support import (Desktop, Launcher, check, click_element, run, screenshot, start_window_manager, verdict,  # noqa: E402
                         wait_for, wait_for_page, window_geometry)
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


# Each key press costs the page this long, as on a machine busy with other work;
# the first one holds the page long enough for the rest of the password and the
# click to reach the window meanwhile, even when the typing itself is slowed by
# a loaded machine. The window hands the page its keys one by one, each once the
# page has taken the one before, but a click at once: so the click reaches the
# page ahead of the keys still waiting.
SLOW_KEY_MS = 50
FIRST_KEY_MS = 1500


def label_point(launcher, box):
    """Where a player clicks the words of the check box's label, in the
    window's pixels."""
    return launcher.eval(f"""
      const label = document.getElementById({json.dumps(box)}).closest("label");
      const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {{
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const r = range.getBoundingClientRect();
        return {{ x: Math.round((r.left + r.width / 2) * devicePixelRatio), y: Math.round((r.top + r.height / 2) * devicePixelRatio) }};
      }}
      return null;""")


def sign_in_as_a_player(launcher, env, wid, site, account, shots):
    """From the registration panel of a first start: "Войти", the login typed,
    the password typed and "Запомнить меня" clicked at once (one xdotool run:
    the click follows the last key on the X server), then the game login's
    box and "Войти" clicked. The page is slowed meanwhile, so that it handles
    the click before the last keys. The site must get the whole password."""
    click_element(launcher, env, wid, "#to-login")
    click_element(launcher, env, wid, "#login-user")
    run(["xdotool", "type", "--delay", "15", account["username"]], env)
    wait_for(lambda: launcher.eval('return document.getElementById("login-user").value;') == account["username"],
             "the login was not typed")
    click_element(launcher, env, wid, "#login-pass")
    launcher.eval(f"""
      window.__E2E_KEYS__ = [];
      window.__E2E_SLOW__ = (event) => {{
        window.__E2E_KEYS__.push(event.target.id || event.target.tagName);
        const end = performance.now() + (window.__E2E_KEYS__.length === 1 ? {FIRST_KEY_MS} : {SLOW_KEY_MS});
        while (performance.now() < end);
      }};
      document.addEventListener("keydown", window.__E2E_SLOW__, true);
      return null;""")
    at = label_point(launcher, "login-remember")
    check(at is not None, "no words beside «Запомнить меня»")
    password = account["password"]
    # The pointer rests on the label while the password is typed; the click
    # follows the last key within milliseconds.
    run(["xdotool", "mousemove", "--window", wid, str(at["x"]), str(at["y"])], env)
    run(["sh", "-c", 'xdotool type --delay 1 "$1" && xdotool click 1', "type-and-click", password], env)
    # Every key has reached the page (wherever it landed) and the click too.
    wait_for_page(lambda: launcher.eval("""return { keys: window.__E2E_KEYS__.length,
                                                    remember: document.getElementById("login-remember").checked };"""),
                  lambda seen: seen["keys"] >= len(password) and seen["remember"], "the page did not get every key and the click")
    landed = launcher.eval("""
      document.removeEventListener("keydown", window.__E2E_SLOW__, true);
      return window.__E2E_KEYS__;""")
    print(f"the password's keys landed on: {landed}", flush=True)
    screenshot(env, wid, os.path.join(shots, "1-password-typed-remember-clicked.png"))
    at = label_point(launcher, "login-game-remember")
    run(["xdotool", "mousemove", "--window", wid, str(at["x"]), str(at["y"]), "click", "1"], env)
    wait_for(lambda: launcher.eval('return ["login-remember", "login-game", "login-game-remember"]'
                                   '.every((id) => document.getElementById(id).checked);'),
             "the game login's box did not tick all three")
    click_element(launcher, env, wid, "#login-btn")
    wait_for(lambda: site.ask("sign-ins")["sign-ins"], "the site got no sign-in")
    sent = site.ask("sign-ins")["sign-ins"]
    check(sent == [{"username": account["username"], "password": password}],
          f"the site got {sent} for the password {password!r}; the keys landed on {landed}")


def remembered_road(program, desktop, site, demo, shots):
    env = {**desktop.env, **demo["env"]}
    account = demo["account"]
    game = demo["game"]

    # First start: registration first, then sign in remembering both.
    launcher = start(program, env, demo, desktop, "first")
    try:
        wid, _ = window_geometry(env)
        wait_page(launcher, lambda s: s["gated"], "the first start did not ask for a sign-in")
        sign_in_as_a_player(launcher, env, wid, site, account, shots)
        wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"], "sign-in did not finish")
        screenshot(env, wid, os.path.join(shots, "2-signed-in.png"))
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
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "remembered-sign-in-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            start_window_manager(desktop)
            secrets = remembered_road(args.program, desktop, site, demo, shots)
            files_hold_no_secret(desktop, {**desktop.env, **demo["env"]}, secrets)

    return verdict("remembered sign-in", checks)


if __name__ == "__main__":
    sys.exit(main())
