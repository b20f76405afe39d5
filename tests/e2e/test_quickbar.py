"""The quick bar through the real executable on openbox: a mouse selection in
the fake chat application offers the bar beside it, a click on the bar runs
the popup on that selection, and what the settings say decides where it comes."""
import json
import os
import re
import subprocess
import tempfile
import unittest

from Xlib import X, display

import desktop
import x11
from harness import EXE, Home, wait_until
from test_popup import PopupSession
from webdriver import Driver

TEXT = "明日の会議は10時からです\nsee you tomorrow\nthird line of the chat\nfourth line"

RECORD = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__events = [];
const names = arguments[0];
for (const name of names) ipc.addListener(name, (p) => window.__events.push(JSON.stringify({event: name, payload: p})));
Promise.all(names.map((event) => ipc.invoke("plugin:event|listen", {event, target: ipc.label}))).then(() => done(1));
"""

QUICK_ACTIONS = {"enabled": True, "appScope": "all", "apps": [], "hiddenApps": [], "display": "iconText",
                 "items": [{"id": "translate", "enabled": True}, {"id": "review", "enabled": True},
                           {"id": "reading", "enabled": True}]}


# Records the number of the bar's buttons each time its window becomes visible.
BAR_SHOWN_WITH = """
window.__barShownWith = [];
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') window.__barShownWith.push(document.querySelectorAll('[role=toolbar] button').length);
});
"""

# The size the bar's page asks its window for.
BAR_SIZE = """
const box = document.querySelector('[data-page=QuickbarWindow]').firstElementChild.getBoundingClientRect();
return [Math.ceil(box.width), Math.ceil(box.height)];
"""


def geometry(window_id):
    """(x, y, width, height) of a client window in root coordinates, or None when unmapped."""
    d = display.Display()
    try:
        w = d.create_resource_object("window", window_id)
        if w.get_attributes().map_state != X.IsViewable:
            return None
        g = w.get_geometry()
        at = w.translate_coords(d.screen().root, 0, 0)
        return (-at.x, -at.y, g.width, g.height)
    except Exception:
        return None
    finally:
        d.close()


def placed(window_id, where, timeout=15):
    """The window's geometry once `where(x, y, width, height)` holds for it (it
    may be placed again after it maps), or None at the scaled deadline."""
    found = []

    def there():
        g = geometry(window_id)
        if g and where(*g):
            found.append(g)
        return bool(found)

    wait_until(there, timeout)
    return found[0] if found else None


def process_of(home_root):
    """The pid of the app started with this HOME."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != os.path.realpath(EXE):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home_root}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            pass
    return None


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class QuickbarSession:
    """The app under WebDriver with seeded settings and desktop-entry fixtures."""

    def __init__(self, settings, env=None, secrets=()):
        self.home = Home()
        if secrets:
            self.home.keyring(secrets)
        os.makedirs(self.home.config_dir)
        with open(self.settings_path, "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, **settings}, f)
        apps = os.path.join(self.home.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "slack-fixture.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Slack Fixture\nExec=slack %U\nStartupWMClass=slack\n")
        self.data_dirs = tempfile.mkdtemp(prefix="sorvane-data-dirs-")
        os.makedirs(os.path.join(self.data_dirs, "applications"))
        # Only fixture entries are named: the machine's own folders are left out,
        # and GSettings is pointed at its schemas directly.
        self.home.env["XDG_DATA_DIRS"] = self.data_dirs
        self.home.env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"
        self.home.env.update(env or {})
        self.driver = Driver(EXE, env=self.home.env).wait_ready()
        self.handles = self.driver.handles_by_label()
        self.use("popup")
        self.driver.execute_async(RECORD, ["popup:open"])
        self.use("quickbar")
        self.driver.execute_async(RECORD, ["quickbar:shown"])

    @property
    def settings_path(self):
        return os.path.join(self.home.config_dir, "settings.json")

    def use(self, label):
        self.driver.switch_to(self.handles[label])

    def events(self, label, name):
        self.use(label)
        out = []
        for text in self.driver.execute("return window.__events"):
            entry = json.loads(text, object_pairs_hook=lambda pairs: pairs)
            if dict(entry)["event"] == name:
                out.append(dict(entry)["payload"])
        return out

    def wait_events(self, label, name, count, timeout=15):
        wait_until(lambda: len(self.events(label, name)) >= count, timeout=timeout)
        return self.events(label, name)

    def bar_window(self):
        """The quick bar's X window: ours, titled "Sorvane", mapped, and small."""
        pid = process_of(self.home.root)
        for w in desktop.client_windows():
            if desktop.window_title(w) != "Sorvane":
                continue
            g = geometry(w)
            if g and g[3] < 100 and window_pid(w) == pid:
                return w
        return None

    def wait_bar(self, timeout=10):
        found = []
        wait_until(lambda: found.append(self.bar_window()) or found[-1], timeout=timeout)
        return found[-1] if found else None

    log = PopupSession.log

    def close(self):
        self.driver.quit()
        self.home.cleanup()
        subprocess.run(["rm", "-rf", self.data_dirs], check=False)


def window_pid(window_id):
    d = display.Display()
    try:
        w = d.create_resource_object("window", window_id)
        prop = w.get_full_property(d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
        return prop.value[0] if prop else None
    except Exception:
        return None
    finally:
        d.close()


def pointer():
    d = display.Display()
    try:
        p = d.screen().root.query_pointer()
        return (p.root_x, p.root_y)
    finally:
        d.close()


def move_to(x, y):
    """Moves the pointer and waits until it is there (xdotool's --sync waits
    forever when it is there already)."""
    if pointer() != (x, y):
        desktop.xdotool("mousemove", "--sync", x, y)


LINE = 17  # the text view's line height is a little more than this at the default font


class QuickBar(unittest.TestCase):
    def setUp(self):
        self.wm = desktop.WindowManager().__enter__()
        self.chat = desktop.FakeChat(text=TEXT)
        desktop.xdotool("windowmove", "--sync", self.chat.window, 300, 400)
        self.assertTrue(wait_until(lambda: abs((geometry(self.chat.window) or (0, 0))[1] - 400) < 60, 15))
        self.origin = geometry(self.chat.window)[:2]

    def tearDown(self):
        self.chat.close()
        self.wm.__exit__(None, None, None)

    def drag(self, x0, y0, x1, y1, selects=None):
        """A drag from (x0, y0) to (x1, y1). With `selects`, a test of what the
        chat's selection (PRIMARY) holds, the button is let go only once the
        chat has selected that, as a user lets go once the text shows
        selected: a bar offered at a release that came first reads the
        selection from before the drag (or none), and the hint is of that."""
        move_to(x0, y0)
        desktop.xdotool("mousedown", 1)
        move_to(x0 + 1, y0)
        move_to((x0 + x1) // 2, (y0 + y1) // 2)
        move_to(x1, y1)
        if selects:
            self.assertTrue(wait_until(lambda: selects(desktop.clipboard_text("PRIMARY") or ""), 10),
                            desktop.clipboard_text("PRIMARY"))
        desktop.xdotool("mouseup", 1)

    def line_y(self, n):
        return self.origin[1] + 8 + n * LINE

    def col_x(self, offset):
        return self.origin[0] + offset

    def test_drag_offers_the_bar_and_a_click_runs_the_popup(self):
        session = QuickbarSession({"quickActions": QUICK_ACTIONS})
        self.chat.activate()  # above the main window
        try:
            pid = process_of(session.home.root)
            self.assertIn("selection-x11", thread_names(pid))
            self.assertIn("selection-watch", thread_names(pid))

            # A downward drag over three lines: the bar goes below the pointer.
            x1, y1 = self.col_x(120), self.line_y(2)
            self.drag(self.col_x(5), self.line_y(0), x1, y1,
                      selects=lambda t: "会議は10時からです\nsee you tomorrow" in t)
            shown = session.wait_events("quickbar", "quickbar:shown", 1)
            self.assertEqual(len(shown), 1, session.log())
            self.assertEqual(shown[0], [("exe", "slack"), ("name", "Slack Fixture"), ("japanese", True)])
            bar = session.wait_bar()
            self.assertTrue(bar, session.log())
            self.assertTrue(placed(bar, lambda x, y, w, h: abs(x - (x1 - 12)) <= 1 and abs(y - (y1 + 16)) <= 1),
                            geometry(bar))

            # The reverse drag puts it above: its bottom 16 px over the pointer.
            x1, y1 = self.col_x(20), self.line_y(0)
            self.drag(self.col_x(120), self.line_y(2), x1, y1)
            session.wait_events("quickbar", "quickbar:shown", 2)
            at = placed(bar, lambda x, y, w, h: abs(y + h - (y1 - 16)) <= 1)
            self.assertTrue(at, geometry(bar))

            # A click on the bar's first button (translate) hides it and runs the popup there.
            x, y, w, h = at
            move_to(x + 20, y + h // 2)
            desktop.xdotool("click", 1)
            self.assertTrue(wait_until(lambda: geometry(bar) is None, 15), "the bar hides")
            opened = session.wait_events("popup", "popup:open", 1, timeout=20)
            self.assertEqual(len(opened), 1, session.log())
            payload = dict(opened[0])
            self.assertEqual(payload["app"], "slack")
            self.assertIn("会議は10時からです\nsee you tomorrow", payload["text"])
            self.assertIsNone(payload["error"])
            # The popup is placed by the span of the gesture (from line 0 to line 2), not by the pointer.
            by_span = (rf"anchor (Below {{ top: {self.line_y(2) + 16} }}|Above {{ bottom: {self.line_y(0) - 16} }})")
            for line in (r"Auto in slack \(Slack\)", r"popup shown at \([\d.]+, [\d.]+\) size [\d.]+x[\d.]+ " + by_span):
                self.assertTrue(wait_until(lambda: re.search(line, session.log()), 10), session.log())

            # A new drag shows the bar; a click elsewhere hides it.
            session.use("popup")
            session.driver.invoke("popup_hide")
            move_to(self.col_x(400), self.line_y(3))  # a plain click clears the selection first:
            desktop.xdotool("click", 1)  # a press on selected text would drag it instead
            self.drag(self.col_x(5), self.line_y(1), self.col_x(100), self.line_y(1),
                      selects=lambda t: t and t in "see you tomorrow")
            session.wait_events("quickbar", "quickbar:shown", 3)
            self.assertTrue(session.wait_bar())
            shown = session.events("quickbar", "quickbar:shown")
            self.assertEqual(dict(shown[2])["japanese"], False)
            move_to(700, 650)
            desktop.xdotool("click", 1)
            self.assertTrue(wait_until(lambda: session.bar_window() is None, 15), "a click elsewhere hides the bar")

            # running_apps lists the chat app by its display name, never this program.
            apps = session.driver.invoke("running_apps")["ok"]
            self.assertIn({"exe": "slack", "name": "Slack Fixture"}, apps)
            self.assertNotIn(os.path.basename(EXE), [a["exe"] for a in apps])
        finally:
            session.close()

    def test_bars_of_other_widths_come_up_at_their_place_and_size_drawn(self):
        # Japanese and English selections in turn: the Japanese bar has one
        # button more. Each bar maps where it belongs at its own size, with
        # its own buttons, never first at the size of the bar before. Each
        # selection: its line, what it selects, the bar's buttons (its
        # actions and the dismiss button).
        japanese = (0, lambda t: "明日" in t, 4)
        english = (1, lambda t: t and t in "see you tomorrow", 3)
        with x11.Geometries() as watch:
            session = QuickbarSession({"quickActions": QUICK_ACTIONS})
            self.chat.activate()  # above the main window
            try:
                session.use("quickbar")
                session.driver.execute(BAR_SHOWN_WITH)
                widths = []
                for n, (line, selects, buttons) in enumerate([japanese, english] * 2 + [japanese], 1):
                    x1, y1 = self.col_x(100), self.line_y(line)
                    self.drag(self.col_x(5), y1, x1, y1, selects=selects)
                    session.wait_events("quickbar", "quickbar:shown", n)
                    bar = session.wait_bar()
                    self.assertTrue(bar, session.log())
                    # Settled: the window has the page's size, its bottom 16 px over the pointer.
                    session.use("quickbar")
                    size = session.driver.execute(BAR_SIZE)
                    at = placed(bar, lambda x, y, w, h: (w, h) == tuple(size) and x == x1 - 12 and y + h == y1 - 16)
                    self.assertTrue(at, (geometry(bar), size))
                    with self.subTest(offer=n):
                        self.assertEqual((watch.maps_of(bar)[-1], session.driver.execute("return window.__barShownWith")[n - 1:]),
                                         ([at], [buttons]))
                    widths.append(at[2])
                    move_to(700, 650)
                    desktop.xdotool("click", 1)
                    self.assertTrue(wait_until(lambda: session.bar_window() is None, 15))
                self.assertEqual(len(set(widths[0::2])), 1, widths)
                self.assertGreater(widths[0], widths[1])
            finally:
                session.close()

    def test_hide_item_and_pause_stop_the_offers(self):
        session = QuickbarSession({"quickActions": QUICK_ACTIONS})
        self.chat.activate()  # above the main window
        try:
            self.drag(self.col_x(5), self.line_y(0), self.col_x(120), self.line_y(0))
            session.wait_events("quickbar", "quickbar:shown", 1)
            self.assertTrue(session.wait_bar())
            session.use("quickbar")
            session.driver.execute("document.querySelector('[aria-haspopup=menu]').click()")
            session.driver.execute("document.querySelector('[role=menuitem]').click()")

            def hidden_apps():
                with open(session.settings_path, encoding="utf-8") as f:
                    return json.load(f).get("quickActions", {}).get("hiddenApps")

            self.assertTrue(wait_until(lambda: hidden_apps() == [{"exe": "slack", "name": "Slack Fixture"}], 15),
                            hidden_apps())
            self.assertTrue(wait_until(lambda: session.bar_window() is None, 15))

            # A drag while hidden offers nothing (a bounded wait: nothing else
            # tells that no offer is coming); undone, the next drag offers again.
            def no_new_offer(count):
                return not wait_until(lambda: len(session.events("quickbar", "quickbar:shown")) > count, 1.5)

            self.drag(self.col_x(5), self.line_y(1), self.col_x(120), self.line_y(1))
            self.assertTrue(no_new_offer(1))
            with open(session.settings_path, encoding="utf-8") as f:
                record = json.load(f)
            record["quickActions"]["hiddenApps"] = []
            session.use("main")
            session.driver.invoke("settings_set", {"value": record})
            self.drag(self.col_x(5), self.line_y(2), self.col_x(120), self.line_y(2))
            self.assertEqual(len(session.wait_events("quickbar", "quickbar:shown", 2)), 2)

            # Paused hotkeys stop the offers the same way.
            record["hotkeysPaused"] = True
            session.use("main")
            session.driver.invoke("settings_set", {"value": record})
            self.drag(self.col_x(5), self.line_y(0), self.col_x(120), self.line_y(0))
            self.assertTrue(no_new_offer(2))
            record["hotkeysPaused"] = False
            session.use("main")
            session.driver.invoke("settings_set", {"value": record})
            self.drag(self.col_x(5), self.line_y(1), self.col_x(120), self.line_y(1))
            self.assertEqual(len(session.wait_events("quickbar", "quickbar:shown", 3)), 3)

            # Closed by the window manager, the bar no longer counts as shown: a
            # double click on the text where it was still offers it.
            x1, y1 = self.col_x(40), self.line_y(2)
            self.drag(self.col_x(5), self.line_y(0), x1, y1)
            session.wait_events("quickbar", "quickbar:shown", 4)
            bar = session.wait_bar()
            at = placed(bar, lambda x, y, w, h: abs(x - (x1 - 12)) <= 1 and abs(y - (y1 + 16)) <= 1)
            self.assertTrue(at, geometry(bar))
            x, y, w, h = at
            # The close is asked again until the bar is gone: on a loaded
            # machine a request can reach the bar while it is still being shown.
            def closed():
                x11.request_close(bar)
                return wait_until(lambda: geometry(bar) is None, 1)

            self.assertTrue(wait_until(closed, 10))
            move_to(x + 10, y + 6)
            desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            self.assertEqual(len(session.wait_events("quickbar", "quickbar:shown", 5)), 5)
        finally:
            session.close()


class WaylandMode(unittest.TestCase):
    def test_no_watch_thread_and_one_log_line(self):
        session = QuickbarSession({"quickActions": QUICK_ACTIONS},
                                  env={"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11"})
        try:
            pid = process_of(session.home.root)
            self.assertTrue(wait_until(lambda: "not an X11 session: no quick toolbar" in session.log(), 10))
            self.assertEqual(session.log().count("not an X11 session: no quick toolbar"), 1)
            names = thread_names(pid)
            self.assertNotIn("selection-x11", names)
            self.assertNotIn("selection-watch", names)
            session.use("main")
            self.assertEqual(session.driver.invoke("running_apps"), {"ok": []})
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
