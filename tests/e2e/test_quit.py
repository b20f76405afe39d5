"""Quitting the real executable while work of its own still runs: a read of
the stored keys that the keyring (stopped, then let go on) answers only once
the program is on its way out, also the read of a hotkey pressed just before;
the usage numbers' probe of the AI tools with a tool that never answers; a
sign-in whose tool never ends; a meeting with its subtitle bar on Wayland;
a meeting whose reader of the listener is held in a history write;
work of the task pools that waits on a server, a tool or the portal that
never answers (a translation over an HTTP API and by the Claude tool, the
tools' status, a problem report, an update download, the portal session's
close, a file dialog); and the other ways a desktop ends a program: signals
that come together, a signal the program was started with ignored, the X
server that goes away. Every quit ends within the budget, with status 0
(1 for the lost display), and takes the programs it started with it. Run
under the sanitizers too
(scripts/sanitized-e2e), where a use of the program's state after it ended
aborts the process with a report."""
import base64
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

from harness import EXE, FIXTURES, App, Home, app_log, end_process, expect, scaled, start_xvfb, wait_until
from test_http_api import StandIn
from test_portal import PORTAL
from test_shell import FakeService, TrayItem
from test_telemetry_updates import Release
from webdriver import Driver

KEYS = (("anthropic-api-key", "sk-ant-quit-" + "a" * 40), ("openai-api-key", "sk-proj-quit-" + "b" * 40))
CHOICE = "Claude API · claude-sonnet-5-5"
# Seconds from the tray's Quit to the end of the process, on a quiet machine.
BUDGET = 2
# Starts a command from the page without waiting for its answer: an "onEvent"
# argument becomes a channel, a "requestId" the next request id.
START = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const [command, args] = [arguments[0], arguments[1]];
    if ('onEvent' in args) args.onEvent = {__channel__: ipc.channel(() => {})};
    const id = 'requestId' in args ? ipc.invoke('next_request_id', {}) : Promise.resolve(null);
    id.then((rid) => {
      if (rid !== null) args.requestId = rid;
      ipc.invoke(command, args).catch(() => {});
      done(null);
    });
"""
REQUEST = {"text": "こんにちは", "direction": "ja_vi", "keigo": "polite"}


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


def end_tool_runs(home):
    """Ends the tools' runs that a failing program left behind."""
    for run in home.tool_runs():
        try:
            with open(f"/proc/{run['pid']}/cmdline", "rb") as f:
                if home.tools.encode() in f.read():
                    os.killpg(run["pid"], signal.SIGKILL)
        except OSError:
            pass


def tool_run(home, tool, argv):
    """The fake tool's run with these arguments, once it has started."""
    runs = lambda: [r for r in home.tool_runs() if r["tool"] == tool and r["argv"] == argv]
    expect(runs, f"{tool} {' '.join(argv)} to run")
    return runs()[0]


