#!/usr/bin/python3
"""Outside links end to end: the real window under Xvfb, with a stand-in
`xdg-open` first on the launcher's PATH that records what it is asked to open.

A mouse click on the registration form's terms link reaches the stand-in with
the product site's terms page, as one argument; a foreign address pushed
through the page's bridge is refused with "payment URL refused" and never
reaches the stand-in; the FAQ address, asked directly and through the page's
"Инструкция" link, reaches it; asked again at once, it opens nothing new. An opener that fails at once (exit code 4, as
xdg-open when the browser refuses to start) answers "browser could not be
opened"; one that keeps running (a browser in the opener's place) counts as
opened, and the launcher collects it once it ends. Five quick calls for one
page while its opener still runs start that one opener, and the window answers
a page script at once meanwhile. The window's × closes it while the sign-in
gate is open.
"""
import argparse
import json
import os
import stat
import subprocess
import sys
import time

import e2e_support
from e2e_support import Desktop, Failure, Launcher, check, run, verdict, wait_for, window_geometry

# Appends its arguments as one JSON line per run. It writes through python so
# that every byte of every argument is kept; it is not our code under test.
STAND_IN = """#!/usr/bin/python3
import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "opened.jsonl"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Seconds after an opener's start during which calls for its address start no other.
REPEAT_WINDOW = 3


# Fails at once, as xdg-open does when no handler works (exit code 4: the action failed).
FAILING = """#!/bin/sh
exit 4
"""

# Notes its process id, then runs until told to end (or its folder goes).
RUNNING = """#!/bin/sh
dir=$(dirname "$0")
echo $$ > "$dir/running.tmp" && mv "$dir/running.tmp" "$dir/running.pid"
while [ -d "$dir" ] && [ ! -e "$dir/release" ]; do sleep 0.05; done
"""


def put_opener(path, script):
    with open(path + ".tmp", "w") as f:
        f.write(script)
    os.chmod(path + ".tmp", stat.S_IRWXU)
    os.replace(path + ".tmp", path)


def process_state(pid):
    """The state letter of /proc/<pid>/stat ("Z": a zombie), or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def invoke_open(launcher, url):
    return launcher.eval(f"""
      try {{ return {{ ok: await window.__ORVANE_BRIDGE__.invoke("open_store_url", {{ url: {json.dumps(url)} }}) }}; }}
      catch (e) {{ return {{ err: String(e) }}; }}""")


def opened(desktop):
    try:
        with open(desktop.path("bin", "opened.jsonl")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def click_element(launcher, env, element_js):
    """A real X mouse click in the middle of the element."""
    box = launcher.eval(f"""
      const el = {element_js};
      el.scrollIntoView({{ block: "center" }});
      const r = el.getBoundingClientRect();
      return {{ x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width }};""")
    check(box["w"] > 0, "the element is not shown")
    window, _ = window_geometry(env)
    run(["xdotool", "mousemove", "--window", window, str(int(box["x"])), str(int(box["y"])), "click", "1"], env)


def openers_running(opener, parent):
    """The process ids of the stand-in openers at `opener` that `parent` started
    and that run now (the stand-in's own forks carry its command line too)."""
    pids = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                named = opener.encode() in f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                started_by = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, NotADirectoryError, PermissionError, ValueError, IndexError):
            continue
        if named and started_by == parent:
            pids.append(int(entry))
    return pids


# Below the opener's one-second verdict wait, which a held main loop adds whole.
VERDICT_BOUND = 0.9


def quick_clicks(launcher, desktop, opener):
    """Five quick calls for one page while its opener keeps running (a browser
    that takes its time to start): the window answers a page script at once
    meanwhile, one opener runs, and all five calls answer null once its second is up."""
    os.remove(desktop.path("bin", "release"))
    privacy = launcher.origin + "/legal/privacy.html"
    started = time.monotonic()
    launcher.eval(f"""
      window.__opens = null;
      const calls = Array.from({{ length: 5 }}, () =>
        window.__ORVANE_BRIDGE__.invoke("open_store_url", {{ url: {json.dumps(privacy)} }})
          .then((value) => ({{ ok: value }}), (e) => ({{ err: String(e) }})));
      Promise.all(calls).then((answers) => {{ window.__opens = answers; }});
      return null;""")
    calling = time.monotonic() - started
    started = time.monotonic()
    pending = launcher.eval("return window.__opens;")
    took = time.monotonic() - started
    wait_for(lambda: launcher.eval("return window.__opens;") is not None, "the five calls never answered")
    answers = launcher.eval("return window.__opens;")
    running = openers_running(opener, launcher.proc.pid)
    faults = [fault for fault, shown in [
        # Each script answers before the opener's second is up, and before the
        # calls do. A main loop held for the opener's verdict holds a script's
        # answer the whole second (kOpenerVerdictWait) or more, however idle
        # the machine; an answer takes a few ms when idle, and load only adds
        # to it: a bound just under the second keeps all the room below it.
        (f"the page script that made the calls took {calling * 1000:.0f} ms to answer", calling >= VERDICT_BOUND),
        (f"a page script took {took * 1000:.0f} ms to answer while an opener was pending", took >= VERDICT_BOUND),
        (f"the calls had answered {pending!r} before the opener's second was up", pending is not None),
        (f"five quick calls for one page started {len(running)} openers", len(running) != 1),
        (f"the five calls answered {answers}", answers != [{"ok": None}] * 5),
    ] if shown]
    check(not faults, "; ".join(faults))
    with open(desktop.path("bin", "release"), "w"):
        pass
    wait_for(lambda: not openers_running(opener, launcher.proc.pid), "the opener did not end")


