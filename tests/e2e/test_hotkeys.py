"""Global hotkeys through the real executable on X11: keys grabbed at start,
a combination another program holds reported and the rest still working,
presses (never releases) firing their actions, the pause, and the argument
list a forwarded launch hands to the running instance."""
import json
import os
import subprocess
import unittest

import desktop
import x11
from harness import EXE, Home, end_process, wait_until
from test_popup import PopupSession

HOTKEYS = {"auto": "Ctrl+Alt+J", "review": "win+Alt+K", "reading": "Ctrl+Alt+R", "main": "Ctrl+Alt+M",
           "subtitles": "Ctrl+Alt+P"}
GRAB = os.path.join(desktop.FIXTURES, "grab_key.py")


class Grabber:
    """A python-xlib client holding one key grab."""

    def __init__(self, keysym, *mods):
        self.proc = subprocess.Popen(["/usr/bin/python3", GRAB, keysym, *mods], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        self.ok = line == "ready"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)


def log_count(session, text):
    return session.log().count(text)


def invoke_from_main(session, command, args=None):
    """Calls a command from the main window's page (the popup page keeps its own copy of the settings)."""
    session.driver.switch_to(session.main)
    try:
        return session.driver.invoke(command, args)
    finally:
        session.driver.switch_to(session.popup)


class X11Hotkeys(unittest.TestCase):
    def test_keys_fire_taken_combo_reported_and_pause(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            taken = Grabber("r", "ctrl", "alt")
            self.assertTrue(taken.ok)
            session = PopupSession(settings={"hotkeys": HOTKEYS, "popupTipShown": True})
            try:
                self.assertTrue(wait_until(lambda: "hotkeys on: 3 active, 1 failed" in session.log(), 10),
                                session.log())
                self.assertTrue(wait_until(
                    lambda: "could not register Ctrl+Alt+R: the keys are taken by another program" in session.log(), 10))
                main_window = desktop.find_window("Sorvane")
                self.assertTrue(main_window)

                # The page sees the failed combo in the stored form; the rest stay registered.
                driver = session.driver
                settings = invoke_from_main(session, "settings_get")["ok"]
                settings["meetingSubtitles"] = True
                saved = invoke_from_main(session, "settings_set", {"value": settings})["ok"]
                self.assertEqual(saved["failedHotkeys"], ["Ctrl+Alt+R"])

                # The translate key opens the popup on the chat app's selection; one press, one popup.
                chat.select_all()
                desktop.xdotool("key", "--clearmodifiers", "ctrl+alt+j")
                payload = session.wait_payload()
                self.assertIsNotNone(payload, session.log())
                self.assertEqual(dict(payload)["text"], "明日の会議は10時からです")
                # The grab lets go of the keyboard at the press: the simulated copy reaches the chat app.
                self.assertNotIn("nothing copied, trying Ctrl+C again", session.log())
                driver.invoke("popup_hide")
                chat.select_all()
                desktop.xdotool("key", "--clearmodifiers", "super+alt+k")
                self.assertIsNotNone(session.wait_payload(2), session.log())
                self.assertTrue(wait_until(lambda: log_count(session, "Review in slack") == 1, 10), session.log())
                self.assertEqual(len(session.payloads()), 2, "a release fires nothing")

                # Paused: the translate keys are ungrabbed (another client can take them), main still works.
                settings["hotkeysPaused"] = True
                saved = invoke_from_main(session, "settings_set", {"value": settings})["ok"]
                self.assertEqual(saved["failedHotkeys"], [])
                self.assertTrue(wait_until(lambda: "hotkeys paused: 2 active, 0 failed" in session.log(), 10))
                other = Grabber("j", "ctrl", "alt")
                self.assertTrue(other.ok, "Ctrl+Alt+J is free while paused")
                other.close()
                driver.invoke("popup_hide")
                x11.request_close(main_window)
                self.assertTrue(wait_until(lambda: main_window not in desktop.client_windows(), 10))
                chat.activate()
                desktop.xdotool("key", "--clearmodifiers", "ctrl+alt+j")
                desktop.xdotool("key", "--clearmodifiers", "ctrl+alt+m")
                self.assertTrue(wait_until(lambda: main_window in desktop.client_windows(), 10),
                                "the main key shows the main window")
                self.assertEqual(len(session.payloads()), 2, "no popup while paused")
            finally:
                session.close()
                taken.close()
                chat.close()


if __name__ == "__main__":
    unittest.main()


class ForwardedLaunch(unittest.TestCase):
    def test_argument_list_reaches_the_running_instance(self):
        home = Home()
        owner = subprocess.Popen(["/usr/bin/python3", os.path.join(desktop.FIXTURES, "instance_owner.py")],
                                 env=home.env, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(owner.stdout.readline().strip(), "ready")
            rows = [
                ([EXE, "--hotkey=auto"], {"XDG_ACTIVATION_TOKEN": "tok"}, [EXE, "--hotkey=auto", "--activation-token=tok"]),
                ([EXE, "--activation-token=mine", "--hotkey=review"], {"XDG_ACTIVATION_TOKEN": "tok"},
                 [EXE, "--activation-token=mine", "--hotkey=review"]),
                ([EXE, "--hotkey=main"], {}, [EXE, "--hotkey=main"]),
            ]
            for argv, extra, sent in rows:
                env = dict(home.env)
                env.pop("XDG_ACTIVATION_TOKEN", None)
                env.update(extra)
                done = subprocess.run(argv, env=env, timeout=20, cwd=home.root)
                self.assertEqual(done.returncode, 0)
                call = json.loads(owner.stdout.readline())
                self.assertEqual(call, {"args": sent, "cwd": home.root})
        finally:
            end_process(owner)
            home.cleanup()
