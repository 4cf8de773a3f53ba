#!/usr/bin/python3
"""Start-up and idle cost of the launcher, against the floor (bench-floor: the
least a GTK 3 + WebKitGTK 4.1 program does to show a one-line page) and
Debian's `chromium --app` showing the launcher's own page, all in one run
under one Xvfb with software rendering. Several launchers (two builds, say a
release and the one before it) may be given: each gets its own rows, its own
ratios and its own column of start steps, measured in the same run.

Start-up, several cold starts of each, interleaved so that drift in the
machine's load hits all alike (the launchers take turns going first); per start:
  - time to page ready: from the spawn until the page has loaded. The launcher
    (test build's control channel) and the floor report the engine's
    load-finished event; chromium gets the page from a loopback server, and
    its ready time is the moment it fetched the last asset of the first burst
    of requests (a slight advantage for chromium: its rendering after that is
    not counted);
  - peak memory: the largest sum of proportional set sizes (Pss) of all the
    program's processes, sampled every 20 ms until 1.5 s after ready, and how
    that peak splits between the program, the engine's network process and
    its web process (the page). Pss shares a library's pages out among every
    process that maps them, other programs on the machine included: with
    other WebKit programs running, every figure drops by tens of MiB, so
    compare ratios of one run;
  - for the launcher, where its start goes: our own timestamps (the spawn,
    main()) and the engine's (navigation, paint and resource timing, and the
    page's performance marks "fonts-ready", "art-loaded" and "art-painted").

Idle: CPU time of all the program's processes over --idle-seconds, after the
page has settled: visible, hidden (the launcher hides to its tray, the floor
hides its window) and minimised (the window unmapped from outside, which GTK
and chromium take as iconified where no window manager says otherwise). The
launcher is measured on the sign-in form and, signed in against the
demonstration's fake product site, on the home tab. The X server's own CPU
in the same interval is shown beside, not counted.

Everything runs on a session bus of the benchmark's own, with a keyring on it
as a desktop has (tests/support/with-secret-service): both end with the run,
so no bus or keyring daemon started for a program outlives it.
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SETTLE = 1.5        # seconds of memory sampling after ready
IDLE_SETTLE = 5.0   # seconds after ready (or after a change of state) before idle is measured
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


# ---- processes --------------------------------------------------------------

def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def program_pids(root):
    """The program's processes: its process group and every descendant."""
    pids = [int(p) for p in os.listdir("/proc") if p.isdigit()]
    parents = {pid: parent_of(pid) for pid in pids}
    found = set()
    for pid in pids:
        try:
            if os.getpgid(pid) == root:
                found.add(pid)
        except OSError:
            pass
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def process_kind(pid):
    """The program itself, or the web engine's web or network process."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "program"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(comm, "program")


def group_pss_parts(root):
    """Pss and its anonymous part in KiB of the program's processes, summed by
    kind (see process_kind): {kind: [pss, anon]}. The anonymous part is the
    processes' own (heaps, buffers): other programs cannot change it."""
    parts = {}
    for pid in program_pids(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            part = parts.setdefault(process_kind(pid), [0, 0])
            part[0] += int(fields["Pss"].split()[0])
            part[1] += int(fields["Pss_Anon"].split()[0])
        except (OSError, ValueError, KeyError):
            pass
    return parts


def group_pss_kib(root):
    return sum(pss for pss, _ in group_pss_parts(root).values())


def thread_cpu_ns(pids):
    """Nanoseconds on a CPU so far, per thread (schedstat: exact, not sampled)."""
    times = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    times[int(tid)] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return times


def idle_share(root, seconds, xvfb_pid):
    """Share of one core that the program's processes (and, apart, the X
    server) used over `seconds`. Threads born meanwhile count from zero."""
    before = thread_cpu_ns(program_pids(root))
    x_before = sum(thread_cpu_ns([xvfb_pid]).values())
    time.sleep(seconds)
    after = thread_cpu_ns(program_pids(root))
    x_after = sum(thread_cpu_ns([xvfb_pid]).values())
    used = sum(ns - before.get(tid, 0) for tid, ns in after.items())
    return used / (seconds * 1e9), (x_after - x_before) / (seconds * 1e9)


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


def x_windows(env, pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."], env=env,
                           capture_output=True, text=True)
    return found.stdout.split()


def unmap_windows(env, pid):
    """Unmaps the program's windows from outside, as a window manager does on minimise."""
    windows = x_windows(env, pid)
    if not windows:
        raise RuntimeError("no visible window to minimise")
    for window in windows:
        subprocess.run(["xdotool", "windowunmap", "--sync", window], env=env, check=True)
    return windows


def map_windows(env, windows):
    for window in windows:
        subprocess.run(["xdotool", "windowmap", "--sync", window], env=env, check=True)


# ---- the programs ---------------------------------------------------------------

class Controlled:
    """A program that prints JSON lines (the first {"event": "ready"} marks the
    page as loaded) and may take requests on stdin: the launcher's test build
    or the floor."""

    def __init__(self, cmd, env):
        self.spawned_wall = time.time()
        self.spawned = time.monotonic()
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True, text=True, bufsize=1)
        self.ready = None
        self.ready_message = None
        self.peak_parts = {}
        self.answers = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if message.get("event") == "ready" and self.ready is None:
                self.ready_message = message
                self.ready = time.monotonic()
            elif "id" in message:
                self.answers.put(message)

    def wait_ready(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self.ready is None:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"no page ready within {timeout} s")
            time.sleep(0.02)

    def peak_pss(self):
        """Samples the memory from the spawn until SETTLE seconds after ready."""
        peak = 0
        while self.proc.poll() is None:
            parts = group_pss_parts(self.proc.pid)
            total = sum(pss for pss, _ in parts.values())
            if total > peak:
                peak, self.peak_parts = total, parts
            if self.ready is not None and time.monotonic() > self.ready + SETTLE:
                return peak
            if time.monotonic() - self.spawned > 60:
                raise RuntimeError("no page ready within 60 s")
            time.sleep(0.02)
        raise RuntimeError("the program ended before its page was ready")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def request(self, op, **fields):
        self.next_id += 1
        self.send(json.dumps({"id": self.next_id, "op": op, **fields}))
        answer = self.answers.get(timeout=60)
        if answer.get("id") != self.next_id or not answer.get("ok"):
            raise RuntimeError(f"{op}: {answer}")
        return answer.get("value")

    def eval(self, js):
        return self.request("eval", js=js)

    def wait_page(self, js, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not self.eval(js):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} within {timeout} s")
            time.sleep(0.2)

    def close(self):
        stop(self.proc)


