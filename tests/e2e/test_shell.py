"""The application shell through the real executable: settings, notices, tray,
autostart and the desktop programs it starts."""
import json
import re
import os
import shutil
import subprocess
import time
import unittest

from harness import EXE, App, Home, wait_until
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
            self.assertTrue(wait_until(lambda: bus_call(home.env, "org.freedesktop.Notifications",
                                                        "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications.GetCapabilities").returncode == 0))
            for _ in range(2):
                shown = x11.wait_mapped("Sorvane")
                self.assertEqual(len(shown), 1, "only the main window is shown")
                time.sleep(0.5)  # let the toolkit finish mapping before the request arrives
                x11.request_close(shown[0])
                self.assertTrue(wait_until(lambda: not x11.mapped_windows("Sorvane"), timeout=5) or
                                (x11.request_close(shown[0]) or wait_until(lambda: not x11.mapped_windows("Sorvane"))),
                                "closing hides the window")
                self.assertIsNone(app.proc.poll(), "the application keeps running")
                time.sleep(0.5)
                # Show it again the way a later launch does.
                subprocess.run([EXE], env=home.env, timeout=20)
            self.assertTrue(wait_until(lambda: len(notices.entries()) >= 1))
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


class Tray(unittest.TestCase):
    def test_item_and_menu_reach_the_watcher(self):
        home = Home()
        watcher = FakeService("fake_watcher.py", home.env)
        self.assertTrue(wait_until(lambda: bus_call(home.env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Peer.Ping").returncode == 0))
        app = App(home, "--background")
        try:
            app.wait_ready()
            self.assertTrue(wait_until(lambda: watcher.entries()), "the tray item registers itself")
            entry = watcher.entries()[0]
            owner = entry["sender"]
            path = entry["service"] if entry["service"].startswith("/") else "/StatusNotifierItem"
            menu = bus_call(home.env, owner, path, "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", "Menu")
            self.assertEqual(menu.returncode, 0, menu.stderr)
            menu_path = menu.stdout.split("'")[1]
            layout = bus_call(home.env, owner, menu_path, "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
            self.assertEqual(layout.returncode, 0, layout.stderr)
            labels = [l for l in re.findall(r"'label': <'([^']*)'>", layout.stdout) if l]
            self.assertTrue(labels[0].startswith("Mở Sorvane"), labels)
            self.assertIn("Tạm dừng phím tắt (đến khi tắt app)", labels)
            self.assertEqual(labels[-1], "Thoát")
        finally:
            app.stop()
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
        cls.exe = os.path.join(cls.home.root, "sorvane")
        shutil.copy(EXE, cls.exe)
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
            document.addEventListener('sorvane:reply', (e) => {
              const r = JSON.parse(e.detail); if (r.id === 424242) done(JSON.parse(r.envelope));
            });
            document.dispatchEvent(new CustomEvent('sorvane:call', {detail: JSON.stringify({id: 424242,
              message: '{"cmd":"translate","args":{"requestId":1,"onEvent":{"__channel__":1},'
                     + '"request":{"text":"a","text":"b","direction":"ja_vi"}}}'})}));
        """)
        self.assertEqual(reply, {"ok": False, "error":
                                 "invalid args `request` for command `translate`: duplicate field `text`"})


if __name__ == "__main__":
    unittest.main()