def checks(program):
    with Desktop() as desktop:
        os.makedirs(desktop.path("bin"))
        opener = desktop.path("bin", "xdg-open")
        with open(opener, "w") as f:
            f.write(STAND_IN)
        os.chmod(opener, stat.S_IRWXU)
        env = dict(desktop.env, PATH=desktop.path("bin") + os.pathsep + desktop.env.get("PATH", "/usr/bin:/bin"))
        launcher = Launcher(program, env)
        try:
            terms = launcher.origin + "/legal/terms.html"
            page = launcher.eval("return location.href;")
            launcher.eval('document.getElementById("to-register").click(); return null;')
            wait_for(lambda: launcher.eval('return !document.getElementById("register").hidden;'),
                     "the registration form never showed")
            click_element(launcher, env, '''document.querySelector('#register-form a[href$="/legal/terms.html"]')''')
            wait_for(lambda: opened(desktop), "the terms link never reached the opener")
            check(opened(desktop) == [[terms]], f"the opener got {opened(desktop)}, not [{terms!r}]")
            check(launcher.eval("return location.href;") == page, "the window itself navigated away")

            refused = launcher.eval("""
              try { await window.__ORVANE_BRIDGE__.invoke("open_store_url", { url: "https://evil.example/legal/terms.html" });
                    return "opened"; }
              catch (e) { return String(e); }""")
            check(refused == "payment URL refused", f"a foreign address answered {refused!r}")
            faq_asked = time.monotonic()
            faq = launcher.eval(f"""
              return await window.__ORVANE_BRIDGE__.invoke("open_store_url", {{ url: {json.dumps(launcher.origin + "/#faq")} }});""")
            check(faq is None, f"the FAQ address answered {faq!r}")
            wait_for(lambda: len(opened(desktop)) == 2, "the FAQ address never reached the opener")
            check(opened(desktop) == [[terms], [launcher.origin + "/#faq"]],
                  f"the opener got {opened(desktop)}: the foreign address must never reach it")
            # A call answers once its opener has ended, so an opener started for it has written its line.
            again = invoke_open(launcher, launcher.origin + "/#faq")
            check(again == {"ok": None}, f"the FAQ asked again answered {again!r}")
            if time.monotonic() - faq_asked < REPEAT_WINDOW:  # else a machine this busy let the window pass
                check(len(opened(desktop)) == 2, f"the FAQ asked again at once opened anew: {opened(desktop)}")

            # "Инструкция", the recovery link of Play's failure states, through the page's own handler,
            # once the FAQ just opened no longer answers repeated calls (for three seconds after its start).
            time.sleep(REPEAT_WINDOW + 0.5)
            launcher.eval("""
              const link = document.getElementById("play-recovery");
              link.dataset.action = "faq";
              link.textContent = "Инструкция";
              link.hidden = false;
              link.click();
              return null;""")
            wait_for(lambda: len(opened(desktop)) == 3, "«Инструкция» never reached the opener")
            check(opened(desktop)[2] == [launcher.origin + "/#faq"], f"«Инструкция» opened {opened(desktop)[2]}")

            # Pages not opened yet: a repeated call would answer the earlier verdict.
            put_opener(opener, FAILING)
            answer = invoke_open(launcher, launcher.origin + "/rank.html")
            check(answer == {"err": "browser could not be opened"}, f"a failing opener answered {answer!r}")

            put_opener(opener, RUNNING)
            pid_file = desktop.path("bin", "running.pid")
            answer = invoke_open(launcher, launcher.origin + "/discord.html")
            check(answer == {"ok": None}, f"an opener still running answered {answer!r}")
            wait_for(lambda: os.path.exists(pid_file), "the running opener never started")
            with open(pid_file) as f:
                pid = int(f.read())
            check(process_state(pid) not in (None, "Z"), "the running opener was not left running")
            with open(desktop.path("bin", "release"), "w"):
                pass
            wait_for(lambda: process_state(pid) is None,
                     f"the opener that ended was not collected (state {process_state(pid)})")

            quick_clicks(launcher, desktop, opener)

            # The sign-in gate is still open: its × closes the window all the same.
            check(launcher.eval('return document.body.classList.contains("gated");'), "the gate is not open")
            window, _ = window_geometry(env)
            e2e_support.click_element(launcher, env, window, "#win-close")
            check(launcher.wait_exit() == 0, "closing over the gate did not end the launcher cleanly")
        finally:
            launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    return verdict("links end to end", lambda: checks(args.program))


if __name__ == "__main__":
    sys.exit(main())
