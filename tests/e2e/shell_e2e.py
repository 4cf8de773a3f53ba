#!/usr/bin/python3
"""The launcher's window end to end, under Xvfb with a private D-Bus session.

Three starts of the test build of the launcher (the product's app and shell
plus a control channel on stdin/stdout), driven through the page:
  1. never moved: the window opens centred at 1180x720 with the embedded page
     and no policy violation, each of the page's files (the preloaded fonts and
     the plate among them) is loaded once, a command round-trips through the
     bridge, the bridge fetch and navigation off our origin are refused, a page from a
     loopback http origin cannot reach any command, a screenshot is not blank
     (and, without a GPU render node, the program itself loaded no GL driver to
     show it), and closing through the page ends with 0 and leaves no
     window.json;
  2. moved and resized with xdotool, then closed through the page: exit 0 and
     window.json holds the new geometry;
  3. restored to that geometry; closed without a move: window.json untouched;
  4. with analytics on and the statistics endpoint black-holed: the first
     picture of the window, taken as soon as it is mapped, is the page's dark
     background rather than a light frame; a click on the page's close control
     takes the window off the screen at once, and only then does the process
     spend its bounded exit (up to 2 s for the final event) and end with 0.
Every process runs in its own process group and is killed on any failure.
"""
import argparse
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time

from e2e_support import (COMMAND_TIMEOUT, Desktop, Launcher, check, run, screenshot, verdict, visible_window_ids, wait_for,
                         window_geometry)

class LoopbackSite:
    """A plain http server on 127.0.0.1 that counts what reaches it."""

    def __init__(self):
        self.paths = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.paths.append(self.path)
                body = b"<!doctype html><title>foreign</title><p>foreign page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()