def sign_in(home, driver):
    """Starts the Claude sign-in from the page; gives the tool's run."""
    driver.execute_async(START, "account_login", {"account": "claude", "onEvent": None})
    return tool_run(home, "claude", ["auth", "login"])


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

    def fresh(self):
        """Another fresh home, for the next case of a table."""
        self.tearDown()
        self.setUp()

    def tearDown(self):
        if self.app:
            end_process(self.app.proc)
        end_tool_runs(self.home)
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
        return tool_run(self.home, tool, argv)

    def quit_driven(self, start, budget=BUDGET, by=None, status=0):
        """Starts the program under WebDriver, through a script that keeps its
        exit status; `start(driver)` sets off the work the quit finds running.
        Then quit from the tray, or by sending the signal `by`, or by calling
        `by(pid)`: the program ends within the budget, with `status` and no
        sanitizer report, and no program it started runs on. Gives what
        `start` gave."""
        from test_subtitle_bar_wayland import _argv, alive, descendants
        status_file = os.path.join(self.home.root, "status")
        wrapper = os.path.join(self.home.root, "sorvane-status")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\n"{os.path.abspath(EXE)}" "$@"\necho $? > "{status_file}.tmp"\nmv "{status_file}.tmp" "{status_file}"\n')
        os.chmod(wrapper, 0o755)
        with open(os.path.join(self.home.root, "output"), "w+", encoding="utf-8") as output:
            driver = Driver(wrapper, env=self.home.env, output=output).wait_ready()
            program = next(p for p, _ in descendants(driver.proc.pid) if _argv(p)[:1] == [os.path.abspath(EXE)])
            exited, took, left = False, 0.0, []
            try:
                tray = self.tray()
                started = start(driver)
                # Everything the program started, with their start times: an
                # ended one's process id may be taken again.
                children = descendants(program)
                began = time.monotonic()
                if callable(by):
                    by(program)
                elif by:
                    os.kill(program, by)
                else:
                    tray.click(tray.layout()[0][-1].strip())
                exited = wait_until(lambda: os.path.exists(status_file), timeout=budget)
                took = time.monotonic() - began
                print(f"\n{self.id().rsplit('.', 1)[-1]}: the quit took {took:.2f} s", file=sys.stderr)
                # Killed ones end at once; the engine's own processes once their connection closes.
                if exited and not wait_until(lambda: not [c for c in children if alive(c)], timeout=5):
                    left = [" ".join(_argv(c[0])) for c in children if alive(c)]
            finally:
                driver.quit()
                if running(program):  # it did not end: it goes now
                    os.kill(program, signal.SIGKILL)
            output.seek(0)
            said = output.read()
        self.assertTrue(exited, f"still running {took:.1f} s after Quit:\n{said}")
        with open(status_file, encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), str(status), said)
        self.assertNotIn("Sanitizer", said, said)
        self.assertEqual(left, [], "programs it started outlived it")
        return started

    def sign_in(self, driver):
        return sign_in(self.home, driver)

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

    def test_a_hotkey_pressed_just_before(self):
        # The translate key makes ready the connection of the first route, whose key it reads on the hotkey reader's thread.
        self.settings({"onboarded": True, "hotkeys": {"auto": "Ctrl+Alt+J"}, "aiProvider": "anthropic"})
        tray = self.start("--background")
        expect(lambda: "hotkeys on:" in app_log(self.home), "the hotkeys to be grabbed")
        expect(lambda: [line for line in tray.layout()[0] if CHOICE in line and "API key" not in line],
               "the stored keys to be read at start")
        self.pause_keyring()
        asked = os.path.join(self.home.root, "asked")
        with open(asked, "w", encoding="utf-8") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--session",
                                        "type='method_call',destination='org.freedesktop.secrets'"],
                                       env=self.home.env, stdout=out, stderr=subprocess.DEVNULL)
        try:
            # A monitor is told it lost its name once it watches.
            expect(lambda: "NameLost" in open(asked, encoding="utf-8").read(), "the bus monitor to start")
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+alt+j"], env=self.home.env, check=True)
            expect(lambda: "anthropic-api-key" in open(asked, encoding="utf-8").read(), "the hotkey's read of the key")
        finally:
            end_process(monitor)
        self.quit(tray)


class QuitWhileAToolIsProbed(Quitting):
    def test_a_tool_that_never_answers_its_version(self):
        # At start the usage numbers ask the tools for their versions; Claude's answer never ends.
        self.home.tool_scenarios({"claude": {"--version": {"hang": True}}})
        tray = self.start("--background")
        probe = self.tool_run("claude", ["--version"])
        self.quit(tray)
        self.assertFalse(running(probe["pid"]), "the tool's run outlived the program")


# The stand-in listener (tests/fixtures/listener/sorvane-listener): asks for
# the key and listens; told to stop, it gives its last sentence a moment
# later and only then ends.
LISTENING = ({"out": {"type": "needKey"}}, {"wait": "key"}, {"out": {"type": "ready", "loadMs": 3}})
LAST_WORDS = "最後の一言です"
STOPS_AFTER_ITS_LAST_WORDS = LISTENING + (
    {"ignore_stop": True}, {"wait": "stop"}, {"sleep": 0.3},
    {"out": {"type": "final", "seq": 1, "text": LAST_WORDS, "lang": "ja", "start": 0, "end": 1}},
    {"out": {"type": "stopped"}}, {"exit": 0})


def listener_scenario(home, steps):
    """The listener's scenario for this home's meetings (the meetings tab's setting on)."""
    scenario = os.path.join(home.root, "meeting.jsonl")
    with open(scenario, "w", encoding="utf-8") as f:
        for step in steps:
            f.write(json.dumps(step) + "\n")
    home.env["SORVANE_LISTENER_WAV"] = scenario


