"""Every drag of a header, an edge or a corner moves or sizes its window, each
time, through the real executable on openbox: the subtitles strip by its
header during a meeting, the popup by its header and by its corner. The
pointer is pressed, moved and let go through XTEST, as a mouse is, and a drag
selects no text and offers no quick bar."""
import json
import subprocess
import threading
import unittest

from Xlib import X, Xatom, display

import desktop
import test_quickbar as quickbar
from harness import EXE, scaled, wait_until
from test_over_the_strip import StripDesktop, our_windows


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


class WindowDrags(StripDesktop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.requests = MoveResizeRequests()

    @classmethod
    def tearDownClass(cls):
        cls.requests.close()
        super().tearDownClass()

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

    def drag_each(self, label, window, selector, offsets, expect, what):
        """Drags the element `selector` of the page of `label` by each of
        `offsets` in turn: after each, the window's (x, y, width) is
        `expect(before, offset)`. Heights are left out: the popup's follows
        its streamed answer meanwhile."""
        for step, offset in enumerate(offsets, 1):
            before = our_windows(self.pid)[window]
            at = self.element_at(label, window, f"document.querySelector({json.dumps(selector)})")
            want = expect(before, offset)
            after = self.hand_drag(window, at, offset, lambda g: g and g[:3] == want)
            self.assertEqual(after[:3], want, f"{what} {step}")

    def test_every_drag_moves_or_sizes_its_window(self):
        def moved(g, by):
            return (g[0] + by[0], g[1] + by[1], g[2])

        def widened(g, by):  # by its east edge or south-east corner: it keeps its left edge
            return (g[0], g[1], g[2] + by[0])

        # The chat's text is selected first, for the popup: a selection made
        # just after a drag's release would be taken for that drag's, and
        # offered the quick bar, as a mouse selection's is.
        self.chat.select_all()
        self.assertTrue(wait_until(lambda: primary_owner() not in (None, X.NONE), 5), "the chat selected nothing")
        owner = primary_owner()  # the chat's
        offered = len(self.session.events("quickbar", "quickbar:shown"))

        # The strip by the blank part of its header, up and down twice; then
        # its east edge, 40 px to the right, twice.
        self.session.use("main")
        started = self.session.driver.invoke("meeting_start", {"target": "zoom"})
        self.assertTrue(started.get("ok", {}).get("running"), started)
        strip = self.find(lambda g: g[2] == 760 and not g[4])
        self.assertTrue(strip, self.session.log())
        self.session.use("subtitles")
        self.assertTrue(wait_until(lambda: self.session.driver.execute(
            "return !!document.querySelector('[data-page=SubtitlesWindow] header > span.flex-1')"), 15))
        self.drag_each("subtitles", strip, "header > span.flex-1", [(0, -110), (0, 110)] * 2, moved, "strip drag")
        self.drag_each("subtitles", strip, "[data-resize=East]", [(40, 0)] * 2, widened, "strip resize")
        self.assertEqual(primary_owner(), owner, "a drag of the strip selected text")

        # The popup by its header, down and up twice; then its south-east
        # corner, 40 px to the right, twice.
        quickbar.move_to(700, 300)
        subprocess.run([EXE, "--hotkey=auto"], env=self.session.home.env, timeout=20, check=True)
        popup = self.find(lambda g: g[4] and g[2] < 760 and g[2] != 1040)
        self.assertTrue(popup, self.session.log())
        self.session.use("popup")
        self.assertTrue(wait_until(lambda: self.session.driver.execute("return !!document.querySelector('header')"), 15))
        self.drag_each("popup", popup, "header svg", [(0, 90), (0, -90)] * 2, moved, "popup drag")
        self.drag_each("popup", popup, "[data-resize=SouthEast]", [(40, 0)] * 2, widened, "popup resize")

        # No drag took a text selection, and none was offered the quick bar.
        self.assertEqual(primary_owner(), owner, "a drag of the popup selected text")
        self.assertEqual(len(self.session.events("quickbar", "quickbar:shown")), offered)
        self.session.use("main")
        self.session.driver.invoke("meeting_stop")


if __name__ == "__main__":
    unittest.main()
