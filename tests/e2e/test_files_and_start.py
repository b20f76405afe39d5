"""The real executable: private files whatever the umask, none of them held by
the programs it starts, saves in the order a page sent them, and a failed
start told on the desktop."""
import json
import os
import signal
import stat
import unittest

import x11
from harness import EXE, App, Home, expect, scaled
from test_quit import LISTENING, listener_scenario, running, start_meeting
from test_subtitle_bar_wayland import _argv, _stat, descendants
from webdriver import Driver


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class PrivateFiles(unittest.TestCase):
    def test_owner_only_under_umask_000_and_old_folders_tightened(self):
        home = Home()
        # An older build left the app's data folder open; the folder above it is the user's.
        os.makedirs(home.data_dir)
        os.chmod(home.data_dir, 0o755)
        os.chmod(home.env["XDG_DATA_HOME"], 0o755)
        old = os.umask(0)
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
        finally:
            os.umask(old)
        try:
            saved = driver.invoke("settings_set", {"value": {"theme": "dark"}})
            self.assertIn("ok", saved)
            data, config = home.data_dir, home.config_dir
            for folder in [data, os.path.join(data, "logs"), os.path.join(data, "webview"), config]:
                self.assertEqual(mode(folder), 0o700, folder)
            for f in [os.path.join(data, "logs", "Sorvane.log"), os.path.join(config, "settings.json")]:
                self.assertEqual(mode(f), 0o600, f)
            self.assertEqual(mode(home.env["XDG_DATA_HOME"]), 0o755)
        finally:
            driver.quit()
            home.cleanup()

    def test_back_to_back_saves_keep_their_order(self):
        home = Home()
        driver = Driver(EXE, env=home.env).wait_ready()
        try:
            path = os.path.join(home.config_dir, "settings.json")
            for n in range(40):
                first = {"round": n, "theme": "dark"}
                second = dict(first, telemetry=False)
                answers = json.loads(driver.execute_async(
                    "const done = arguments[arguments.length - 1];"
                    "const ipc = window.__SORVANE_IPC__, order = [];"
                    "const save = (v, i) => ipc.invoke('settings_set', {value: v}).then(() => order.push(i));"
                    "Promise.all([save(arguments[0], 1), save(arguments[1], 2)])"
                    ".then(() => done(JSON.stringify(order)), e => done(JSON.stringify(String(e))));",
                    first, second))
                self.assertEqual(answers, [1, 2], n)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), second, n)
        finally:
            driver.quit()
            home.cleanup()


def identity(path):
    """What `path` is open on or names, told apart from every other file,
    pipe or socket: its device and inode."""
    st = os.stat(path)
    return st.st_dev, st.st_ino


def held(pid, lowest=0):
    """What a process holds open from descriptor `lowest` up: each one's
    identity and its link text (a path, "pipe:[n]", "socket:[n]"...).
    Anonymous inodes ("anon_inode:[eventfd]"...) are left out: all the
    descriptors of one such kind may share one inode, so two that match may
    still be different objects, and theirs cannot be compared."""
    found = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if int(fd) < lowest:
            continue
        path = f"/proc/{pid}/fd/{fd}"
        try:
            link = os.readlink(path)
            if not link.startswith("anon_inode:"):
                found[int(fd)] = (identity(path), link)
        except OSError:
            pass  # closed meanwhile
    return found


class FilesOfTheStartedPrograms(unittest.TestCase):
    """The spare Claude tool the app keeps ready and a meeting's listener get
    their standard streams from it and nothing more: no descriptor from 3 up
    is open on what the app holds (the same file, pipe or socket, told by its
    device and inode), nor on its log, history or settings."""

    def test_the_spare_tool_and_the_listener_hold_none(self):
        home = Home()
        driver = None
        try:
            home.keyring((("soniox-api-key", "sx-own-key"),))
            listener_scenario(home, LISTENING)
            os.makedirs(home.config_dir)
            settings = os.path.join(home.config_dir, "settings.json")
            with open(settings, "w", encoding="utf-8") as f:
                json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True}, f)
            driver = Driver(EXE, env=home.env).wait_ready()
            start_meeting(driver)
            spares = lambda: [r["pid"] for r in home.tool_runs()
                              if r["tool"] == "claude" and "stream-json" in r["argv"] and running(r["pid"])]
            expect(spares, "the spare claude tool to start")
            app = _stat(spares()[0])[0]
            started = {pid: _argv(pid) for pid, _ in descendants(app)}
            listeners = [pid for pid, argv in started.items() if any(a.endswith("sorvane-listener") for a in argv)]
            self.assertEqual(len(listeners), 1, started)

            apps = dict(held(app).values())
            for f in (os.path.join(home.data_dir, "logs", "Sorvane.log"), os.path.join(home.data_dir, "history.db"),
                      settings):
                apps[identity(f)] = f
            for name, pid in (("the spare claude tool", spares()[0]), ("the listener", listeners[0])):
                theirs = held(pid, lowest=3)
                shared = {fd: f"{link} (the app's {apps[what]})" for fd, (what, link) in theirs.items() if what in apps}
                self.assertEqual(shared, {}, f"{name} holds: {({fd: link for fd, (_, link) in theirs.items()})}")
        finally:
            if driver:
                driver.quit()
            home.cleanup()


class FailedStart(unittest.TestCase):
    def test_a_history_that_cannot_open_is_told_in_a_dialog(self):
        # The dialog is closed by the user, or by a terminating signal meanwhile: the start failed either way.
        closes = {"by the user": lambda app, dialog: self.assertTrue(x11.close_window(dialog, "Sorvane"), "the dialog closes"),
                  "by SIGTERM": lambda app, dialog: app.proc.send_signal(signal.SIGTERM)}
        for way, close in closes.items():
            with self.subTest(closed=way):
                home = Home()
                db = os.path.join(home.data_dir, "history.db")
                os.makedirs(db)
                app = App(home)
                try:
                    dialogs = x11.wait_mapped("Sorvane", timeout=30)
                    self.assertEqual(len(dialogs), 1, "the reason must be shown on the desktop")
                    self.assertIsNone(app.proc.poll(), "the dialog waits for the user")
                    close(app, dialogs[0])
                    self.assertEqual(app.proc.wait(scaled(15)), 1)
                    self.assertEqual(x11.mapped_windows("Sorvane"), [])
                finally:
                    out = app.stop()
                    home.cleanup()
                # The file is named in the interface language (from the system's when no setting says).
                self.assertTrue("Tệp: " + db in out or "ファイル: " + db in out, out)
                self.assertIn("error while running Sorvane", out)


if __name__ == "__main__":
    unittest.main()
