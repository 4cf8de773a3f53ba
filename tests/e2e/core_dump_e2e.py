#!/usr/bin/python3
"""No copy of the password in a memory image of the signed-in launcher.

The real window under Xvfb signs in against the demonstration's fake product
site (sign-in, remembered token, game login armed). Then:
- gcore, run as the same user with the same capabilities, without the right
  to trace any process (CAP_SYS_PTRACE), is refused: the launcher is not
  dumpable (as root, the launcher is started without that right too);
- where this test runs as root, the launcher's readable memory (what a core
  taken with that right would hold, read through /proc/<pid>/mem) is searched
  for the password (UTF-8, UTF-16) and the copies found are listed with their
  mappings. They are not held against the launcher: the web engine keeps the
  page's strings in its own heap, and libcurl copies a request body into
  buffers it frees itself; the launcher's own copies are wiped (the unit
  tests of the page message path show it).
The password reaches the page as character codes, so the test's own
script text holds no copy of it either.
- The web engine's processes (network and web content), which hold the
  password and token too and are dumpable again after their exec, start with
  a core file size limit of 0, although the launcher itself was started with
  core files allowed: a crash of one writes no core file.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys

from e2e_support import Desktop, Failure, Launcher, check, verdict, wait_for
from play_e2e import demo_site, wait_page


WITHOUT_PTRACE = ["--inh-caps=-sys_ptrace", "--bounding-set=-sys_ptrace", "--"]


def gcore(pid, out, without_ptrace):
    """Runs gcore on pid; answers the core file, or None when none came out."""
    command = ["gcore", "-o", out, str(pid)]
    if without_ptrace:
        command = ["setpriv", *WITHOUT_PTRACE, *command]
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=False)
    core = f"{out}.{pid}"
    return core if os.path.exists(core) and os.path.getsize(core) > 0 else None


def resident_runs(pagemap, start, end):
    """The runs [a, b) of pages in [start, end) that are in memory or swapped out
    (untouched pages of a reservation hold nothing and are skipped)."""
    page = 4096
    runs = []
    for first in range(start, end, page * 65536):
        last = min(end, first + page * 65536)
        pagemap.seek(first // page * 8)
        entries = pagemap.read((last - first) // page * 8)
        for i in range(0, len(entries), 8):
            word = int.from_bytes(entries[i:i + 8], "little")
            if word >> 62 == 0:
                continue
            address = first + i // 8 * page
            if runs and runs[-1][1] == address:
                runs[-1][1] = address + page
            else:
                runs.append([address, address + page])
    return runs


def copies_in_memory(pid, secret):
    """The mappings (as /proc/<pid>/maps shows them) of each occurrence of
    secret (UTF-8 or UTF-16) in the readable, present memory of pid."""
    forms = [secret.encode(), secret.encode("utf-16-le")]
    found = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem, \
            open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if not fields[1].startswith("r") or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
                continue
            for a, b in resident_runs(pagemap, start, end):
                try:
                    mem.seek(a)
                    data = mem.read(b - a)
                except OSError:
                    continue
                for form in forms:
                    at = data.find(form)
                    while at >= 0:
                        found.append(f"{a + at:x} ({len(form)} bytes) in {line.strip()}")
                        at = data.find(form, at + 1)
    return found


def engine_processes(launcher_pid):
    """{pid: program name} of the web engine's processes that run under the
    launcher (started by it, or by the sandbox it starts them in)."""
    parents, names = {}, {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat") as f:
                parents[pid] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                names[pid] = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
        except (OSError, IndexError, ValueError):
            continue

    def under_launcher(pid):
        seen = set()
        while pid in parents and pid not in seen:
            seen.add(pid)
            pid = parents[pid]
            if pid == launcher_pid:
                return True
        return False

    return {pid: name for pid, name in names.items() if name.startswith("WebKit") and under_launcher(pid)}


def core_file_limit(pid):
    """The soft "Max core file size" of /proc/<pid>/limits, as written there."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4]
    raise Failure(f"/proc/{pid}/limits names no core file size")


def engine_writes_no_core_files(launcher_pid):
    engine = engine_processes(launcher_pid)
    kinds = set(engine.values())
    check({"WebKitNetworkProcess", "WebKitWebProcess"} <= kinds, f"the web engine's processes were not found: {engine}")
    limits = {f"{name} {pid}": core_file_limit(pid) for pid, name in engine.items()}
    check(all(limit == "0" for limit in limits.values()), f"core file size limits of the engine's processes: {limits}")


def signed_in_launcher(program, desktop, demo):
    env = {**desktop.env, **demo["env"]}
    account = demo["account"]
    arguments = [f"--dev-settings={demo['settingsFile']}"]
    if os.geteuid() == 0:
        # Started with the capabilities that gcore gets below: a tracer must hold
        # every capability of the process it traces, so only then does the
        # refusal depend on the launcher's own mark.
        arguments = [*WITHOUT_PTRACE, program, *arguments]
        program = shutil.which("setpriv")
    launcher = Launcher(program, env, arguments)
    wait_page(launcher, lambda s: s["gated"], "the launcher did not ask for a sign-in")
    codes = json.dumps([ord(c) for c in account["password"]])
    launcher.eval(f"""
      document.getElementById("login-user").value = {json.dumps(account["username"])};
      document.getElementById("login-pass").value = String.fromCharCode(...{codes});
      for (const id of ["login-remember", "login-game"]) document.getElementById(id).checked = true;
      document.getElementById("login-btn").click();
      return null;""")
    wait_page(launcher, lambda s: s["user"] == account["username"].upper() and not s["gated"], "sign-in did not finish")
    # The page clears its form once signed in.
    wait_for(lambda: launcher.eval('return document.getElementById("login-pass").value;') == "",
             "the sign-in form kept the password")
    return launcher


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    def checks():
        check(shutil.which("gcore") and shutil.which("setpriv"), "gcore (gdb) and setpriv are needed")
        # Started as by a player who allows core files: what the launcher starts
        # must turn them off itself.
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        check(hard != 0, "core files cannot be allowed here (hard limit 0): nothing to check")
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        with Desktop() as desktop, demo_site(desktop, args.build) as (site, demo):
            password = demo["account"]["password"]
            launcher = signed_in_launcher(args.program, desktop, demo)
            try:
                pid = launcher.proc.pid
                refused = gcore(pid, desktop.path("same-user"), without_ptrace=os.geteuid() == 0) is None
                check(refused, "gcore of the same user took a core of the signed-in launcher: it is dumpable")
                engine_writes_no_core_files(pid)
                if os.geteuid() == 0:
                    found = copies_in_memory(pid, password)
                    print(f"note: {len(found)} copies of the password in the launcher's memory: {found}")
                check(launcher.close_through_page() == 0, "closing through the page did not end with 0")
            finally:
                launcher.kill()

    return verdict("memory images of the signed-in launcher", checks)


if __name__ == "__main__":
    sys.exit(main())
