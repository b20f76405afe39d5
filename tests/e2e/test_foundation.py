"""The real executable: single instance, hotkey forwarding and the command bridge."""
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import EXE, IDENTIFIER, App, Home, wait_until
from webdriver import Driver


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = App(self.home)
        self.app.wait_ready()

    def tearDown(self):
        self.app.stop()
        self.home.cleanup()

    def test_owns_the_single_instance_service(self):
        out = subprocess.run(["gdbus", "introspect", "--session", "--dest", IDENTIFIER + ".SingleInstance",
                              "--object-path", "/com/sorvane/desktop/SingleInstance"],
                             capture_output=True, text=True, env=self.home.env, check=True).stdout
        self.assertIn("interface org.SingleInstance.DBus", out)
        self.assertIn("ExecuteCallback(in  as args,", out)
        self.assertIn("in  s cwd);", out)

    def test_hotkey_launch_is_handed_over_and_exits(self):
        started = time.time()
        second = subprocess.run([EXE, "--hotkey=review"], env=self.home.env, capture_output=True, text=True,
                                timeout=10)
        self.assertEqual(second.returncode, 0)
        self.assertLess(time.time() - started, 2.0)
        # The forwarder never opens the display: nothing of GTK or WebKit ran in it.
        self.assertNotIn("Gtk", second.stderr)
        self.assertIsNone(self.app.proc.poll(), "the running instance must keep running")

    def test_hotkey_launch_forwards_without_the_application_library(self):
        # The launcher alone, without libsorvane-app.so beside it, can only
        # succeed by handing the launch over.
        folder = os.path.join(self.home.root, "launcher-only")
        os.makedirs(folder)
        launcher = os.path.join(folder, "sorvane")
        shutil.copy2(EXE, launcher)
        second = subprocess.run([launcher, "--hotkey=main"], env=self.home.env, capture_output=True, text=True,
                                timeout=10)
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        self.assertIsNone(self.app.proc.poll())

    def test_plain_later_launch_exits_at_once(self):
        second = subprocess.run([EXE, "--background"], env=self.home.env, capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(self.app.proc.poll())


class Modes(unittest.TestCase):
    def test_subtitles_bar_wins_over_a_hotkey(self):
        home = Home()
        try:
            # With its input at its end at once, the bar ends with code 0 and hands nothing over.
            run = subprocess.run([EXE, "--hotkey=review", "--subtitles-bar"], env=home.env, capture_output=True,
                                 stdin=subprocess.DEVNULL, text=True, timeout=30)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertFalse(os.path.exists(os.path.join(home.config_dir, "settings.json")),
                             "the bar must not set up the application")
        finally:
            home.cleanup()

    def test_launcher_without_its_library_fails_clearly(self):
        home = Home()
        try:
            launcher = os.path.join(home.root, "sorvane")
            shutil.copy2(EXE, launcher)
            for args in ([], ["--hotkey=main"]):
                run = subprocess.run([launcher] + args, env=home.env, capture_output=True, text=True, timeout=20)
                self.assertEqual(run.returncode, 1, args)
                self.assertIn("error while loading Sorvane", run.stderr)
                self.assertIn("libsorvane-app.so", run.stderr)
        finally:
            home.cleanup()

    def test_unusable_data_folder_stops_start_up(self):
        home = Home()
        try:
            # A file where the data folder must be: start-up ends and no window stays.
            with open(os.path.join(home.env["XDG_DATA_HOME"], IDENTIFIER), "w") as f:
                f.write("x")
            run = subprocess.run([EXE], env=home.env, capture_output=True, text=True, timeout=30)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("error while running Sorvane", run.stderr)
        finally:
            home.cleanup()


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.driver = Driver(EXE, env=cls.home.env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def test_native_command_resolves(self):
        info = self.driver.invoke("platform_info")["ok"]
        self.assertEqual(list(info), ["os", "selectionTools", "hotkeyOwner", "hotkeys"])
        self.assertEqual(info["os"], "linux")
        self.assertEqual(info["hotkeys"]["auto"], "Ctrl+Alt+J")
        self.assertEqual(self.driver.invoke("plugin:app|identifier"), {"ok": IDENTIFIER})

    def test_error_texts(self):
        cases = [
            ("no_such_command", {}, "Command no_such_command not found"),
            ("Translate", {}, "Command Translate not found"),
            ("plugin:window|show", {}, "Command plugin:window|show not allowed by ACL"),
            ("plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"),
            ("plugin:notification|notify", {}, "Command plugin:notification|notify not allowed by ACL"),
            ("__test_channel", {"onEvent": None}, "command __test_channel missing required key count"),
            ("__test_channel", {"count": "3"},
             "invalid args `count` for command `__test_channel`: invalid type: string \"3\", expected i64"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.driver.invoke(command, args), {"err": text})

    def test_channel_delivers_in_order(self):
        result = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__SORVANE_IPC__;
            const seen = [];
            const id = ipc.channel((m) => seen.push(m));
            ipc.invoke('__test_channel', {count: 500, onEvent: {__channel__: id}})
              .then((n) => { const wait = () => seen.length >= n ? done(seen) : setTimeout(wait, 10); wait(); },
                    (e) => done(String(e)));
        """)
        self.assertEqual(result, list(range(1, 501)))

    def test_events_reach_listeners(self):
        result = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__SORVANE_IPC__;
            ipc.addListener('test:ping', (p) => done(p));
            ipc.invoke('plugin:event|listen', {event: 'test:ping'})
              .then(() => ipc.invoke('plugin:event|emit', {event: 'test:ping', payload: {n: 7}}));
        """)
        self.assertEqual(result, {"n": 7})

    def test_malformed_messages_answer_errors(self):
        raw = """
            const done = arguments[arguments.length - 1];
            document.addEventListener('sorvane:reply:99001', (e) => done(JSON.parse(e.detail)), {once: true});
            document.dispatchEvent(new CustomEvent('sorvane:call',
              {detail: JSON.stringify({id: 99001, message: arguments[0]})}));
        """
        cases = {
            "not json": "invalid message: not a JSON object",
            "[1,2]": "invalid message: not a JSON object",
            json.dumps({"args": {}}): "invalid message: no command name",
            json.dumps({"cmd": "platform_info", "args": [1]}):
                "invalid args for command `platform_info`: expected an object",
        }
        for message, error in cases.items():
            with self.subTest(message=message):
                self.assertEqual(self.driver.execute_async(raw, message), {"ok": False, "error": error})
        huge = json.dumps({"cmd": "platform_info", "args": {"pad": "x" * 8_000_000}})
        self.assertTrue(self.driver.execute_async(raw, huge)["ok"])
        self.assertEqual(self.driver.invoke("plugin:app|name"), {"ok": "Sorvane"})

    def test_other_origins_cannot_call(self):
        # Page scripts never see the native handler; only the isolated transport does.
        self.assertEqual(self.driver.execute(
            "return typeof (window.webkit && window.webkit.messageHandlers"
            " && window.webkit.messageHandlers.sorvane)"), "undefined")
        # No frame can sit inside a page: the page policy refuses every one, so no
        # other origin ever shares a window with the bridge.
        report = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective));
            const f = document.createElement('iframe');
            f.src = location.href;
            document.body.appendChild(f);
        """)
        self.assertEqual(report, "frame-src")
        # A data: page never replaces the application's page.
        self.driver.execute("location.href = 'data:text/html,<p>elsewhere</p>'; return 1")
        time.sleep(1)
        self.assertTrue(self.driver.url().startswith("sorvane://localhost/"))
        self.assertEqual(self.driver.invoke("plugin:app|name"), {"ok": "Sorvane"})

    def test_every_window_has_its_label(self):
        labels = set()
        for handle in self.driver.window_handles():
            self.driver.switch_to(handle)
            labels.add(self.driver.wait_for("return window.__SORVANE_IPC__ && window.__SORVANE_IPC__.label"))
        self.assertEqual(labels, {"main", "popup", "quickbar", "subtitles"})
        self.assertTrue(wait_until(lambda: True))


if __name__ == "__main__":
    unittest.main()
