"""The subtitle bar through the real program: the app is a Wayland client of a
headless weston while DISPLAY names the test session's X server, so showing
the subtitles starts the bar process, whose window maps on the X server. The
bar's page is read from the pixels it draws and clicked through XTest; the
main process is read and driven through WebDriver."""
import json
import os
import subprocess
import unittest

from harness import EXE, Home, app_log, end_process, wait_until
from webdriver import Driver

SOCKET = "wayland-sorvane"
BACKGROUND = (0x16, 0x17, 0x1B)  # the strip's default background
HEADER = 36

SCENARIO = [
    {"out": {"type": "needKey"}},
    {"wait": "key"},
    {"out": {"type": "ready", "loadMs": 3}},
    {"out": {"type": "source", "app": "zoom", "mode": "app"}},
    {"wait": "pause"},
    {"out": {"type": "paused"}},
    {"wait": "resume"},
    {"out": {"type": "resumed"}},
    {"out": {"type": "final", "seq": 1, "text": "今日の会議を始めましょう、よろしくお願いします", "lang": "ja", "start": 0.5, "end": 2}},
    {"out": {"type": "translation", "seq": 1, "text": "Chúng ta bắt đầu cuộc họp hôm nay nhé", "done": True}},
]


# ------------------------------------------------------------------ processes

def _stat(pid):
    """(parent pid, state, start time) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[1]), fields[0], int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def _argv(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def descendants(pid):
    """Every living process under `pid`, as (pid, start time)."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit() and (st := _stat(int(name))) and st[1] != "Z":
            parents.setdefault(st[0], []).append((int(name), st[2]))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def alive(proc):
    st = _stat(proc[0])
    return st is not None and st[1] != "Z" and st[2] == proc[1]


# ------------------------------------------------------------------ the X server

def strip_window():
    """The id of the mapped subtitles strip on the X server, or None."""
    from Xlib import X, display
    d = display.Display()
    try:
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable and w.get_wm_name() == "Sorvane":
                    return w.id
            except Exception:
                continue
        return None
    finally:
        d.close()


