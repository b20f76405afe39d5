"""Quitting the real executable while work of its own still runs: a read of
the stored keys that the keyring (stopped, then let go on) answers only once
the program is on its way out. Run under the sanitizers too
(scripts/sanitized-e2e), where a use of the program's state after it ended
aborts the process with a report."""
import json
import os
import signal
import subprocess
import unittest

from harness import App, Home, end_process, expect, scaled
from test_shell import FakeService, TrayItem

KEYS = (("anthropic-api-key", "sk-ant-quit-" + "a" * 40), ("openai-api-key", "sk-proj-quit-" + "b" * 40))
CHOICE = "Claude API · claude-sonnet-5-5"


def keyring_pid(env):
    """The process id of the keyring daemon that owns the Secret Service name on this home's bus."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "org.freedesktop.secrets"], capture_output=True, text=True, env=env, check=True).stdout
    return int(out.strip("()\n, ").split()[-1])


class QuitWhileTheKeysAreRead(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.home.keyring(KEYS)
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True}, f)
        self.keyring = keyring_pid(self.home.env)
        # No AI tool to be found: the probes of the tools at start end at once
        # and leave only the key reads running.
        tools = os.path.join(self.home.tools, "bin")
        self.home.env["PATH"] = ":".join(d for d in self.home.env["PATH"].split(":") if d != tools)
        self.stopped = False
        self.watcher = FakeService("fake_watcher.py", self.home.env)
        self.app = None

    def tearDown(self):
        if self.stopped:
            os.kill(self.keyring, signal.SIGCONT)
        if self.app:
            end_process(self.app.proc)
        self.watcher.stop()
        self.home.cleanup()

    def pause_keyring(self):
        os.kill(self.keyring, signal.SIGSTOP)
        self.stopped = True

    def start(self):
        self.app = App(self.home, "--background")
        self.app.wait_ready()
        expect(lambda: self.watcher.entries(), "the tray item to register")
        return TrayItem(self.home.env, self.watcher.entries()[0]["service"])

    def quit_and_let_the_keyring_answer(self, tray):
        tray.click(tray.layout()[0][-1].strip())  # the last item: quit
        os.kill(self.keyring, signal.SIGCONT)
        self.stopped = False
        try:
            status = self.app.proc.wait(scaled(60))
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after quit")
        output = self.app.stop()
        self.assertEqual(status, 0, output)
        self.assertNotIn("Sanitizer", output, output)

    def test_a_read_after_the_keys_were_known(self):
        tray = self.start()
        expect(lambda: "  [ ] " + CHOICE in tray.layout()[0], "the stored keys to make the API choices available")
        # Picking a choice refreshes the menu, which reads the keys again on a thread of its own.
        self.pause_keyring()
        tray.click(CHOICE)
        expect(lambda: "  [x] " + CHOICE in tray.layout()[0], "the picked choice to be the current one")
        self.quit_and_let_the_keyring_answer(tray)

    def test_the_first_read(self):
        # What the first read learns is for the tray and the pages, which are gone by then.
        self.pause_keyring()
        tray = self.start()
        self.assertIn("  [ ] " + CHOICE + " (chưa có API key) (disabled)", tray.layout()[0])
        self.quit_and_let_the_keyring_answer(tray)


if __name__ == "__main__":
    unittest.main()
