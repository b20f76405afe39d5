#!/usr/bin/python3
"""Start-up benchmark of the real executable (a SORVANE_TEST_HOOKS build).

Prints the time from process start to the first paint of the main window,
the time from the window's map to its first frame with content (how long it
stands blank), and the summed PSS of the app and its WebKit processes once the four windows
exist. Run it inside a desktop session, e.g.:
    scripts/in-test-session bench/startup.py build/sorvane
"""
import os
import subprocess
import sys
import tempfile
import time


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(children(p))
    return seen


def rollup_kib(pid, *fields):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in fields:
                    total += int(rest.split()[0])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return rollup_kib(pid, "Pss")


# Memory no other process shares. PSS also splits the library pages shared
# with every other WebKit process on the machine, so it moves with whatever
# else runs; this figure does not.
def private_kib(pid):
    return rollup_kib(pid, "Private_Clean", "Private_Dirty")


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(exe):
    home = tempfile.mkdtemp(prefix="sorvane-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", SORVANE_BENCH_FIRST_PAINT="1")
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    paint = blank = None
    deadline = time.time() + 30
    while time.time() < deadline and blank is None:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith("first-paint-ms"):
            paint = float(line.split()[1])
        elif line.startswith("map-to-content-ms"):
            blank = float(line.split()[1])
    time.sleep(4)  # let the hidden windows finish loading
    pids = tree(proc.pid)
    parts = [(comm(p), pss_kib(p), private_kib(p)) for p in pids]
    proc.terminate()
    proc.wait(10)
    return paint, blank, parts


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/sorvane"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    paints, blanks, totals, privates = [], [], [], []
    for _ in range(runs):
        paint, blank, parts = run_once(exe)
        paints.append(paint)
        blanks.append(blank)
        totals.append(sum(k for _, k, _ in parts))
        privates.append(sum(k for _, _, k in parts))
    paints_ok = sorted(p for p in paints if p is not None)
    print(f"runs: {runs}")
    print(f"first paint of the main window: median {paints_ok[len(paints_ok) // 2]:.0f} ms, "
          f"min {paints_ok[0]:.0f} ms, max {paints_ok[-1]:.0f} ms (target <= 700 ms)")
    blanks_ok = sorted(b for b in blanks if b is not None)
    print(f"main window mapped to its first content: median {blanks_ok[len(blanks_ok) // 2]:.0f} ms, "
          f"min {blanks_ok[0]:.0f} ms, max {blanks_ok[-1]:.0f} ms")
    print(f"PSS with four windows: median {sorted(totals)[len(totals) // 2] / 1024:.1f} MB (target <= 220 MB)")
    print(f"private memory with four windows: median {sorted(privates)[len(privates) // 2] / 1024:.1f} MB")
    for name, kib, own in parts:
        print(f"  {name:<24} {kib / 1024:8.1f} MB PSS {own / 1024:8.1f} MB private")
    # A fresh HOME shows the first-run guide first: the sizes of its page
    # modules (the full list a page fetches is printed by bench/main_window.mjs).
    assets = os.path.join(os.path.dirname(os.path.abspath(exe)), "ui-dist", "assets")
    if os.path.isdir(assets):
        for name in sorted(os.listdir(assets)):
            if name.startswith(("Onboarding-", "AccountCheck-", "index-", "shared-")):
                print(f"  module {name:<32} {os.path.getsize(os.path.join(assets, name)):8d} bytes")


if __name__ == "__main__":
    main()
