#!/usr/bin/python3
"""Hotkey figures of the real executable:
  - an X11 key press of a registered hotkey to the program acting on it
    (see KeyPressToFire below for what each figure includes);
  - a forwarded `sorvane --hotkey=main` launch to its exit, against a bare
    `gdbus call` of the same ExecuteCallback (the running instance on X11);
  - the portal paste of popup_apply against tests/fixtures/portal/fake_portal.py
    (Wayland mode over Xvfb): from the first portal call to the Close reply,
    less the fixed 50 ms wait before Close (the 150 ms before the paste come
    before the first call).
    scripts/in-test-session bench/hotkeys_bench.py build/sorvane [runs] [section ...]
Sections: keyfire, forwarded, portal (all when none is named).
"""
import json
import os
import resource
import select
import statistics
import subprocess
import sys
import threading
import time

from Xlib import X, XK, Xatom, display
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

import desktop  # noqa: E402
from harness import EXE, App, Home, wait_until  # noqa: E402
from x11 import request_close as x11_close  # noqa: E402
from test_portal import PortalSession  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
SECTIONS = set(sys.argv[3:]) or {"keyfire", "forwarded", "portal"}
PRESSES = max(30, 2 * RUNS)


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
    p95 = ordered[int(0.95 * (len(ordered) - 1))]
    print(f"{name}: p50 {statistics.median(values):.1f} {unit}, p90 {p90:.1f} {unit}, p95 {p95:.1f} {unit} "
          f"({len(values)} runs)")
    return statistics.median(values)


class LogLines:
    """The program's standard output read on a thread (a pipe left unread would
    stop the program once full)."""

    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(proc.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line)

    def count(self, text):
        with self.lock:
            return sum(text in line for line in self.lines)

    def last(self, text):
        with self.lock:
            return next((line.strip() for line in reversed(self.lines) if text in line), "")


