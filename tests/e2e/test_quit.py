"""Quitting the real executable while work of its own still runs: a read of
the stored keys that the keyring (stopped, then let go on) answers only once
the program is on its way out; the usage numbers' probe of the AI tools with a
tool that never answers; a sign-in whose tool never ends; a meeting with its
subtitle bar on Wayland. Every quit ends within the budget, with status 0,
and takes the programs it started with it. Run under the sanitizers too
(scripts/sanitized-e2e), where a use of the program's state after it ended
aborts the process with a report."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from harness import EXE, App, Home, app_log, end_process, expect, scaled, wait_until
from test_shell import FakeService, TrayItem
from webdriver import Driver

KEYS = (("anthropic-api-key", "sk-ant-quit-" + "a" * 40), ("openai-api-key", "sk-proj-quit-" + "b" * 40))
CHOICE = "Claude API · claude-sonnet-5-5"
# Seconds from the tray's Quit to the end of the process, on a quiet machine.
BUDGET = 2


def keyring_pid(env):
    """The process id of the keyring daemon that owns the Secret Service name on this home's bus."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "org.freedesktop.secrets"], capture_output=True, text=True, env=env, check=True).stdout
    return int(out.strip("()\n, ").split()[-1])


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Quitting(unittest.TestCase):
    """A fresh home with a tray host, the fake tools on PATH and the keys of `KEYS` in its keyring."""
    KEYS = ()

    def setUp(self):
        self.home = Home()
        self.home.keyring(self.KEYS)
        os.makedirs(self.home.config_dir)
        self.settings({"onboarded": True})
        self.watcher = FakeService("fake_watcher.py", self.home.env)
        self.app = None

    def tearDown(self):
        if self.app:
            end_process(self.app.proc)
        # A tool's run that the program left behind.
        for run in self.home.tool_runs():
            try:
                with open(f"/proc/{run['pid']}/cmdline", "rb") as f:
                    if self.home.tools.encode() in f.read():
                        os.killpg(run["pid"], signal.SIGKILL)
            except OSError:
                pass
        self.watcher.stop()
        self.home.cleanup()

    def settings(self, values):
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump(values, f)

    def tray(self):
        expect(lambda: self.watcher.entries(), "the tray item to register")
        return TrayItem(self.home.env, self.watcher.entries()[-1]["service"])

    def start(self, *args):
        self.app = App(self.home, *args)
        self.app.wait_ready()
        return self.tray()

    def tool_run(self, tool, argv):
        """The fake tool's run with these arguments, once it has started."""
        runs = lambda: [r for r in self.home.tool_runs() if r["tool"] == tool and r["argv"] == argv]
        expect(runs, f"{tool} {' '.join(argv)} to run")
        return runs()[0]

    def quit(self, tray, then=lambda: None):
        """Quit from the tray (then `then`); the program ends within the budget, with status 0 and no sanitizer report."""
        started = time.monotonic()
        tray.click(tray.layout()[0][-1].strip())  # the last item: quit
        then()
        exited = wait_until(lambda: self.app.proc.poll() is not None, timeout=BUDGET)
        took = time.monotonic() - started
        output = self.app.stop()
        print(f"\n{self.id().rsplit('.', 1)[-1]}: the quit took {took:.2f} s", file=sys.stderr)
        self.assertTrue(exited, f"still running {took:.1f} s after Quit:\n{output}")
        self.assertEqual(self.app.proc.returncode, 0, output)
        self.assertNotIn("Sanitizer", output, output)


class QuitWhileTheKeysAreRead(Quitting):
    KEYS = KEYS

    def setUp(self):
        super().setUp()
        self.keyring = keyring_pid(self.home.env)
        self.stopped = False

    def tearDown(self):
        if self.stopped:
            os.kill(self.keyring, signal.SIGCONT)
        super().tearDown()

    def pause_keyring(self):
        os.kill(self.keyring, signal.SIGSTOP)
        self.stopped = True

    def let_the_keyring_answer(self):
        os.kill(self.keyring, signal.SIGCONT)
        self.stopped = False

    def test_a_read_after_the_keys_were_known(self):
        tray = self.start("--background")
        expect(lambda: "  [ ] " + CHOICE in tray.layout()[0], "the stored keys to make the API choices available")
        # Picking a choice refreshes the menu, which reads the keys again on a thread of its own.
        self.pause_keyring()
        tray.click(CHOICE)
        expect(lambda: "  [x] " + CHOICE in tray.layout()[0], "the picked choice to be the current one")
        self.quit(tray, then=self.let_the_keyring_answer)

    def test_the_first_read(self):
        # What the first read learns is for the tray and the pages, which are gone by then.
        self.pause_keyring()
        tray = self.start("--background")
        self.assertIn("  [ ] " + CHOICE + " (chưa có API key) (disabled)", tray.layout()[0])
        self.quit(tray, then=self.let_the_keyring_answer)


