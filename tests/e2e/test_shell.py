"""The application shell through the real executable: settings, notices, tray,
autostart and the desktop programs it starts."""
import json
import re
import os
import subprocess
import time
import unittest

from harness import EXE, App, Home, copy_program, expect, wait_until
from webdriver import Driver
import x11

FIXTURES = os.path.join(os.environ.get("SORVANE_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures")),
                        "shell")


class FakeService:
    """One of the python D-Bus stand-ins, recording into a file."""

    def __init__(self, script, env):
        self.record = os.path.join(env["HOME"], os.path.basename(script) + ".jsonl")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, script), self.record], env=env)

    def entries(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def bus_call(env, dest, path, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           *args], capture_output=True, text=True, env=env, timeout=10)


class ClosingTheMainWindow(unittest.TestCase):
    def test_hides_it_and_tells_once_ever(self):
        home = Home()
        notices = FakeService("fake_notifications.py", home.env)
        app = App(home)
        try:
            app.wait_ready()
            expect(lambda: bus_call(home.env, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications.GetCapabilities").returncode == 0,
                   "the stand-in notification service to answer")
            for _ in range(2):
                shown = x11.wait_mapped("Sorvane")
                self.assertEqual(len(shown), 1, "only the main window is shown")
                self.assertTrue(x11.close_window(shown[0], "Sorvane"),
                                "waited for the main window to unmap after a close request")
                self.assertIsNone(app.proc.poll(), "the application keeps running")
                time.sleep(0.5)
                # Show it again the way a later launch does.
                subprocess.run([EXE], env=home.env, timeout=20)
            expect(lambda: len(notices.entries()) >= 1, "the still-running notice")
            time.sleep(0.5)
            entries = notices.entries()
            self.assertEqual(len(entries), 1, "the notice is shown only the first time")
            notice = entries[0]
            self.assertEqual(notice["signature"], "susssasa{sv}i")
            self.assertEqual(notice["app_name"], "Sorvane")
            self.assertIn("Ctrl+Alt+M", notice["body"])
            with open(os.path.join(home.config_dir, "settings.json"), encoding="utf-8") as f:
                self.assertTrue(json.load(f)["trayNoticeShown"])
        finally:
            app.stop()
            notices.stop()
            home.cleanup()


class StartVisibility(unittest.TestCase):
    def test_onboarded_background_start_stays_hidden_until_the_main_hotkey(self):
        home = Home()
        os.makedirs(home.config_dir)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "hotkeysPaused": True}, f)
        app = App(home, "--background")
        try:
            app.wait_ready()
            time.sleep(2)
            self.assertEqual(x11.mapped_windows("Sorvane"), [], "an onboarded autostart shows no window")
            with open(os.path.join(home.config_dir, "settings.json"), encoding="utf-8") as f:
                self.assertFalse(json.load(f)["hotkeysPaused"], "every start resumes the hotkeys")
            forward = subprocess.run([EXE, "--hotkey=main"], env=home.env, timeout=20)
            self.assertEqual(forward.returncode, 0)
            self.assertEqual(len(x11.wait_mapped("Sorvane")), 1, "the main hotkey shows the main window")
        finally:
            app.stop()
            home.cleanup()


class TrayItem:
    """The tray icon as a tray host sees it, over dbus-python on the test's bus."""

    def __init__(self, env, bus_name):
        import dbus
        import dbus.mainloop.glib
        from gi.repository import GLib
        self.dbus, self.context = dbus, GLib.MainContext.default()
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"],
                                          mainloop=dbus.mainloop.glib.DBusGMainLoop())
        self.item = self.bus.get_object(bus_name, "/StatusNotifierItem")
        self.signals = []
        self.bus.add_signal_receiver(lambda *a, member=None: self.signals.append(member),
                                     dbus_interface="org.kde.StatusNotifierItem", bus_name=bus_name,
                                     member_keyword="member")
        self.menu = self.bus.get_object(bus_name, self.get("Menu"))

    def pump(self):
        while self.context.iteration(False):
            pass

    def get(self, name):
        return self.item.Get("org.kde.StatusNotifierItem", name, dbus_interface=self.dbus.PROPERTIES_IFACE)

    def tooltip(self):
        return str(self.get("ToolTip")[2])

    def layout(self):
        """One line per visible item: indent per submenu, [x]/[ ] for check items,
        "---" for separators, (disabled); and the item ids by label."""
        _, root = self.menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        lines, ids = [], {}

        def walk(node, depth):
            for child in node[2]:
                cid, props, _ = child
                if not props.get("visible", True):
                    continue
                if props.get("type") == "separator":
                    line = "---"
                else:
                    label = str(props.get("label", ""))
                    ids[label] = int(cid)
                    tick = {1: "[x] ", 0: "[ ] "}.get(int(props.get("toggle-state", 0))) if props.get("toggle-type") else ""
                    line = tick + label + ("" if props.get("enabled", True) else " (disabled)")
                lines.append("  " * depth + line)
                walk(child, depth + 1)

        walk(root, 0)
        return lines, ids

    def click(self, label):
        ids = self.layout()[1]
        self.menu.Event(ids[label], "clicked", self.dbus.Int32(0, variant_level=1), self.dbus.UInt32(0),
                        dbus_interface="com.canonical.dbusmenu")


