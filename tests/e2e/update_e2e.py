#!/usr/bin/python3
"""The launcher's self-update end to end, in the real window under Xvfb
against the demonstration's fake product site (tools/demo/demo.js --serve-only).

The test build is installed into a temporary prefix as a player installs the
launcher (`cmake --install`, then the test build in the launcher's place) and
started by its desktop entry's command, while the site publishes a newer
build (orvane-kell-e2e-next: the same program with the next version), signed
with the demonstration's key. Without any call from the test, the page's own
check at start finds it and installs it in the background: the executable on
disk becomes the new build byte for byte, the old process keeps running. One
click on the page makes the relaunch wait a quiet minute; then the page
relaunches into the new build (a new process with --after-update=<version>,
the same control channel on its inherited standard streams), the old process
ends, and the new page announces the version. The relaunched start and the
next ordinary start each remove the files an interrupted swap leaves beside
the executable (planted there by the test), and nothing else.

No client folder is chosen, so no server-patch sync at start competes with
the download (the launcher defers its own update to one).
"""
import argparse
import contextlib
import json
import os
import shlex
import signal
import subprocess
import sys
import time

from e2e_support import (TIMEOUT, Desktop, Failure, Launcher, check, click_element, run, screenshot, verdict, wait_for, wait_for_page,
                         window_geometry)
from play_e2e import demo_site, read, sha256, sign_in

APP_ID = "local.orvanekell.launcher"
QUIET_SECONDS = 60  # the page relaunches only after a minute without input
RELAUNCH_POLL_SECONDS = 15  # how often the page looks whether it may relaunch


def install(cmake, build, prefix, env):
    """Installs the launcher's layout into `prefix`, puts the test build in the
    launcher's place, and answers the program the desktop entry starts."""
    run([cmake, "--install", build, "--prefix", prefix], env)
    # cmake skips a file whose installed copy is newer than it, as the product
    # build is when it was linked after the test build: make room first.
    os.remove(os.path.join(prefix, "bin", "orvane-kell-launcher"))
    run([cmake, "--install", build, "--prefix", prefix, "--component", "e2e-launcher"], env)
    entry = read(os.path.join(prefix, "share", "applications", APP_ID + ".desktop"))
    command = [shlex.split(line[len("Exec="):]) for line in entry.splitlines() if line.startswith("Exec=")]
    check(len(command) == 1 and len(command[0]) == 1, f"the desktop entry's command is not one program:\n{entry}")
    program = command[0][0]
    check(program == os.path.join(prefix, "bin", "orvane-kell-launcher") and os.access(program, os.X_OK),
          f"the desktop entry starts {program}, not the installed launcher")
    return program


def running_from(program):
    """pid -> arguments of every live process whose program is `program`."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            args = [os.fsdecode(a) for a in read(f"/proc/{pid}/cmdline", "rb").split(b"\0")[:-1]]
            state = read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state != "Z" and args and args[0] == program:
            found[int(pid)] = args
    return found


def runs_file(pid, program):
    """Whether process `pid` runs the file now at `program` (not one since replaced)."""
    try:
        running, installed = os.stat(f"/proc/{pid}/exe"), os.stat(program)
    except OSError:
        return False
    return (running.st_dev, running.st_ino) == (installed.st_dev, installed.st_ino)


def leftovers(folder):
    """Files beside the executable as an interrupted swap leaves them, and one
    that merely shares its stem; answers (the leftovers, the bystander)."""
    made = [os.path.join(folder, "orvane-kell-launcher.old-1700000000"),
            os.path.join(folder, "orvane-kell-launcher.update-1700000001.tmp")]
    bystander = os.path.join(folder, "orvane-kell-launcher.keep")
    for path in [*made, bystander]:
        with open(path, "wb") as f:
            f.write(b"left over\n")
    return made, bystander


def page_facts(launcher):
    """The page's announcement, and what the running build answers about itself."""
    return launcher.eval("""
      const note = document.getElementById("update-announce"), bridge = window.__ORVANE_BRIDGE__;
      const [version, state] = await bridge.invoke("update_status", {});
      return { announce: note && !note.hidden ? note.textContent : null, version,
               installed: state && state.installed_version, after: await bridge.invoke("update_after_version", {}) };""")


