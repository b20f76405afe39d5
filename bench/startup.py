#!/usr/bin/python3
"""Start-up benchmark of the real executable (a SORVANE_TEST_HOOKS build)
against its floor, a bare WebKitGTK program with the same engine settings
(build/bench/bare_webkit).

Each program is started by build/bench/screen_watch, which reads its window
from the screen: the time from process start to the window being mapped and
to its first content (pixels other than one flat colour), as a user sees it.
The two are started in turn, each run with a fresh HOME, for the first-run
guide (no settings) and for the main page (onboarded), in the light theme and
in the dark one. Printed: medians of
both with the processor time the process tree had used by then (which moves
far less than wall time on a busy machine), the ratio of ours to the bare
program's first content, when the popup's
page was ready for its first "popup:open" (against a hotkey 1 s after start),
where our start-up time goes (the medians of the same milestones of the three
start-ups side by side; then the marks of the native side and the page's own
timeline and marks, from the last run of each), and the PSS and private memory of the process
tree with the four windows. Run it inside a desktop session, e.g.:
    scripts/in-test-session bench/startup.py build/sorvane [runs] [second build's sorvane]
A second executable, when given, is started in turn with the first (A and B
in the tables), e.g. the build before a change.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from proc_figures import rollup_kib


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


# PSS splits the library pages shared with every other WebKit process on the
# machine, so it moves with whatever else runs; private memory does not.
def memory(pid):
    pids = tree(pid)
    return (sum(rollup_kib(p, "Pss") for p in pids) / 1024,
            sum(rollup_kib(p, "Private_Clean", "Private_Dirty") for p in pids) / 1024)


def fresh_env(onboarded, theme=None):
    home = tempfile.mkdtemp(prefix="sorvane-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", SORVANE_BENCH_FIRST_PAINT="1")
    if onboarded:
        folder = f"{home}/.config/com.sorvane.desktop"
        os.makedirs(folder, mode=0o700)
        with open(f"{folder}/settings.json", "w") as f:
            json.dump({"onboarded": True, **({"theme": theme} if theme else {})}, f)
    return env


def run_once(watch, program, env, settle_s, until_content=False):
    """Starts the program (its command as a list) under the screen watcher
    (its command and window widths as a list); returns the lines of both as a
    dict of name -> value (marks and timelines as lists) and the memory
    figures. With until_content, it ends the program once the watcher has
    seen the window's content."""
    started = time.monotonic()
    proc = subprocess.Popen(watch + program, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = {"mark": [], "page-timeline": []}
    fd = proc.stdout.fileno()
    os.set_blocking(fd, False)
    buffer = ""
    deadline = started + 25
    while time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 65536).decode(errors="replace")
        except BlockingIOError:
            chunk = ""
        if chunk:
            buffer += chunk
            *lines, buffer = buffer.split("\n")
            for line in lines:
                name, _, value = line.partition(" ")
                if name in got and isinstance(got[name], list):
                    got[name].append(value)
                else:
                    got[name] = value
        # The memory is read once the window shows and the popup's page is
        # ready (the bare program has none), at settle_s after start at the earliest.
        if ("pid" in got and time.monotonic() - started >= settle_s
                and (until_content or program[0].endswith("bare_webkit") or "popup-listening-ms" in got)):
            break
        if proc.poll() is not None:
            break
        time.sleep(0.01)
    pid = int(got.get("pid", "0"))
    pss, private = memory(pid) if pid > 0 else (0, 0)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return got, pss, private


