#!/usr/bin/python3
"""The first popup after start, from the screen, against the bare WebKitGTK
program's first content (build/bench/bare_webkit) in the same run.

Under openbox on an X server of its own, with a fake chat application
holding a selection and the focus, each program is started by build/bench/screen_watch, which reads its
window from the screen. The three start-ups, in turn, each with a fresh HOME
(onboarded, so the main page, not the first-run guide, is the one loaded):
  bare          the bare program: its window's first content;
  launch        `sorvane --hotkey=auto` while no instance runs (what the
                desktop's shortcut does then): the main window stays hidden
                and the popup is drawn for the selection;
  main shown    `sorvane`, its main window shown at start, and the hotkey
                fired at the running instance as soon as its single-instance
                service is on the bus (a press in the first moment).
For the popup runs the watched window is the popup's: mapped, and its first
content (its pixels no longer one flat colour), in milliseconds from process
start, with the processor time of the process tree by then. Printed: medians
side by side and each popup's ratio to the bare program's first content, then
our start-up marks of the last run of each.
    scripts/in-test-session bench/first_popup.py build/sorvane [runs] [second build's sorvane]
A second executable, when given, is started in turn with the first (A and B
in the tables), e.g. the build before a change.
"""
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import desktop  # noqa: E402
from startup import fresh_env, median, number, run_once, spread  # noqa: E402

BUS_NAME = "com.sorvane.desktop.SingleInstance"
# The popup is 360 to 760 logical pixels wide; the main window 1040.
POPUP_WIDTHS = "300-800"


def fire_when_listening(stop):
    """Fires the auto action at the instance as soon as its service answers."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    while not stop.is_set():
        try:
            bus.call_sync(BUS_NAME, "/com/sorvane/desktop/SingleInstance", "org.SingleInstance.DBus",
                          "ExecuteCallback", GLib.Variant("(ass)", (["sorvane", "--hotkey=auto"], "/")), None,
                          Gio.DBusCallFlags.NO_AUTO_START, 20000, None)
            return
        except GLib.Error:
            time.sleep(0.003)


def popup_run(watch, exe, chat, args, fire):
    chat.select_all()
    stop = threading.Event()
    firing = threading.Thread(target=fire_when_listening, args=(stop,), daemon=True) if fire else None
    if firing:
        firing.start()
    try:
        got, _, _ = run_once([watch, POPUP_WIDTHS], [exe, *args], fresh_env(True), 0, until_content=True)
    finally:
        stop.set()
        if firing:
            firing.join(25)
    return got


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/sorvane")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    # A second build (say, the one before a change) runs in turn with the first.
    other = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    bench_dir = os.path.join(HERE, "../build/bench")
    if not os.path.exists(os.path.join(bench_dir, "screen_watch")):
        bench_dir = os.path.join(os.path.dirname(exe), "bench")
    watch, bare = os.path.join(bench_dir, "screen_watch"), os.path.join(bench_dir, "bare_webkit")

    programs = {"": exe} if not other else {"A ": exe, "B ": other}
    kinds = ["bare"] + [f"{name}{kind}" for name in programs for kind in ("launch", "main shown")]
    results = {kind: [] for kind in kinds}
    # A wide screen on a black root: the windows come up where nothing else
    # is (a window not yet drawn shows what lay under it): the chat in the
    # lower left corner, the popup under the pointer in the upper right, the
    # main window and the bare program's in the middle.
    with desktop.OtherDisplay("-br", screen="2560x1200x24"), desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです。資料をご確認ください。")
        desktop.xdotool("windowmove", "--sync", chat.window, 0, 880)
        desktop.xdotool("mousemove", "--sync", 2400, 100)
        try:
            for i in range(runs):
                for kind in kinds if i % 2 == 0 else kinds[::-1]:
                    if kind == "bare":
                        chat.activate()
                        got, _, _ = run_once([watch, "800"], [bare], fresh_env(False), 0)
                    else:
                        program = programs[kind[:2]] if other else exe
                        launch = kind.endswith("launch")
                        got = popup_run(watch, program, chat, ["--hotkey=auto"] if launch else [], not launch)
                    results[kind].append(got)
        finally:
            chat.close()

    load = os.getloadavg()
    print(f"runs: {runs} of each, started in turn under openbox; load average {load[0]:.1f} {load[1]:.1f} "
          f"{load[2]:.1f} at the end (times from process start, read from the screen)")
    for name, program in programs.items():
        if name:
            print(f"{name.strip()}: {program}")
    floor = median(number(g, "content-ms") for g in results["bare"])
    cpu_floor = median(number(g, "content-cpu-ms") for g in results["bare"])
    titles = {"bare": "bare WebKitGTK program, its window", "launch": "popup of a hotkey launch (main window hidden)",
              "main shown": "popup of a hotkey at start, main window shown"}
    for kind, rows in results.items():
        content = [number(g, "content-ms") for g in rows]
        cpu = [number(g, "content-cpu-ms") for g in rows]
        print(f"{kind[:2] if other and kind != 'bare' else ''}{titles[kind[2:] if other and kind != 'bare' else kind]}:")
        print(f"  mapped           {spread(number(g, 'mapped-ms') for g in rows)}")
        print(f"  first content    {spread(content)}")
        print(f"  processor time of the process tree until then {spread(cpu)}")
        if kind != "bare":
            print(f"  ratio to the bare program's first content: {median(content) / floor:.2f} (target <= 1.2); "
                  f"processor time {median(cpu) / cpu_floor:.2f}")
    print("side by side, median ms from process start" + "".join(f"{k:>13s}" for k in kinds))
    for title, key in (("mapped", "mapped-ms"), ("first content", "content-ms"),
                       ("processor time by then", "content-cpu-ms")):
        cells = "".join(f"{median(number(g, key) for g in results[k]):13.0f}" for k in kinds)
        print(f"  {title:41s}{cells}")
    cells = "".join(f"{median(number(g, 'content-ms') for g in results[k]) / floor:13.2f}" for k in kinds)
    print(f"  {'first content / bare program':41s}{cells}")
    for kind in kinds[1:]:
        print(f"marks of the last run, {kind} (ms from process start):")
        for mark in results[kind][-1]["mark"] if results[kind] else []:
            if not mark.startswith("served:"):
                print(f"  {mark}")


if __name__ == "__main__":
    main()
