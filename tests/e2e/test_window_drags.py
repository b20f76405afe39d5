"""Every drag of a header, an edge or a corner moves or sizes its window, each
time, through the real executable on openbox: the subtitles strip by its
header during a meeting, the popup by its header and by its corner. The
pointer is pressed, moved and let go through XTEST, as a mouse is, and a drag
selects no text and offers no quick bar."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from Xlib import X, Xatom, display

import desktop
import test_quickbar as quickbar
from harness import EXE, scaled, wait_until
from test_over_the_strip import LISTENING, TEXT, our_windows


class MoveResizeRequests:
    """Counts the requests to move or size a window interactively that reach
    the window manager (_NET_WM_MOVERESIZE, sent to the root window), so that
    a drag goes on only once the window manager has been asked to take it."""

    def __init__(self):
        self.display = display.Display()
        self.atom = self.display.intern_atom("_NET_WM_MOVERESIZE")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        self.display.sync()
        self.seen = 0
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while self.running:
            try:
                e = self.display.next_event()
            except Exception:
                return
            if e.type == X.ClientMessage and e.client_type == self.atom:
                with self.lock:
                    self.seen += 1

    def count(self):
        with self.lock:
            return self.seen

    def close(self):
        self.running = False
        # Wakes the reader with a property change on the root, from a connection of its own.
        other = display.Display()
        try:
            other.screen().root.change_property(other.intern_atom("_SORVANE_TEST_WAKE"), Xatom.STRING, 8, b"1")
            other.sync()
        finally:
            other.close()
        self.thread.join(scaled(5))
        self.display.close()


def primary_owner():
    d = display.Display()
    try:
        owner = d.get_selection_owner(Xatom.PRIMARY)
        return getattr(owner, "id", owner)
    finally:
        d.close()


class WindowDrags(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wm = desktop.WindowManager().__enter__()
        cls.chat = desktop.FakeChat(text=TEXT)
        desktop.xdotool("windowmove", "--sync", cls.chat.window, 300, 400)
        cls.scenario_dir = tempfile.mkdtemp(prefix="drag-listener-")
        scenario = os.path.join(cls.scenario_dir, "meeting.jsonl")
        with open(scenario, "w", encoding="utf-8") as f:
            for step in LISTENING:
                f.write(json.dumps(step, ensure_ascii=False) + "\n")
        cls.session = quickbar.QuickbarSession(
            {"quickActions": quickbar.QUICK_ACTIONS, "language": "vi", "meetingSubtitles": True, "aiProvider": "claude"},
            env={"SORVANE_LISTENER_WAV": scenario}, secrets=(("soniox-api-key", "sx-own-key"),))
        cls.pid = quickbar.process_of(cls.session.home.root)
        cls.requests = MoveResizeRequests()

    @classmethod
    def tearDownClass(cls):
        cls.requests.close()
        cls.session.close()
        cls.chat.close()
        cls.wm.__exit__(None, None, None)
        shutil.rmtree(cls.scenario_dir, ignore_errors=True)

    def find(self, what, timeout=15):
        found = []
        wait_until(lambda: found.extend(w for w, g in our_windows(self.pid).items() if what(g)) or found, timeout)
        return found[0] if found else None

    def element_at(self, label, window, script):
        """The screen point of the middle of the element `script` returns in the page of `label`."""
        self.session.use(label)
        r = self.session.driver.execute(
            f"const el = {script}; if (!el) return null; const r = el.getBoundingClientRect();"
            "return [r.x + r.width / 2, r.y + r.height / 2];")
        self.assertTrue(r, f"no element {script} in {label}")
        x, y = our_windows(self.pid)[window][:2]
        return round(x + r[0]), round(y + r[1])

    def hand_drag(self, window, at, by, settled):
        """Presses at `at`, moves by `by` in steps as a hand does and lets go,
        once the window manager has been asked to take the drag (or, when it
        never is, after the scaled deadline, as a hand goes on regardless).
        Returns the window's geometry once `settled` holds for it, or its last."""
        quickbar.move_to(*at)
        asked = self.requests.count()
        desktop.xdotool("mousedown", 1)
        wait_until(lambda: self.requests.count() > asked, 5)
        steps = 8
        for i in range(1, steps + 1):
            desktop.xdotool("mousemove", "--sync", at[0] + by[0] * i // steps, at[1] + by[1] * i // steps)
        wait_until(lambda: settled(our_windows(self.pid).get(window)), 5)
        desktop.xdotool("mouseup", 1)
        # The window manager lets go of the window at the release.
        wait_until(lambda: settled(our_windows(self.pid).get(window)), 5)
        return our_windows(self.pid).get(window)

    def test_every_drag_moves_or_sizes_its_window(self):
        owner = primary_owner()
        offered = len(self.session.events("quickbar", "quickbar:shown"))

        # The strip, by the blank part of its header, up and down twice.
        self.session.use("main")
        started = self.session.driver.invoke("meeting_start", {"target": "zoom"})
        self.assertTrue(started.get("ok", {}).get("running"), started)
        strip = self.find(lambda g: g[2] == 760 and not g[4])
        self.assertTrue(strip, self.session.log())
        self.session.use("subtitles")
        self.assertTrue(wait_until(lambda: self.session.driver.execute(
            "return !!document.querySelector('[data-page=SubtitlesWindow] header > span.flex-1')"), 15))
        for step, dy in enumerate((-110, 110, -110, 110)):
            before = our_windows(self.pid)[strip]
            at = self.element_at("subtitles", strip, "document.querySelector('header > span.flex-1')")
            after = self.hand_drag(strip, at, (0, dy), lambda g, want=before[1] + dy: g and g[1] == want)
            self.assertEqual(after[:4], (before[0], before[1] + dy) + before[2:4], f"strip drag {step + 1}")
        # Its east edge, 40 px to the right, twice: it keeps its left edge.
        for step in range(2):
            before = our_windows(self.pid)[strip]
            at = self.element_at("subtitles", strip, "document.querySelector('[data-resize=East]')")
            after = self.hand_drag(strip, at, (40, 0), lambda g, want=before[2] + 40: g and g[2] == want)
            self.assertEqual(after[:3], before[:2] + (before[2] + 40,), f"strip resize {step + 1}")
        self.assertEqual(primary_owner(), owner, "a drag of the strip selected text")

        # The popup, by its header, down and up twice.
        self.chat.select_all()
        quickbar.move_to(700, 300)
        subprocess.run([EXE, "--hotkey=auto"], env=self.session.home.env, timeout=20, check=True)
        owner = primary_owner()  # the chat's
        popup = self.find(lambda g: g[4] and g[2] < 760 and g[2] != 1040)
        self.assertTrue(popup, self.session.log())
        self.session.use("popup")
        self.assertTrue(wait_until(lambda: self.session.driver.execute("return !!document.querySelector('header')"), 15))
        for step, dy in enumerate((90, -90, 90, -90)):
            before = our_windows(self.pid)[popup]
            at = self.element_at("popup", popup, "document.querySelector('header svg')")
            after = self.hand_drag(popup, at, (0, dy), lambda g, want=before[1] + dy: g and g[1] == want)
            # Its height follows the streamed answer meanwhile.
            self.assertEqual(after[:3], (before[0], before[1] + dy, before[2]), f"popup drag {step + 1}")

        # Its south-east corner, 40 px to the right, twice.
        for step in range(2):
            before = our_windows(self.pid)[popup]
            at = self.element_at("popup", popup, "document.querySelector('[data-resize=SouthEast]')")
            after = self.hand_drag(popup, at, (40, 0), lambda g, want=before[2] + 40: g and g[2] == want)
            self.assertEqual(after[:3], before[:2] + (before[2] + 40,), f"popup resize {step + 1}")

        # No drag took a text selection, and none was offered the quick bar.
        self.assertEqual(primary_owner(), owner, "a drag of the popup selected text")
        self.assertEqual(len(self.session.events("quickbar", "quickbar:shown")), offered)
        self.session.use("main")
        self.session.driver.invoke("meeting_stop")


if __name__ == "__main__":
    unittest.main()