# What the launcher's page tells of its own start, in milliseconds since its
# time origin (the start of the navigation).
PAGE_TIMING = """
  const nav = performance.getEntriesByType("navigation")[0] || {};
  const paint = (name) => { const p = performance.getEntriesByName(name)[0]; return p ? p.startTime : null; };
  const mark = (name) => { const m = performance.getEntriesByName(name, "mark")[0]; return m ? m.startTime : null; };
  return { origin: performance.timeOrigin, index: nav.responseEnd, interactive: nav.domInteractive,
           contentLoaded: nav.domContentLoadedEventEnd, loaded: nav.loadEventEnd,
           firstPaint: paint("first-paint") ?? paint("first-contentful-paint"),
           fontsReady: mark("fonts-ready"), artLoaded: mark("art-loaded"), artPainted: mark("art-painted") };"""

BREAKDOWN = (
    ("spawn → main()", "main"),
    ("main() → navigation start (GTK, window, web process)", "navigation"),
    ("index.html served", "index"),
    ("styles fetched, HTML parsed, page scripts run (DOM interactive)", "interactive"),
    ("DOMContentLoaded handlers done", "contentLoaded"),
    ("first paint", "firstPaint"),
    ("fonts ready (document.fonts)", "fontsReady"),
    ("plate loaded (its load event)", "artLoaded"),
    ("plate painted", "artPainted"),
    ("load event done", "loaded"),
    ("ready reported to the shell", "ready"),
)