def focused_window():
    from Xlib import display
    d = display.Display()
    try:
        window = d.get_input_focus().focus
        # The toolkit may focus a child of the top-level window; report the top level.
        root = d.screen().root
        while hasattr(window, "query_tree"):
            parent = window.query_tree().parent
            if not parent or parent.id == root.id:
                return window.id
            window = parent
        return None
    finally:
        d.close()


MENU_JA = ["Sorvane を開く\tCtrl+Alt+M", "翻訳AI", "  ---", "  AI・モデルを追加…",
           "[ ] ショートカットを一時停止（アプリ終了まで）", "---", "終了"]
MENU_VI = ["Mở Sorvane\tCtrl+Alt+M", "AI dịch", "  ---", "  Thêm AI hoặc model…",
           "[ ] Tạm dừng phím tắt (đến khi tắt app)", "---", "Thoát"]


def fixed_items(layout):
    """The menu without the AI choices (their availability follows the keys and tools found)."""
    return [line for line in layout if not line.startswith("  [")]


class Tray(unittest.TestCase):
    def test_the_tray_host_sees_the_item_its_menu_and_its_clicks(self):
        home = Home()
        os.makedirs(home.config_dir)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "ja"}, f)
        driver = Driver(EXE, env=home.env).wait_ready()
        # No tray host at start: the item waits and registers with the one that comes.
        watcher = FakeService("fake_watcher.py", home.env)
        try:
            expect(lambda: watcher.entries(), "the item to register with a watcher that comes later")
            entry = watcher.entries()[0]
            self.assertRegex(entry["service"], r"^org\.kde\.StatusNotifierItem-\d+-\d+$")
            tray = TrayItem(home.env, entry["service"])
            self.assertEqual(tray.get("Id"), "main")
            self.assertFalse(tray.get("ItemIsMenu"), "a left click must reach the item")
            self.assertEqual(tray.tooltip(), "Sorvane")
            width, height, argb = tray.get("IconPixmap")[0]
            self.assertEqual(len(argb), width * height * 4, "the window icon as ARGB32 pixels")
            self.assertEqual(fixed_items(tray.layout()[0]), MENU_JA)
            self.assertEqual(tray.layout()[0][2:4], ["  [x] Claude Sonnet", "  [ ] Claude Haiku"])

            driver.invoke("settings_set", {"value": {"onboarded": True, "language": "vi"}})
            expect(lambda: fixed_items(tray.layout()[0]) == MENU_VI, "the menu in Vietnamese")

            # A left click (Activate) brings back the closed main window, focused.
            shown = x11.wait_mapped("Sorvane")
            self.assertEqual(len(shown), 1)
            self.assertTrue(x11.close_window(shown[0], "Sorvane"),
                            "waited for the main window to unmap after a close request")
            tray.item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
            self.assertEqual(x11.wait_mapped("Sorvane"), shown)
            expect(lambda: focused_window() == shown[0], "the main window to have the focus after Activate", 5)

            # Pausing from the menu: the tick, the setting and the tooltip follow, with NewToolTip.
            tray.click("Tạm dừng phím tắt (đến khi tắt app)")
            expect(lambda: tray.tooltip() == "Sorvane (đang tạm dừng phím tắt)", "the paused tooltip")
            expect(lambda: tray.pump() or "NewToolTip" in tray.signals, "the NewToolTip signal")
            self.assertIn("[x] Tạm dừng phím tắt (đến khi tắt app)", tray.layout()[0])
            self.assertTrue(driver.invoke("settings_get")["ok"]["hotkeysPaused"])
        finally:
            driver.quit()
            watcher.stop()
            home.cleanup()


