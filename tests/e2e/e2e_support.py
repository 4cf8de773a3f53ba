"""What the end-to-end tests share: the launcher's test build driven over its
control channel, the X display under Xvfb with private per-user folders, and
small waits and checks. Every process runs in its own process group and is
killed on any failure.
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Seconds for any single step. The fault each step's wait catches is a step
# that never happens, so the limit only has to outlast load: with five whole
# test runs side by side (load 60 on 8 cores) the launcher's window took over
# 30 s to appear.
TIMEOUT = 90
# Seconds for a helper command (a screenshot, a frame renderer, openssl). Its
# work is CPU time, which a loaded machine hands out slowly: at a load of 75 on
# 8 cores a screenshot and the 1920x1080 character frames each took over 30 s.
# The only fault these limits catch is a command that hangs.
COMMAND_TIMEOUT = 120


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Launcher:
    def __init__(self, program, env, extra_args=(), stderr=None, while_starting=None):
        """while_starting(proc), when given, runs once the process is started,
        before the page has loaded (to look at the window as it first appears).
        The launcher's standard error goes to `stderr`, by default to a file
        beside the private HOME (a failing Desktop prints it)."""
        own_stderr = None
        if stderr is None:
            own_stderr = stderr = tempfile.NamedTemporaryFile(
                "w", dir=os.path.dirname(env["HOME"]), prefix="launcher-", suffix=".stderr", delete=False)
        try:
            self.proc = subprocess.Popen([program, *extra_args], env=env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=stderr, start_new_session=True, text=True,
                                         bufsize=1)
        finally:
            if own_stderr:
                own_stderr.close()
        if while_starting:
            try:
                while_starting(self.proc)
            except BaseException:
                self.kill()
                raise
        self.lines = queue.Queue()
        self.kept = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 0
        message = self._next(lambda m: m.get("event") == "ready")
        check(message is not None, "the page never finished loading")
        self.origin = message["origin"]

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.lines.put(json.loads(line))
            except ValueError:
                pass
        self.lines.put(None)

    def _next(self, wanted):
        """The first message, kept or new, that `wanted` accepts; the others are kept for later."""
        for message in self.kept:
            if wanted(message):
                self.kept.remove(message)
                return message
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                message = self.lines.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            if message is None:
                return None
            if wanted(message):
                return message
            self.kept.append(message)
        return None

    def wait_event(self, wanted, message):
        """Waits for an event line that `wanted` accepts."""
        check(self._next(lambda m: "event" in m and wanted(m)) is not None, message)

    def request(self, op, **fields):
        self.next_id += 1
        ident = self.next_id
        self.proc.stdin.write(json.dumps({"id": ident, "op": op, **fields}) + "\n")
        self.proc.stdin.flush()
        reply = self._next(lambda m: m.get("id") == ident)
        check(reply is not None, f"no answer to {op} {fields}")
        return reply

    def close_through_page(self):
        """Clicks the page's own close path; the process ends before any answer."""
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "op": "eval",
                                          "js": "window.__ORVANE_BRIDGE__.window.close(); return null;"}) + "\n")
        self.proc.stdin.flush()
        return self.wait_exit()

    def eval(self, js):
        reply = self.request("eval", js=js)
        check(reply["ok"], f"script failed: {reply['value']} in {js}")
        return reply["value"]

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def run(cmd, env):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=COMMAND_TIMEOUT, check=True).stdout


