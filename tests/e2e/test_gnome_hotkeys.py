"""GNOME custom keybindings through the real executable in a Wayland-mode
session over Xvfb: the keybinding's command, run with sh as the shell would
run it, fires in the running instance, or starts the program when none runs.
The settings go to a keyfile under the test's XDG_CONFIG_HOME."""
import json
import os
import subprocess
import unittest

from harness import App, Home, IDENTIFIER, app_log, bus_name_owned, wait_until

PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/com-sorvane-desktop-{}/"
SCHEMA = "org.gnome.settings-daemon.plugins.media-keys"


def gsettings(env, *args):
    return subprocess.run(["gsettings", *args], env=env, capture_output=True, text=True, check=True).stdout.strip()


def log(home):
    return app_log(home)


class GnomeHotkeys(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "popupTipShown": True}, f)
        self.home.env.update({"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11", "SORVANE_SHORTCUTS": "gnome",
                              "GSETTINGS_BACKEND": "keyfile"})
        self.home.env.pop("WAYLAND_DISPLAY", None)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.home.cleanup()

    def command(self, action):
        script = ("import sys\nfrom gi.repository import Gio\n"
                  f"s = Gio.Settings.new_with_path('{SCHEMA}.custom-keybinding', sys.argv[1])\n"
                  "sys.stdout.write(s.get_string('command'))")
        return subprocess.run(["/usr/bin/python3", "-c", script, PATH.format(action)], env=self.home.env,
                              capture_output=True, text=True, check=True).stdout

    def test_command_fires_in_the_instance_or_starts_the_program(self):
        app = App(self.home, "--background")
        self.apps.append(app)
        app.wait_ready()
        self.assertTrue(wait_until(lambda: "desktop hotkeys: 4 asked, 0 failed" in log(self.home), 15),
                        log(self.home))
        listed = gsettings(self.home.env, "get", SCHEMA, "custom-keybindings")
        for action in ("main", "auto", "review", "reading"):
            self.assertIn(PATH.format(action), listed)
        self.assertEqual(gsettings(self.home.env, "get", f"{SCHEMA}.custom-keybinding:{PATH.format('auto')}",
                                   "binding"), "'<Control><Alt>j'")

        # The shell runs the command with its activation token (quotes and a newline kept out of harm).
        env = dict(self.home.env, XDG_ACTIVATION_TOKEN="t'o\"k\nen")
        done = subprocess.run(["sh", "-c", self.command("review")], env=env, timeout=20)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(wait_until(lambda: "Review in" in log(self.home), 10), log(self.home))

        # No instance: the command starts the program, which takes the name and fires the action.
        app.stop()
        self.apps.clear()
        self.assertTrue(wait_until(lambda: not bus_name_owned(IDENTIFIER + ".SingleInstance", self.home.env), 10))
        started = subprocess.Popen(["sh", "-c", self.command("main")], env=self.home.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: bus_name_owned(IDENTIFIER + ".SingleInstance", self.home.env), 20))
        finally:
            started.terminate()
            started.wait(10)


if __name__ == "__main__":
    unittest.main()
