"""The portals through the real executable in a Wayland-mode session over
Xvfb, against tests/fixtures/portal/fake_portal.py: the paste permission and
its token file, the portal paste of popup_apply, and the hotkeys bound through
the global-shortcuts portal."""
import json
import os
import stat
import subprocess
import unittest

from gi.repository import GLib

from harness import EXE, FIXTURES, Home, app_log, wait_until
from webdriver import Driver

PORTAL = os.path.join(FIXTURES, "portal", "fake_portal.py")

LISTEN = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__desktop = [];
ipc.addListener("hotkeys:desktop", (p) => window.__desktop.push(JSON.stringify(p)));
ipc.invoke("plugin:event|listen", {event: "hotkeys:desktop", target: ipc.label}).then(() => done(1));
"""


class PortalSession:
    def __init__(self, portal=None):
        self.home = Home()
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "popupTipShown": True}, f)
        self.home.env.update({"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11", "SORVANE_SHORTCUTS": "portal"})
        self.home.env.pop("WAYLAND_DISPLAY", None)
        self.scenario_path = os.path.join(self.home.root, "portal.json")
        self.record_path = os.path.join(self.home.root, "portal.jsonl")
        self.scenario(portal or {})
        self.portal = subprocess.Popen(["/usr/bin/python3", PORTAL, self.scenario_path, self.record_path],
                                       env=self.home.env, stdout=subprocess.PIPE, text=True)
        assert self.portal.stdout.readline().strip() == "ready"
        self.driver = Driver(EXE, env=self.home.env).wait_ready()
        self.handles = self.driver.handles_by_label()
        self.driver.switch_to(self.handles["main"])

    def scenario(self, table):
        with open(self.scenario_path, "w", encoding="utf-8") as f:
            json.dump(table, f)

    def calls(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def invoke(self, command, args=None, window="main"):
        self.driver.switch_to(self.handles[window])
        return self.driver.invoke(command, args)

    def control(self, method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                         "/control", "--method", f"com.sorvane.FakePortal.{method}",
                        *[GLib.Variant("s", a).print_(False) for a in args]],
                       env=self.home.env, check=True, capture_output=True, timeout=10)

    @property
    def token_file(self):
        return os.path.join(self.home.config_dir, "remote-desktop-token")

    def token(self):
        try:
            with open(self.token_file, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    def log(self):
        return app_log(self.home)

    def close(self):
        self.driver.quit()
        self.portal.terminate()
        self.portal.wait(5)
        self.home.cleanup()


def members(calls):
    return [c["member"] for c in calls]


class Portal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = PortalSession()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_1_paste_permission_rows(self):
        s = self.s
        rows = [
            # name, scenario, answer, token file afterwards, Close calls
            ("grant", {"token": "tok-a"}, {"ok": None}, "tok-a", 1),
            ("cancel", {"codes": {"Start": 1}}, {"err": "cancelled"}, "tok-a", 0),
            ("no keyboard", {"devices": 2}, {"err": "keyboard"}, "tok-a", 1),
            ("absent token", {"token": None}, {"err": "not_remembered"}, "tok-a", 1),
            ("empty token", {"token": ""}, {"err": "not_remembered"}, "tok-a", 1),
            ("unwritable folder", {"token": "tok-b", "blocked": True}, {"err": "not_remembered"}, "tok-a", 1),
            ("renewed", {"token": "tok-c"}, {"ok": None}, "tok-c", 1),
        ]
        for name, table, answer, content, closes in rows:
            with self.subTest(name):
                s.scenario({k: v for k, v in table.items() if k != "blocked"})
                if table.get("blocked"):
                    os.makedirs(s.token_file + ".tmp", exist_ok=True)  # the temporary file cannot be made
                before = len(s.calls())
                self.assertEqual(s.invoke("paste_allow"), answer)
                new = s.calls()[before:]
                self.assertEqual(s.token(), content)
                self.assertEqual(stat.S_IMODE(os.stat(s.token_file).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(s.home.config_dir).st_mode), 0o700)
                self.assertEqual(members(new).count("Close"), closes, new)
                select = [c for c in new if c["member"] == "SelectDevices"][0]["args"][0]
                self.assertEqual((select["types"], select["persist_mode"]), (1, 2))
                if name != "grant":
                    self.assertEqual(select["restore_token"], "tok-a")
                os.rmdir(s.token_file + ".tmp") if os.path.isdir(s.token_file + ".tmp") else None
                s.scenario({})
        self.assertEqual(members(s.calls()).count("Register"), 1)
        self.assertEqual(s.invoke("paste_allowed"), {"ok": True})

    def test_2_portal_paste_through_popup_apply(self):
        s = self.s
        s.scenario({"token": "tok-paste"})
        with open(s.token_file, "w", encoding="utf-8") as f:
            f.write("  tok-c\n")
        before = len(s.calls())
        self.assertEqual(s.invoke("popup_apply", {"text": "câu trả lời"}, window="popup"), {"ok": None})
        self.assertTrue(wait_until(lambda: "Close" in members(s.calls()[before:]), 10), s.log())
        new = s.calls()[before:]
        keys = [(c["args"][1], c["args"][2]) for c in new if c["member"] == "NotifyKeyboardKeysym"]
        self.assertEqual(keys, [(0xffe3, 1), (0x76, 1), (0x76, 0), (0xffe3, 0)])
        self.assertTrue(all(c["args"][0] == {} for c in new if c["member"] == "NotifyKeyboardKeysym"))
        select = [c for c in new if c["member"] == "SelectDevices"][0]["args"][0]
        self.assertEqual(select["restore_token"], "tok-c")
        last_key = [c for c in new if c["member"] == "NotifyKeyboardKeysym"][-1]["t"]
        close = [c for c in new if c["member"] == "Close"][0]["t"]
        self.assertGreaterEqual(close - last_key, 0.05)
        self.assertEqual(members(new).count("Close"), 1)
        self.assertTrue(wait_until(lambda: s.token() == "tok-paste", 15))

        # A refused key: the rest of the chord is not sent, Ctrl is still released, then Close.
        s.scenario({"fail_key_row": 6})  # the counter runs across calls: row 2 of this paste
        before = len(s.calls())
        s.invoke("popup_apply", {"text": "again"}, window="popup")
        self.assertTrue(wait_until(lambda: "Close" in members(s.calls()[before:]), 10), s.log())
        new = s.calls()[before:]
        keys = [(c["args"][1], c["args"][2]) for c in new if c["member"] == "NotifyKeyboardKeysym"]
        self.assertEqual(keys, [(0xffe3, 1), (0x76, 1), (0xffe3, 0)])
        self.assertTrue(wait_until(lambda: "could not paste: clipboard: key refused" in s.log(), 15), s.log())
        s.scenario({})

    def test_3_hotkeys_through_the_portal(self):
        s = self.s
        self.assertTrue(wait_until(lambda: "BindShortcuts" in members(s.calls()), 10))
        bind = [c for c in s.calls() if c["member"] == "BindShortcuts"][0]
        self.assertEqual([(i, p.get("preferred_trigger")) for i, p in bind["args"][0]],
                         [("main", "CTRL+ALT+m"), ("auto", "CTRL+ALT+j"), ("review", "CTRL+ALT+c"),
                          ("reading", "CTRL+ALT+r")])
        self.assertEqual(bind["args"][0][0][1]["description"], "Sorvane: Mở cửa sổ chính")
        self.assertTrue(wait_until(lambda: s.invoke("desktop_hotkeys")["ok"].get("auto") == "CTRL+ALT+j", 10))
        s.driver.execute_async(LISTEN)
        s.control("Changed", json.dumps([["auto", "Ctrl+Alt+T"], ["auto", "Ctrl+Alt+U"], ["main", "Super+M"]]))
        self.assertTrue(wait_until(lambda: s.driver.execute("return window.__desktop.length") >= 1, 10))
        self.assertEqual(json.loads(s.driver.execute("return window.__desktop[0]")),
                         {"auto": "Ctrl+Alt+U", "main": "Super+M"})
        self.assertEqual(s.invoke("desktop_hotkeys")["ok"], {"auto": "Ctrl+Alt+U", "main": "Super+M"})

        # Activations: with a token, without one, an unknown id.
        s.control("Activate", "nothing", json.dumps({}))
        s.control("Activate", "reading", json.dumps({"activation_token": "tok\"en\n2"}))
        s.control("Activate", "review", json.dumps({"activation_token": 5}))
        self.assertTrue(wait_until(lambda: "Reading in" in s.log() and "Review in" in s.log(), 10), s.log())

        # A re-apply closes the old session and binds afresh; a cancel keeps the bound map.
        session = bind["path"]
        before = len(s.calls())
        settings = s.invoke("settings_get")["ok"]
        settings["meetingSubtitles"] = True
        self.assertEqual(s.invoke("settings_set", {"value": settings})["ok"]["failedHotkeys"], [])
        self.assertTrue(wait_until(lambda: "BindShortcuts" in members(s.calls()[before:]), 10))
        new = s.calls()[before:]
        self.assertIn({"member": "Close", "path": session}, [{"member": c["member"], "path": c["path"]} for c in new])
        self.assertEqual([i for i, _ in [c for c in new if c["member"] == "BindShortcuts"][0]["args"][0]],
                         ["main", "subtitles", "auto", "review", "reading"])
        self.assertTrue(wait_until(lambda: "subtitles" in s.invoke("desktop_hotkeys")["ok"], 10))
        kept = s.invoke("desktop_hotkeys")["ok"]
        s.scenario({"codes": {"BindShortcuts": 1}})
        settings["hotkeysPaused"] = True
        s.invoke("settings_set", {"value": settings})
        self.assertTrue(wait_until(lambda: "global shortcuts portal: cancelled" in s.log(), 10), s.log())
        self.assertEqual(s.invoke("desktop_hotkeys")["ok"], kept)
        s.scenario({})


class PortalWithoutShortcuts(unittest.TestCase):
    def test_every_hotkey_is_reported_failed(self):
        s = PortalSession({"no_shortcuts": True})
        try:
            self.assertTrue(wait_until(lambda: "desktop hotkeys: 4 asked, 4 failed" in s.log(), 10), s.log())
            settings = s.invoke("settings_get")["ok"]
            settings["meetingSubtitles"] = True
            failed = s.invoke("settings_set", {"value": settings})["ok"]["failedHotkeys"]
            self.assertEqual(sorted(failed), sorted(["Ctrl+Alt+M", "Ctrl+Alt+P", "Ctrl+Alt+J", "Ctrl+Alt+C",
                                                     "Ctrl+Alt+R"]))
            self.assertNotIn("BindShortcuts", members(s.calls()))
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