class Picture:
    """What a window shows: its position on the screen and its pixels."""

    def __init__(self, window_id):
        from Xlib import X, display
        d = display.Display()
        try:
            w = d.create_resource_object("window", window_id)
            g = w.get_geometry()
            at = w.translate_coords(d.screen().root, 0, 0)
            self.x, self.y = -at.x, -at.y
            self.width, self.height = g.width, g.height
            self.data = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            d.close()

    def ink(self, x, y):
        """Whether the pixel stands out from the background (pixels are B, G, R, pad)."""
        i = (y * self.width + x) * 4
        b, g, r = self.data[i], self.data[i + 1], self.data[i + 2]
        return max(abs(r - BACKGROUND[0]), abs(g - BACKGROUND[1]), abs(b - BACKGROUND[2])) > 60

    def background_at(self, x, y):
        i = (y * self.width + x) * 4
        return (self.data[i + 2], self.data[i + 1], self.data[i]) == BACKGROUND

    def inked_columns(self, top, bottom, left=0, right=None):
        right = self.width if right is None else right
        return [x for x in range(left, right) if any(self.ink(x, y) for y in range(top, bottom))]

    def header_buttons(self):
        """The header's drawings right of the middle, right to left, as column ranges."""
        columns = self.inked_columns(8, HEADER - 8, self.width // 2)
        groups = []
        for x in columns:
            if groups and x - groups[-1][1] <= 4:
                groups[-1][1] = x
            else:
                groups.append([x, x])
        return [tuple(g) for g in reversed(groups)]

    def text_ink(self):
        """How many columns of the upper and of the lower half of the text area hold something drawn."""
        top, bottom = HEADER, self.height - 10
        middle = (top + bottom) // 2
        return (len(self.inked_columns(top, middle - 4, 5, self.width - 5)),
                len(self.inked_columns(middle + 4, bottom, 5, self.width - 5)))

    def pressable(self, button):
        """Whether a header button (its column range) is drawn as one that can be pressed: a disabled
        one is drawn faint (its brightest channel about 107 over the default background, against 209)."""
        left, right = button
        return max(self.data[(y * self.width + x) * 4 + c]
                   for y in range(6, HEADER - 6) for x in range(left, right + 1) for c in range(3)) > 160

    def region(self, left, top, right, bottom):
        return b"".join(self.data[(y * self.width + left) * 4:(y * self.width + right) * 4] for y in range(top, bottom))


def pointer(x, y, click=False):
    from Xlib import X, display
    from Xlib.ext import xtest
    d = display.Display()
    try:
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        if click:
            xtest.fake_input(d, X.ButtonPress, 1)
            xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
    finally:
        d.close()


# ------------------------------------------------------------------ the session

class BarOnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("needs an X server (run under scripts/in-test-session)")
        cls.home = Home()
        env = cls.home.env
        cls.home.keyring([("soniox-api-key", "sx-own-key")])
        cls.scenario = os.path.join(cls.home.root, "meeting.jsonl")
        with open(cls.scenario, "w", encoding="utf-8") as f:
            f.writelines(json.dumps(step, ensure_ascii=False) + "\n" for step in SCENARIO)
        env["SORVANE_LISTENER_WAV"] = cls.scenario
        env.pop("SORVANE_SUBTITLES_BAR", None)
        os.makedirs(cls.home.config_dir, exist_ok=True)
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "popupTipShown": True, "language": "vi", "meetingSubtitles": True,
                       "aiProvider": "openai"}, f)
        cls.weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config",
                                       "--idle-time=0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 10):
            end_process(cls.weston)
            raise RuntimeError("weston did not start")
        # A Wayland session that also has an X server: DISPLAY stays.
        env.pop("XDG_CURRENT_DESKTOP", None)
        env.update({"WAYLAND_DISPLAY": SOCKET, "GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})
        cls.driver = Driver(EXE, env=env).wait_ready()
        cls.driver.switch_to(cls.driver.handles_by_label()["main"])
        cls.app = next(pid for pid, _ in descendants(cls.driver.proc.pid) if "--automation" in _argv(pid))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        end_process(cls.weston)
        cls.home.cleanup()

    def state(self):
        return self.driver.invoke("meeting_state")["ok"]

    def bars(self):
        return [p for p in descendants(self.app) if "--subtitles-bar" in _argv(p[0])]

    def started_bar(self):
        """The one bar process, once its window is mapped and its page has drawn the header's buttons."""
        self.assertTrue(wait_until(lambda: strip_window() is not None, 30), app_log(self.home))
        self.assertEqual(len(self.bars()), 1)
        bar = self.bars()[0]
        # The Sorvane executable with the single argument, not on Wayland.
        self.assertEqual(_argv(bar[0])[1:], ["--subtitles-bar"])
        with open(f"/proc/{bar[0]}/environ", "rb") as f:
            environ = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        self.assertEqual(environ.get(b"GDK_BACKEND"), b"x11")
        self.assertNotIn(b"WAYLAND_DISPLAY", environ)
        self.assertTrue(wait_until(lambda: len(Picture(strip_window()).header_buttons()) >= 5, 30))
        return bar

    def assert_ended(self, bar, family):
        self.assertTrue(wait_until(lambda: not alive(bar), 20), "the bar process ended")
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in family), 20),
                        [(p, _argv(p[0])) for p in family if alive(p)])
        self.assertTrue(wait_until(lambda: strip_window() is None, 10))
        self.assertEqual(self.bars(), [])

    def click(self, picture, button):
        """Clicks the header's `button` (counted from the right), then moves the pointer off the strip."""
        left, right = picture.header_buttons()[button]
        pointer(picture.x + (left + right) // 2, picture.y + HEADER // 2, click=True)
        pointer(0, 0)

    def test_the_bar_shows_the_meeting_and_relays_its_commands(self):
        self.assertEqual(self.bars(), [])
        pointer(0, 0)
        self.assertTrue(self.driver.invoke("meeting_start", {"target": "zoom"})["ok"]["running"])
        bar = self.started_bar()
        family = descendants(bar[0])
        self.assertTrue(any("WebKitWebProcess" in " ".join(_argv(p[0])) for p in family), family)

        # Pause from the bar's page, once its button can be pressed (the page has the running meeting's
        # state): the command reaches the main process, the listener is told, and the state coming back
        # turns the button into Play.
        def pausable():
            p = Picture(strip_window())
            return p.text_ink() == (0, 0) and p.pressable(p.header_buttons()[3])
        self.assertTrue(wait_until(pausable, 10), "nothing heard yet, and the pause button pressable")
        shot = Picture(strip_window())
        pause = shot.header_buttons()[3]
        before = shot.region(pause[0], 6, pause[1] + 1, HEADER - 6)
        self.click(shot, 3)
        self.assertTrue(wait_until(lambda: self.state()["paused"], 15), app_log(self.home))
        self.assertIn("pause", [m.get("type") for m in self.listener_inputs()])

        def shows_paused():
            p = Picture(strip_window())
            return p.region(pause[0], 6, pause[1] + 1, HEADER - 6) != before and p.text_ink()[0] > 150
        self.assertTrue(wait_until(shows_paused, 10), "the paused notice and the play button")

        # Resume: the listener then hears a sentence, which the bar's page draws
        # as the heard line at the bottom and its translation above it.
        paused = Picture(strip_window())
        self.click(paused, 3)
        self.assertTrue(wait_until(lambda: not self.state()["paused"], 15))
        self.assertIn("resume", [m.get("type") for m in self.listener_inputs()])

        self.assertTrue(wait_until(lambda: min(Picture(strip_window()).text_ink()) > 150, 20), app_log(self.home))
        self.assertEqual(len(self.driver.invoke("meeting_sentences", {"id": self.state()["meetingId"]})["ok"]), 1)

        # Its close button stops the meeting in the main process and, once that call is answered, hides the
        # strip, which ends the bar with its web processes (the main process's meeting_stop hides nothing).
        self.click(Picture(strip_window()), 0)
        self.assertTrue(wait_until(lambda: not self.state()["running"], 15), app_log(self.home))
        self.assert_ended(bar, family)
        self.assertTrue(wait_until(lambda: "subtitle bar ended: exit status 0" in app_log(self.home), 10),
                        app_log(self.home))

        # The subtitles hotkey starts the next meeting with a fresh bar and stops it again, which hides the
        # subtitles: the main process closes the bar's input and the bar ends.
        self.hotkey()
        self.assertTrue(wait_until(lambda: self.state()["running"], 15), app_log(self.home))
        second = self.started_bar()
        self.assertNotEqual(second, bar)
        family = descendants(second[0])
        self.hotkey()
        self.assert_ended(second, family)
        self.assertTrue(wait_until(lambda: not self.state()["running"], 15), app_log(self.home))
        self.assertTrue(wait_until(lambda: app_log(self.home).count("subtitle bar ended: exit status 0") == 2, 10),
                        app_log(self.home))
        self.assertNotIn("subtitle bar said", app_log(self.home))

    def hotkey(self):
        """A forwarded launch with the subtitles action, as the desktop's shortcut runs it."""
        env = dict(self.home.env)
        self.assertEqual(subprocess.run([EXE, "--hotkey=subtitles"], env=env, timeout=20).returncode, 0)

    def listener_inputs(self):
        path = self.scenario + ".log"
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            rows = [json.loads(line) for line in f]
        out = []
        for row in rows:
            try:
                out.append(json.loads(row["stdin"]))
            except (KeyError, ValueError):
                continue
        return out


if __name__ == "__main__":
    unittest.main()
