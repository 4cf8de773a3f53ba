#!/usr/bin/python3
"""Hiding to the tray, with a tray host on the private session bus and no
window manager (so minimising would leave the window on screen): the window
goes, the icon registers with the host, and the window comes back.

Twice: with the session bus's answers in their usual order, and with the tray
library hearing that the host's name has an owner before it has its own bus
connection (ORVANE_E2E_TRAY_BUS_LATE, the order a busy machine sometimes
gives; GLib then says g_dbus_proxy_new was given no connection).
"""
import argparse
import os
import queue
import sys
import threading

from e2e_support import TIMEOUT, Desktop, Failure, Launcher, check, verdict, visible_window_ids, wait_for, window_geometry
from play_e2e import Background, read

HERE = os.path.dirname(os.path.abspath(__file__))
LOST_CONNECTION = "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"

CASES = [
    ("answers in the usual order", {}),
    ("the host's name before the bus connection", {"ORVANE_E2E_TRAY_BUS_LATE": "1"}),
]


def registrations(host):
    """The items the tray host hears of, as they come (read on a thread of its own)."""
    items = queue.Queue()

    def read_lines():
        for line in host.proc.stdout:
            if line.startswith("item "):
                items.put(line.split(" ", 1)[1].strip())

    threading.Thread(target=read_lines, daemon=True).start()
    return items


def hide_and_show(program, name, extra_env):
    with Desktop() as desktop:
        host = Background(["/usr/bin/python3", os.path.join(HERE, "tray_host.py")], desktop.env,
                          lambda line: line.strip() == "ready")
        items = registrations(host)
        stderr_file = desktop.path("launcher.stderr")
        try:
            with open(stderr_file, "w") as stderr:
                launcher = Launcher(program, {**desktop.env, **extra_env}, stderr=stderr)
            try:
                window_geometry(desktop.env)
                wait_for(lambda: launcher.request("tray-host")["value"], f"{name}: the tray host went unnoticed")
                if extra_env:
                    wait_for(lambda: LOST_CONNECTION in read(stderr_file),
                             f"{name}: the tray library's answers came in the usual order")
                reply = launcher.request("hide")
                check(reply["ok"], f"{name}: hide answered {reply}")
                wait_for(lambda: visible_window_ids(desktop.env) == [], f"{name}: the window stayed on screen")
                try:
                    items.get(timeout=TIMEOUT)
                except queue.Empty:
                    raise Failure(f"{name}: the icon never registered with the tray host")
                check(launcher.request("show")["ok"], f"{name}: show failed")
                wait_for(lambda: visible_window_ids(desktop.env) != [], f"{name}: the window did not come back")
            finally:
                launcher.kill()
        finally:
            host.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    def checks():
        for name, extra_env in CASES:
            hide_and_show(args.program, name, extra_env)

    return verdict("tray", checks)


if __name__ == "__main__":
    sys.exit(main())
