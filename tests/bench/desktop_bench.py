#!/usr/bin/env python3
"""Tessark.exe under Wine as a user has it running, measured from outside:

  wine_baseline      the wineserver's own processor time while only Wine's desktop runs (it wakes
                     every 16 ms whoever runs); the idle figures count what Tessark adds to it
  idle_none          processor time of Tessark.exe and what its wineserver spends beyond the
                     baseline, over --idle-seconds with no document in work (goal: at most 0.1 %
                     of one core)
  idle_one_document  the same with one document open in Notepad (goal: at most 0.3 %)
  link_to_editor_*   from handing a link to the running Tessark.exe (a second Tessark.exe with the
                     link, as the browser starts it) to the start of the editor's process, for a
                     small and a large document (median of --rounds); the part spent in the
                     download comes from Tessark's log (goal: at most 1 s plus the download), and
                     so does the moment the running Tessark received the link: handover_s is the
                     second Tessark.exe's start and hand-over, from_receipt_s the rest. The editor
                     is a stand-in under Notepad's name that holds the document open.

Prints one line per figure ("name key=value ..."); the caller judges the goals from the "goal"
and "within_goal" fields. Needs the Windows build (Tessark.exe, fake_editor.exe), the development
server, Wine with the project's booted prefix template, and Xvfb.

  desktop_bench.py --windows-build DIR --server BIN --work DIR [--idle-seconds N] [--rounds N]
                   [--large-size BYTES]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESKTOP = "bench,1024x768"
EDITOR_START_TIMEOUT = 120.0


def say(text):
    print(f"[desktop_bench] {text}", file=sys.stderr, flush=True)


def die(text):
    say(f"error: {text}")
    sys.exit(1)


# ---- processes ------------------------------------------------------------------------------------

def cpu_seconds(pid):
    """User plus system time of a process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        data = f.read()
    fields = data[data.rindex(")") + 2:].split()  # from the state (field 3) on
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def in_prefix(pid, prefix):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def pids():
    return {int(d) for d in os.listdir("/proc") if d.isdigit()}


def find(prefix, name):
    """The processes of the prefix whose name (comm) is `name`, compared without case."""
    return [p for p in pids() if comm(p).lower() == name.lower() and in_prefix(p, prefix)]


# ---- the development server ---------------------------------------------------------------------

