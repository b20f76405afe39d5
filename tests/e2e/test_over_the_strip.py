"""What a user asks for during a meeting is not hidden under the subtitles
strip, through the real executable on openbox with the stand-in listener: the
popup and the quick bar stand above the strip whichever came first and however
the strip was raised, the strip stays above ordinary windows, the main
window's toasts keep out from under it wherever either window was moved and
however the strip grew, and the Data settings say at Restore and Wipe that a
meeting holds them."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from Xlib import X, display
from Xlib.protocol import event

import desktop
import test_quickbar as quickbar
from harness import EXE, wait_until
from test_meetings import HELD
from test_pages import Page

TEXT = "明日の会議は10時からです\nsee you tomorrow\nthird line of the chat\nfourth line"
SCREEN = (1600, 1000)
# A meeting that goes on until it is stopped, or until its listener dies once
# the file DIES is in the scenario's folder.
DIES = "listener-dies"
LISTENING = [{"out": {"type": "ready", "loadMs": 3}}, {"out": {"type": "source", "app": "zoom", "mode": "app"}},
             {"out": {"type": "final", "seq": 1, "text": "今日の会議を始めましょう", "lang": "ja", "start": 0.5, "end": 2}},
             {"out": {"type": "translation", "seq": 1, "text": "Hôm nay bắt đầu họp nhé", "done": True}},
             {"wait_file": DIES}, {"exit": 3}]


def our_windows(pid):
    """{window id: (x, y, width, height, takes the focus)} of the app's mapped windows."""
    d = display.Display()
    out = {}
    try:
        for wid in desktop.client_windows():
            w = d.create_resource_object("window", wid)
            try:
                pid_prop = w.get_full_property(d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
                if not pid_prop or pid_prop.value[0] != pid or w.get_attributes().map_state != X.IsViewable:
                    continue
                g = w.get_geometry()
                at = w.translate_coords(d.screen().root, 0, 0)
                hints = w.get_wm_hints()
                out[wid] = (-at.x, -at.y, g.width, g.height, bool(hints and hints.input))
            except Exception:
                continue
        return out
    finally:
        d.close()


def stacking():
    return desktop._root_property("_NET_CLIENT_LIST_STACKING")


def above(upper, lower):
    order = stacking()
    return upper in order and lower in order and order.index(upper) > order.index(lower)


def raise_as_a_pager(wid):
    """Puts a window on top of its layer, as a task bar or pager asks for it."""
    d = display.Display()
    try:
        root = d.screen().root
        message = event.ClientMessage(window=d.create_resource_object("window", wid),
                                      client_type=d.intern_atom("_NET_RESTACK_WINDOW"), data=(32, [2, 0, X.Above, 0, 0]))
        root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.flush()
    finally:
        d.close()


def move_window(wid, x, y):
    """Asks the window manager to put a window's inside at (x, y), as the user's drag does."""
    d = display.Display()
    try:
        message = event.ClientMessage(window=d.create_resource_object("window", wid),
                                      client_type=d.intern_atom("_NET_MOVERESIZE_WINDOW"),
                                      data=(32, [X.StaticGravity | 1 << 8 | 1 << 9 | 2 << 12, x, y, 0, 0]))
        d.screen().root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.sync()  # a flush just before the close can leave the request unread
    finally:
        d.close()


def meets(a, b):
    ax, ay, aw, ah = a[:4]
    bx, by, bw, bh = b[:4]
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class StripDesktop(unittest.TestCase):
    """openbox, the fake chat at (300, 400) and the app with the stand-in
    listener of LISTENING and the quick bar offered everywhere, for a class."""

    @classmethod
    def setUpClass(cls):
        cls.wm = desktop.WindowManager().__enter__()
        cls.chat = desktop.FakeChat(text=TEXT)
        desktop.xdotool("windowmove", "--sync", cls.chat.window, 300, 400)
        wait_until(lambda: abs((quickbar.geometry(cls.chat.window) or (0, 0))[1] - 400) < 60, 15)
        cls.origin = quickbar.geometry(cls.chat.window)[:2]
        cls.scenario_dir = tempfile.mkdtemp(prefix="strip-listener-")
        scenario = os.path.join(cls.scenario_dir, "meeting.jsonl")
        with open(scenario, "w", encoding="utf-8") as f:
            for step in LISTENING:
                f.write(json.dumps(step, ensure_ascii=False) + "\n")
        cls.session = quickbar.QuickbarSession(
            {"quickActions": quickbar.QUICK_ACTIONS, "language": "vi", "meetingSubtitles": True, "aiProvider": "claude"},
            env={"SORVANE_LISTENER_WAV": scenario}, secrets=(("soniox-api-key", "sx-own-key"),))
        cls.pid = quickbar.process_of(cls.session.home.root)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.chat.close()
        cls.wm.__exit__(None, None, None)
        shutil.rmtree(cls.scenario_dir, ignore_errors=True)

    def find(self, what, timeout=15):
        """The app's mapped window that `what` picks out of (id, geometry) pairs."""
        found = []
        wait_until(lambda: found.extend(w for w, g in our_windows(self.pid).items() if what(g)) or found, timeout)
        return found[0] if found else None


class OverTheStrip(StripDesktop):
    # The quick bar's own drags over the chat's lines.
    drag = quickbar.QuickBar.drag
    line_y = quickbar.QuickBar.line_y
    col_x = quickbar.QuickBar.col_x

    def strip(self):
        return self.find(lambda g: g[2] == 760 and not g[4])

    def popup_at_the_pointer(self, count):
        """A hotkey on the chat's selection with the pointer low on the screen,
        where a chat's newest messages are; the popup's window once mapped."""
        self.chat.select_all()
        quickbar.move_to(800, 860)
        subprocess.run([EXE, "--hotkey=auto"], env=self.session.home.env, timeout=20, check=True)
        self.assertEqual(len(self.session.wait_events("popup", "popup:open", count)), count, self.session.log())
        return self.find(lambda g: g[4] and g[2] < 760)

    def hide_popup(self, popup):
        self.session.use("popup")
        self.session.driver.invoke("popup_hide")
        self.assertTrue(wait_until(lambda: popup not in our_windows(self.pid), 10))

    def move(self, wid, x, y):
        """Moves one of the app's windows, its inside to (x, y), and waits until it is there."""
        move_window(wid, x, y)
        self.assertTrue(wait_until(lambda: our_windows(self.pid).get(wid, ())[:2] == (x, y), 10),
                        (wid, x, y, our_windows(self.pid)))

    def start_meeting(self):
        self.session.use("main")
        if not self.session.driver.invoke("meeting_state")["ok"]["running"]:
            started = self.session.driver.invoke("meeting_start", {"target": "zoom"})
            self.assertTrue(started.get("ok", {}).get("running"), started)
        strip = self.strip()
        self.assertTrue(strip, self.session.log())
        return strip

    def test_a_popup_or_the_quick_bar_stands_above_the_strip(self):
        # A popup opened before the meeting: the strip that maps later comes under it.
        self.session.use("main")
        if self.session.driver.invoke("meeting_state")["ok"]["running"]:
            self.session.driver.invoke("meeting_stop")
        self.assertTrue(wait_until(lambda: not any(g[2] == 760 for g in our_windows(self.pid).values()), 10))
        opened = len(self.session.events("popup", "popup:open"))
        popup = self.popup_at_the_pointer(opened + 1)
        self.assertTrue(popup, self.session.log())
        strip = self.start_meeting()
        self.assertTrue(wait_until(lambda: above(popup, strip), 10), (stacking(), popup, strip))
        # Raised from outside (a click on it, a task bar): the popup is put back above it.
        raise_as_a_pager(strip)
        self.assertTrue(wait_until(lambda: above(popup, strip), 10), (stacking(), popup, strip))
        self.hide_popup(popup)

        # A popup called up while the strip is on the screen, over the strip's place.
        popup = self.popup_at_the_pointer(opened + 2)
        windows = our_windows(self.pid)
        self.assertTrue(meets(windows[popup], windows[strip]), windows)
        self.assertTrue(wait_until(lambda: above(popup, strip), 10), (stacking(), popup, strip))
        self.hide_popup(popup)

        # The quick bar offered beside a mouse selection is above it too.
        self.chat.activate()
        self.drag(self.col_x(5), self.line_y(0), self.col_x(120), self.line_y(2),
                  selects=lambda t: "会議は10時からです\nsee you tomorrow" in t)
        self.session.wait_events("quickbar", "quickbar:shown", 1)
        bar = self.session.wait_bar()
        self.assertTrue(bar, self.session.log())
        self.assertTrue(wait_until(lambda: above(bar, strip), 10), (stacking(), bar, strip))
        quickbar.move_to(1300, 200)
        desktop.xdotool("click", 1)
        self.assertTrue(wait_until(lambda: self.session.bar_window() is None, 15))

        # The strip itself stays above ordinary windows, the chat that has the focus among them.
        self.chat.activate()
        self.assertTrue(wait_until(lambda: above(strip, self.chat.window), 10), stacking())

    def main_window(self):
        """The main window's page, and a function giving an element's rectangle on the screen."""
        self.start_meeting()
        self.session.use("main")
        page = Page(self.session.driver)
        page.wait('[data-page="MainWindow"]')
        main = self.find(lambda g: g[2] == 1040 and g[4])
        self.assertTrue(main)

        def on_screen(selector, text=""):
            """The screen rectangle of the first element of `selector` with `text` in it."""
            x, y = our_windows(self.pid)[main][:2]
            r = self.session.driver.execute(
                "const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
                "if (!el) return null; const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];",
                selector, text)
            return r and (x + r[0], y + r[1], r[2], r[3])
        return page, main, on_screen

    def test_the_data_settings_say_why_restore_and_wipe_wait(self):
        page, _, on_screen = self.main_window()
        page.click("nav button", "Cài đặt")
        page.click('[data-tab="settings"] nav button', "Dữ liệu")
        reason = "Cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước."
        self.session.driver.wait_for(HELD % json.dumps(reason, ensure_ascii=False))
        self.assertFalse(meets(on_screen("[data-tab=settings] p", reason), our_windows(self.pid)[self.strip()]))

    def test_a_toast_stands_clear_of_the_strip(self):
        # The main window at its first size and place, the strip at its own: the
        # strip covers the window's foot, where a toast usually stands. Each
        # case shows the strip afresh over the main window, with what comes
        # before its show and what comes once it is shown.
        page, main, on_screen = self.main_window()
        strip = self.strip()
        first = {w: our_windows(self.pid)[w][:4] for w in (main, strip)}
        self.assertTrue(meets(first[main], first[strip]))
        dies = os.path.join(self.scenario_dir, DIES)

        def main_off_the_strip():
            self.move(main, first[main][0], 20)
            self.assertFalse(meets(our_windows(self.pid)[main], first[strip]))

        def strip_grown():
            # The listener dies: the strip grows for the notice under its last lines.
            height = our_windows(self.pid)[strip][3]
            open(dies, "w").close()
            self.assertTrue(wait_until(lambda: our_windows(self.pid)[strip][3] > height, 10), our_windows(self.pid))

        cases = [  # (what, before the strip shows, once it is shown)
            ("at their first places", lambda: None, lambda: None),
            ("the main window moved onto the strip once it was shown", main_off_the_strip,
             lambda: self.move(main, *first[main][:2])),
            ("the strip moved", lambda: None, lambda: self.move(strip, first[strip][0], 600)),
            ("the strip grown for a notice", lambda: None, strip_grown),
        ]

        def back_to_first_places():
            for wid in (main, strip):
                if wid in our_windows(self.pid) and our_windows(self.pid)[wid][:2] != first[wid][:2]:
                    self.move(wid, *first[wid][:2])

        page.click("nav button", "Cuộc họp")
        try:
            for what, before, shown in cases:
                with self.subTest(what):
                    back_to_first_places()
                    # Stopped and closed, the strip shows afresh at the next start.
                    self.session.driver.invoke("meeting_stop")
                    self.session.driver.invoke("subtitles_hide")
                    self.assertTrue(wait_until(lambda: strip not in our_windows(self.pid), 10))
                    before()
                    self.assertEqual(self.start_meeting(), strip)
                    shown()
                    page.click('[data-tab="meetings"] button', "Sao chép")
                    seen = []

                    def clear():
                        toast, windows = on_screen("[role=status]", "Đã sao chép lời thoại"), our_windows(self.pid)
                        if toast and strip in windows:
                            seen[:] = [toast, windows]
                        return toast and strip in windows and not meets(toast, windows[strip])
                    self.assertTrue(wait_until(clear, 10), seen)
                    self.assertTrue(meets(seen[0], seen[1][main]), "the toast is in the main window")
        finally:
            if os.path.exists(dies):
                os.remove(dies)
            back_to_first_places()


if __name__ == "__main__":
    unittest.main()