class ProductSite:
    """The product site's API on loopback HTTPS, with a certificate from a CA made for this run."""

    def __init__(self, root):
        self.paths = []
        self.ca = os.path.join(root, "ca.pem")
        key, cert, ca_key = (os.path.join(root, n) for n in ("site.key", "site.pem", "ca.key"))
        quiet = dict(check=True, capture_output=True, timeout=COMMAND_TIMEOUT)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", ca_key, "-out", self.ca, "-days", "2", "-subj", "/CN=Orvane test CA"], **quiet)
        self.host = None
        self._files = (key, cert, ca_key)
        self.server = None

    def start(self, host):
        key, cert, ca_key = self._files
        csr = cert + ".csr"
        ext = cert + ".ext"
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{host}\n")
        quiet = dict(check=True, capture_output=True, timeout=COMMAND_TIMEOUT)
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", csr, "-subj", f"/CN={host}"], **quiet)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
                        "-out", cert, "-days", "2", "-extfile", ext], **quiet)
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                site.paths.append(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                if self.path == "/api/v1/redirect-in":
                    return self._redirect("/api/v1/echo?from=redirect")
                if self.path == "/api/v1/redirect-out":
                    return self._redirect("/private/data")
                data = json.dumps({"method": self.command, "path": self.path, "body": body,
                                   "test": self.headers.get("X-Test")}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _redirect(self, location):
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_POST = _answer

            def log_message(self, *args):
                pass

        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.host = host
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        if self.server:
            self.server.shutdown()


BRIDGE_ROUND_TRIP = """
  const b = window.__ORVANE_BRIDGE__;
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  return {
    title: document.title,
    platform: b.platform,
    prefs: await settle(b.invoke("prefs_load")),
    missing: await settle(b.invoke("Prefs_load")),
    badArgs: await settle(b.invoke("prefs_set", { minimizeToTray: "yes" })),
  };
"""


# The fonts are in and the plate is painted (the page's own start marks).
PAGE_DRESSED = """
  return document.fonts.status === "loaded" && performance.getEntriesByName("art-painted", "mark").length > 0;
"""


def has_render_node():
    try:
        names = os.listdir("/dev/dri")
    except OSError:
        return False
    return any(n.startswith("renderD") and os.access(os.path.join("/dev/dri", n), os.R_OK | os.W_OK) for n in names)


def gl_drivers(pid):
    """Mesa's EGL and GL drivers (and the LLVM they bring) mapped into a process."""
    with open(f"/proc/{pid}/maps") as f:
        names = {os.path.basename(fields[5]) for fields in map(str.split, f) if len(fields) > 5}
    return sorted(n for n in names if n.endswith("_dri.so") or n.startswith(("libEGL_mesa", "libLLVM")))


def first_start(program, env, config_dir, site, product, shots):
    host = "orvane-kell.invalid"  # the build's product host; checked against the launcher's below
    product.start(host)
    settings = os.path.join(os.path.dirname(product.ca), "dev-settings.json")
    with open(settings, "w") as f:
        json.dump({"connect_to": f"{host}:443:127.0.0.1:{product.port}", "ca_file": product.ca,
                   "public_key": "00" * 32}, f)
    launcher = Launcher(program, env, [f"--dev-settings={settings}"])
    try:
        check(launcher.origin == "https://" + host, f"built with another product host: {launcher.origin}")
        wid, geometry = window_geometry(env)
        check(geometry == (370, 180, 1180, 720), f"first start not centred at 1180x720: {geometry}")

        page = launcher.eval(BRIDGE_ROUND_TRIP)
        check(page["title"].startswith("Orvane Kell"), f"not the embedded page: {page}")
        check(page["platform"] == "linux", page)
        check("ok" in page["prefs"] and isinstance(page["prefs"]["ok"], dict), f"prefs_load: {page['prefs']}")
        check(page["missing"] == {"err": "Command Prefs_load not found"}, page["missing"])
        check(page["badArgs"]["err"].startswith("invalid args `minimizeToTray` for command `prefs_set`: invalid type:"),
              page["badArgs"])
        check(launcher.eval("return window.__E2E_CSP__;") == [], "policy violations while loading the page")
        wait_for(lambda: launcher.eval(PAGE_DRESSED), "the page's fonts and plate did not arrive")
        loads = launcher.request("loads")["value"]
        check(any(u.endswith(".woff2") for u in loads) and any(u.endswith(".webp") for u in loads),
              f"no fonts or plate among the page's loads: {loads}")
        twice = sorted({u for u in loads if loads.count(u) > 1})
        check(twice == [], f"the engine loaded these more than once: {twice}")

        # Native events reach the page's listeners; an unlistened handler hears nothing more.
        launcher.eval("""
          window.__E2E_EVENTS__ = [];
          const b = window.__ORVANE_BRIDGE__;
          await b.listen("orvane-client-exit", (e) => window.__E2E_EVENTS__.push(e));
          const stop = await b.listen("orvane-game-login", (e) => window.__E2E_EVENTS__.push(e));
          stop();
          return null;""")
        launcher.request("emit", event="orvane-game-login", payload={"phase": "failed", "text": "нет"})
        launcher.request("emit", event="orvane-client-exit", payload=4242)
        wait_for(lambda: launcher.eval("return window.__E2E_EVENTS__.length;") == 1, "event not delivered")
        check(launcher.eval("return window.__E2E_EVENTS__;") == [{"event": "orvane-client-exit", "payload": 4242}],
              "events delivered wrongly")

        # The policy header is in force: a loopback fetch from the page is blocked and reported.
        blocked = launcher.eval(f"""
          try {{ await fetch({json.dumps(site.url('/direct'))}); return "reached"; }}
          catch (e) {{ return window.__E2E_CSP__.map((v) => v.directive); }}""")
        check(blocked != "reached" and "connect-src" in blocked, f"page fetch to loopback: {blocked}")

        # The bridge fetch refuses anything outside <product>/api/v1/ before any traffic.
        refused = launcher.eval(f"""
          const out = [];
          for (const url of [{json.dumps(site.url('/api/v1/x'))}, "https://orvane-kell.invalid/api/v10"]) {{
            try {{ await window.__ORVANE_BRIDGE__.fetch(url); out.push("sent"); }}
            catch (e) {{ out.push(e.name + ": " + e.message); }}
          }}
          return out;""")
        check(refused == ["TypeError: fetch refused: URL outside the allowed scope"] * 2, refused)

        # Inside the scope the bridge fetch reaches the product site over verified HTTPS,
        # follows a redirect that stays inside and refuses one that leaves.
        api = launcher.eval(f"""
          const b = window.__ORVANE_BRIDGE__, base = {json.dumps(launcher.origin)} + "/api/v1/";
          const get = await b.fetch(base + "echo", {{ headers: {{ "X-Test": "yes" }} }});
          const post = await b.fetch(base + "echo", {{ method: "POST", body: JSON.stringify({{ a: "ы" }}),
                                                     headers: {{ "Content-Type": "application/json" }} }});
          const inside = await b.fetch(base + "redirect-in");
          let outside;
          try {{ await b.fetch(base + "redirect-out"); outside = "followed"; }} catch (e) {{ outside = e.message; }}
          let header;
          try {{ await b.fetch(base + "echo", {{ headers: {{ "X-Bad": "a\\r\\nHost: x" }} }}); header = "sent"; }}
          catch (e) {{ header = e.name; }}
          return {{ get: [get.status, await get.json()], post: await post.json(), inside: await inside.json(),
                   outside, header }};""")
        check(api["get"] == [200, {"method": "GET", "path": "/api/v1/echo", "body": "", "test": "yes"}], api["get"])
        check(api["post"]["method"] == "POST" and json.loads(api["post"]["body"]) == {"a": "ы"}, api["post"])
        check(api["inside"]["path"] == "/api/v1/echo?from=redirect", api["inside"])
        check(api["outside"] == "fetch refused: URL outside the allowed scope", api["outside"])
        check(api["header"] == "TypeError", api["header"])
        check("/private/data" not in product.paths, f"a redirect out of scope was followed: {product.paths}")

        # Navigation off our origin (a link, a dropped file) and new windows are refused.
        # A navigation off our origin is refused: WebKit's own rule stops file:// from our
        # page, the shell's decision everything else. Each attempt is followed by a second
        # refused navigation whose decision the test waits for: by then any navigation let
        # through before it has begun to unload the page (beforeunload has run).
        def navigate(target):
            launcher.eval(f"location.href = {json.dumps(target)}; return null;")

        launcher.eval("""
          window.__E2E_LEAVING__ = false;
          addEventListener("beforeunload", () => { window.__E2E_LEAVING__ = true; });
          return null;""")
        for number, target in enumerate((site.url("/navigate"), "file:///etc/hostname")):
            navigate(target)
            barrier = site.url(f"/after-{number}")
            navigate(barrier)
            launcher.wait_event(lambda m: m["event"] == "navigation-decided" and m["uri"] == barrier,
                                f"no navigation decision for {barrier}")
            check(launcher.eval("return [location.href, window.__E2E_LEAVING__];") == ["orvane://app/index.html", False],
                  f"navigated to {target}")
        check(launcher.eval("return window.open('orvane://app/index.html') === null;"), "a new window opened")
        check(site.paths == [], f"traffic reached the loopback site: {site.paths}")

        # A page from a loopback http origin in the same view gets no bridge, and its
        # messages straight to the handler reach no command.
        launcher.request("load", uri=site.url("/foreign.html"))
        wait_for(lambda: launcher.eval("return location.href;") == site.url("/foreign.html"), "foreign page not shown")
        foreign = launcher.eval("""
          const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
          const raw = window.webkit.messageHandlers.orvane;
          return {
            bridge: window.__ORVANE_BRIDGE__ === undefined ? "absent" : "present",
            raw: await settle(raw.postMessage(JSON.stringify({ kind: "invoke", command: "prefs_set",
                      args: { minimizeToTray: true, reduceMotion: true } })).then((t) => {
                        const r = JSON.parse(t); if (r.ok) return r.value; throw r.value; })),
          };""")
        check(foreign == {"bridge": "absent",
                          "raw": {"err": "IPC refused: not the launcher page"}}, f"foreign page: {foreign}")
        check(not os.path.exists(os.path.join(config_dir, "prefs.json")), "a command ran for the foreign page")

        launcher.request("load", uri="orvane://app/index.html")
        wait_for(lambda: launcher.eval("return location.href;") == "orvane://app/index.html", "page not back")
        # Two frames drawn after the load: the page is on screen for the screenshot.
        launcher.eval("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return null;")

        screenshot(env, wid, os.path.join(shots, "window.png"))
        if not has_render_node():  # WebKit's shared-memory path: its web process draws, not ours
            check(gl_drivers(launcher.proc.pid) == [], f"GL drivers loaded: {gl_drivers(launcher.proc.pid)}")

        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
        check(not os.path.exists(os.path.join(config_dir, "window.json")), "window.json written without a move")
    finally:
        launcher.kill()


def moved_start(program, env, config_dir):
    launcher = Launcher(program, env)
    try:
        wid, _ = window_geometry(env)
        run(["xdotool", "windowmove", wid, "200", "150"], env)
        run(["xdotool", "windowsize", wid, "1000", "650"], env)
        wait_for(lambda: window_geometry(env)[1] == (200, 150, 1000, 650), "window did not move")
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()
    with open(os.path.join(config_dir, "window.json"), "rb") as f:
        saved = f.read()
    check(saved == b'{"x":200,"y":150,"width":1000.0,"height":650.0}', f"window.json: {saved!r}")
    return saved


def restored_start(program, env, config_dir, saved):
    launcher = Launcher(program, env)
    try:
        _, geometry = window_geometry(env)
        check(geometry == (200, 150, 1000, 650), f"geometry not restored: {geometry}")
        check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
    finally:
        launcher.kill()
    with open(os.path.join(config_dir, "window.json"), "rb") as f:
        check(f.read() == saved, "window.json changed by a run without a move")


def mean_brightness(env, file):
    """The picture's mean grey level, 0 (black) to 1 (white)."""
    return float(run(["convert", file, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"], env))


def viewable(env, wid):
    """Whether the X window is mapped and shown; a destroyed window is not."""
    found = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True)
    return found.returncode == 0 and "Map State: IsViewable" in found.stdout


def closing_start(program, env, root):
    hole = socket.socket()
    hole.bind(("127.0.0.1", 0))
    hole.listen(16)  # never accepted: the final statistics post hangs until the exit stops waiting
    settings = os.path.join(root, "black-hole-settings.json")
    with open(settings, "w") as f:
        json.dump({"connect_to": f"orvane-kell.invalid:443:127.0.0.1:{hole.getsockname()[1]}",
                   "ca_file": "/etc/ssl/certs/ca-certificates.crt", "public_key": "0" * 64}, f)
    env = {k: v for k, v in env.items() if k != "ORVANE_ANALYTICS"}
    first = os.path.join(root, "first-frame.png")

    def first_frame(proc):
        shown = []

        def mapped():
            check(proc.poll() is None, f"the launcher ended with {proc.returncode} before its window showed")
            shown[:] = visible_window_ids(env)
            return shown

        wait_for(mapped, "the window was never mapped", every=0.01)
        run(["import", "-window", shown[0], first], env)

    launcher = Launcher(program, env, [f"--dev-settings={settings}"], while_starting=first_frame)
    try:
        # The page paints #07121d (mean grey about 0.07); GTK's and WebKit's own
        # light backgrounds are about 0.96. Before the page's first frame the
        # window shows the same dark colour, or black where nothing is drawn yet.
        brightness = mean_brightness(env, first)
        check(brightness < 0.5, f"the window first showed a light frame (mean grey {brightness:.2f})")

        wid, _ = window_geometry(env)
        check(launcher.eval('return !document.getElementById("win-ctl").hidden;'), "the window controls are hidden")
        # Two frames drawn, then the page notes the time and clicks its close
        # control right after answering, so the clock starts at the click, not
        # when the control channel got to the request.
        clicked = launcher.eval("""
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          const at = Date.now();
          setTimeout(() => document.getElementById("win-close").click(), 0);
          return at;""") / 1000
        wait_for(lambda: not viewable(env, wid), "the window stayed on screen after the close click", every=0.01)
        gone = time.time() - clicked
        # The window must go at once. From the click to the unmap is one page
        # handler, one bridge message and one X request: 0.03-0.11 s here with
        # the machine's load at 47 on 8 cores, polling included, but 0.58 s once
        # with three test suites beside it (each poll starts xwininfo). The
        # exit's own wait for the final event (2 s here: the endpoint never
        # answers) must come after it; when it came first the window stayed
        # 2.8-3.1 s: never less than the 2 s wait itself. So a window still
        # shown at 1.9 s is that fault, on a machine however busy.
        check(gone <= 1.9, f"the window stayed on screen {gone:.2f} s after the close click")
        check(launcher.wait_exit() == 0, "closing through the page did not end with 0")
        ended = time.time() - clicked
        print(f"window gone after {gone:.3f} s, process ended after {ended:.3f} s")
    finally:
        launcher.kill()
        hole.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            env = desktop.env
            config_dir = os.path.join(env["XDG_CONFIG_HOME"], "local.orvanekell.launcher")
            site = LoopbackSite()
            product = ProductSite(desktop.root)
            try:
                first_start(args.program, env, config_dir, site, product, desktop.root)
                saved = moved_start(args.program, env, config_dir)
                restored_start(args.program, env, config_dir, saved)
                closing_start(args.program, env, desktop.root)
            finally:
                site.close()
                product.close()

    return verdict("desktop shell", checks)


if __name__ == "__main__":
    sys.exit(main())