def launcher_breakdown(launcher, page):
    """Milliseconds from the spawn to each step of the launcher's start."""
    spawn_ms = launcher.spawned_wall * 1000
    nav = page["origin"] - spawn_ms

    def since_spawn(value):
        return None if value is None else nav + value

    return {
        "main": launcher.ready_message["main_at"] - spawn_ms,
        "navigation": nav,
        "index": since_spawn(page["index"]),
        "interactive": since_spawn(page["interactive"]),
        "contentLoaded": since_spawn(page["contentLoaded"]),
        "firstPaint": since_spawn(page["firstPaint"]),
        "fontsReady": since_spawn(page["fontsReady"]),
        "artLoaded": since_spawn(page["artLoaded"]),
        "artPainted": since_spawn(page["artPainted"]),
        "loaded": since_spawn(page["loaded"]),
        "ready": (launcher.ready - launcher.spawned) * 1000,
    }


def launcher_start(program, base_env):
    root = tempfile.mkdtemp(prefix="bench-launcher-")
    launcher = Controlled([program], home_env(base_env, root))
    try:
        peak = launcher.peak_pss()
        time.sleep(1.0)  # the plate and the fonts may land after the load event
        steps = launcher_breakdown(launcher, launcher.eval(PAGE_TIMING))
    finally:
        launcher.close()
        shutil.rmtree(root, ignore_errors=True)
    return launcher.ready - launcher.spawned, peak, steps, launcher.peak_parts


def floor_start(program, base_env):
    root = tempfile.mkdtemp(prefix="bench-floor-")
    floor = Controlled([program], home_env(base_env, root))
    try:
        peak = floor.peak_pss()
    finally:
        floor.close()
        shutil.rmtree(root, ignore_errors=True)
    return floor.ready - floor.spawned, peak, floor.peak_parts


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


