#!/usr/bin/python3
"""The page's keyboard rules with the keys WebKitGTK sends, in the real window
under Xvfb against the demonstration's fake product site: every key is pressed
on the X keyboard (xdotool), as a player presses it.

- Each key the page's rules read (Tab, Shift+Tab, Escape, Enter, Space, the
  arrows, Home, End) reaches the page as a keydown that the page reads as that
  key; WebKitGTK names Shift+Tab key "Unidentified" with code "Tab".
- Shift+Tab from the first control of each dialog that keeps the focus (the
  realm confirmation opened by Play, the client guide) goes to its last
  control, and Tab from the last to the first: the focus never leaves it.
- Escape closes the realm confirmation as "Отмена".
- At the minimum window (900x600) every Play label is drawn whole.
"""
import argparse
import json
import sys

from e2e_support import Desktop, Launcher, check, run, verdict, wait_for, wait_for_page, window_geometry
from play_e2e import demo_site, sign_in, wait_page

# [xdotool key, the key the page's rules must read, Shift held]
KEYS = [
    ["Tab", "Tab", False],
    ["shift+Tab", "Tab", True],
    ["Escape", "Escape", False],
    ["Return", "Enter", False],
    ["space", " ", False],
    ["Up", "ArrowUp", False],
    ["Down", "ArrowDown", False],
    ["Left", "ArrowLeft", False],
    ["Right", "ArrowRight", False],
    ["Home", "Home", False],
    ["End", "End", False],
]

# Every state's Play label and the one its button shows: [state, label].
PLAY_LABELS = [
    ["update_restarting", "Перезапуск…"], ["update_restart_failed", "Перезапустить"],
    ["update_downloading", "Обновление…"], ["launch_checking", "Проверка…"], ["patch_downloading", "Патч…"],
    ["launching", "Запуск…"], ["game_running", "Игра запущена"], ["game_already_running", "Обновить статус"],
    ["no_network", "Повторить"], ["session_expired", "Войти заново"], ["login_required", "Войти"],
    ["client_missing", "Указать папку клиента"], ["client_wrong_version", "Выбрать другую папку"],
    ["client_verify_failed", "Проверить снова"], ["realm_offline", "Обновить статус"],
    ["launch_failed", "Попробовать снова"], ["ready", "Играть"],
]


def focus_at(launcher):
    return launcher.eval("""
      const at = document.activeElement, dialog = at && at.closest("dialog");
      return { on: at ? at.id || at.tagName : null, dialog: dialog ? dialog.id : null };""")


def press(env, key):
    run(["xdotool", "key", "--clearmodifiers", key], env)


def keys_as_sent(launcher, env, wid):
    """Each key of KEYS on the X keyboard, as the page's rules read it."""
    launcher.eval("""
      window.__E2E_KEYS__ = [];
      window.__E2E_RECORD__ = (e) => {
        window.__E2E_KEYS__.push({ key: e.key, code: e.code, shift: e.shiftKey, read: window.OrvaneViews.keyOf(e) });
        e.preventDefault();
      };
      document.addEventListener("keydown", window.__E2E_RECORD__, { capture: true });
      document.activeElement.blur();
      return null;""")
    wrong = []
    for key, wanted, shift in KEYS:
        before = launcher.eval("return window.__E2E_KEYS__.length;")
        press(env, key)
        wait_for(lambda: launcher.eval("return window.__E2E_KEYS__.length;") > before, f"{key} never reached the page")
        seen = launcher.eval("return window.__E2E_KEYS__.at(-1);")
        if seen["read"] != wanted or seen["shift"] != shift:
            wrong.append(f"{key}: sent as {seen}, read as {seen['read']!r}, wanted {wanted!r}")
    check(wrong == [], "keys the page misreads: " + "; ".join(wrong))
    launcher.eval('document.removeEventListener("keydown", window.__E2E_RECORD__, { capture: true }); return null;')


def stays_in(launcher, env, wid, dialog, first, last):
    """Shift+Tab from the dialog's first control reaches its last, Tab from
    the last its first, and the focus stays inside."""
    for start, key, lands in [(first, "shift+Tab", last), (last, "Tab", first), (first, "shift+Tab", last)]:
        launcher.eval(f"document.getElementById({json.dumps(start)}).focus(); return null;")
        wait_for(lambda: focus_at(launcher)["on"] == start, f"{start} did not take the focus")
        press(env, key)
        seen = wait_for_page(lambda: focus_at(launcher), lambda s: s["on"] != start,
                             f"{key} from {start} in {dialog} moved nothing")
        check(seen == {"on": lands, "dialog": dialog}, f"{key} from {start} left {dialog}: the focus is on {seen}")


def trapped_dialogs(launcher, env, wid):
    # The realm confirmation, as Play opens it (the generated client points
    # elsewhere), with its first control focused.
    wait_page(launcher, lambda s: s["state"] == "ready" and not s["disabled"], "Play never became ready")
    launcher.eval('document.getElementById("play-btn").click(); return null;')
    wait_page(launcher, lambda s: s["realmDialog"], "the realm confirmation did not open")
    stays_in(launcher, env, wid, "realm-confirm", "realm-yes", "realm-no")
    press(env, "Escape")
    wait_page(launcher, lambda s: not s["realmDialog"] and s["state"] == "ready",
              "Escape did not close the realm confirmation as «Отмена»")

    launcher.eval('document.getElementById("client-guide-btn").click(); return null;')
    wait_for(lambda: launcher.eval('return document.getElementById("client-guide").open;'), "the client guide did not open")
    stays_in(launcher, env, wid, "client-guide", "client-guide-pick", "client-guide-close")
    press(env, "Escape")
    wait_for(lambda: not launcher.eval('return document.getElementById("client-guide").open;'),
             "Escape did not close the client guide")


def play_labels_whole(launcher, env, wid):
    """At the minimum window every Play label fits its button."""
    run(["xdotool", "windowsize", "--sync", wid, "900", "600"], env)
    wait_for(lambda: launcher.eval("return innerWidth;") == 900, "the window did not shrink to 900x600")
    cut = launcher.eval(f"""
      const play = document.getElementById("play-btn"), cut = [];
      for (const [state, label] of {json.dumps(PLAY_LABELS)}) {{
        play.textContent = window.OrvanePortalPrimaryLabel(state, label);
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        // The text's own width against the button's room: scrollWidth rounds
        // away the half pixel by which the engine already cuts the label.
        const range = document.createRange();
        range.selectNodeContents(play);
        const style = getComputedStyle(play);
        const room = play.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const width = range.getBoundingClientRect().width;
        if (width > room) cut.push(state + ": " + play.textContent + " (" + width + " > " + room + ")");
      }}
      return cut;""")
    check(cut == [], f"Play labels cut at 900x600: {cut}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            with demo_site(desktop, args.build) as (_, demo):
                env = {**desktop.env, **demo["env"]}
                with open(desktop.path("launcher.stderr"), "w") as stderr:
                    launcher = Launcher(args.program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
                try:
                    wid, _ = window_geometry(env)
                    run(["xdotool", "windowfocus", "--sync", wid], env)
                    keys_as_sent(launcher, env, wid)
                    sign_in(launcher, demo["account"])
                    trapped_dialogs(launcher, env, wid)
                    play_labels_whole(launcher, env, wid)
                finally:
                    launcher.kill()

    return verdict("keyboard", checks)


if __name__ == "__main__":
    sys.exit(main())
