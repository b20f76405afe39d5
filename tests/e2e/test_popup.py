"""The popup through the real executable on a desktop with a window manager:
a hotkey captures the selection of a fake chat application, the popup opens
with its payload, and apply pastes the answer back."""
import json
import os
import re
import subprocess
import time
import unittest

import desktop
from harness import EXE, Home, wait_until
from webdriver import Driver

KEYS = ["id", "direction", "text", "origin", "inMessageBox", "app", "conversation", "workspace", "error",
        "conversationId", "threadId", "keigo", "target", "readingOnly", "canPaste"]

# Records the events of the popup window as JSON text (keeps the key order).
RECORD = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__events = [];
const names = ["popup:open", "popup:reading"];
for (const name of names) ipc.addListener(name, (p) => window.__events.push(JSON.stringify({event: name, payload: p})));
Promise.all(names.map((event) => ipc.invoke("plugin:event|listen", {event, target: ipc.label}))).then(() => done(1));
"""


class PopupSession:
    """The app under WebDriver with a fresh HOME, switched to its popup window."""

    def __init__(self, settings=None, env=None):
        self.home = Home()
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, **(settings or {})}, f)
        self.home.env.update(env or {})
        self.driver = Driver(EXE, env=self.home.env).wait_ready()
        self.main = None
        for handle in self.driver.window_handles():
            self.driver.switch_to(handle)
            self.driver.wait_ready()
            label = self.driver.execute("return window.__SORVANE_IPC__.label")
            if label == "main":
                self.main = handle
            if label == "popup":
                self.popup = handle
        self.driver.switch_to(self.popup)
        self.driver.execute_async(RECORD)

    def hotkey(self, action="auto"):
        done = subprocess.run([EXE, f"--hotkey={action}"], env=self.home.env, timeout=20)
        assert done.returncode == 0

    def events(self):
        return [json.loads(e, object_pairs_hook=lambda pairs: pairs) for e in self.driver.execute("return window.__events")]

    def payloads(self):
        out = []
        for pairs in self.events():
            entry = dict(pairs)
            if entry["event"] == "popup:open":
                out.append(entry["payload"])  # a list of pairs: the order as sent
        return out

    def wait_payload(self, count=1, timeout=15):
        wait_until(lambda: len(self.payloads()) >= count, timeout=timeout)
        payloads = self.payloads()
        return payloads[count - 1] if len(payloads) >= count else None

    def log(self):
        path = os.path.join(self.home.data_dir, "logs", "Sorvane.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.driver.quit()
        self.home.cleanup()


class HotkeyToPopup(unittest.TestCase):
    def test_selection_goes_to_the_popup_and_the_answer_back(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            user_clipboard = desktop.own_clipboard("the user's own clipboard")
            session = PopupSession()
            try:
                chat.select_all()
                desktop.xdotool("mousemove", 900, 700)
                session.hotkey("auto")
                pairs = session.wait_payload()
                self.assertIsNotNone(pairs, session.log())
                self.assertEqual([k for k, _ in pairs], KEYS)
                payload = dict(pairs)
                self.assertEqual(payload["text"], "明日の会議は10時からです")
                self.assertIsNone(payload["error"])
                self.assertEqual(payload["direction"], "ja_vi")
                self.assertEqual((payload["app"], payload["conversation"], payload["workspace"]),
                                 ("slack", "general", "Acme"))
                self.assertIsInstance(payload["conversationId"], int)
                self.assertTrue(payload["canPaste"])
                self.assertIsNone(payload["inMessageBox"])
                shown = re.compile(r"popup shown at \([\d.]+, [\d.]+\) size [\d.]+x[\d.]+ anchor Below")
                self.assertTrue(wait_until(lambda: shown.search(session.log()), 10), session.log())
                self.assertIn("Auto in slack (Slack)", session.log())
                self.assertTrue(wait_until(lambda: desktop.clipboard_text() == "the user's own clipboard", 5),
                                "the user's clipboard is back after the capture")

            finally:
                session.close()
                user_clipboard.terminate()
                chat.close()

    @unittest.skip("intermittent: the GTK text view sometimes pastes an empty text; under investigation")
    def test_apply_pastes_the_answer_back(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            user_clipboard = desktop.own_clipboard("the user's own clipboard")
            session = PopupSession()
            try:
                chat.select_all()
                desktop.xdotool("mousemove", 900, 700)
                session.hotkey("auto")
                self.assertIsNotNone(session.wait_payload(), session.log())
                # Apply pastes over the selection and then restores the clipboard.
                self.assertEqual(session.driver.invoke("popup_apply", {"text": "ANSWER"}), {"ok": None})
                self.assertEqual(chat.wait_buffer("ANSWER"), "ANSWER")
                self.assertTrue(wait_until(lambda: desktop.clipboard_text() == "the user's own clipboard", 5))

                # Keep leaves the answer on the clipboard.
                chat.select_all()
                chat.wait_buffer("ANSWER", 1)
                self.assertEqual(session.driver.invoke("popup_apply", {"text": "KEPT", "keep": True}), {"ok": None})
                self.assertEqual(chat.wait_buffer("KEPT"), "KEPT")
                time.sleep(0.5)
                self.assertEqual(desktop.clipboard_text(), "KEPT")
            finally:
                session.close()
                user_clipboard.terminate()
                chat.close()

    def test_nothing_selected_gives_no_selection(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="")
            session = PopupSession()
            try:
                chat.activate()
                session.hotkey("review")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                payload = dict(pairs)
                self.assertEqual(payload["error"], "no_selection")
                self.assertEqual(payload["text"], "")
                self.assertIsNone(payload["conversationId"])
                self.assertTrue(wait_until(lambda: "nothing copied, trying Ctrl+C again" in session.log(), 10))
            finally:
                session.close()
                chat.close()

    def test_own_window_and_blocked_apps_open_nothing(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="hello there")
            session = PopupSession(settings={"blockedApps": [" SLACK "]})
            try:
                chat.select_all()
                session.hotkey("auto")
                self.assertTrue(wait_until(lambda: "slack is blocked in the settings" in session.log(), 10))
                # Our own main window in front: nothing happens, quietly.
                main = desktop.find_window("Sorvane")
                desktop.xdotool("windowactivate", "--sync", main)
                session.hotkey("auto")
                self.assertTrue(wait_until(lambda: "Auto in sorvane" in session.log(), 10), session.log())
                time.sleep(1)
                self.assertEqual(session.payloads(), [])
                self.assertNotIn("captured", session.log())
            finally:
                session.close()
                chat.close()

    def test_geometry_is_learnt_only_when_announced(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="Thanks for the update")
            session = PopupSession()
            try:
                chat.select_all()
                session.hotkey("auto")
                self.assertIsNotNone(session.wait_payload(), session.log())
                # The main window and the popup share the title; moving both is harmless.
                popups = [w for w in desktop.client_windows() if desktop.window_title(w) == "Sorvane"]
                self.assertTrue(popups)
                time.sleep(0.7)  # past the grace of the show
                for w in popups:
                    desktop.xdotool("windowmove", w, 50, 60)
                time.sleep(0.5)
                geometry = session.driver.invoke("popup_geometry")
                self.assertEqual(geometry, {"ok": {"customized": False, "userHeight": False}})
                session.driver.invoke("popup_user_change")
                for w in popups:
                    desktop.xdotool("windowmove", w, 70, 80)
                self.assertTrue(wait_until(
                    lambda: session.driver.invoke("popup_geometry")["ok"]["customized"], 5))
                self.assertFalse(session.driver.invoke("popup_geometry")["ok"]["userHeight"])
                self.assertIn("invalid", session.driver.invoke("popup_fit", {"height": "tall"})["err"])
            finally:
                session.close()
                chat.close()


class WithoutXtest(unittest.TestCase):
    def test_capture_fails_at_once_with_clipboard(self):
        with desktop.OtherDisplay("-extension", "XTEST"), desktop.WindowManager():
            chat = desktop.FakeChat(text="hello there")
            session = PopupSession(env={"DISPLAY": os.environ["DISPLAY"]})
            try:
                chat.activate()  # xdotool cannot type here: it needs the test extension too
                session.hotkey("auto")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                self.assertEqual(dict(pairs)["error"], "clipboard")
                self.assertTrue(wait_until(lambda: "capture failed: clipboard: no key could be pressed" in session.log(), 10))
                self.assertNotIn("nothing copied, trying Ctrl+C again", session.log())
            finally:
                session.close()
                chat.close()


class WaylandMode(unittest.TestCase):
    def test_primary_selection_after_popup_reading(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="こんにちは")
            session = PopupSession(env={"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11"})
            try:
                chat.select_all()
                session.hotkey("reading")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                names = [dict(e)["event"] for e in session.events()]
                self.assertEqual(names[:2], ["popup:reading", "popup:open"])
                payload = dict(pairs)
                if payload["error"] == "focus":
                    self.assertTrue(wait_until(
                        lambda: "the popup did not get the keyboard (activation token: false)" in session.log(), 10))
                else:
                    self.assertEqual((payload["text"], payload["error"]), ("こんにちは", None))
                    self.assertTrue(payload["readingOnly"])
                self.assertFalse(payload["canPaste"])
            finally:
                session.close()
                chat.close()


if __name__ == "__main__":
    unittest.main()