class Chromium:
    def __init__(self, page_folder, base_env):
        self.root = tempfile.mkdtemp(prefix="bench-chromium-")
        self.server = PageServer(page_folder)
        self.start = time.monotonic()
        self.proc = subprocess.Popen(
            ["chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
             "--password-store=basic", f"--user-data-dir={self.root}/profile", "--window-size=1180,720",
             f"--app={self.server.url}"],
            env=home_env(base_env, self.root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def peak_pss(self):
        peak = 0
        while self.proc.poll() is None:
            peak = max(peak, group_pss_kib(self.proc.pid))
            ready = self.server.last_of_first_burst()
            if ready is not None and time.monotonic() > ready + SETTLE:
                return peak
            if time.monotonic() - self.start > 60:
                raise RuntimeError("no page ready within 60 s")
            time.sleep(0.02)
        raise RuntimeError("chromium ended before its page was ready")

    def ready(self):
        return self.server.last_of_first_burst() - self.start

    def close(self):
        stop(self.proc)
        self.server.httpd.shutdown()
        shutil.rmtree(self.root, ignore_errors=True)


def chromium_start(page_folder, base_env):
    chromium = Chromium(page_folder, base_env)
    try:
        peak = chromium.peak_pss()
        return chromium.ready(), peak
    finally:
        chromium.close()


# ---- idle -------------------------------------------------------------------------

SIGNED_IN = """return document.getElementById("play-btn").dataset.state === "ready"
                      && !document.body.classList.contains("gated");"""


def sign_in(launcher, account):
    launcher.eval(f"""
      document.getElementById("login-user").value = {json.dumps(account["username"])};
      document.getElementById("login-pass").value = {json.dumps(account["password"])};
      document.getElementById("login-game").checked = false;
      document.getElementById("login-btn").click();
      return null;""")
    launcher.wait_page(SIGNED_IN, "not signed in with Play ready")


def measure_states(name, target, env, xvfb_pid, seconds, hide=None, show=None, hidden_how=""):
    """Idle share visible, hidden (when the program can hide) and minimised."""
    rows = []
    time.sleep(IDLE_SETTLE)
    rows.append((f"{name}, visible", *idle_share(target.proc.pid, seconds, xvfb_pid)))
    if hide:
        hide()
        time.sleep(IDLE_SETTLE)
        rows.append((f"{name}, hidden{hidden_how}", *idle_share(target.proc.pid, seconds, xvfb_pid)))
        show()
        time.sleep(IDLE_SETTLE)
    windows = unmap_windows(env, target.proc.pid)
    time.sleep(IDLE_SETTLE)
    rows.append((f"{name}, minimised", *idle_share(target.proc.pid, seconds, xvfb_pid)))
    map_windows(env, windows)
    return rows


def launcher_idle(name, program, args, env, xvfb_pid):
    """One launcher's idle rows: on the sign-in form, then signed in on the home tab."""
    rows = []
    seconds = args.idle_seconds
    root = tempfile.mkdtemp(prefix="bench-idle-")
    launcher = Controlled([program], home_env(env, root))
    try:
        launcher.wait_ready()
        rows += measure_states(f"{name}, sign-in form", launcher, env, xvfb_pid, seconds,
                               lambda: launcher.request("hide"), lambda: launcher.request("show"), " to the tray")
    finally:
        launcher.close()
        shutil.rmtree(root, ignore_errors=True)

    demo_root = tempfile.mkdtemp(prefix="bench-demo-")
    site = subprocess.Popen(["node", os.path.join(REPO, "tools", "demo", "demo.js"), "--serve-only", "--build",
                             args.build, "--root", demo_root], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    try:
        demo = json.loads(site.stdout.readline())["ready"]
        launcher = Controlled([program, f"--dev-settings={demo['settingsFile']}"], {**env, **demo["env"]})
        try:
            launcher.wait_ready()
            sign_in(launcher, demo["account"])
            rows += measure_states(f"{name}, home tab", launcher, env, xvfb_pid, seconds,
                                   lambda: launcher.request("hide"), lambda: launcher.request("show"), " to the tray")
        finally:
            launcher.close()
    finally:
        stop(site)
        shutil.rmtree(demo_root, ignore_errors=True)
    return rows


def idle_rounds(args, launchers, env, page, xvfb_pid):
    rows = []
    for name, program in launchers.items():
        rows += launcher_idle(name, program, args, env, xvfb_pid)

    root = tempfile.mkdtemp(prefix="bench-idle-")
    floor = Controlled([args.floor], home_env(env, root))
    try:
        floor.wait_ready()
        rows += measure_states("floor", floor, env, xvfb_pid, args.idle_seconds, lambda: floor.send("hide"),
                               lambda: floor.send("show"))
    finally:
        floor.close()
        shutil.rmtree(root, ignore_errors=True)

    chromium = Chromium(page, env)
    try:
        chromium.peak_pss()  # waits until the page is in
        rows += measure_states("chromium --app", chromium, env, xvfb_pid, args.idle_seconds)
    finally:
        chromium.close()
    return rows


# ---- the run ------------------------------------------------------------------------

def report_start(results, steps, launchers):
    medians = {}
    width = max(len(name) for name in results)
    for name, runs in results.items():
        ready = statistics.median(r[0] for r in runs)
        peak = statistics.median(r[1] for r in runs)
        medians[name] = (ready, peak)
        print(f"{name:{width}}  page ready {ready * 1000:7.0f} ms   peak memory (Pss, all processes) "
              f"{peak / 1024:7.1f} MiB   ({len(runs)} runs, medians)")
    (fr, fp), (cr, cp) = medians["floor"], medians["chromium --app"]
    for name in launchers:
        lr, lp = medians[name]
        print(f"ratio {name}/floor:    time {lr / fr:.2f}, memory {lp / fp:.2f}")
        print(f"ratio {name}/chromium: time {lr / cr:.2f}, memory {lp / cp:.2f}")
    print("at the peak, by process: Pss (its anonymous part), MiB, medians:")
    for name in (*launchers, "floor"):
        shares = []
        for kind in ("program", "network", "web"):
            pss = statistics.median(r[2].get(kind, [0, 0])[0] for r in results[name]) / 1024
            anon = statistics.median(r[2].get(kind, [0, 0])[1] for r in results[name]) / 1024
            shares.append(f"{kind} {pss:6.1f} ({anon:5.1f})")
        print(f"  {name:{width}} " + "   ".join(shares))
    print("\nlauncher start, ms after the spawn (medians):")
    print("  " + "".join(f"{name[:12]:>13}" for name in launchers))
    for label, key in BREAKDOWN:
        cells = []
        for name in launchers:
            values = [s[key] for s in steps[name] if s.get(key) is not None]
            cells.append(f"{statistics.median(values):13.0f}" if values else f"{'-':>13}")
        print("  " + "".join(cells) + f"  {label}")


def named_launchers(values):
    """--launcher PATH or NAME=PATH, in the order given: {name: path}."""
    launchers = {}
    for number, value in enumerate(values, 1):
        name, sep, path = value.partition("=")
        if not sep:
            name, path = ("launcher" if number == 1 else f"launcher {number}"), value
        if name in launchers or name in ("floor", "chromium --app"):
            raise SystemExit(f"--launcher: the name {name!r} is taken")
        launchers[name] = path
    return launchers


def on_own_bus():
    """Runs this script again on a private bus with its own keyring, unless it is on one already."""
    if os.environ.get("ORVANE_PRIVATE_BUS"):
        return
    wrapper = os.path.join(REPO, "tests", "support", "with-secret-service")
    os.execv(wrapper, [wrapper, "--keyring", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def main():
    on_own_bus()
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True, action="append",
                        help="PATH or NAME=PATH of a launcher test build; again for another build, which gets "
                             "its own rows and ratios in the same interleaved run")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--dump-assets", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5, help="cold starts of each program (0: idle only)")
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--no-idle", action="store_true")
    args = parser.parse_args()
    launchers = named_launchers(args.launcher)

    page = tempfile.mkdtemp(prefix="bench-page-")
    subprocess.run([args.dump_assets, page], check=True)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=[write_fd], start_new_session=True, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    tray = None
    try:
        with os.fdopen(read_fd) as f:
            env = dict(os.environ, DISPLAY=":" + f.readline().strip(), NO_AT_BRIDGE="1",
                       WEBKIT_DISABLE_DMABUF_RENDERER="1")  # software rendering, as chromium's --disable-gpu
        # A tray host, so that hiding to the tray really hides the window.
        tray = subprocess.Popen(["/usr/bin/python3", os.path.join(REPO, "tests", "e2e", "tray_host.py")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, text=True)
        if tray.stdout.readline().strip() != "ready":
            raise RuntimeError("the tray host did not start")
        print(f"load before: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} "
              f"on {os.cpu_count()} cores")

        results = {**{name: [] for name in launchers}, "floor": [], "chromium --app": []}
        steps = {name: [] for name in launchers}
        names = list(launchers)
        for run in range(args.runs):  # interleaved, so drift hits all alike
            for name in names[run % len(names):] + names[:run % len(names)]:  # each goes first in turn
                ready, peak, breakdown, parts = launcher_start(launchers[name], env)
                results[name].append((ready, peak, parts))
                steps[name].append(breakdown)
            results["floor"].append(floor_start(args.floor, env))
            results["chromium --app"].append(chromium_start(page, env))
        if args.runs:
            report_start(results, steps, launchers)

        if not args.no_idle:
            print(f"\nidle CPU over {args.idle_seconds:.0f} s, share of one core (software rendering):")
            for label, share, x_share in idle_rounds(args, launchers, env, page, xvfb.pid):
                print(f"  {label:48} {share * 100:6.2f} %   (X server {x_share * 100:5.2f} %)")
        print(f"load after: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    finally:
        if tray:
            stop(tray)
        os.killpg(xvfb.pid, signal.SIGKILL)
        xvfb.wait()
        shutil.rmtree(page, ignore_errors=True)


if __name__ == "__main__":
    main()