class QuitWhileAToolIsProbed(Quitting):
    def test_a_tool_that_never_answers_its_version(self):
        # At start the usage numbers ask the tools for their versions; Claude's answer never ends.
        self.home.tool_scenarios({"claude": {"--version": {"hang": True}}})
        tray = self.start("--background")
        probe = self.tool_run("claude", ["--version"])
        self.quit(tray)
        self.assertFalse(running(probe["pid"]), "the tool's run outlived the program")


class QuitDuringASignIn(Quitting):
    def test_a_sign_in_whose_tool_never_ends(self):
        from test_subtitle_bar_wayland import _argv, descendants
        # The tool's sign-in waits for ever, and the tool says it is not signed in yet.
        self.home.tool_scenarios({"claude": {"auth login": {"hang": True},
                                             "auth status": {"stdout": '{"loggedIn": false}\n'}}})
        # WebDriver starts the program through this script, which keeps its exit status.
        status = os.path.join(self.home.root, "status")
        wrapper = os.path.join(self.home.root, "sorvane-status")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\n"{os.path.abspath(EXE)}" "$@"\necho $? > "{status}.tmp"\nmv "{status}.tmp" "{status}"\n')
        os.chmod(wrapper, 0o755)
        with open(os.path.join(self.home.root, "output"), "w+", encoding="utf-8") as output:
            driver = Driver(wrapper, env=self.home.env, output=output).wait_ready()
            program = next(p for p, _ in descendants(driver.proc.pid) if _argv(p)[:1] == [os.path.abspath(EXE)])
            try:
                tray = self.tray()
                driver.execute_async("""
                    const done = arguments[arguments.length - 1];
                    const ipc = window.__SORVANE_IPC__;
                    ipc.invoke('account_login', {account: 'claude', onEvent: {__channel__: ipc.channel(() => {})}});
                    done(null);""")
                sign_in = self.tool_run("claude", ["auth", "login"])
                started = time.monotonic()
                tray.click(tray.layout()[0][-1].strip())
                exited = wait_until(lambda: os.path.exists(status), timeout=BUDGET)
                took = time.monotonic() - started
                print(f"\n{self.id().rsplit('.', 1)[-1]}: the quit took {took:.2f} s", file=sys.stderr)
            finally:
                driver.quit()
                if running(program):  # it did not end: it goes now
                    os.kill(program, signal.SIGKILL)
            output.seek(0)
            said = output.read()
        self.assertTrue(exited, f"still running {took:.1f} s after Quit:\n{said}")
        with open(status, encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), "0", said)
        self.assertNotIn("Sanitizer", said, said)
        self.assertFalse(running(sign_in["pid"]), "the sign-in's tool outlived the program")


class QuitDuringAMeetingWithTheSubtitleBar(Quitting):
    """On Wayland with an X server the subtitles window lives in a process of
    its own, whose output a thread of the program reads."""
    KEYS = (("soniox-api-key", "sx-own-key"),)

    def setUp(self):
        from test_subtitle_bar_wayland import SOCKET
        super().setUp()
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X server (run under scripts/in-test-session)")
        env = self.home.env
        scenario = os.path.join(self.home.root, "meeting.jsonl")
        with open(scenario, "w", encoding="utf-8") as f:
            for step in ({"out": {"type": "needKey"}}, {"wait": "key"}, {"out": {"type": "ready", "loadMs": 3}},
                         {"out": {"type": "source", "app": "zoom", "mode": "app"}}):
                f.write(json.dumps(step) + "\n")
        env["SORVANE_LISTENER_WAV"] = scenario
        env.pop("SORVANE_SUBTITLES_BAR", None)
        self.settings({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False})
        self.weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config",
                                        "--idle-time=0"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 10):
            raise RuntimeError("weston did not start")
        env.pop("XDG_CURRENT_DESKTOP", None)
        env.update({"WAYLAND_DISPLAY": SOCKET, "GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})

    def tearDown(self):
        super().tearDown()
        end_process(self.weston)

    def test_the_bar_ends_with_the_program(self):
        from test_subtitle_bar_wayland import _argv, descendants, strip_window
        tray = self.start()
        toggle = next(label for label in tray.layout()[1] if label.startswith("Bật / tắt phụ đề cuộc họp"))
        tray.click(toggle)
        expect(lambda: strip_window() is not None, "the subtitle bar's window", timeout=30)
        bars = [p for p, _ in descendants(self.app.proc.pid) if "--subtitles-bar" in _argv(p)]
        self.assertEqual(len(bars), 1)
        self.quit(tray)
        self.assertIn("subtitle bar ended", app_log(self.home))
        self.assertFalse(running(bars[0]), "the subtitle bar outlived the program")


if __name__ == "__main__":
    unittest.main()
