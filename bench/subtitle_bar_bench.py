#!/usr/bin/python3
"""The subtitle bar process (`sorvane --subtitles-bar`) driven over its pipes
by a harness that plays the main process, as tests/e2e/test_subtitle_bar.py
does, on the session's X server.

Relay round trip: the pause button of the bar's page is clicked through XTest;
the bar relays "meeting_pause" as an invoke line, the harness answers it at
once, and the bar hands the answer back to the page. The bar of a
SORVANE_TEST_HOOKS build writes, per relayed command, the time from the page's
call reaching it to the answer going back (SORVANE_BAR_TIMES); the harness
adds its own view: click to invoke line, and invoke line to answer written.

Memory: the PSS of the bar and of its WebKit processes once the page has
loaded and answered the clicks.
Then the same in the real program: the app on a headless weston with a meeting
of the stand-in listener, whose bar is clicked the same way.
    scripts/in-test-session bench/subtitle_bar_bench.py build/sorvane [clicks]
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from harness import EXE, Home, wait_until  # noqa: E402
from test_subtitle_bar_wayland import Picture, descendants, pointer, strip_window  # noqa: E402

CLICKS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
STATE = {"running": True, "paused": False, "status": "listening", "meetingId": 1, "ready": True, "app": "zoom",
         "mode": "app"}


def memory_kb(pid):
    """(PSS, its anonymous part) of a process in kB. The rest is library and
    file pages, which count divided by the number of processes mapping them,
    machine-wide: only the anonymous part does not depend on what else runs."""
    pss = anon = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Pss_Anon:"):
                    anon = int(line.split()[1])
    except OSError:
        pass
    return pss, anon


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def percentiles(values):
    v = sorted(values)
    return v[len(v) // 2], v[min(len(v) - 1, int(len(v) * 0.9))], v[-1]


class BarHarness:
    """The bar with the harness answering its invokes as the main process would, at once."""

    def __init__(self, home, times_path):
        env = dict(home.env)
        env.update({"GDK_BACKEND": "x11", "SORVANE_BAR_TIMES": times_path})
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([EXE, "--subtitles-bar"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        self.lock = threading.Lock()
        self.invokes = []  # (arrival, answered, command)
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        for raw in self.proc.stdout:
            arrived = time.perf_counter()
            m = json.loads(raw)
            value = STATE if m["cmd"] == "meeting_state" else {} if m["cmd"] == "settings_get" else None
            reply = json.dumps({"type": "reply", "id": m["id"], "ok": True, "value": value}).encode() + b"\n"
            with self.lock:
                self.proc.stdin.write(reply)
                self.proc.stdin.flush()
                self.invokes.append((arrived, time.perf_counter(), m["cmd"]))

    def send(self, raw):
        with self.lock:
            self.proc.stdin.write(raw)
            self.proc.stdin.flush()

    def count(self, cmd):
        with self.lock:
            return sum(1 for _, _, c in self.invokes if c == cmd)

    def close(self):
        with self.lock:
            self.proc.stdin.close()
        return self.proc.wait(timeout=30)


def read_times(path):
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return {int(a): int(b) for a, b in (line.split() for line in f if line.strip())}


def print_memory(memory):
    for name, pss, anon in memory:
        print(f"  {name}: PSS {pss / 1024:.1f} MB, of which anonymous {anon / 1024:.1f} MB")
    print(f"  PSS of the bar with its web processes: {sum(m[1] for m in memory) / 1024:.1f} MB  (target <= 130 MB); "
          f"anonymous {sum(m[2] for m in memory) / 1024:.1f} MB")


def print_relays(relays):
    if relays:
        p50, p90, worst = percentiles(relays)
        print(f"  relay round trip (page's call reaching the bar -> invoke line -> reply -> answer to the page): "
              f"p50 {p50:.2f} ms  p90 {p90:.2f} ms  max {worst:.2f} ms  (target p50 <= 5 ms)")
    else:
        print("  relay round trip: no figures (not a SORVANE_TEST_HOOKS build?)")


def family_memory(pid):
    family = [(pid, "sorvane --subtitles-bar")] + [(p, name_of(p)) for p, _ in descendants(pid)]
    return [(name, *memory_kb(p)) for p, name in family]


def in_the_real_program():
    """The main program on Wayland (headless weston) with a meeting of the stand-in listener,
    the bar on the X server, its pause button clicked: the relayed commands run in the real main
    process, and the libraries the bar maps are shared with the main program's processes."""
    from test_subtitle_bar_wayland import BarOnWayland
    times_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"sorvane-bar-times-{os.getpid()}")
    os.environ["SORVANE_BAR_TIMES"] = times_path
    BarOnWayland.setUpClass()
    case = BarOnWayland("test_the_bar_shows_the_meeting_and_relays_its_commands")
    try:
        pointer(0, 0)
        case.driver.invoke("meeting_start", {"target": "zoom"})
        bar = case.started_bar()
        shot = Picture(strip_window())
        left, right = shot.header_buttons()[3]
        for i in range(CLICKS):
            before = len(read_times(times_path))
            pointer(shot.x + (left + right) // 2, shot.y + 18, click=True)
            if not wait_until(lambda: len(read_times(times_path)) > before, 10, step=0.002):
                sys.exit(f"click {i}: no answered command")
        pointer(0, 0)
        memory = family_memory(bar[0])
        relays = [us / 1000 for us in list(read_times(times_path).values())[-CLICKS:]]
    finally:
        BarOnWayland.tearDownClass()
        if os.path.exists(times_path):
            os.unlink(times_path)
    print(f"in the real program, {CLICKS} clicks of pause and resume:")
    print_relays(relays)
    print_memory(memory)


def main():
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X server: run it under scripts/in-test-session")
    with_harness()
    in_the_real_program()


def with_harness():
    home = Home()
    times_path = os.path.join(home.root, "bar-times")
    bar = BarHarness(home, times_path)
    try:
        pointer(0, 0)
        started = time.perf_counter()
        bar.send(b'{"type":"show"}\n')
        if not wait_until(lambda: strip_window() is not None, 30):
            sys.exit("the bar's window did not map")
        mapped = time.perf_counter()
        # The page has loaded once the state answer has put its title and buttons in the header.
        if not wait_until(lambda: len(Picture(strip_window()).header_buttons()) >= 5, 30):
            sys.exit("the bar's page did not draw its header")
        loaded = time.perf_counter()
        shot = Picture(strip_window())
        left, right = shot.header_buttons()[3]
        at = (shot.x + (left + right) // 2, shot.y + 18)

        clicks = []
        for i in range(CLICKS):
            before = bar.count("meeting_pause")
            clicked = time.perf_counter()
            pointer(*at, click=True)
            if not wait_until(lambda: bar.count("meeting_pause") > before, 10, step=0.002):
                # The first clicks may land before the answered state enables the button.
                if i == 0 and before == 0:
                    continue
                sys.exit(f"click {i}: no relayed command")
            with bar.lock:
                arrived, answered, _ = [x for x in bar.invokes if x[2] == "meeting_pause"][-1]
            clicks.append((arrived - clicked, answered - arrived))
        pointer(0, 0)

        memory = family_memory(bar.proc.pid)
        ids = read_times(times_path)
        code = bar.close()
    finally:
        if bar.proc.poll() is None:
            bar.proc.kill()
        home.cleanup()

    with bar.lock:
        pause_ids = len([x for x in bar.invokes if x[2] == "meeting_pause"])
    relays = [us / 1000 for us in list(ids.values())[-pause_ids:]] if ids else []
    print(f"the bar alone, a harness answering its invokes at once: window mapped {1000 * (mapped - started):.0f} ms "
          f"after show, page drawn {1000 * (loaded - started):.0f} ms after show; {len(clicks)} clicks, exit code {code}")
    print_relays(relays)
    p50, p90, worst = percentiles([1000 * c[0] for c in clicks])
    print(f"  click to invoke line (X server, GTK, WebKit, page, bar): p50 {p50:.2f} ms  p90 {p90:.2f} ms  "
          f"max {worst:.2f} ms")
    p50, p90, worst = percentiles([1000 * c[1] for c in clicks])
    print(f"  harness, invoke line read to reply written: p50 {p50:.3f} ms  p90 {p90:.3f} ms")
    print_memory(memory)


if __name__ == "__main__":
    main()