def wait_facts(launcher, wanted, message):
    return wait_for_page(lambda: page_facts(launcher), wanted, message)


def close_through_page(launcher, pid):
    """Closes the window through the page and waits for process `pid` to end
    (the relaunched process is not the test's child, so it is watched in /proc)."""
    launcher.proc.stdin.write(json.dumps({"id": -1, "op": "eval",
                                          "js": "window.__ORVANE_BRIDGE__.window.close(); return null;"}) + "\n")
    launcher.proc.stdin.flush()
    wait_for(lambda: pid not in running_from(launcher.program), f"the launcher {pid} did not end", every=0.2, seconds=30)


def self_update(args, desktop, site, demo, shots):
    env = {**desktop.env, **demo["env"]}
    os.remove(os.path.join(demo["configDir"], "client.json"))
    prefix = os.path.realpath(desktop.path("prefix"))
    program = install(args.cmake, args.build, prefix, env)
    bin_dir = os.path.dirname(program)
    updates = os.path.join(env["XDG_DATA_HOME"], APP_ID, "updates")
    old_build, old_inode = sha256(program), os.stat(program).st_ino
    published = site.ask(f"publish-update {args.next_version} {args.next}")
    check("update" in published, f"the site did not publish the build: {published}")
    new_build = published["update"]["sha256"]
    check(new_build == sha256(args.next) and new_build != old_build, "the published build is not the newer one")

    settings = f"--dev-settings={demo['settingsFile']}"
    stderr = open(desktop.path("launcher.stderr"), "w")
    launcher = Launcher(program, env, [settings], stderr=stderr)
    launcher.program = program
    first = launcher.proc.pid
    third = None
    try:
        wid, _ = window_geometry(env)
        # The page's own check may already have installed the newer build when
        # the page is first read (a busy machine reads it late): that is the
        # next step's outcome, not a fault of this one.
        wait_facts(launcher, lambda s: s["version"] == args.version and s["installed"] in (None, args.next_version)
                   and s["after"] is None, "the installed launcher is not the build it was installed from")
        # One click on the page as the player makes it: the relaunch must wait a quiet minute after it.
        launcher.eval("""window.__E2E_INPUT__ = 0;
          document.addEventListener("pointerdown", () => { window.__E2E_INPUT__ += 1; }, { capture: true });
          return null;""")
        clicked = time.monotonic()
        click_element(launcher, env, wid, "#gate h1")
        wait_for(lambda: launcher.eval("return window.__E2E_INPUT__;") == 1, "the page did not take the click")

        # The page's own check finds the build and installs it in the background:
        # a new file is renamed over the launcher's path, and it is the published build.
        wait_for(lambda: os.stat(program).st_ino != old_inode, "the newer build was not installed", every=0.2, seconds=120)
        installed = time.monotonic()
        check(sha256(program) == new_build, "the installed executable is not the published build")
        state_file = os.path.join(updates, "update-state.json")
        wait_for(lambda: os.path.exists(state_file), "update-state.json was not written")  # written whole, then renamed
        state = json.loads(read(state_file))
        check(state["installed_version"] == args.next_version and state["previous_version"] == args.version,
              f"update-state.json names the wrong versions: {state}")
        check(state["backup"] == os.path.join(updates, f"previous-{args.version}") and sha256(state["backup"]) == old_build
              and state["backup_sha256"] == old_build, f"the kept previous build is not the installed one: {state}")
        check(os.listdir(bin_dir) == ["orvane-kell-launcher"], f"the install left files beside the launcher: {os.listdir(bin_dir)}")
        check(not [n for n in os.listdir(updates) if n.startswith("online-")], f"the staging folder stayed: {os.listdir(updates)}")
        check(list(running_from(program)) == [first], "the old process did not keep running after the install")
        screenshot(env, wid, os.path.join(shots, "1-installed.png"))
        planted, bystander = leftovers(bin_dir)

        # The relaunch, after a minute without input, by the page alone.
        relaunched = {}

        # A fork of the old process shows the old arguments until its exec: only a
        # process that runs the installed file is the relaunched one, and its
        # arguments are read once it does (a read before could be the fork's).
        def new_process():
            started = [pid for pid in running_from(program) if pid != first and runs_file(pid, program)]
            now = running_from(program)
            relaunched.update({pid: now[pid] for pid in started if pid in now})
            return bool(relaunched)

        wait_for(new_process, "the launcher never relaunched", every=0.2, seconds=QUIET_SECONDS + RELAUNCH_POLL_SECONDS + 60)
        seen_at = time.monotonic()
        check(seen_at - clicked >= QUIET_SECONDS,
              f"relaunched {seen_at - clicked:.0f} s after the click, within the quiet minute")
        check(seen_at - max(clicked + QUIET_SECONDS, installed) <= RELAUNCH_POLL_SECONDS + 20,
              f"relaunched {seen_at - installed:.0f} s after the install and {seen_at - clicked:.0f} s after the click")
        (second, second_args), = relaunched.items()
        check(second_args == [program, settings, f"--after-update={args.next_version}"],
              f"the relaunched process has the arguments {second_args}")
        try:
            ended = launcher.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the old process did not end after the relaunch")
        check(ended == 0, f"the old process ended with {ended}")

        # The new build on the same control channel: the page announces it.
        launcher.wait_event(lambda m: m["event"] == "ready", "the relaunched launcher's page never finished loading")
        wid, _ = window_geometry(env)
        facts = wait_facts(launcher, lambda s: s["announce"] is not None, "the relaunched page did not announce the new version")
        check(facts["announce"] == f"Лаунчер обновлён до версии {args.next_version}.", f"the announcement reads {facts}")
        check(facts["version"] == facts["installed"] == facts["after"] == args.next_version,
              f"the relaunched process is not the new build: {facts}")
        wait_for(lambda: not any(map(os.path.exists, planted)), "the relaunched start left the swap's leftovers")
        check(os.path.exists(bystander), "the clean-up removed a file that is no leftover")
        sign_in(launcher, demo["account"])
        check(launcher.eval("""const note = document.getElementById("update-announce");
                               return !note.hidden && note.getBoundingClientRect().height > 0;"""),
              "the announcement is not shown on the home tab after sign-in")
        screenshot(env, wid, os.path.join(shots, "2-relaunched.png"))
        check(sha256(program) == new_build, "the executable changed again after the relaunch")
        close_through_page(launcher, second)

        # The next ordinary start: the leftovers go in its set-up, the page makes no announcement.
        planted, bystander = leftovers(bin_dir)
        third = Launcher(program, env, [settings], stderr=stderr)
        third.program = program
        check(not any(map(os.path.exists, planted)), "the next start left the swap's leftovers")
        check(os.path.exists(bystander), "the next start removed a file that is no leftover")
        facts = wait_facts(third, lambda s: s["version"] == args.next_version, "the next start does not run the new build")
        check(facts["announce"] is None and facts["after"] is None, f"the next start announces an update again: {facts}")
        log = read(demo["logFile"])
        for line in ("online update installed", "relaunch after update"):
            check(log.count(line) == 1, f"launcher.log does not hold {line!r} once:\n{log}")
        check(log.count(f"started after update to {args.next_version}") == 1,
              f"launcher.log lacks the relaunched start:\n{log}")
        check(third.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        # The relaunched process is no child of the test: it is ended by its pid and its group (the first one's).
        for pid in running_from(program):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(first, signal.SIGKILL)
        launcher.kill()
        if third:
            third.kill()
        stderr.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--version", required=True)
    parser.add_argument("--next", required=True)
    parser.add_argument("--next-version", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    shots = os.path.join(args.artifacts, "update-e2e")
    os.makedirs(shots, exist_ok=True)

    def checks():
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            self_update(args, desktop, site, demo, shots)

    return verdict("self-update", checks)


if __name__ == "__main__":
    sys.exit(main())