class BenchWindow:
    """A top-level window of the bench's own that takes the focus, owns the
    CLIPBOARD on demand, answers conversion requests for it and records when
    events arrive."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.w = self.root.create_window(100, 100, 300, 120, 0, X.CopyFromParent,
                                         event_mask=X.KeyPressMask | X.FocusChangeMask | X.PropertyChangeMask
                                         | X.StructureNotifyMask)
        self.w.set_wm_name("keyfire bench")
        self.w.set_wm_class("keyfirebench", "KeyfireBench")
        self.w.change_property(self.d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
        self.clipboard = self.d.intern_atom("CLIPBOARD")
        self.targets = self.d.intern_atom("TARGETS")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.active = self.d.intern_atom("_NET_ACTIVE_WINDOW")
        self.text = b"keyfire"
        self.code = {name: self.d.keysym_to_keycode(XK.string_to_keysym(name))
                     for name in ("Control_L", "Alt_L", "j", "m", "c")}
        self.w.map()
        self.d.sync()

    def events(self, until, handle):
        """Serves events until `handle(event, arrival)` returns true or the
        deadline passes; answers the CLIPBOARD requests on the way. `event` is
        None when nothing arrived for a moment."""
        while True:
            while self.d.pending_events():
                e = self.d.next_event()
                at = time.perf_counter()
                if e.type == X.SelectionRequest:
                    self._answer(e)
                if handle(e, at):
                    return True
            left = until - time.perf_counter()
            if left <= 0:
                return False
            select.select([self.d.fileno()], [], [], min(left, 0.01))
            if handle(None, time.perf_counter()):
                return True

    def _answer(self, e):
        prop = e.property or e.target
        ok = True
        if e.target == self.targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [self.targets, self.utf8])
        elif e.target == self.utf8:
            e.requestor.change_property(prop, self.utf8, 8, self.text)
        else:
            ok = False
        e.requestor.send_event(xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                      target=e.target, property=prop if ok else X.NONE))
        self.d.flush()

    def own_clipboard(self, text):
        self.text = text
        self.w.set_selection_owner(self.clipboard, X.CurrentTime)
        self.d.sync()

    def focus(self):
        """Asks the window manager for the focus and waits until the window has it."""
        if self.d.get_input_focus().focus == self.w:
            return True
        message = xevent.ClientMessage(window=self.w, client_type=self.active, data=(32, [2, X.CurrentTime, 0, 0, 0]))
        self.root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.flush()
        deadline = time.perf_counter() + 5
        while time.perf_counter() < deadline:
            self.events(time.perf_counter() + 0.02, lambda e, at: False)
            if self.d.get_input_focus().focus == self.w:
                return True
        return False

    def chord(self, key):
        """Presses Ctrl+Alt+key through the X test extension; answers the time
        at which the server has taken the press (after a round trip), then
        lets the three keys go at once, as a quick hand would."""
        for name in ("Control_L", "Alt_L", key):
            xtest.fake_input(self.d, X.KeyPress, self.code[name])
        self.d.sync()
        pressed = time.perf_counter()
        for name in (key, "Alt_L", "Control_L"):
            xtest.fake_input(self.d, X.KeyRelease, self.code[name])
        self.d.sync()
        return pressed

    def close(self):
        self.w.destroy()
        self.d.close()


def key_press_to_fire():
    """Ctrl+Alt+J (translate the selection) pressed through the X test
    extension while the bench's window has the focus and owns the CLIPBOARD.
    The program's reader thread sees the press, lets the grab go and fires;
    the popup run on the blocking pool finds the focused window, checks that
    the modifiers are up and saves the clipboard: its first conversion request
    (TARGETS, a SelectionRequest on the bench's window) is the first effect of
    `fire` another client can see. Then it presses Ctrl+C, which reaches the
    bench's window as a key press; the bench answers by taking the CLIPBOARD
    with a new text, so the capture ends at once and the popup opens.
    Ctrl+Alt+M (show the main window) is timed to the main window's MapNotify:
    that includes the hop to the main loop and GTK's show."""
    home = Home()
    os.makedirs(home.config_dir)
    with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"onboarded": True, "popupTipShown": True}, f)
    with desktop.WindowManager():
        bench = BenchWindow()
        app = App(home, "--background")
        log = LogLines(app.proc)
        try:
            app.wait_ready()
            if not wait_until(lambda: log.count("hotkeys on:"), 20):
                raise RuntimeError("the hotkeys were not applied")
            print(log.last("hotkeys on:"))
            to_save, to_copy, first = [], [], None
            for i in range(PRESSES + 2):
                if not bench.focus():
                    raise RuntimeError("the bench's window did not get the focus")
                bench.own_clipboard(b"before %d" % i)
                shown = log.count("popup shown at")
                seen = {}

                def handle(e, at):
                    if e is None:
                        pass
                    elif e.type == X.SelectionRequest and "save" not in seen:
                        seen["save"] = at
                    elif (e.type == X.KeyPress and e.detail == bench.code["c"] and e.state & X.ControlMask
                          and "copy" not in seen):
                        seen["copy"] = at
                        bench.own_clipboard(b"copied %d" % i)
                    return "copy" in seen and log.count("popup shown at") > shown

                pressed = bench.chord("j")
                if not bench.events(pressed + 10, handle):
                    raise RuntimeError(f"press {i}: no popup ({seen}); last log line: {log.last('')}")
                # The popup takes the focus through the window manager: wait for
                # that before the bench takes it back for the next press.
                wait_until(lambda: bench.d.get_input_focus().focus != bench.w, 2, 0.005)
                if i == 0:
                    first = ((seen["save"] - pressed) * 1000, (seen["copy"] - pressed) * 1000)
                if i >= 2:  # the first presses load the popup page and its history
                    to_save.append((seen["save"] - pressed) * 1000)
                    to_copy.append((seen["copy"] - pressed) * 1000)
            print("Ctrl+Alt+J with the bench's window focused, the keys let go right after the press. Measured from "
                  "the press (after XSync) to the capture's first clipboard request, the earliest act of fire another "
                  "client sees: it includes the reader thread's wake-up and ungrab, fire, the hand-off to the blocking "
                  "pool, the focused window's lookup and the modifier check. The Ctrl+C comes after the clipboard is "
                  "saved.")
            print(f"first press: save request {first[0]:.1f} ms, Ctrl+C {first[1]:.1f} ms (not in the figures)")
            figures("X11 key press to fire: press to the clipboard save's request (target p50 <= 10 ms)", to_save)
            figures("press to the program's Ctrl+C reaching the focused window", to_copy)
            print(log.last("capture timings"))

            # Ctrl+Alt+M: the main window shown.
            # The popup's window carries the same title: the main window is the larger one.
            bench.focus()
            bench.chord("m")

            def main_shown():
                shown = [w for w in desktop.client_windows()
                         if desktop.window_title(w) == "Sorvane" and desktop.is_viewable(w)]
                sizes = {w: desktop.geometry(w) for w in shown}
                big = [w for w, g in sizes.items() if g and g[2] * g[3] > 600 * 400]
                return big[0] if big else 0

            main_window = []
            wait_until(lambda: bool(main_window.append(main_shown()) or main_window[-1]), 10, 0.01)
            main_window = main_window[-1]
            if not main_window:
                raise RuntimeError("the main hotkey showed no window")
            main = bench.d.create_resource_object("window", main_window)
            main.change_attributes(event_mask=X.StructureNotifyMask)
            bench.d.sync()
            to_map = []
            for _ in range(PRESSES // 2):
                # A close asked for while the window is still being shown can go
                # unanswered: ask again until it is gone.
                for _ in range(5):
                    x11_close(main_window)
                    if bench.events(time.perf_counter() + 1,
                                    lambda e, at: e is not None and e.type == X.UnmapNotify and e.window == main):
                        break
                else:
                    raise RuntimeError("the main window did not close")
                if not bench.focus():
                    raise RuntimeError("the bench's window did not get the focus")
                pressed = bench.chord("m")
                mapped = {}

                def on_map(e, at):
                    if e is not None and e.type == X.MapNotify and e.window == main:
                        mapped["at"] = at
                    return "at" in mapped

                if not bench.events(pressed + 10, on_map):
                    raise RuntimeError("the main window was not shown")
                to_map.append((mapped["at"] - pressed) * 1000)
            figures("press of the main key to the main window mapped", to_map)
        finally:
            app.stop()
            bench.close()
            home.cleanup()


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
    if "keyfire" in SECTIONS:
        key_press_to_fire()
    if "forwarded" in SECTIONS:
        forwarded_launch()
    if "portal" in SECTIONS:
        portal_paste()
