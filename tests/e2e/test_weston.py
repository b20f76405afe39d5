"""The real executable as a Wayland client of a headless weston, which has no
keyboard: a forwarded hotkey shows the popup with the "focus" error, and the
hotkeys are bound through the fake global-shortcuts portal, whose activation
reaches the popup with its token."""
import json
import os
import subprocess
import unittest

from gi.repository import GLib

from harness import EXE, FIXTURES, Home, app_log, end_process, wait_until
from webdriver import Driver

PORTAL = os.path.join(FIXTURES, "portal", "fake_portal.py")
SOCKET = "wayland-sorvane"

# Records the popup's payloads as JSON text.
RECORD = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__payloads = [];
ipc.addListener("popup:open", (p) => window.__payloads.push(JSON.stringify(p)));
ipc.invoke("plugin:event|listen", {event: "popup:open", target: ipc.label}).then(() => done(1));
"""


class WestonSession:
    """A headless weston with its socket in the home's runtime folder, the fake
    portal on the home's bus, and the app under WebDriver with no X display."""

    def __init__(self):
        self.home = Home()
        env = self.home.env
        env["XDG_RUNTIME_DIR"] = os.path.join(self.home.root, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "popupTipShown": True}, f)
        self.weston_log = os.path.join(self.home.root, "weston.log")
        self.weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config",
                                        "--idle-time=0", f"--log={self.weston_log}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 10):
            end_process(self.weston)
            raise RuntimeError("weston did not start: " + self.weston_text())
        # Only Wayland is there to connect to.
        env.pop("DISPLAY", None)
        env.pop("SORVANE_SHORTCUTS", None)
        env.pop("XDG_CURRENT_DESKTOP", None)
        env.update({"WAYLAND_DISPLAY": SOCKET, "GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})
        self.scenario_path = os.path.join(self.home.root, "portal.json")
        self.record_path = os.path.join(self.home.root, "portal.jsonl")
        with open(self.scenario_path, "w", encoding="utf-8") as f:
            json.dump({}, f)
        self.portal = subprocess.Popen(["/usr/bin/python3", PORTAL, self.scenario_path, self.record_path],
                                       env=env, stdout=subprocess.PIPE, text=True)
        with self.portal.stdout:
            assert self.portal.stdout.readline().strip() == "ready"
        self.driver = Driver(EXE, env=env).wait_ready()
        self.handles = self.driver.handles_by_label()
        self.driver.switch_to(self.handles["popup"])
        self.driver.execute_async(RECORD)

    def weston_text(self):
        try:
            with open(self.weston_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def payloads(self):
        return [json.loads(p) for p in self.driver.execute("return window.__payloads")]

    def wait_payload(self, count):
        wait_until(lambda: len(self.payloads()) >= count, 15)
        payloads = self.payloads()
        return payloads[count - 1] if len(payloads) >= count else None

    def calls(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def control(self, method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                        "/control", "--method", f"com.sorvane.FakePortal.{method}",
                        *[GLib.Variant("s", a).print_(False) for a in args]],
                       env=self.home.env, check=True, capture_output=True, timeout=10)

    def log(self):
        return app_log(self.home)

    def close(self):
        self.driver.quit()
        end_process(self.portal)
        end_process(self.weston)
        self.home.cleanup()


class HeadlessWeston(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = WestonSession()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_1_hotkeys_bound_through_the_portal(self):
        s = self.s
        self.assertTrue(wait_until(lambda: "BindShortcuts" in [c["member"] for c in s.calls()], 10), s.log())
        bind = [c for c in s.calls() if c["member"] == "BindShortcuts"][0]
        self.assertEqual([i for i, _ in bind["args"][0]], ["main", "auto", "review", "reading"])
        self.driver_switch("main")
        self.assertTrue(wait_until(
            lambda: s.driver.invoke("desktop_hotkeys")["ok"].get("reading") == "CTRL+ALT+r", 10), s.log())
        # The log file is written behind the program's back: wait for the line.
        self.assertTrue(wait_until(lambda: "not an X11 session" in s.log(), 10), s.log())
        self.assertNotIn("global shortcuts portal:", s.log())

    def test_2_without_a_keyboard_the_popup_says_focus(self):
        s = self.s
        self.driver_switch("popup")
        rows = [
            # how the action arrives, action, whether it carries an activation token
            ("forwarded launch", "auto", False),
            ("forwarded launch with a token", "review", True),
            ("portal activation", "reading", True),
        ]
        for count, (name, action, token) in enumerate(rows, 1):
            with self.subTest(name):
                if name == "portal activation":
                    s.control("Activate", action, json.dumps({"activation_token": "weston-token"}))
                else:
                    env = dict(s.home.env)
                    env.pop("XDG_ACTIVATION_TOKEN", None)
                    if token:
                        env["XDG_ACTIVATION_TOKEN"] = "weston-token"
                    self.assertEqual(subprocess.run([EXE, f"--hotkey={action}"], env=env, timeout=20).returncode, 0)
                payload = s.wait_payload(count)
                self.assertIsNotNone(payload, s.log())
                self.assertEqual((payload["error"], payload["text"], payload["canPaste"]), ("focus", "", False))
                self.assertFalse(payload["readingOnly"])  # nothing to read
                self.assertTrue(wait_until(lambda: s.log().count(" in  (Other)") >= count, 10), s.log())
                self.assertIn(f"{action.capitalize()} in  (Other)", s.log())
                line = f"the popup did not get the keyboard (activation token: {str(token).lower()})"
                self.assertTrue(wait_until(lambda: s.log().count("the popup did not get the keyboard") >= count, 10),
                                s.log())
                self.assertEqual(s.log().split("the popup did not get the keyboard")[count].split("\n")[0],
                                 line.removeprefix("the popup did not get the keyboard"))
        self.assertTrue(wait_until(lambda: s.log().count("popup shown at") == len(rows), 10), s.log())
        self.assertIsNone(s.weston.poll(), s.weston_text())

    def driver_switch(self, label):
        self.s.driver.switch_to(self.s.handles[label])


if __name__ == "__main__":
    unittest.main()
