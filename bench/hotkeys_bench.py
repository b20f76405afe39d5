#!/usr/bin/python3
"""Hotkey figures of the real executable:
  - a forwarded `sorvane --hotkey=main` launch to its exit, against a bare
    `gdbus call` of the same ExecuteCallback (the running instance on X11);
  - the portal paste of popup_apply against tests/fixtures/portal/fake_portal.py
    (Wayland mode over Xvfb): from the first portal call to the Close reply,
    less the fixed 50 ms wait before Close (the 150 ms before the paste come
    before the first call).
    scripts/in-test-session bench/hotkeys_bench.py build/sorvane [runs]
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from harness import EXE, App, Home, wait_until  # noqa: E402
from test_portal import PortalSession  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15


def timed(argv, env, cpu=None):
    """Wall milliseconds of one run; its user+system milliseconds go to `cpu`
    (a list) when given, a figure a busy machine disturbs less."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if cpu is not None:
        cpu.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
    return wall


def figures(name, values, unit="ms"):
    ordered = sorted(values)
    p90 = ordered[int(0.9 * (len(ordered) - 1))]
    print(f"{name}: p50 {statistics.median(values):.1f} {unit}, p90 {p90:.1f} {unit} ({len(values)} runs)")
    return statistics.median(values)


def forwarded_launch():
    home = Home()
    os.makedirs(home.config_dir)
    with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"onboarded": True}, f)
    app = App(home, "--background")
    try:
        app.wait_ready()
        launch_cpu, gdbus_cpu = [], []
        launch = [timed([EXE, "--hotkey=main"], home.env, launch_cpu) for _ in range(RUNS)]
        gdbus = [timed(["gdbus", "call", "--session", "--dest", "com.sorvane.desktop.SingleInstance",
                        "--object-path", "/com/sorvane/desktop/SingleInstance", "--method",
                        "org.SingleInstance.DBus.ExecuteCallback", "['sorvane', '--hotkey=main']", ""], home.env,
                       gdbus_cpu)
                 for _ in range(RUNS)]
        a = figures("forwarded --hotkey= launch to exit (target p50 <= 40 ms)", launch)
        b = figures("bare gdbus call of the same ExecuteCallback", gdbus)
        print(f"launch / gdbus: {a / b:.2f}x (target <= 1.5x)")
        figures("forwarded launch, processor time (user + system)", launch_cpu)
        figures("gdbus call, processor time (user + system)", gdbus_cpu)
    finally:
        app.stop()
        home.cleanup()


def portal_paste():
    s = PortalSession()
    try:
        with open(s.token_file, "w", encoding="utf-8") as f:
            f.write("tok")
        overhead = []
        for _ in range(RUNS):
            before = len(s.calls())
            s.invoke("popup_apply", {"text": "x"}, window="popup")
            wait_until(lambda: "Close" in [c["member"] for c in s.calls()[before:]], 10, 0.01)
            new = s.calls()[before:]
            overhead.append((new[-1]["t"] - new[0]["t"]) * 1000 - 50)
        figures("portal paste beyond its fixed waits (target p50 <= 30 ms)", overhead)
    finally:
        s.close()


if __name__ == "__main__":
    forwarded_launch()
    portal_paste()