class ThroughThePages(unittest.TestCase):
    """Commands of the shell called by a page of the real app."""

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.fakes = os.path.join(cls.home.root, "fake-bin")
        os.makedirs(cls.fakes)
        for name in ["xdg-open", "xdg-mime", "x-terminal-emulator", "gnome-terminal", "konsole", "xterm"]:
            os.symlink(os.path.join(FIXTURES, "bin", "record-argv"), os.path.join(cls.fakes, name))
        cls.home.env["PATH"] = cls.fakes + ":" + cls.home.env["PATH"]
        cls.home.env["SORVANE_FAKE_DIR"] = cls.fakes
        cls.home.env["FAKE_XDG_MIME_OUTPUT"] = "slack.desktop\n"
        # No Claude tool on this machine: a translation reports it as not installed.
        os.remove(os.path.join(cls.home.tools, "bin", "claude"))
        # A copy outside the build tree, so the autostart entry is managed.
        cls.exe = copy_program(cls.home.root)
        cls.driver = Driver(cls.exe, env=cls.home.env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def recorded(self, name):
        path = os.path.join(self.fakes, name + ".args")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode().split("\0")[:-1]

    def test_settings_round_trip(self):
        d = self.driver
        got = d.invoke("settings_get")["ok"]
        self.assertIn(got["language"], ("vi", "ja"))
        self.assertEqual(got["hotkeys"]["auto"], "Ctrl+Alt+J")
        saved = d.invoke("settings_set", {"value": {"theme": "dark", "retentionMonths": 6, "language": "ja"}})
        self.assertEqual(saved, {"ok": {"failedHotkeys": [], "autostartBlocked": False}})
        with open(os.path.join(self.home.config_dir, "settings.json"), "rb") as f:
            self.assertEqual(f.read(), b'{\n  "language": "ja",\n  "retentionMonths": 6,\n  "theme": "dark"\n}')
        self.assertEqual(d.invoke("settings_get")["ok"]["theme"], "dark")

    def test_autostart_entry_follows_the_setting(self):
        entry = os.path.join(self.home.env["XDG_CONFIG_HOME"], "autostart", "Sorvane.desktop")
        self.assertTrue(wait_until(lambda: os.path.exists(entry)), "on by default")
        with open(entry, encoding="utf-8") as f:
            content = f.read()
        self.assertIn("--background", content)
        self.assertIn(self.exe, content)
        self.driver.invoke("settings_set", {"value": {"autostart": False}})
        self.assertFalse(os.path.exists(entry))
        self.driver.invoke("settings_set", {"value": {"autostart": True}})
        self.assertTrue(os.path.exists(entry))

    def test_chat_apps_and_help_pages_use_the_desktop_programs(self):
        d = self.driver
        self.assertEqual(d.invoke("chat_apps_installed"), {"ok": ["teams", "slack"]})
        self.assertEqual(self.recorded("xdg-mime")[:3], ["query", "default", "x-scheme-handler/slack"])
        self.assertEqual(d.invoke("open_chat_app", {"app": "slack"}), {"ok": None})
        self.assertTrue(wait_until(lambda: self.recorded("xdg-open") == ["slack://open"]))
        self.assertIn("err", d.invoke("open_chat_app", {"app": "Slack"}))

    def test_translate_reports_the_missing_tool(self):
        d = self.driver
        events = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__SORVANE_IPC__;
            const seen = [];
            const id = ipc.channel((m) => { seen.push(m); if (m.type === 'error' || m.type === 'done') done(JSON.stringify(seen)); });
            ipc.invoke('next_request_id', {}).then((rid) => ipc.invoke('translate', {
              requestId: rid, onEvent: {__channel__: id},
              request: {text: 'こんにちは', direction: 'ja_vi', keigo: 'polite'}})).catch((e) => done(JSON.stringify(String(e))));
        """)
        events = json.loads(events)
        self.assertIsInstance(events, list, events)
        self.assertEqual(events[-1]["type"], "error")
        self.assertEqual(events[-1]["kind"], "not_installed")

    def test_a_key_given_twice_is_refused(self):
        reply = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            document.addEventListener('sorvane:reply:424242', (e) => done(JSON.parse(e.detail)), {once: true});
            document.dispatchEvent(new CustomEvent('sorvane:call', {detail: JSON.stringify({id: 424242,
              message: '{"cmd":"translate","args":{"requestId":1,"onEvent":{"__channel__":1},'
                     + '"request":{"text":"a","text":"b","direction":"ja_vi"}}}'})}));
        """)
        self.assertEqual(reply, {"ok": False, "error":
                                 "invalid args `request` for command `translate`: duplicate field `text`"})


if __name__ == "__main__":
    unittest.main()