def window_geometry(env):
    """Position and size of the window titled "Orvane Kell", as X sees it."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ids = visible_window_ids(env)
        if ids:
            shape = dict(line.split("=", 1) for line in
                         run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env).split())
            return ids[0], (int(shape["X"]), int(shape["Y"]), int(shape["WIDTH"]), int(shape["HEIGHT"]))
        time.sleep(0.1)
    raise Failure("no window titled Orvane Kell")


def wait_for(condition, message, every=0.1, seconds=TIMEOUT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(every)
    raise Failure(message)


def wait_for_page(read, wanted, message):
    """Waits until what read() reports of the page satisfies wanted; a failure
    says what the page showed last. Answers those facts."""
    seen = {}

    def holds():
        seen.update(read())
        return wanted(seen)

    try:
        wait_for(holds, message)
    except Failure:
        raise Failure(f"{message}; the page shows {seen}")
    return seen


def visible_window_ids(env):
    """The X windows titled "Orvane Kell" that are mapped. xdotool's search
    dies of an X error when a window it walks past is destroyed meanwhile (the
    launcher's start destroys a few of its own just as its window shows): that
    run answered nothing, so it is asked again, never read as "no window"."""
    for _ in range(20):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane Kell$"], env=env,
                               capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
        if "X Error" not in found.stderr:
            return found.stdout.split()
    raise Failure(f"xdotool could not walk the X windows: {found.stderr.strip()}")


def point_at(launcher, env, window, selector, *then):
    """Moves the X pointer to the page element's centre as a player does, then
    runs the xdotool commands in `then` (e.g. "click", "1"). Waits for the
    element to be laid out and uncovered (an earlier click may still be opening
    its tab); fails when it never is."""
    script = f"""
      const el = document.querySelector({json.dumps(selector)});
      if (!el) return null;
      el.scrollIntoView({{ block: "nearest", behavior: "instant" }});
      const r = el.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y), label = hit && hit.closest("label");
      return {{ x: x * devicePixelRatio, y: y * devicePixelRatio,
                hits: !!hit && (el.contains(hit) || (!!label && label.control === el)), on: hit && (hit.id || hit.tagName),
                box: [r.left, r.top, r.width, r.height] }};"""
    deadline = time.monotonic() + TIMEOUT
    while True:
        where = launcher.eval(script)
        if where is not None and where["hits"] or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    check(where is not None, f"no {selector} on the page")
    check(where["hits"], f"{selector} at {where['box']} cannot take a click: {where['on']} lies on it")
    run(["xdotool", "mousemove", "--window", window, str(round(where["x"])), str(round(where["y"])), *then], env)


def click_element(launcher, env, window, selector):
    """Clicks the page element's centre as a player does: the X pointer moves
    there and presses (see point_at)."""
    point_at(launcher, env, window, selector, "click", "1")


def shown_tooltip(launcher):
    """The text of the tooltip on screen, or None while none shows."""
    reply = launcher.request("tooltip")
    check(reply["ok"], f"tooltip: {reply['value']}")
    return reply["value"]


def screenshot(env, window, file):
    """Saves the window as PNG; fails when the picture is blank."""
    run(["import", "-window", window, file], env)
    colours = int(run(["convert", file, "-format", "%k", "info:"], env))
    check(colours > 8, f"screenshot {os.path.basename(file)} looks blank ({colours} colours)")


class Desktop:
    """A fresh temporary root with private HOME and XDG folders, and an X
    display under Xvfb (1920x1080 unless told). Use as a context manager."""

    def __init__(self, screen="1920x1080"):
        self.screen = screen

    def __enter__(self):
        # Without a session bus, a GTK program on the display starts one itself
        # (dbus-launch), in a session of its own that outlives the test.
        check(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "no session bus: run under tests/support/with-secret-service")
        self.root = tempfile.mkdtemp(prefix="orvane-e2e-")
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.path("home"), XDG_CONFIG_HOME=self.path("config"), XDG_DATA_HOME=self.path("data"),
                   XDG_CACHE_HOME=self.path("cache"), XDG_RUNTIME_DIR=self.path("runtime"), ORVANE_ANALYTICS="off",
                   NO_AT_BRIDGE="1")
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        read_fd, write_fd = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a
        # client that connects during the reset (a window manager started beside a
        # probe) fails to open the display.
        # -ardelay: a key whose release comes late on a loaded machine (xdotool
        # type sends press and release apart) would repeat after the usual
        # 660 ms; a typed folder name read "e2e-va2l888…8883t5". A minute holds.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen + "x24",
                                      "-nolisten", "tcp", "-noreset", "-ardelay", "60000"], pass_fds=[write_fd],
                                     start_new_session=True, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            self.__exit__(None, None, None)
            raise Failure("Xvfb did not start")
        env["DISPLAY"] = ":" + display
        self.env = env
        return self

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def __exit__(self, exc_type, *_):
        os.killpg(self.xvfb.pid, signal.SIGKILL)
        self.xvfb.wait()
        if exc_type is not None:
            print_logs(self.root)
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def start_window_manager(desktop):
    """Starts openbox on the desktop's display (it ends with the display) and
    waits until it manages windows; answers its process."""
    output = desktop.path("openbox.log")
    with open(output, "w") as log:
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=desktop.env, stdout=log, stderr=log,
                              start_new_session=True)

    def running():
        if wm.poll() is not None:
            with open(output) as f:
                raise Failure(f"the window manager ended with {wm.returncode}: {f.read().strip()}")
        found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=desktop.env, capture_output=True,
                               text=True)
        return "window id" in found.stdout

    wait_for(running, "the window manager did not start")
    return wm


def print_logs(root):
    """Prints the end of every launcher's log and standard error under root,
    so that a failure's run log says what the launcher saw."""
    for where, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name == "launcher.log" or name.endswith(".stderr"):
                with open(os.path.join(where, name), errors="replace") as f:
                    text = f.read()
                print(f"--- {os.path.relpath(os.path.join(where, name), root)}\n{text[-6000:]}", file=sys.stderr)


def verdict(name, checks):
    """Runs checks(); prints the outcome and returns the exit code."""
    try:
        checks()
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{name}: all checks passed")
    return 0
