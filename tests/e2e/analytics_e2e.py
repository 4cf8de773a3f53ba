#!/usr/bin/python3
"""Analytics of the real launcher under Xvfb with its statistics endpoint
black-holed: a loopback port that takes connections but never answers, so
every post hangs until its time-out.

With analytics on, the start writes analytics.json; the page then sends
10,000 usage events through the real bridge while the launcher's thread count
and memory are read from /proc: both stay flat, because the rate limit and
the one bounded sender drop what they cannot deliver. Closing through the
page waits for the final event at most 2 s and the process ends with 0.
"""
import argparse
import json
import os
import socket
import time

from e2e_support import Desktop, Launcher, check, verdict

EVENT = {"kind": "event", "url": "/launcher/home", "name": "click", "data": {"where": "e2e"}}


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])  # kB


def send_events(launcher, count):
    launcher.eval(f"""
      for (let i = 0; i < {count}; i++)
        await window.__ORVANE_BRIDGE__.invoke("analytics_send", {{ events: [{json.dumps(EVENT)}] }});
      return null;""")


def run(program, desktop):
    hole = socket.socket()
    hole.bind(("127.0.0.1", 0))
    hole.listen(512)  # never accepted: connections complete, the TLS handshake never does
    settings = desktop.path("dev-settings.json")
    with open(settings, "w") as f:
        json.dump({"connect_to": f"orvane-kell.invalid:443:127.0.0.1:{hole.getsockname()[1]}",
                   "ca_file": "/etc/ssl/certs/ca-certificates.crt", "public_key": "0" * 64}, f)
    env = {k: v for k, v in desktop.env.items() if k != "ORVANE_ANALYTICS"}
    launcher = Launcher(program, env, [f"--dev-settings={settings}"])
    try:
        state_file = desktop.path("config", "local.orvanekell.launcher", "analytics.json")
        check(os.path.isfile(state_file), "the start wrote no analytics.json")
        check(len(json.load(open(state_file))["install_id"]) == 32, "analytics.json holds no install id")

        for _ in range(2):  # warm up: the page, the bridge, the sender's one thread
            send_events(launcher, 500)
        threads_before, memory_before = proc_status(launcher.proc.pid)
        for _ in range(9):
            send_events(launcher, 1000)
        threads_after, memory_after = proc_status(launcher.proc.pid)
        print(f"threads {threads_before} -> {threads_after}, VmRSS {memory_before} kB -> {memory_after} kB")
        check(threads_after <= threads_before, f"threads grew from {threads_before} to {threads_after}")
        check(memory_after - memory_before < 16 * 1024, f"memory grew from {memory_before} kB to {memory_after} kB")

        started = time.monotonic()
        code = launcher.close_through_page()
        waited = time.monotonic() - started
        print(f"exit code {code} after {waited:.2f} s")
        check(code == 0, f"the launcher ended with {code}")
        check(1.5 <= waited < 4.0, f"the exit waited {waited:.2f} s for the final event (at most 2 s expected)")
    finally:
        launcher.kill()
        hole.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            run(args.program, desktop)

    return verdict("analytics", checks)


if __name__ == "__main__":
    raise SystemExit(main())