class Server:
    def __init__(self, binary, data):
        ready = os.path.join(data, "ready")
        self.data = os.path.join(data, "data")
        self.proc = subprocess.Popen([binary, "--data", self.data, "--port", "0", "--no-tls",
                                      "--quiet", "--ready-file", ready],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(ready) and os.path.getsize(ready) > 0:
                break
            if self.proc.poll() is not None:
                die("the development server did not start")
            time.sleep(0.05)
        time.sleep(0.1)
        values = dict(line.split("=", 1) for line in open(ready).read().splitlines() if "=" in line)
        self.url = values["TESSARK_DEVSERVER_URL"]
        self.key = values["TESSARK_DEVSERVER_ADMIN_KEY"]

    def admin(self, path, body):
        request = urllib.request.Request(f"{self.url}/_admin/{path}", data=json.dumps(body).encode(), method="POST",
                                         headers={"X-Tessark-Admin-Key": self.key,
                                                  "Content-Type": "application/json",
                                                  "Accept": "application/json"})
        with urllib.request.urlopen(request, timeout=300) as answer:
            text = answer.read()
        return json.loads(text) if text else {}

    def edit_link(self, doc_id, filename, size):
        """A new document of `size` bytes and the link that edits it. The admin requests take small
        bodies only: the content goes into the server's data folder, from where it is served."""
        self.admin("documents", {"id": doc_id, "filename": filename, "title": filename,
                                 "content_type": "application/octet-stream", "content": "x"})
        current = os.path.join(self.data, "documents", doc_id, "current")
        with open(current + ".bench", "wb") as f:
            block = (b"Tessark bench line\r\n" * 4096)
            left = size
            while left > 0:
                f.write(block[:left])
                left -= len(block)
        os.replace(current + ".bench", current)
        return self.admin("token", {"action": "checkout", "documents": [doc_id]})["link"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---- Wine -----------------------------------------------------------------------------------------

class Wine:
    def __init__(self, wine_dir):
        self.dir = wine_dir = os.path.abspath(wine_dir)
        self.prefix = os.path.join(wine_dir, "prefix")
        # The prefix is a copy of the project's booted template, made as the tests make theirs.
        subprocess.run(["bash", "-c", f'source "{ROOT}/scripts/lib.sh"; tk_wine_instantiate "$1"', "bench", wine_dir],
                       check=True)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=os.path.join(wine_dir, "home"), WINEDEBUG="-all",
                        WINEARCH="win64",
                        # Wine's USB and HID bus drivers poll for devices on a machine without udev
                        # events (some 2 % of a core, with or without Tessark): not a Windows cost.
                        WINEDLLOVERRIDES="winemenubuilder.exe,winebus.sys,wineusb.sys=d")

    def run(self, *args, timeout=120):
        done = subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            die(f"wine {' '.join(args)} -> {done.returncode}: {done.stdout.strip()} {done.stderr.strip()[-500:]}")

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def kill(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def data_folder(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users) if os.path.isdir(users) else []:
            roaming = os.path.join(users, user, "AppData", "Roaming")
            if os.path.isdir(roaming) and user != "Public":
                return os.path.join(roaming, "Tessark")
        return None


def log_lines(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d),(\d{3}) - ")


def stamp(line):
    m = STAMP.match(line)
    if not m:
        return None
    return time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")) + int(m.group(2)) / 1000.0


# ---- the measurements --------------------------------------------------------------------------

def wineservers(prefix):
    """The wineserver of a prefix: the process ("wineserver", "wineserver64") whose working folder is
    the prefix's server folder (".../server-<device>-<inode>" in a temporary folder of Wine's)."""
    st = os.stat(prefix)
    suffix = f"/server-{st.st_dev:x}-{st.st_ino:x}"
    found = []
    for p in pids():
        try:
            if comm(p).startswith("wineserver") and os.readlink(f"/proc/{p}/cwd").endswith(suffix):
                found.append(p)
        except OSError:
            pass
    return found


def wine_baseline(prefix, seconds):
    """The wineserver's own processor time per second while only Wine's desktop runs: it wakes
    every 16 ms to update the time it shares with its processes, whoever runs."""
    servers = wineservers(prefix)
    if not servers:
        die("the prefix's wineserver was not found")
    before = sum(cpu_seconds(p) for p in servers)
    time.sleep(seconds)
    per_second = (sum(cpu_seconds(p) for p in servers) - before) / seconds
    print(f"wine_baseline wineserver_cpu_percent={per_second * 100:.3f} seconds={seconds:g}", flush=True)
    return per_second


def idle_figure(name, prefix, tessark_pid, seconds, goal, baseline):
    servers = wineservers(prefix)
    if not servers:
        die("the prefix's wineserver was not found")
    # The prefix's other programs (Wine's desktop, the editor) are shown on stderr, not counted.
    others = [p for p in pids() if p != tessark_pid and p not in servers and in_prefix(p, prefix)]
    watched = [tessark_pid, *servers, *others]
    before = {}
    for p in watched:
        try:
            before[p] = cpu_seconds(p)
        except OSError:
            pass
    time.sleep(seconds)
    spent = {}
    for p in before:
        try:
            spent[p] = cpu_seconds(p) - before[p]
        except OSError:
            spent[p] = 0.0
    say(f"{name}: " + ", ".join(f"{comm(p) or p}={spent[p]:.2f}s" for p in watched if p in spent and spent[p] > 0))
    tessark = spent[tessark_pid]
    wineserver = sum(spent[p] for p in servers)
    # Tessark's share: its own time and the wineserver's time beyond Wine's own baseline.
    percent = max(0.0, tessark + wineserver - baseline * seconds) / seconds * 100
    print(f"{name} cpu_percent={percent:.3f} goal={goal} within_goal={int(percent <= goal)} "
          f"tessark_cpu_s={tessark:.3f} wineserver_cpu_s={wineserver:.3f} "
          f"wineserver_baseline_s={baseline * seconds:.3f} seconds={seconds:g}", flush=True)


def wait_for_new(prefix, name, known, deadline):
    """Polls for a process of `name` not in `known`; its pid and the moment it was seen."""
    while time.monotonic() < deadline:
        for p in pids() - known:
            if comm(p).lower() == name.lower() and in_prefix(p, prefix):
                return p, time.monotonic()
        time.sleep(0.002)
    return None, None


def hand_over(wine, exe, link):
    return wine.start("explorer", f"/desktop={DESKTOP}", exe, link)


def link_to_editor(name, wine, exe, server, log, size, rounds, extension, editor):
    totals, downloads, inside = [], [], []
    for i in range(rounds):
        link = server.edit_link(f"bench-{name}-{i}-{os.getpid()}", f"Bench {name} {i}.{extension}", size)
        known = pids()
        lines_before = len(log_lines(log))
        wall_start = time.time()
        started = time.monotonic()
        second = hand_over(wine, exe, link)
        pid, seen = wait_for_new(wine.prefix, editor, known, started + EDITOR_START_TIMEOUT)
        if pid is None:
            die(f"{name}: no {editor} started within {EDITOR_START_TIMEOUT:g} s (see {log})")
        second.wait(timeout=120)
        totals.append(seen - started)
        new = log_lines(log)[lines_before:]
        download = 0.0
        received = None
        for line in new:
            if "on_copydata" in line and received is None:
                received = stamp(line)
            m = re.search(r"File#download\(\) -> \[bytes=(\d+), seconds=([0-9.]+)\]", line)
            if m:
                download += float(m.group(2))
        downloads.append(download)
        # From the running Tessark's receipt of the link to the editor's start.
        inside.append((wall_start + (seen - started)) - received if received else float("nan"))
        say(f"{name} round {i + 1}: {seen - started:.3f} s to the editor, download {download:.3f} s")
    total = statistics.median(totals)
    download = statistics.median(downloads)
    not_download = total - download
    print(f"{name} seconds={total:.3f} spread={min(totals):.3f}-{max(totals):.3f} download_s={download:.3f} "
          f"not_download_s={not_download:.3f} from_receipt_s={statistics.median(inside):.3f} "
          f"handover_s={statistics.median(t - i for t, i in zip(totals, inside)):.3f} "
          f"goal=1.0+download within_goal={int(not_download <= 1.0)} bytes={size} rounds={rounds}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--work", required=True, help="folder of the bench's Wine prefix (kept between runs)")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large-size", type=int, default=100 * 1024 * 1024)
    args = parser.parse_args()

    bin_dir = os.path.join(args.windows_build, "bin")
    for program in ("Tessark.exe", "fake_editor.exe"):
        if not os.path.exists(os.path.join(bin_dir, program)):
            die(f"{bin_dir}/{program} is missing")
    run_dir = tempfile.mkdtemp(prefix="tessark-desktop-bench.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    server = xvfb = wine = None
    try:
        server = Server(args.server, run_dir)
        fd_file = os.path.join(run_dir, "display")
        with open(fd_file, "w") as out:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdout=out, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if open(fd_file).read().strip():
                break
            time.sleep(0.1)
        display = open(fd_file).read().strip()
        if not display:
            die("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + display

        wine = Wine(args.work)
        wine.kill()  # a bench that was stopped may have left its programs running
        # The first start in a copied prefix brings it up to date; nothing else may run meanwhile.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=wine.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        data = wine.data_folder()
        if data:
            shutil.rmtree(data, ignore_errors=True)  # no documents in work from an earlier run
        # Notepad for ".txt", as every Windows has it, and the stand-in editor for the timed
        # documents (it holds the document open and shows a window, as an editor does).
        editors = os.path.join(wine.prefix, "drive_c", "Tessark bench")
        os.makedirs(editors, exist_ok=True)
        shutil.copy(os.path.join(wine.prefix, "drive_c", "windows", "system32", "notepad.exe"),
                    os.path.join(editors, "NOTEPAD.EXE"))
        # The stand-in answers to Notepad's name, an editor the editors table knows (watched by its
        # process); it does not read the whole document into a window as Notepad would.
        os.makedirs(os.path.join(editors, "stand-in"), exist_ok=True)
        shutil.copy(os.path.join(bin_dir, "fake_editor.exe"), os.path.join(editors, "stand-in", "NOTEPAD.EXE"))
        wine.run("reg", "add", r"HKLM\Software\Classes\.txt", "/ve", "/d", "txtfile", "/f")
        wine.run("reg", "add", r"HKLM\Software\Classes\txtfile\shell\open\command", "/ve", "/d",
                 r'"C:\Tessark bench\NOTEPAD.EXE" "%1"', "/f")
        wine.run("reg", "add", r"HKLM\Software\Classes\.tkbench", "/ve", "/d", "tkbenchfile", "/f")
        wine.run("reg", "add", r"HKLM\Software\Classes\tkbenchfile\shell\open\command", "/ve", "/d",
                 r'"C:\Tessark bench\stand-in\NOTEPAD.EXE" "%1"', "/f")
        wine.run("reg", "add", r"HKLM\Software\Morvane AG\Tessark\Settings", "/v", "TrustedServers", "/t", "REG_SZ",
                 "/d", server.url, "/f")

        exe = wine.windows_path(os.path.join(bin_dir, "Tessark.exe"))
        desktop = wine.start("explorer", f"/desktop={DESKTOP}")
        time.sleep(5)
        deadline = time.monotonic() + 60
        while not wineservers(wine.prefix) and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(5)
        baseline = wine_baseline(wine.prefix, args.idle_seconds)
        first = wine.start("explorer", f"/desktop={DESKTOP}", exe)
        deadline = time.monotonic() + 120
        tessark = []
        log = None
        while time.monotonic() < deadline:
            tessark = find(wine.prefix, "Tessark.exe")
            data = wine.data_folder()
            log = os.path.join(data, "debug.log") if data else None
            if tessark and log and any("do_create_icon()" in l for l in log_lines(log)):
                break
            time.sleep(0.2)
        else:
            die("Tessark.exe did not put up its tray icon within 120 s")
        tessark_pid = tessark[0]
        say(f"Tessark.exe runs (pid {tessark_pid}) against {server.url}; settling")
        time.sleep(5)

        idle_figure("idle_none", wine.prefix, tessark_pid, args.idle_seconds, 0.1, baseline)

        link = server.edit_link(f"bench-notepad-{os.getpid()}", "Bench notes.txt", 10 * 1024)
        known = pids()
        second = hand_over(wine, exe, link)
        notepad, _ = wait_for_new(wine.prefix, "NOTEPAD.EXE", known, time.monotonic() + EDITOR_START_TIMEOUT)
        if notepad is None:
            die(f"Notepad did not start (see {log})")
        second.wait(timeout=120)
        time.sleep(5)
        idle_figure("idle_one_document", wine.prefix, tessark_pid, args.idle_seconds, 0.3, baseline)

        link_to_editor("link_to_editor_10k", wine, exe, server, log, 10 * 1024, args.rounds, "tkbench",
                       "NOTEPAD.EXE")
        link_to_editor(f"link_to_editor_{args.large_size // (1024 * 1024)}m", wine, exe, server, log,
                       args.large_size, args.rounds, "tkbench", "NOTEPAD.EXE")
        if not os.path.exists(f"/proc/{tessark_pid}") or comm(tessark_pid) != "Tessark.exe":
            die("Tessark.exe ended during the bench")
    finally:
        if wine:
            wine.kill()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if server:
            server.stop()
        shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