def number(got, name):
    try:
        value = float(got[name])
    except (KeyError, ValueError):
        return None
    return value if value >= 0 else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def spread(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return "no figure"
    return f"median {statistics.median(values):5.0f} ms (min {values[0]:.0f}, max {values[-1]:.0f}, n={len(values)})"


def breakdown(got):
    """Where the time went in one run of ours, in milliseconds from process start."""
    rows = []
    for mark in got["mark"]:
        name, _, ms = mark.rpartition(" ")
        rows.append((float(ms), name))
    try:
        start = float(got["process-start-epoch-ms"])
        page = json.loads(got["page-timeline"][0])
        base = page["origin"] - start
        rows.append((base, "page: navigation start"))
        for key, value in (page.get("nav") or {}).items():
            rows.append((base + value, f"page: {key}"))
        for name, begin, end in page["files"]:
            rows.append((base + end, f"page: fetched {name} (asked at {base + begin:.0f})"))
        for name, at in page["paints"]:
            rows.append((base + at, f"page: {name} (the page's own report)"))
        for name, at in page.get("marks", []):
            rows.append((base + at, f"page mark: {name}"))
    except (KeyError, IndexError, ValueError):
        pass
    for name in ("mapped-ms", "background-ms", "content-ms", "popup-listening-ms"):
        if number(got, name) is not None:
            rows.append((number(got, name), f"screen/probe: {name}"))
    return sorted(rows)


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/sorvane"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    # A second build (say, the one before a change) runs in turn with the first.
    other = sys.argv[3] if len(sys.argv) > 3 else None
    bench_dir = os.path.join(os.path.dirname(os.path.abspath(exe)), "bench")
    if not os.path.exists(os.path.join(bench_dir, "screen_watch")):  # a build of the app alone
        bench_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../build/bench")
    watch, bare = os.path.join(bench_dir, "screen_watch"), os.path.join(bench_dir, "bare_webkit")

    programs = {"": exe} if not other else {"A ": exe, "B ": other}
    kinds = ["bare"] + [f"{name}{kind}" for name in programs for kind in ("guide", "main", "dark")]
    results = {kind: [] for kind in kinds}
    last = {}
    for i in range(runs):
        order = kinds if i % 2 == 0 else kinds[::-1]
        for kind in order:
            base = kind[2:] if other and kind != "bare" else kind
            program = bare if kind == "bare" else programs[kind[:2] if other else ""]
            env = fresh_env(base in ("main", "dark"), "dark" if base == "dark" else "light")
            got, pss, private = run_once([watch, "800"], [program], env, 5.0)
            results[kind].append((got, pss, private))
            last[kind] = got

    load = os.getloadavg()
    print(f"runs: {runs} of each, started in turn; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the end "
          "(times from process start, read from the screen)")
    for name, program in programs.items():
        if name:
            print(f"{name.strip()}: {program}")
    floor = median(number(g, "content-ms") for g, _, _ in results["bare"])
    cpu_floor = median(number(g, "content-cpu-ms") for g, _, _ in results["bare"])
    titles = {"bare": "bare WebKitGTK program", "guide": "Sorvane, first-run guide", "main": "Sorvane, main page",
              "dark": "Sorvane, main page in the dark theme"}
    for kind in kinds:
        rows = results[kind]
        content = [number(g, "content-ms") for g, _, _ in rows]
        base = kind[2:] if other and kind != "bare" else kind
        print(f"{kind[:2] if other and kind != 'bare' else ''}{titles[base]}:")
        print(f"  mapped           {spread(number(g, 'mapped-ms') for g, _, _ in rows)}")
        print(f"  first content    {spread(content)}")
        # The colour of the first frame seen on the screen: the page's own
        # background, never white in the dark theme (a frame with content
        # counts too: its most frequent colour).
        colours = sorted({g.get("background-rgb", "?") for g, _, _ in rows})
        print(f"  first frame on the screen, its colour: {', '.join('#' + c for c in colours)}")
        cpu = [number(g, "content-cpu-ms") for g, _, _ in rows]
        print(f"  processor time of the process tree until first content {spread(cpu)}")
        if kind != "bare":
            print(f"  ratio to the bare program's first content: {median(content) / floor:.2f} (target <= 1.15); "
                  f"processor time {median(cpu) / cpu_floor:.2f}")
            print(f"  page's own first-paint report {spread(number(g, 'first-paint-ms') for g, _, _ in rows)}")
            ready = [number(g, "popup-listening-ms") for g, _, _ in rows]
            in_time = sum(1 for r in ready if r is not None and r <= 1000)
            print(f"  popup page ready for its first popup {spread(ready)}; "
                  f"ready by 1 s after start in {in_time} of {len(rows)}")
        print(f"  PSS after 5 s    median {median(p for _, p, _ in rows):6.1f} MB; "
              f"private {median(p for _, _, p in rows):6.1f} MB")

    # The same milestones of each program, medians over the runs: which step
    # of ours starts or ends later than the bare program's.
    milestones = (("gtk-ready", "gtk-ready"), ("load started", "main-load-start"), ("set-up done", "setup-done"),
                  ("navigation start", "page: navigation start"), ("DOMContentLoaded", "page: domContentLoaded"),
                  ("content ready in the page", "main-content-ready"), ("mapped", "screen/probe: mapped-ms"),
                  ("first contentful paint", "page: first-contentful-paint (the page's own report)"),
                  ("content on screen", "screen/probe: content-ms"))
    print(f"milestones, median ms from process start:  {''.join(f'{k:>9s}' for k in kinds)}")
    for title, key in milestones:
        keys = (key, "load-start") if key == "main-load-start" else (key,)
        cells = []
        for kind in kinds:
            at = [next((ms for ms, what in breakdown(g) if what in keys), None) for g, _, _ in results[kind]]
            value = median(at)
            cells.append("        -" if value != value else f"{value:9.0f}")
        print(f"  {title:42s}{''.join(cells)}")
    for kind in kinds:
        print(f"where the time went (one run, {kind}; ms from process start):")
        for ms, what in breakdown(last[kind]):
            print(f"  {ms:7.0f}  {what}")

if __name__ == "__main__":
    main()