def start_meeting(driver):
    """Starts a meeting from the main window's page and waits until it listens."""
    driver.switch_to(driver.handles_by_label()["main"])
    assert driver.invoke("meeting_start")["ok"]["running"]
    expect(lambda: driver.invoke("meeting_state")["ok"]["ready"], "the meeting to listen")


def stored_meetings(home):
    """Each stored meeting's end and its sentences, oldest first."""
    db = sqlite3.connect(os.path.join(home.data_dir, "history.db"))
    try:
        return [(ended, [text for (text,) in db.execute(
                    "SELECT source FROM meeting_sentences WHERE meeting_id = ? ORDER BY start_ms", (mid,))])
                for mid, ended in db.execute("SELECT id, ended_at FROM meetings ORDER BY id")]
    finally:
        db.close()


def hanging_sign_in(home):
    """The tool's sign-in waits for ever, and the tool says it is not signed in yet."""
    home.tool_scenarios({"claude": {"auth login": {"hang": True},
                                    "auth status": {"stdout": '{"loggedIn": false}\n'}}})


class QuitDuringASignIn(Quitting):
    def test_a_sign_in_whose_tool_never_ends(self):
        hanging_sign_in(self.home)
        run = self.quit_driven(self.sign_in)
        self.assertFalse(running(run["pid"]), "the sign-in's tool outlived the program")

    def test_a_terminating_signal_takes_the_same_quit(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                hanging_sign_in(self.home)
                run = self.quit_driven(self.sign_in, by=number)
                self.assertFalse(running(run["pid"]), "the sign-in's tool outlived the program")
                log = app_log(self.home)
                self.assertIn(f"quit: {number.name} received", log)
                self.assertIn("quit: ended claude", log)
                self.fresh()


class QuitByTheDesktop(Quitting):
    """The other ways a desktop ends the program: signals that come
    together, a signal the program was started with ignored, the X server
    that goes away."""
    KEYS = (("soniox-api-key", "sx-own-key"),)

    def meeting_settings(self):
        self.settings({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False})

    def test_signals_that_come_together_are_one_quit(self):
        # A session's end sends SIGTERM and SIGHUP at once: the meeting still
        # stops in order and keeps what its listener says last.
        listener_scenario(self.home, STOPS_AFTER_ITS_LAST_WORDS)
        self.meeting_settings()

        def together(pid):
            os.kill(pid, signal.SIGTERM)
            os.kill(pid, signal.SIGHUP)
        self.quit_driven(start_meeting, budget=3, by=together)
        [(ended, sentences)] = stored_meetings(self.home)
        self.assertIsNotNone(ended, "the meeting was left open")
        self.assertEqual(sentences, [LAST_WORDS])
        log = app_log(self.home)
        self.assertIn("quit: SIGTERM received", log)
        self.assertNotIn("the program ends at once", log)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        for number in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                self.app = App(self.home, "--background", preexec_fn=lambda: signal.signal(number, signal.SIG_IGN))
                self.app.wait_ready()
                self.tray()
                # Delivered in order: the ignored one first.
                os.kill(self.app.proc.pid, number)
                os.kill(self.app.proc.pid, signal.SIGTERM)
                exited = wait_until(lambda: self.app.proc.poll() is not None, timeout=BUDGET)
                output = self.app.stop()
                self.assertTrue(exited, output)
                self.assertEqual(self.app.proc.returncode, 0, output)
                self.assertIn(f"{number.name} stays ignored", output)
                log = app_log(self.home)
                self.assertIn("quit: SIGTERM received", log)
                self.assertNotIn(f"{number.name} received", log)
                self.fresh()

    def test_a_lost_display_ends_what_the_program_started(self):
        hanging_sign_in(self.home)
        listener_scenario(self.home, LISTENING)
        self.meeting_settings()
        xvfb, self.home.env["DISPLAY"] = start_xvfb("1280x800x24")
        self.addCleanup(end_process, xvfb)

        def start(driver):
            start_meeting(driver)
            return self.sign_in(driver)
        run = self.quit_driven(start, by=lambda pid: xvfb.kill(), status=1)
        self.assertFalse(running(run["pid"]), "the sign-in's tool outlived the program")
        self.assertIn("the connection to the X server was lost; the program ends at once", app_log(self.home))


class QuitWhilePoolWorkWaits(Quitting):
    """Work on the task pools that waits on a server, a tool or the portal
    that never answers. Each case sets up its home and gives what starts the
    work from the page and waits until it runs, and the log's line of what
    the quit cut short."""
    KEYS = KEYS[:1]

    def setUp(self):
        super().setUp()
        self.server = StandIn()
        self.addCleanup(self.server.stop)

    def starts(self, command, args, running, what):
        """Starts the command from the page and waits until `running` holds."""
        def start(driver):
            driver.execute_async(START, command, args)
            expect(running, what)
        return start

    def asked(self, server, path):
        return lambda: any(r["path"].startswith(path) for r in server.requests())

    def ran(self, tool, check):
        return lambda: [r for r in self.home.tool_runs() if r["tool"] == tool and check(r)]

    def portal(self, scenario):
        """The stand-in portal in a Wayland session (no Wayland display: the windows stay on X11)."""
        self.portal_scenario = os.path.join(self.home.root, "portal.json")
        self.portal_record = os.path.join(self.home.root, "portal.jsonl")
        self.set_portal(scenario)
        self.home.env.update({"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11", "SORVANE_SHORTCUTS": "portal"})
        self.home.env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.Popen(["/usr/bin/python3", PORTAL, self.portal_scenario, self.portal_record],
                                env=self.home.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_process, proc)
        self.assertEqual(proc.stdout.readline().strip(), "ready")

    def set_portal(self, scenario):
        with open(self.portal_scenario, "w", encoding="utf-8") as f:
            json.dump(scenario, f)

    def portal_calls(self, member):
        if not os.path.exists(self.portal_record):
            return []
        with open(self.portal_record, encoding="utf-8") as f:
            return [c for c in map(json.loads, filter(str.strip, f)) if c["member"] == member]

    def http_translation(self):
        self.home.env["SORVANE_TEST_API_ORIGINS"] = "anthropic=" + self.server.origin
        self.settings({"onboarded": True, "aiProvider": "anthropic", "anthropicModel": "claude-test"})
        self.server.queue({"status": 200, "hang_before_head": 600})
        return (self.starts("translate", {"request": REQUEST, "onEvent": None, "requestId": None},
                            self.asked(self.server, "/v1/messages"), "the translation's request"),
                "quit: translation request")

    def claude_translation(self):
        # The tool reads the request and then never says a word.
        self.home.tool_scenarios({"claude": {"*": {"steps": [], "hang": True}}})
        self.settings({"onboarded": True, "aiProvider": "claude"})
        return (self.starts("translate", {"request": REQUEST, "onEvent": None, "requestId": None},
                            self.ran("claude", lambda r: r["stdin"]), "the tool to read the request"),
                "quit: translation request")

    def tool_status(self):
        self.home.tool_scenarios({"claude": {"auth status": {"hang": True}}})
        return (self.starts("account_status", {"account": "claude"},
                            self.ran("claude", lambda r: r["argv"] == ["auth", "status"]), "the tool's status run"),
                "quit: ended claude")

    def report(self):
        self.home.env["SORVANE_TELEMETRY_URL"] = self.server.origin
        self.settings({"onboarded": True, "telemetry": False})
        self.server.queue({"status": 200, "hang_before_head": 600})
        return (self.starts("report_send", {"stage": "translate", "kind": "cli", "message": "m"},
                            self.asked(self.server, "/reports"), "the report's request"),
                "quit: a request to 127.0.0.1 was cut short")

    def update_download(self):
        # A signed update whose package the release server never sends, over https.
        root = self.home.root
        subprocess.run(["/bin/sh", os.path.join(FIXTURES, "servers", "make_test_ca.sh"), root], check=True,
                       capture_output=True)
        release = Release(os.path.join(root, "server.pem"), os.path.join(root, "server.key"))
        self.addCleanup(release.stop)
        package = os.path.join(root, "package")
        with open(package, "w", encoding="utf-8") as f:
            f.write("a package")
        subprocess.run(["minisign", "-G", "-W", "-p", package + ".pub", "-s", package + ".key"], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", package + ".key", "-m", package], check=True, capture_output=True)
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        release.queue({"status": 200, "body": json.dumps({
            "version": "v99.0.0", "platforms": {"linux-x86_64-appimage": {
                "url": release.origin + "/Sorvane.AppImage", "signature": signature}}})},
                      {"status": 200, "hang_before_head": 600})
        with open(os.path.join(root, "Sorvane.AppImage"), "w", encoding="utf-8") as f:
            f.write("the old program")
        self.home.env.update({"SORVANE_UPDATE_URL": release.origin + "/latest.json",
                              "SORVANE_TEST_CA_FILE": os.path.join(root, "ca.pem"),
                              "SORVANE_TEST_BUNDLE_KIND": "appimage",
                              "APPIMAGE": os.path.join(root, "Sorvane.AppImage")})
        self.settings({"onboarded": True, "autoUpdateCheck": False})
        return (self.starts("update_install", {"onEvent": None}, self.asked(release, "/Sorvane.AppImage"),
                            "the package's request"),
                "quit: a request to localhost was cut short")

    def paste_permission(self):
        # The permission is granted; the session that asked for it is closed, and the portal never answers that.
        self.portal({"silent_close": True})
        return (self.starts("paste_allow", {}, lambda: self.portal_calls("Close"), "the session's close"),
                "quit: the portal's Close was cut short")

    def hotkeys_bound_again(self):
        # A change of the hotkeys closes the portal session of the old ones first; the portal never answers that.
        self.portal({})

        def start(driver):
            expect(lambda: self.portal_calls("BindShortcuts"), "the hotkeys to be bound")
            self.set_portal({"silent_close": True})
            settings = driver.invoke("settings_get")["ok"]
            settings["meetingSubtitles"] = True
            driver.invoke("settings_set", {"value": settings})
            expect(lambda: self.portal_calls("Close"), "the old session's close")
        return start, "quit: the portal's Close was cut short"

    def file_dialog(self):
        # The backup asks where to save; the dialog's answer cannot come once the main loop has ended.
        shown = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sao lưu dữ liệu Sorvane$"],
                                       capture_output=True).returncode == 0
        return (self.starts("data_backup", {}, shown, "the backup's file dialog"),
                "quit: the file dialog was given up unanswered")

    def test_work_that_never_ends(self):
        cases = [self.http_translation, self.claude_translation, self.tool_status, self.report, self.update_download,
                 self.paste_permission, self.hotkeys_bound_again, self.file_dialog]
        for i, case in enumerate(cases):
            with self.subTest(case.__name__):
                if i:
                    self.doCleanups()
                    self.fresh()
                start, cut_short = case()
                self.quit_driven(start)
                log = app_log(self.home)
                self.assertIn(cut_short, log)
                self.assertNotIn("the program ends without them", log)  # every task ended by itself
                self.assertNotIn(KEYS[0][1], log)
                self.assertFalse([r["pid"] for r in self.home.tool_runs() if running(r["pid"])],
                                 "a tool's run outlived the program")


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


class QuitWhileAMeetingWriteIsHeld(Quitting):
    """Another process holds the history's write lock as the listener hears a
    sentence: the thread that files it waits out the store's busy time (5 s),
    past what the quit waits for the meeting's threads. The program ends
    there, without it, rather than destroy what that thread still uses; a
    sign-in's tool that never ends goes with it all the same."""
    KEYS = (("soniox-api-key", "sx-own-key"),)

    def test_the_program_ends_without_the_held_thread(self):
        hanging_sign_in(self.home)
        listener_scenario(self.home, LISTENING + (
            {"wait": "pause"}, {"out": {"type": "paused"}},
            {"out": {"type": "final", "seq": 1, "text": "はい", "lang": "ja", "start": 0, "end": 1}}))
        self.settings({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False})
        held = []

        def start(driver):
            start_meeting(driver)
            db = sqlite3.connect(os.path.join(self.home.data_dir, "history.db"), timeout=0, isolation_level=None)
            db.execute("BEGIN EXCLUSIVE")
            held.append(db)
            self.assertEqual(driver.invoke("meeting_pause"), {"ok": None})
            # The sentence comes right after this on the listener's output.
            expect(lambda: driver.invoke("meeting_state")["ok"]["paused"], "the listener to pause")
            return self.sign_in(driver)

        try:
            run = self.quit_driven(start, budget=3)
        finally:
            for db in held:
                db.close()
        self.assertFalse(running(run["pid"]), "the sign-in's tool outlived the program")
        self.assertIn("meeting tasks did not end; the program ends without them", app_log(self.home))


if __name__ == "__main__":
    unittest.main()
