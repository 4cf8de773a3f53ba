#!/usr/bin/python3
"""Start-up of the launcher against Debian's `chromium --app` showing the same page.

For each program, under one Xvfb, several cold starts; per start:
  - time to page ready: from the spawn until the page has loaded. The launcher
    reports its load-finished event (test build's control channel); chromium
    gets the page from a loopback server, and its ready time is the moment it
    fetched the last asset of the first burst of requests (a slight advantage
    for chromium: its rendering after that is not counted);
  - peak memory: the largest sum of proportional set sizes (Pss) of all the
    processes of the program's process group, sampled every 20 ms until 1.5 s
    after ready.
Reports the medians and the launcher/chromium ratios (below 1: the launcher
is faster or smaller).
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

SETTLE = 1.5


def group_pss_kib(pgid):
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.getpgid(int(pid)) != pgid:
                continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except (OSError, ValueError):
            pass
    return total


def sample_until(proc, ready_at, state):
    peak = 0
    while proc.poll() is None:
        peak = max(peak, group_pss_kib(proc.pid))
        if ready_at() is not None and time.monotonic() > ready_at() + SETTLE:
            break
        if time.monotonic() - state["start"] > 60:
            raise RuntimeError("no page ready within 60 s")
        time.sleep(0.02)
    return peak


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def home_env(base, root):
    env = dict(base)
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[key] = os.path.join(root, sub)
        os.makedirs(env[key], exist_ok=True)
    return env


def launcher_start(program, base_env):
    root = tempfile.mkdtemp(prefix="bench-launcher-")
    state = {"start": time.monotonic(), "ready": None}
    proc = subprocess.Popen([program], env=home_env(base_env, root), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True, text=True)

    def read():
        for line in proc.stdout:
            if json.loads(line).get("event") == "ready" and state["ready"] is None:
                state["ready"] = time.monotonic()

    threading.Thread(target=read, daemon=True).start()
    try:
        peak = sample_until(proc, lambda: state["ready"], state)
    finally:
        stop(proc)
        shutil.rmtree(root, ignore_errors=True)
    return state["ready"] - state["start"], peak


class PageServer:
    def __init__(self, folder):
        self.times = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def do_GET(self):
                super().do_GET()
                server.times.append(time.monotonic())

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/index.html"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def last_of_first_burst(self, gap=0.4):
        if not self.times:
            return None
        if time.monotonic() - self.times[-1] < gap:
            return None  # still fetching
        return self.times[-1]


def chromium_start(page_folder, base_env):
    root = tempfile.mkdtemp(prefix="bench-chromium-")
    server = PageServer(page_folder)
    state = {"start": time.monotonic()}
    proc = subprocess.Popen(["chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                             "--disable-gpu", "--password-store=basic", f"--user-data-dir={root}/profile",
                             "--window-size=1180,720", f"--app={server.url}"],
                            env=home_env(base_env, root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        peak = sample_until(proc, server.last_of_first_burst, state)
        ready = server.last_of_first_burst()
    finally:
        stop(proc)
        server.httpd.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    return ready - state["start"], peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--dump-assets", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    page = tempfile.mkdtemp(prefix="bench-page-")
    subprocess.run([args.dump_assets, page], check=True)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], start_new_session=True, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as f:
            env = dict(os.environ, DISPLAY=":" + f.readline().strip(), NO_AT_BRIDGE="1")
        results = {"launcher": [], "chromium --app": []}
        for _ in range(args.runs):  # interleaved, so drift hits both alike
            results["launcher"].append(launcher_start(args.launcher, env))
            results["chromium --app"].append(chromium_start(page, env))
        medians = {}
        for name, runs in results.items():
            ready = statistics.median(r[0] for r in runs)
            peak = statistics.median(r[1] for r in runs)
            medians[name] = (ready, peak)
            print(f"{name:16} page ready {ready * 1000:7.0f} ms   peak memory (Pss, all processes) {peak / 1024:7.1f} MiB"
                  f"   ({args.runs} runs, medians)")
        (lr, lp), (cr, cp) = medians["launcher"], medians["chromium --app"]
        print(f"ratio launcher/chromium: time {lr / cr:.2f}, memory {lp / cp:.2f}")
    finally:
        os.killpg(xvfb.pid, signal.SIGKILL)
        xvfb.wait()
        shutil.rmtree(page, ignore_errors=True)


if __name__ == "__main__":
    main()
