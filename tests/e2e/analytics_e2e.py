#!/usr/bin/python3
"""Analytics of the real launcher under Xvfb with a statistics endpoint that
never answers: a loopback HTTPS site that completes the handshake, reads the
request and says nothing to a statistics post, so every post hangs until the
delivery's whole time-out (5 s), the longest a post can take.

With analytics on, the start writes analytics.json; the page then sends
10,000 usage events through the real bridge while the launcher's threads
(by name) and memory are read from /proc: both stay flat, because the rate
limit and the one bounded sender drop what they cannot deliver. Closing through the
page waits for the final event at most 2 s and the process ends with 0.
"""
import argparse
import collections
import json
import os
import socket
import ssl
import subprocess
import threading
import time

from e2e_support import COMMAND_TIMEOUT, Desktop, Failure, Launcher, check, verdict

PRODUCT_HOST = "orvane-kell.invalid"  # the test build's product site
STATS_PATH = "/stats/api/send"

EVENT = {"kind": "event", "url": "/launcher/home", "name": "click", "data": {"where": "e2e"}}


# The JavaScript engine in the launcher's own process (it holds the values the
# page's scripts hand back) starts its garbage collector's threads when it
# first collects: a helper per core but one ("HeapHelper") and one collector
# thread ("JSC Collector Thread", whose tail /proc keeps), whenever the engine
# decides, before or during the events; more events add none. The warm-up
# brings that first collection on, and the count leaves these threads out in
# any case; every other thread is counted, our unnamed ones included, so a
# sender or pool that grew with the events still fails the check.
ENGINE_COLLECTOR_THREADS = {"HeapHelper", "ollector Thread"}  # names as /proc/<pid>/task/*/comm gives them


def thread_names(pid):
    """How many threads of the process carry each name."""
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().rstrip("\n")] += 1
        except FileNotFoundError:  # the thread ended while we looked
            pass
    return names


def our_threads(names):
    return collections.Counter({name: n for name, n in names.items() if name not in ENGINE_COLLECTOR_THREADS})


def memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "VmRSS":
                return int(value.split()[0])
    raise Failure(f"no VmRSS for {pid}")


def start_engine_collector(launcher):
    """Hands the engine a few results of a megabyte each until its collector's
    threads are there (one or two do it); True when they are."""
    for _ in range(20):
        if ENGINE_COLLECTOR_THREADS <= set(thread_names(launcher.proc.pid)):
            return True
        launcher.eval("return 'x'.repeat(1 << 20) + Math.random();")
    return False


def send_events(launcher, count):
    launcher.eval(f"""
      for (let i = 0; i < {count}; i++)
        await window.__ORVANE_BRIDGE__.invoke("analytics_send", {{ events: [{json.dumps(EVENT)}] }});
      return null;""")


class SilentSite:
    """The product site on loopback HTTPS, with a self-signed certificate that
    the launcher is told to trust: it takes each connection, completes the
    handshake and reads the request, and never answers a statistics post. A
    post then ends only at the delivery's total time-out (5 s), not at the
    connect time-out (4 s) that ends a post whose handshake never completes.

    The page's own requests (news, status, the update manifest) get a 404 at
    once: left hanging, each held a thread of the launcher's fetch pool until
    its own time-out, and one asked only when an earlier one gave up (the news,
    some 15 s after the start) could fall between the two counts and add a
    thread the events never made."""

    def __init__(self, folder):
        self.certificate = os.path.join(folder, "silent-site.pem")
        key = os.path.join(folder, "silent-site.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", self.certificate, "-days", "2", "-subj", f"/CN={PRODUCT_HOST}",
                        "-addext", f"subjectAltName=DNS:{PRODUCT_HOST}"],
                       check=True, capture_output=True, timeout=COMMAND_TIMEOUT)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.certificate, key)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:  # closed
                return
            threading.Thread(target=self._hold, args=(connection,), daemon=True).start()

    def _hold(self, connection):
        try:
            with self.context.wrap_socket(connection, server_side=True) as tls:
                if not tls.recv(4096).startswith(f"POST {STATS_PATH} ".encode()):
                    tls.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                while tls.recv(4096):  # until the launcher gives up on its post
                    pass
        except (OSError, ssl.SSLError):
            pass
        finally:
            connection.close()

    def close(self):
        self.listener.close()


def run(program, desktop):
    site = SilentSite(desktop.path())
    settings = desktop.path("dev-settings.json")
    with open(settings, "w") as f:
        json.dump({"connect_to": f"{PRODUCT_HOST}:443:127.0.0.1:{site.port}",
                   "ca_file": site.certificate, "public_key": "0" * 64}, f)
    env = {k: v for k, v in desktop.env.items() if k != "ORVANE_ANALYTICS"}
    launcher = Launcher(program, env, [f"--dev-settings={settings}"])
    try:
        state_file = desktop.path("config", "local.orvanekell.launcher", "analytics.json")
        check(os.path.isfile(state_file), "the start wrote no analytics.json")
        check(len(json.load(open(state_file))["install_id"]) == 32, "analytics.json holds no install id")

        for _ in range(2):  # warm up: the page, the bridge, the sender's one thread
            send_events(launcher, 500)
        if not start_engine_collector(launcher):
            print("the engine's collector threads did not show; they are left out of the count by name")
        names_before, memory_before = thread_names(launcher.proc.pid), memory_kb(launcher.proc.pid)
        for _ in range(9):
            send_events(launcher, 1000)
        names_after, memory_after = thread_names(launcher.proc.pid), memory_kb(launcher.proc.pid)
        ours_before, ours_after = our_threads(names_before), our_threads(names_after)
        print(f"threads {names_before.total()} -> {names_after.total()} (ours {ours_before.total()} -> "
              f"{ours_after.total()}), VmRSS {memory_before} kB -> {memory_after} kB")
        print(f"threads by name after the events: {dict(sorted(names_after.items()))}")
        grown = {name: f"{ours_before[name]} -> {n}" for name, n in ours_after.items() if n > ours_before[name]}
        check(ours_after.total() <= ours_before.total(),
              f"threads grew from {ours_before.total()} to {ours_after.total()} (not counting the engine's "
              f"collector threads); by name: {grown}")
        check(memory_after - memory_before < 16 * 1024, f"memory grew from {memory_before} kB to {memory_after} kB")

        started = time.monotonic()
        code = launcher.close_through_page()
        waited = time.monotonic() - started
        print(f"exit code {code} after {waited:.2f} s")
        check(code == 0, f"the launcher ended with {code}")
        # The exit waits 2 s for the final event: a wait of none ends in a few
        # ms, and one for the whole delivery never in less than its 5 s
        # time-out, since the site never answers (a site that took no
        # handshake would end the post at the 4 s connect time-out). Load only
        # lengthens the 2 s, by the close's own round trip, and the fault's
        # 5 s alike, so 3.5 s leaves 1.5 s on either side.
        check(1.5 <= waited < 3.5,
              f"the exit waited {waited:.2f} s for the final event: at most 2 s expected, "
              f"5 s or more is a wait for the whole delivery")
    finally:
        launcher.kill()
        site.close()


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
